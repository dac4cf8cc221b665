// What the board in tools/board-sim costs and how true its clock is, seen from the PC side of the line:
//   REPLY   wall time from writing "D" to holding the whole "3224" (board-sim in real time), 50 rounds;
//   STAMP   how true the log's clock line is in those rounds: IN from writing "D" to its stamp in the log,
//           OUT from the stamp of the reply's last byte to the PC holding it (both on the steady clock);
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

  QList<BoardSim::Entry> Entries() const { return sim_.Entries(); }

 private:
  BoardSim sim_;
  QSerialPort port_;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point start) {
  return Ms(Clock::now() - start);
}

void Print(const char* name, int repeat, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-9s run %d: median %6.2f ms  p95 %6.2f ms  min %6.2f ms  worst %6.2f ms\n", name, repeat + 1,
              ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.front(), ms.back());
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
    std::vector<Clock::time_point> sent, received;
    for (int round = 0; round < kRounds; ++round) {
      const Clock::time_point start = Clock::now();
      if (bench.Ask("D", 4) != "3224") return 1;
      received.push_back(Clock::now());
      sent.push_back(start);
      ms.push_back(MsSince(start));
    }
    Print("REPLY", repeat, ms);
    QThread::msleep(50);  // the last reply's line is logged once the line has fallen quiet
    std::vector<Clock::time_point> in, out;
    for (const BoardSim::Entry& entry : bench.Entries()) {
      if (entry.kind == BoardSim::Entry::Kind::In) in.push_back(entry.at);
      if (entry.kind == BoardSim::Entry::Kind::Out) out.push_back(entry.last);
    }
    if (in.size() != sent.size() || out.size() != received.size()) return 1;
    std::vector<double> late, early;
    for (std::size_t round = 0; round < sent.size(); ++round) {
      late.push_back(Ms(in[round] - sent[round]));
      early.push_back(Ms(received[round] - out[round]));
    }
    Print("STAMP IN", repeat, late);
    Print("STAMP OUT", repeat, early);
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
