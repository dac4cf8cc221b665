// What the board in tools/board-sim costs and how true its clock is, seen from the PC side of the line:
//   REPLY   wall time from writing "D" to holding the whole "3224" (board-sim in real time), 50 rounds;
//   ROWS    the row "S" reports after "R", a 2 s wall wait and "S" on an erased chip (33 when the clock
//           keeps to the wall: 16 rows of 125 ms from row 16, the stop in the 17th);
//   FAST    wall time to record an ISD1730 full (30 s of simulated time) with board-sim --fast.
// Each is measured three times.
//   build/bench/bench_board

#include "BoardSim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 50;
constexpr int kRepeats = 3;

class Bench {
 public:
  bool Connect(const QStringList& args) {
    const QString link =
        QStringLiteral("/tmp/ttySonabrikBoardBench%1").arg(QCoreApplication::applicationPid());
    port_.close();
    if (!sim_.Start(args, link)) return false;
    port_.setPortName(link);
    port_.setBaudRate(QSerialPort::Baud9600);
    return port_.open(QIODevice::ReadWrite);
  }

  QByteArray Ask(const QByteArray& command, int count) {
    port_.write(command);
    port_.waitForBytesWritten(1000);
    QByteArray got;
    const QDeadlineTimer deadline(60000);
    while (got.size() < count && !deadline.hasExpired()) {
      if (port_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) got += port_.readAll();
    }
    return got;
  }

  BoardSim sim_;
  QSerialPort port_;
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!BoardSim::FirmwareBuilt()) {
    std::fprintf(stderr, "no firmware at %s: build firmware/ first\n", qPrintable(BoardSim::Firmware()));
    return 1;
  }
  Bench bench;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    if (!bench.Connect({})) return 1;
    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
      const Clock::time_point start = Clock::now();
      if (bench.Ask("D", 4) != "3224") return 1;
      ms.push_back(MsSince(start));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("REPLY run %d: median %6.2f ms  p95 %6.2f ms  worst %6.2f ms\n", repeat + 1,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  }
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    if (!bench.Connect({}) || bench.Ask("E", 4) != "3002" || bench.Ask("R", 4) != "3003") return 1;
    QThread::msleep(2000);
    std::printf("ROWS  run %d: S after 2 s reports row %s\n", repeat + 1, bench.Ask("S", 2).constData());
  }
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    if (!bench.Connect({"--fast", "--id", "38"}) || bench.Ask("E", 4) != "3002") return 1;
    const Clock::time_point start = Clock::now();
    const QByteArray got = bench.Ask("R", 8);
    std::printf("FAST  run %d: %s, 30 s recorded in %7.1f ms of wall time\n", repeat + 1, got.constData(),
                MsSince(start));
  }
  return 0;
}
