// How long reading the port table takes: the UI thread pays it each time the user opens the port list.
//
//   build/bench/bench_portlist [links]
//
// It makes `links` (default 20) pseudo-terminals of ours, each with a tty* link in a temporary folder,
// then reads the system's table (serial devices and /tmp links) and the folder of links 200 times each,
// after 20 reads that only warm the caches, and prints the median, the 90th percentile and the worst
// read in milliseconds.

#include "device/PortTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWarmUp = 20;
constexpr int kReads = 200;

void Measure(const char* what, const std::function<qsizetype()>& read) {
  for (int i = 0; i < kWarmUp; ++i) read();
  std::vector<double> ms;
  qsizetype entries = 0;
  for (int i = 0; i < kReads; ++i) {
    QElapsedTimer timer;
    timer.start();
    entries = read();
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s %4lld entries  median %7.3f ms  p90 %7.3f ms  worst %7.3f ms\n", what,
              static_cast<long long>(entries), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int links = argc > 1 ? std::atoi(argv[1]) : 20;

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  std::vector<int> masters;
  for (int i = 0; i < links; ++i) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    masters.push_back(master);
    QFile::link(QString::fromLocal8Bit(ptsname(master)), dir.filePath(QStringLiteral("ttyBench%1").arg(i)));
  }

  Measure("system table", [] { return sonabrik::ReadPortTable().value_or(QStringList()).size(); });
  Measure("folder of links", [&] { return sonabrik::ListVirtualPorts(dir.path()).size(); });

  for (const int master : masters) ::close(master);
  return 0;
}
