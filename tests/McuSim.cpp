#include "McuSim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <csignal>

#include <sys/prctl.h>

namespace {

constexpr int kTimeoutMs = 10000;

// The control line's spelling of `bytes`: a newline would end the line, so all but plain text is \xHH.
QByteArray Escaped(const QByteArray& bytes) {
  QByteArray text;
  for (char c : bytes) {
    if (c > 0x20 && c < 0x7F && c != '\\')
      text += c;
    else
      text += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
  }
  return text;
}

}  // namespace

QString McuSim::LinkPath(const QString& name) {
  return QStringLiteral("/tmp/ttySonabrikTest%1%2").arg(QCoreApplication::applicationPid()).arg(name);
}

bool McuSim::Start(const QStringList& extraArgs, const QString& link) {
  Stop();
  link_ = link;
  const QString log = dir_.filePath("mcu-sim.log");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its complaints reach the test's output
  // A test that crashes takes its sim with it instead of leaving it holding the link.
  process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.start(QStringLiteral(MCU_SIM_PATH), QStringList{"--link", link, "--log", log} + extraArgs);
  if (!process_.waitForStarted(kTimeoutMs)) return false;
  return ReadLine(kTimeoutMs) == QFile::encodeName(link);
}

bool McuSim::Send(const QByteArray& text) {
  return Control("send " + Escaped(text), kTimeoutMs);
}

bool McuSim::Split(int ms, const QByteArray& text) {
  return Control("split " + QByteArray::number(ms) + ' ' + Escaped(text), kTimeoutMs + ms * text.size());
}

bool McuSim::Later(const Pieces& pieces) {
  QByteArray line = "later";
  for (const auto& [ms, text] : pieces) line += ' ' + QByteArray::number(ms) + ' ' + Escaped(text);
  return Control(line, kTimeoutMs);
}

bool McuSim::Set(const QString& option, const QString& value) {
  return Control("set " + option.toUtf8() + ' ' + value.toUtf8(), kTimeoutMs);
}

bool McuSim::HangUp() {
  return Control("hangup", kTimeoutMs) && process_.waitForFinished(kTimeoutMs);
}

void McuSim::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(kTimeoutMs)) {
    process_.kill();
    process_.waitForFinished(kTimeoutMs);
  }
}

QString McuSim::Log() const {
  QFile file(dir_.filePath("mcu-sim.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool McuSim::Control(const QByteArray& line, int timeoutMs) {
  if (process_.state() != QProcess::Running) return false;
  process_.write(line + '\n');
  return ReadLine(timeoutMs) == "ok";
}

QByteArray McuSim::ReadLine(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || !process_.waitForReadyRead(deadline.remainingTime())) return {};
  }
  return process_.readLine().trimmed();
}
