// Standard input read as it becomes readable, so Ctrl+C and the board are heard while a line is awaited.
#include "app/terminal/InputLines.h"

#include <QTimer>

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace sonabrik {

InputLines::InputLines(QObject* parent) : QObject(parent), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
  notifier_.setEnabled(false);
  connect(&notifier_, &QSocketNotifier::activated, this, &InputLines::Read);
}

void InputLines::Await(std::function<void(bool)> taken) {
  taken_ = std::move(taken);
  if (buffer_.contains('\n') || ended_)
    QTimer::singleShot(0, this, [this] { Hand(buffer_.contains('\n')); });
  else
    notifier_.setEnabled(true);
}

void InputLines::Read() {
  char bytes[4096];
  const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got > 0)
    buffer_.append(bytes, got);
  else
    ended_ = true;
  if (buffer_.contains('\n'))
    Hand(true);
  else if (ended_)
    Hand(false);
}

void InputLines::Hand(bool line) {
  notifier_.setEnabled(false);
  if (line) buffer_.remove(0, buffer_.indexOf('\n') + 1);
  if (auto taken = std::exchange(taken_, nullptr)) taken(line);
}

}  // namespace sonabrik
