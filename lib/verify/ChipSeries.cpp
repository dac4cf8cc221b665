// The chip series and its log: the comparison with the first chip and the CSV lines appended for each.
#include "verify/ChipSeries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace sonabrik {
namespace {

constexpr char kHeader[] = "time,chip,model,table,verification\r\n";

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
QString Field(QString text) {
  static const QString special = QStringLiteral(",\"\r\n");
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return special.contains(c); })) return text;
  text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray Line(const QStringList& fields) {
  QStringList quoted;
  for (const QString& field : fields) quoted << Field(field);
  return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

// Seconds are enough to tell chips apart. The offset is written as "+00:00" too, never "Z": every line
// has the same shape, whatever the clock of the machine that wrote it.
QString TimeText(const QDateTime& at) {
  const int offset = at.offsetFromUtc() / 60;
  const int minutes = std::abs(offset);
  return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CannotWrite(const QFile& file) {
  return QStringLiteral("The log \"%1\" cannot be written: %2")
      .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
}

// The last line of a file that a crash cut short ends without its line break: the next line must not
// be glued to it.
bool EndsMidLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1)) return false;
  char last = 0;
  return file.getChar(&last) && last != '\n';
}

}  // namespace

ChipCheck VerifiedCheck(int rows) {
  return {ChipCheck::Result::Verified, QStringLiteral("%1 of %1 OK").arg(rows)};
}

ChipCheck FailedCheck(const QStringList& failures) {
  return {ChipCheck::Result::Failed, failures.join(QStringLiteral(", "))};
}

ChipCheck NotVerifiedCheck(const QString& why) {
  return {ChipCheck::Result::NotVerified, QStringLiteral("not verified: ") + why};
}

ChipCheck CheckOf(const VerifyRun& run, VerifyRun::Outcome outcome) {
  switch (outcome) {
    case VerifyRun::Outcome::Verified:
      return VerifiedCheck(run.Count());
    case VerifyRun::Outcome::Failed:
      return FailedCheck(run.FailedRows());
    case VerifyRun::Outcome::BoardFailed:
      return {ChipCheck::Result::Failed, run.Shortfall(outcome)};
    // The user asked for a check and got none: the chip is not taken as checked.
    case VerifyRun::Outcome::CannotListen:
    case VerifyRun::Outcome::Stopped:
      return {ChipCheck::Result::Failed, NotVerifiedCheck(run.Shortfall(outcome)).text};
    // The board's firmware, not the chip: the window warns of it, and so does the log.
    case VerifyRun::Outcome::CannotPlayBack:
      break;
  }
  return NotVerifiedCheck(run.Shortfall(outcome));
}

QString ProductionLogPath(const QString& projectPath) {
  const QFileInfo project(projectPath);
  return QDir::toNativeSeparators(
      project.dir().filePath(project.completeBaseName() + QStringLiteral(".log.csv")));
}

QString ChipSeries::TableText(Table table) {
  switch (table) {
    case Table::First:
      return QStringLiteral("first");
    case Table::Same:
      return QStringLiteral("same");
    case Table::Differs:
      return QStringLiteral("differs");
    case Table::OtherModel:
      return QStringLiteral("other model");
    case Table::NotWritten:
      break;
  }
  return QStringLiteral("not written");
}

ChipSeries::ChipSeries(QString logPath) : logPath_(std::move(logPath)) {}

ChipSeries::Logged ChipSeries::Add(const Chip& chip, const QDateTime& at) {
  Logged logged;
  logged.number = ++count_;
  if (!chip.table)
    logged.table = Table::NotWritten;
  else if (!first_)
    logged.table = Table::First;
  else if (chip.model != first_->model)
    logged.table = Table::OtherModel;
  else
    logged.table = *chip.table == *first_->table ? Table::Same : Table::Differs;
  if (logged.table == Table::First) first_ = chip;
  logged.good = (logged.table == Table::First || logged.table == Table::Same) &&
                chip.check.result != ChipCheck::Result::Failed;
  if (logged.good) ++good_;

  QByteArray text = Line(
      {TimeText(at), QString::number(logged.number), chip.model, TableText(logged.table), chip.check.text});
  QFile file(logPath_);
  const bool cutShort = EndsMidLine(logPath_);
  // Unbuffered: the whole line goes to the system in the one write below; nothing waits in a buffer of
  // ours for a crash to lose.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    logged.error = CannotWrite(file);
    return logged;
  }
  if (file.size() == 0)
    text.prepend(kHeader);
  else if (cutShort)
    text.prepend("\r\n");
  if (file.write(text) != text.size() || !file.flush()) logged.error = CannotWrite(file);
  return logged;
}

}  // namespace sonabrik
