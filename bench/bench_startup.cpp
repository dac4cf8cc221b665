// Measures the program's start-up to its window, its memory then, and what it costs while it sits idle.
//
// Run it against the private sound server (the program plays to it):
//   source scripts/sound-server start
//   build/bench/bench_startup [program] [runs]     # default ("" too): the sonabrik built here, 5 runs
//
// It starts its own X server (Xvfb) and watches the screen's root window for the program's window being
// mapped. For each run it prints:
//   WINDOW  from starting the process to its window being mapped (fork and exec included)
//   RSS     the program's resident memory 2 s later
//   CPU     share of one core used by the program, and by the sound server, while idle: over 0.5-3.5 s
//           after the window (the output just opened) and over 6-12 s (long after anything played);
//           the server's own share with no program comes first, for comparison
//   stderr  lines the program printed there
// then medians. Pass an older build as `program` to compare.

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// utime + stime of a process, in seconds; -1 when it is gone.
double CpuSeconds(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // The fields after the command name, which is in parentheses and may hold spaces.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMiB(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
  return -1;
}

qint64 SoundServerPid() {
  QFile file(qEnvironmentVariable("PULSE_RUNTIME_PATH") + "/pid");
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Waits for a top-level window to be mapped on `connection`'s screen.
std::optional<Clock::time_point> WaitForMap(xcb_connection_t* connection, std::chrono::seconds timeout) {
  const Clock::time_point until = Clock::now() + timeout;
  pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
  while (Clock::now() < until) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(event);
      if (mapped) return Clock::now();
    }
    poll(&fd, 1, 10);
  }
  return std::nullopt;
}

struct Cpu {
  double program;
  double server;
};

Cpu CpuOver(qint64 program, qint64 server, Clock::time_point from, Clock::time_point to) {
  std::this_thread::sleep_until(from);
  const double p0 = CpuSeconds(program), s0 = CpuSeconds(server);
  std::this_thread::sleep_until(to);
  const double span = Seconds(to - from);
  return {100.0 * (CpuSeconds(program) - p0) / span, 100.0 * (CpuSeconds(server) - s0) / span};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString program = argc > 1 && *argv[1] ? QString(argv[1]) : QString(SONABRIK_PROGRAM);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const qint64 server = SoundServerPid();
  if (server == 0) {
    std::fprintf(stderr, "No sound server: source scripts/sound-server start\n");
    return 2;
  }

  int display = 90;
  while (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(display))) ++display;
  const QString name = QString(":%1").arg(display);
  QProcess xvfb;
  xvfb.start("Xvfb", {name, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
  xcb_connection_t* connection = nullptr;
  for (int i = 0; i < 100 && !connection; ++i) {
    QThread::msleep(50);
    xcb_connection_t* c = xcb_connect(name.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c))
      xcb_disconnect(c);
    else
      connection = c;
  }
  if (!connection) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A user's session has one; without it Qt says so on stderr, which is not the program's noise.
  QTemporaryDir runtime;
  if (!env.contains("XDG_RUNTIME_DIR")) env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("DISPLAY", name);
  env.insert("QT_QPA_PLATFORM", "xcb");
  std::printf("%s\n", qPrintable(program));
  {
    const Clock::time_point now = Clock::now();
    std::printf("sound server with no program: %4.2f %%\n",
                CpuOver(server, server, now, now + std::chrono::seconds(6)).server);
  }
  std::vector<double> windows, rss, busyProgram, busyServer, idleProgram, idleServer;
  for (int run = 0; run < runs; ++run) {
    QProcess sonabrik;
    sonabrik.setProcessEnvironment(env);
    sonabrik.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    const Clock::time_point started = Clock::now();
    sonabrik.start(program, {});
    const std::optional<Clock::time_point> mapped = WaitForMap(connection, std::chrono::seconds(20));
    if (!mapped) {
      std::fprintf(stderr, "no window\n");
      return 1;
    }
    const qint64 pid = sonabrik.processId();
    std::this_thread::sleep_until(*mapped + std::chrono::seconds(2));
    const double memory = RssMiB(pid);
    const Cpu busy = CpuOver(pid, server, *mapped + std::chrono::milliseconds(500),
                             *mapped + std::chrono::milliseconds(3500));
    const Cpu idle =
        CpuOver(pid, server, *mapped + std::chrono::seconds(6), *mapped + std::chrono::seconds(12));
    sonabrik.terminate();
    sonabrik.waitForFinished();
    const QByteArray said = sonabrik.readAllStandardError().trimmed();
    const qsizetype lines = said.isEmpty() ? 0 : said.count('\n') + 1;

    windows.push_back(1000.0 * Seconds(*mapped - started));
    rss.push_back(memory);
    busyProgram.push_back(busy.program);
    busyServer.push_back(busy.server);
    idleProgram.push_back(idle.program);
    idleServer.push_back(idle.server);
    std::printf(
        "run %d: WINDOW %6.1f ms   RSS %5.1f MiB   CPU 0.5-3.5 s %4.2f %% + server %4.2f %%   "
        "6-12 s %4.2f %% + server %4.2f %%   stderr %lld lines\n",
        run + 1, windows.back(), memory, busy.program, busy.server, idle.program, idle.server,
        static_cast<long long>(lines));
  }
  std::printf(
      "median: WINDOW %6.1f ms   RSS %5.1f MiB   CPU 0.5-3.5 s %4.2f %% + server %4.2f %%   "
      "6-12 s %4.2f %% + server %4.2f %%\n",
      Median(windows), Median(rss), Median(busyProgram), Median(busyServer), Median(idleProgram),
      Median(idleServer));
  xcb_disconnect(connection);
  xvfb.terminate();
  xvfb.waitForFinished();
  return 0;
}
