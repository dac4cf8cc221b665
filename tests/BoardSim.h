#pragma once

#include "ChildProcess.h"
#include "McuSim.h"
#include "SoundServer.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs tools/board-sim, the board's firmware on a simulated MCU with a model of the chip, and steps its
// simulated clock through its control lines. Each call returns once the sim has done it, false when it
// failed.
class BoardSim {
 public:
  BoardSim() = default;
  ~BoardSim() { Stop(); }
  BoardSim(const BoardSim&) = delete;
  BoardSim& operator=(const BoardSim&) = delete;

  // The firmware the build was configured with; the tests need it built (scripts/test does that).
  static QString Firmware() { return QStringLiteral(SONABRIK_FIRMWARE_ELF); }
  static bool FirmwareBuilt() { return QFileInfo::exists(Firmware()); }

  // Starts a sim linked at `link` with board-sim's options in `extraArgs`; returns once it is ready.
  bool Start(const QStringList& extraArgs, const QString& link);
  // Holds the simulated clock; Run then moves it on by `ms` simulated milliseconds and holds it again.
  bool Pause();
  bool Run(int ms);
  // Waits until `count` bytes in all have reached the board from the PC side (the clock stays as it is).
  bool Received(qint64 count);
  // Any other control line (see board-sim --help), answered once done.
  bool Send(const QByteArray& line) { return Control(line, kControlMs); }
  void Stop();

  // Everything the sim logged so far, stamped in simulated seconds: bytes in and out, the chip's doings.
  QString Log() const;
  // The log on the steady clock, as McuSim's, while the clock runs in real time (board-sim's default);
  // held or --fast, the stamps are simulated seconds and `at` means nothing on the test's clock.
  using Entry = McuSim::Entry;
  QList<Entry> Entries() const { return McuSim::EntriesOf(Log()); }
  QString Link() const { return link_; }

 private:
  static constexpr int kControlMs = 10000;
  bool Control(const QByteArray& line, int timeoutMs);

  fixtures::ChildProcess process_;
  QTemporaryDir dir_;
  QString link_;
};

// Ends a test that needs the firmware: skipped on a developer's machine that has not built it, failed in
// CI, where a missing build would otherwise pass unnoticed.
#define SONABRIK_REQUIRE_FIRMWARE()                                                                    \
  do {                                                                                                 \
    if (!BoardSim::FirmwareBuilt()) {                                                                  \
      if (fixtures::InCi()) QFAIL("no firmware in CI: scripts/test builds it into build-firmware");    \
      QSKIP("no firmware built: cmake -S firmware -B build-firmware && cmake --build build-firmware"); \
    }                                                                                                  \
  } while (false)
