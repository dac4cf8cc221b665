// The lines standard input brings, taken one at a time as the terminal download asks for them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <functional>

namespace sonabrik {

// A line typed, or written by a jig's script, says the next chip is in. Input is read only while a line
// is awaited; what came beyond a line waits for the next ask, as a shell's `read` leaves it.
class InputLines : public QObject {
 public:
  explicit InputLines(QObject* parent = nullptr);

  // `taken` hears true once a line has come, false once the input has ended (or cannot be read)
  // without one; on this thread, never from within the call.
  void Await(std::function<void(bool line)> taken);

 private:
  void Read();
  void Hand(bool line);

  QSocketNotifier notifier_;
  QByteArray buffer_;
  bool ended_ = false;
  std::function<void(bool)> taken_;
};

}  // namespace sonabrik
