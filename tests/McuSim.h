#pragma once

#include "ChildProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <utility>

// Runs tools/mcu-sim, the MCU board on a pseudo-terminal, and drives it through its control lines. Each
// call returns once the sim has done it (and written what it was to write), false when it failed.
class McuSim {
 public:
  McuSim() = default;
  ~McuSim() { Stop(); }
  McuSim(const McuSim&) = delete;
  McuSim& operator=(const McuSim&) = delete;

  // A /tmp link of this test process's own, `name` telling its sims apart.
  static QString LinkPath(const QString& name = {});

  // Starts a sim linked at `link` with mcu-sim's options in `extraArgs`; returns once it is ready.
  bool Start(const QStringList& extraArgs, const QString& link);
  // Writes `text` to the PC side at once, unprompted; any bytes.
  bool Send(const QByteArray& text);
  // Writes `text` a byte at a time, `ms` apart.
  bool Split(int ms, const QByteArray& text);
  // Writes each piece its milliseconds after the one before, the first counted from now. Returns at
  // once, before anything goes out, so the caller can be busy while the pieces arrive.
  using Pieces = QList<std::pair<int, QByteArray>>;
  bool Later(const Pieces& pieces);
  // Changes an option while running: `option` is its long name without dashes, "-" as `value` clears.
  bool Set(const QString& option, const QString& value);
  // Hangs up the line: the link goes and the PC side's port is dead. The sim exits.
  bool HangUp();
  void Stop();

  // Everything the sim logged so far: bytes in and out and the chip's events.
  QString Log() const;

  // One line of the log, on the steady clock the test's own moments are taken on.
  struct Entry {
    enum class Kind { In, Out, Chip };
    Kind kind;
    QByteArray bytes;                            // what crossed the line; for the chip, the event's words
    std::chrono::steady_clock::time_point at;    // for bytes out, the first of them
    std::chrono::steady_clock::time_point last;  // the last byte out, where the log tells it apart
  };
  QList<Entry> Entries() const;
  // The same read from the text of a log in this sim's line format, which tools/board-sim shares.
  static QList<Entry> EntriesOf(const QString& log);
  // The bytes that went `kind` (In or Out), in order, joined.
  QByteArray Wire(Entry::Kind kind) const;
  QString Link() const { return link_; }

 private:
  bool Control(const QByteArray& line, int timeoutMs);
  QByteArray ReadLine(int timeoutMs);

  fixtures::ChildProcess process_;
  QTemporaryDir dir_;
  QString link_;
};
