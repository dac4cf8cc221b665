#include "BoardSim.h"

#include <QDeadlineTimer>
#include <QFile>

#include <csignal>

#include <sys/prctl.h>

namespace {

constexpr int kTimeoutMs = 10000;

}  // namespace

bool BoardSim::Start(const QStringList& extraArgs, const QString& link) {
  Stop();
  link_ = link;
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // A test that crashes takes its sim with it instead of leaving it holding the link.
  process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.start(QStringLiteral(BOARD_SIM_PATH), QStringList{"--firmware", Firmware(), "--link", link,
                                                             "--log", dir_.filePath("board-sim.log")} +
                                                     extraArgs);
  if (!process_.waitForStarted(kTimeoutMs)) return false;
  const QDeadlineTimer deadline(kTimeoutMs);
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || !process_.waitForReadyRead(deadline.remainingTime())) return false;
  }
  return process_.readLine().trimmed() == QFile::encodeName(link);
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
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(kTimeoutMs)) {
    process_.kill();
    process_.waitForFinished(kTimeoutMs);
  }
}

QString BoardSim::Log() const {
  QFile file(dir_.filePath("board-sim.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool BoardSim::Control(const QByteArray& line, int timeoutMs) {
  if (process_.state() != QProcess::Running) return false;
  process_.write(line + '\n');
  const QDeadlineTimer deadline(timeoutMs);
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || !process_.waitForReadyRead(deadline.remainingTime())) return false;
  }
  return process_.readLine().trimmed() == "ok";
}
