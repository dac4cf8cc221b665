// Measures how long a reply takes from the board to the window's handler: a command goes out through
// SerialLink, the MCU simulator on a pseudo-terminal answers at once, and the clock stops when RxData
// hands the reply over. Two kinds of reply:
//   CODE     a complete code ("3224"), which ends the moment its last digit is read;
//   SILENCE  the same code with a leading zero ("03224"), which could still grow and so ends only
//            when the line has been silent for kReplyGap (20 ms).
// Each is measured over 200 round trips, three times, and printed as median, 95th percentile and worst.
//   build/bench/bench_link

#include "McuSim.h"

#include "device/SerialLink.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace sonabrik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 200;
constexpr int kRepeats = 3;

bool Measure(const char* name, const QStringList& simArgs) {
  McuSim sim;
  const QString path = QStringLiteral("/tmp/ttySonabrikBench%1").arg(QCoreApplication::applicationPid());
  if (!sim.Start(simArgs, path)) return false;
  SerialLink link;
  link.SetDevice(sim.Link());
  if (!link.SetActive(true)) return false;
  QEventLoop loop;
  QObject::connect(&link, &SerialLink::RxData, &loop, [&] {
    link.Read();
    loop.quit();
  });
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round) {
      const Clock::time_point start = Clock::now();
      link.Write("D");
      loop.exec();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-8s run %d: median %6.2f ms  p95 %6.2f ms  worst %6.2f ms\n", name, repeat + 1,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool ok = Measure("CODE", {"--id", "98"}) && Measure("SILENCE", {"--id", "98", "--pad", "5"});
  if (!ok) std::fputs("could not start the simulator or open its port\n", stderr);
  return ok ? 0 : 1;
}
