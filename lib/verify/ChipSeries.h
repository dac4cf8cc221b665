// Chip after chip with the same clips: each chip's table against the first one's, and the production log.
#pragma once

#include "verify/VerifyRun.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace sonabrik {

// A chip's verification as the log has it, and whether it counts against the chip.
struct ChipCheck {
  enum class Result {
    Verified,     // every row played back as its clip
    Failed,       // some row did not, or the check could not run though it was asked for
    NotVerified,  // not asked for, or the board cannot play back: the download's word stands
  };
  Result result = Result::NotVerified;
  QString text;  // "12 of 12 OK", "track 2 differs, track 3 silent", "not verified: turned off"
};

ChipCheck VerifiedCheck(int rows);
// `failures` as VerifyRun::FailedRows names them.
ChipCheck FailedCheck(const QStringList& failures);
// `why` in lower case, as VerifyRun::Shortfall gives it.
ChipCheck NotVerifiedCheck(const QString& why);
// What a run that ended with `outcome` found.
ChipCheck CheckOf(const VerifyRun& run, VerifyRun::Outcome outcome);

// A row of the chip's address table: the chip rows its recording took.
struct ChipRows {
  int start = 0;
  int end = 0;
  bool operator==(const ChipRows&) const = default;
};

// The log beside a project: "chime.sonabrik" keeps its log in "chime.log.csv" in the same folder. The
// last suffix gives way, whatever it is, so a project saved under another name still gets a log of its
// own beside it.
QString ProductionLogPath(const QString& projectPath);

// Counts the chips of a series and compares each one's table with the first's: the same model with the
// same clips must give the same table. Each chip is a line appended to the log (CSV as RFC 4180 has it,
// UTF-8, CRLF): its time, its number in the series, its model, its table against the first's and its
// verification, under a header line written when the file is new. The line goes out whole in one write
// and is flushed before Add returns, so a crash loses at most the line being written; lines already
// there are never touched.
class ChipSeries {
 public:
  enum class Table {
    First,       // the chip every later one is compared with
    Same,        // its table is the first's
    Differs,     // a finding: the same model and clips gave another table
    OtherModel,  // flagged, and compared with nothing
    NotWritten,  // the download did not end with a whole table
  };

  struct Chip {
    QString model;                         // the name of the model the board reported; empty when none
    std::optional<QList<ChipRows>> table;  // in list order; none when the download did not end with one
    ChipCheck check;
  };

  struct Logged {
    int number = 0;  // in the series, from 1
    Table table = Table::NotWritten;
    bool good = false;  // the first table or the same, and no failed check
    QString error;      // why the line did not reach the log; empty when it did
  };

  explicit ChipSeries(QString logPath);

  // Compares `chip` and appends its line, stamped `at` with its offset from UTC.
  Logged Add(const Chip& chip, const QDateTime& at);

  int Count() const { return count_; }
  int Good() const { return good_; }
  const QString& LogPath() const { return logPath_; }

  static QString TableText(Table table);  // "first", "same", "differs", "other model", "not written"

 private:
  QString logPath_;
  int count_ = 0;
  int good_ = 0;
  std::optional<Chip> first_;
};

}  // namespace sonabrik
