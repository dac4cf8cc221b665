#include "BoardSim.h"

#include <QFile>

namespace {

constexpr int kTimeoutMs = 10000;

}  // namespace

bool BoardSim::Start(const QStringList& extraArgs, const QString& link) {
  Stop();
  link_ = link;
  // A test that crashes takes its sim with it instead of leaving it holding the link.
  if (!process_.Start(
          QStringLiteral(BOARD_SIM_PATH),
          QStringList{"--firmware", Firmware(), "--link", link, "--log", dir_.filePath("board-sim.log")} +
              extraArgs,
          {.input = true, .output = true, .endWithParent = true}))
    return false;
  return process_.ReadLine(kTimeoutMs).trimmed() == QFile::encodeName(link);
}

bool BoardSim::Pause() {
  return Control("pause", kTimeoutMs);
}

// Simulated time runs faster than the wall clock while the firmware sleeps and slower while it works;
// the wait allows for the slow case on a loaded machine.
bool BoardSim::Run(int ms) {
  return Control("run " + QByteArray::number(ms), kTimeoutMs + 4 * ms);
}

bool BoardSim::Received(qint64 count) {
  return Control("input " + QByteArray::number(count), kTimeoutMs);
}

void BoardSim::Stop() {
  process_.Stop(kTimeoutMs);
}

QString BoardSim::Log() const {
  QFile file(dir_.filePath("board-sim.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool BoardSim::Control(const QByteArray& line, int timeoutMs) {
  if (!process_.Running() || !process_.Write(line + '\n')) return false;
  return process_.ReadLine(timeoutMs).trimmed() == "ok";
}
