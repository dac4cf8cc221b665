#include "McuSim.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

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

// The sim's spelling of bytes on the line, quoted with \xHH for all but plain text, read back.
QByteArray Unquoted(const QByteArray& text) {
  QByteArray bytes;
  for (qsizetype i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      bytes += static_cast<char>(text.mid(i + 2, 2).toInt(nullptr, 16));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace

QString McuSim::LinkPath(const QString& name) {
  return QStringLiteral("/tmp/ttySonabrikTest%1%2").arg(QCoreApplication::applicationPid()).arg(name);
}

bool McuSim::Start(const QStringList& extraArgs, const QString& link) {
  Stop();
  link_ = link;
  const QString log = dir_.filePath("mcu-sim.log");
  // Its complaints reach the test's output; a test that crashes takes its sim with it instead of leaving
  // it holding the link.
  if (!process_.Start(QStringLiteral(MCU_SIM_PATH), QStringList{"--link", link, "--log", log} + extraArgs,
                      {.input = true, .output = true, .endWithParent = true}))
    return false;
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
  return Control("hangup", kTimeoutMs) && process_.Wait(kTimeoutMs);
}

void McuSim::Stop() {
  process_.Stop(kTimeoutMs);
}

QString McuSim::Log() const {
  QFile file(dir_.filePath("mcu-sim.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QList<McuSim::Entry> McuSim::Entries() const {
  return EntriesOf(Log());
}

QList<McuSim::Entry> McuSim::EntriesOf(const QString& log) {
  static const QRegularExpression zeroLine(QStringLiteral("^zero at (\\d+) ns on the steady clock$"));
  static const QRegularExpression stamped(
      QStringLiteral("^ *(\\d+\\.\\d+) (?:(in |out) (\".*\")|(last byte out)|(.*))$"));
  QList<Entry> entries;
  std::chrono::steady_clock::time_point zero;
  for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
    if (const auto match = zeroLine.match(line); match.hasMatch()) {
      zero = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(match.captured(1).toLongLong()));
      continue;
    }
    const auto match = stamped.match(line);
    if (!match.hasMatch()) continue;
    const auto at = zero + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(match.captured(1).toDouble()));
    if (match.hasCaptured(2))
      entries.append({match.captured(2) == QLatin1String("in ") ? Entry::Kind::In : Entry::Kind::Out,
                      Unquoted(match.captured(3).toLatin1()), at, at});
    else if (match.hasCaptured(4) && !entries.isEmpty() && entries.last().kind == Entry::Kind::Out)
      entries.last().last = at;
    else
      entries.append({Entry::Kind::Chip, match.captured(5).toUtf8(), at, at});
  }
  return entries;
}

QByteArray McuSim::Wire(Entry::Kind kind) const {
  QByteArray bytes;
  for (const Entry& entry : Entries())
    if (entry.kind == kind) bytes += entry.bytes;
  return bytes;
}

bool McuSim::Control(const QByteArray& line, int timeoutMs) {
  if (!process_.Running() || !process_.Write(line + '\n')) return false;
  return ReadLine(timeoutMs) == "ok";
}

QByteArray McuSim::ReadLine(int timeoutMs) {
  return process_.ReadLine(timeoutMs).trimmed();
}
