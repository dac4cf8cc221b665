#pragma once

#include "device/DeviceCode.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// Recording the track list into the chip, row by row, over a BoardSession: "E", then "R" and "S" for
// each row while its clip plays, then "X". Nothing is locked while it runs: the rows are read afresh at
// each step, so rows added, removed or moved meanwhile are taken as they stand.
namespace sonabrik {

class BoardSession;

// The track list as the download reads it.
class DownloadRows {
 public:
  virtual ~DownloadRows() = default;
  virtual int RowCount() const = 0;
  // The file row `row` stands for; empty for a row that is not there.
  virtual QString FileName(int row) const = 0;
};

// What plays a row's clip for the chip to record. The owner tells the download of the clip's end
// (Download::ClipEnded), on the download's thread, while it is still the clip last played.
class ClipPlayer {
 public:
  virtual ~ClipPlayer() = default;
  // Plays `file` from its start, replacing whatever played. False when nothing plays.
  virtual bool PlayClip(const QString& file) = 0;
  // Silence now, and no end is told of what played.
  virtual void StopClip() = 0;
  // A paused output is running again before the first clip has to start.
  virtual void WakeOutput() = 0;
};

// How a row's clip came to its end: heard whole; heard to its end, but the output fell silent for a
// while as it played, so the chip holds a gap; or cut off, its output gone.
enum class ClipEnd { Whole, Gapped, Cut };

// Why a start is refused, the first check that fails; checked in this order.
enum class StartRefusal { PortNotActive, TrackListEmpty, NotDetected, OverCapacity };

// `capacity` and `total` in seconds; a total that is not a number refuses too.
std::optional<StartRefusal> CheckStart(bool portActive, int rows, bool detected, double total,
                                       double capacity);

class Download : public QObject {
  Q_OBJECT

 public:
  // Ended: the download ended here (Stop, a fault, the port closing), with no news of its own.
  // Unexpected: the board's answer fit its command but not the download (an address not past the
  // row's start); the download has ended.
  enum class Event { Finished, MemoryFull, Stopped, Ended, Unexpected };
  Q_ENUM(Event)

  Download(BoardSession& board, DownloadRows& rows, ClipPlayer& player, QObject* parent = nullptr);

  // Begins a clean run (whatever ran before ends without news): the caller has checked CheckStart.
  void Start();
  // Ends the download, silences the clip and tells the board ("C") when its port is open; the board's
  // answer brings Stopped. Acts also when nothing runs: a clip that plays is silenced all the same.
  void Stop();
  // The clip last played came to its end.
  void ClipEnded(ClipEnd end);

  bool Running() const { return running_; }
  // Row now downloaded, -1 before the first; the row count once all are done.
  qint32 Track() const { return int_Track; }
  // The chip row where the current row's recording began.
  qint32 Address() const { return int_Address; }
  // Rows of this run whose clip was heard with a gap, in order: the chip holds the gap too.
  const QList<int>& GappedRows() const { return gappedRows_; }

 signals:
  void Happened(sonabrik::Download::Event event);
  // The chip recorded row `row` from `start` to `end`.
  void RowRecorded(int row, int start, int end);
  // The clip of a row could not play, or its output died: the download has ended.
  void CannotPlay(const QString& file);

 private:
  void Answered(char command, const DeviceReply& reply);
  void RowAddressOrReady(const DeviceReply& reply);
  void RecordRow();
  void EndRun();
  void Fail();
  void MemoryFull();

  BoardSession& board_;
  DownloadRows& rows_;
  ClipPlayer& player_;
  bool running_ = false;    // from a start until the download ends
  bool recording_ = false;  // the chip records a row: from its REPLY_RECORDING until the answer to its "S"
  QString clipFile_;        // the clip the chip records now
  QList<int> gappedRows_;
  qint32 int_Track = -1;
  qint32 int_Address = 0;
};

}  // namespace sonabrik
