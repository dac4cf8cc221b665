// Measures a whole download as the chip would get it: the real window, tools/mcu-sim answering at once
// on a pseudo-terminal, the real output on the private sound server, whose null sink's monitor is
// recorded. 24 clips of 0.3 to 0.8 s, WAV, FLAC, MP3 with an ID3 tag and MP3 without one in turn.
//
//   source scripts/sound-server start
//   QT_QPA_PLATFORM=offscreen build/bench/bench_download [--board] [turn]
//       turn 1..3 shifts the types against the lengths; --board runs against tools/board-sim in real time,
//       our firmware on the simulated MCU with the chip's model, its UART at a simulated 9600 baud
//
// For each clip, from the sim's log (on the steady clock, see tests/fixtures/McuSim) and the recording:
//   LEAD  the last byte of 3003 leaving the sim (on a pty it arrives then) to the clip's first sample leaving
//         the output. Split into PC (3003 written to the output's callback that rendered the first
//         sample: reading the reply, the controller, opening the file, the wait for that callback) and
//         OUT (that callback to the sample being heard, as the stream reported it). The goal: at most the
//         reported latency plus one period, whatever the file type.
//   TAIL  the clip's last sample leaving the output to "S" reaching the sim. Goal: 0 to 10 ms. ENG is
//         the same from where the engine took the last sample to be heard (the callback's reported
//         latency), ERR the recording against the engine, UI the UI thread's long events in TAIL.
// For each row after the first, the silence the chip records between one clip and the next (GAP, on the
// pty) split into TAIL, the framing wait for a reply that may still grow (FRAME: addresses below 1000
// wait for 20 ms of silence), LEAD, and REST, which is the board's own time, the replies' wire time and
// the controller's own cost (CTRL, what is left; its goal is 2 ms a row). The board's time is STOP ("S"
// in to the address's first byte out: the chip's stop) plus REC ("R" in to 3003's first byte out).
// WIRE is what "S", the address, "R" and "3003" take on a real 9600-baud 8N1 line (10 bits a byte);
// WIREM the replies' wire time in the log, first byte out to last. mcu-sim writes a reply at once
// (WIREM 0: a real board's gap is GAP + WIRE). board-sim sends the replies a character at a time, but
// hands each byte over whole when its first bit would leave, and takes the PC's bytes the moment they
// are written, so there WIRE - WIREM is what a real line adds still. AFTER is the address's last byte
// to "R" in: the framing wait with the controller's reaction.
// Then medians and worst cases, and the latency the stream reported in each callback with its period.
// With --board, what the chip holds, from board-sim's dump: for each clip, the silence its message holds
// before and after it (BEFORE, AFTER) beside LEAD + one row and TAIL, and whether it is whole (its length
// to 1 ms and no 10 ms stretch below half its level). Goals: every clip whole; BEFORE at most LEAD plus
// one row (125 ms), AFTER at most one row. A message ends with the row its STOP came in, so AFTER is TAIL
// plus the rest of that row: it passes a row by up to TAIL when the STOP comes early in a row. Clips the
// monitor did not hear whole (the sound server dropped audio) are counted apart.

#include "AudioFixtures.h"
#ifdef BOARD_SIM_PATH
#include "BoardSim.h"
#endif
#include "McuSim.h"
#include "WindowFixture.h"

#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/PortAudioOutput.h"
#include "protocol/ChipTable.h"

#include <sndfile.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <vector>

using fixtures::Clock;
using Kind = McuSim::Entry::Kind;

namespace {

constexpr int kRate = sonabrik::AudioEngine::kOutputRate;
constexpr int kClips = 24;
constexpr int kThreshold = 8000;  // the clips are at half scale; between them lies digital silence
constexpr double kByteMs = 10 * 1000.0 / 9600;
constexpr double kFramingMs = 20;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The real output, with a look at each buffer it renders: when, how long until heard as the stream
// reports it, its size, and where the first and last loud sample lie in it. Kept in a fixed table, so
// the device's thread never allocates or waits.
class WatchedOutput final : public sonabrik::AudioOutput {
 public:
  struct Buffer {
    Clock::time_point at;
    double untilHeard = 0;
    int frames = 0;
    int firstLoud = -1;
    int lastLoud = -1;
    bool gap = false;  // the output said silence went out before it
    Clock::time_point Heard(int frame) const {
      return at + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(untilHeard + static_cast<double>(frame) / kRate));
    }
  };

  std::vector<std::string> DeviceNames() override { return real_.DeviceNames(); }
  bool Open(int rate, const std::string& device, RenderFn render, FailFn failed) override {
    return real_.Open(
        rate, device,
        [this, render = std::move(render)](float* stereo, int frames, double untilHeard, bool gapBefore) {
          const Clock::time_point at = Clock::now();
          render(stereo, frames, untilHeard, gapBefore);
          const std::size_t n = count_.load(std::memory_order_relaxed);
          if (n == buffers_.size()) return;
          Buffer& b = buffers_[n];
          b = {at, untilHeard, frames, -1, -1, gapBefore};
          for (int f = 0; f < frames; ++f) {
            if (std::max(std::abs(stereo[2 * f]), std::abs(stereo[2 * f + 1])) * 32767 < kThreshold) continue;
            if (b.firstLoud < 0) b.firstLoud = f;
            b.lastLoud = f;
          }
          count_.store(n + 1, std::memory_order_release);
        },
        std::move(failed));
  }
  void Close() override { real_.Close(); }
  void Pause() override { real_.Pause(); }
  bool Resume() override { return real_.Resume(); }
  bool IsOpen() const override { return real_.IsOpen(); }
  bool IsRunning() const override { return real_.IsRunning(); }
  std::uint64_t DropoutCount() const override { return real_.DropoutCount(); }

  std::vector<Buffer> Buffers() const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    return {buffers_.begin(), buffers_.begin() + static_cast<std::ptrdiff_t>(n)};
  }

 private:
  sonabrik::PortAudioOutput real_;
  std::array<Buffer, 1 << 15> buffers_{};
  std::atomic<std::size_t> count_{0};
};

// Notes every event the UI thread took long over: a clip's end and the replies wait behind it.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  struct Busy {
    Clock::time_point from, to;
    int type;
    const char* receiver;
  };
  bool notify(QObject* receiver, QEvent* event) override {
    const Clock::time_point from = Clock::now();
    const int type = event->type();
    const char* name = receiver->metaObject()->className();
    ++depth_;
    const bool done = QApplication::notify(receiver, event);
    --depth_;
    const Clock::time_point to = Clock::now();
    if (to - from >= std::chrono::milliseconds(1) && depth_ == 0) busy.push_back({from, to, type, name});
    return done;
  }
  // The time inside [from, to) the UI thread spent in events of 1 ms or more.
  double BusyMs(Clock::time_point from, Clock::time_point to) const {
    double ms = 0;
    for (const Busy& b : busy) ms += std::max(0.0, Ms(std::min(b.to, to) - std::max(b.from, from)));
    return ms;
  }
  std::vector<Busy> busy;

 private:
  int depth_ = 0;
};

struct ClipFile {
  QString path;
  const char* type;
};

// `turn` shifts the file types against the lengths, to tell a type's cost from the rhythm of the run.
std::vector<ClipFile> MakeClips(const QTemporaryDir& dir, int turn) {
  std::vector<ClipFile> clips;
  const auto square = [](std::int64_t f, int) { return fixtures::Square(f, kRate, 220, 0.5f); };
  for (int i = 0; i < kClips; ++i) {
    const std::int64_t frames = kRate * (300 + (i * 37) % 500) / 1000 + 29 * i;  // not whole buffers
    const QString base = dir.filePath(QString("clip%1").arg(i, 2, 10, QChar('0')));
    switch ((i + turn) % 4) {
      case 0:
        fixtures::WriteAudio(base + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, frames, square);
        clips.push_back({base + ".wav", "WAV"});
        break;
      case 1:
        fixtures::WriteAudio(base + ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, frames, square);
        clips.push_back({base + ".flac", "FLAC"});
        break;
      default: {
        const bool tagged = (i + turn) % 4 == 2;
        fixtures::WriteAudio(base + "-src.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, frames, square);
        fixtures::EncodeMp3(
            base + "-src.wav", base + ".mp3",
            tagged ? QStringList{"-b", "128", "--id3v2-only", "--tt", "Clip"} : QStringList{"-b", "128"});
        clips.push_back({base + ".mp3", tagged ? "MP3+ID3" : "MP3"});
      }
    }
  }
  return clips;
}

// Picks the sim's port in the window's list, as a user does, and detects the chip.
bool Connect(Tfrm_Main& window, const QString& link) {
  QTest::mouseClick(window.cmbbx_Ports, Qt::LeftButton);
  QAbstractItemView* view = window.cmbbx_Ports->view();
  if (!QTest::qWaitFor([view] { return view->isVisible(); })) return false;
  const int index = static_cast<int>(fixtures::Entries(*window.cmbbx_Ports).indexOf(link));
  if (index < 0) return false;
  view->setCurrentIndex(view->model()->index(index, 0));
  QTest::keyClick(view, Qt::Key_Return);
  QTest::mouseClick(window.btbtn_Detect, Qt::LeftButton);
  return QTest::qWaitFor([&window] { return window.sttxt_Model->text() == QLatin1String("ISD17240"); });
}

// Runs the event loop as the program's own does, until `done` or the timeout. QTest's waits would not
// do here: between rounds of events they sleep 10 ms, which every reply and clip end would wait out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void Report(const char* name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("  %-14s median %7.2f ms   min %7.2f   max %7.2f\n", name, Median(values), values.front(),
              values.back());
}

#ifdef BOARD_SIM_PATH
// The chip's messages as board-sim dumped them, one per clip, 8 kHz mono.
void ReportChip(BoardSim& board, const QString& dump, const std::vector<std::int64_t>& lengths,
                const std::vector<double>& leads, const std::vector<double>& tails,
                const std::vector<bool>& heardWhole) {
  constexpr double kChipRate = CHIP_SAMPLE_RATE, kRowMs = CHIP_ROW_MS;
  constexpr float kLoud = 0.25f;  // the clips are at half scale
  if (!board.Send("dump")) {
    std::printf("board-sim did not dump the chip\n");
    return;
  }
  std::printf("\nwhat the chip holds (board-sim's dump):\n%4s %8s %8s %8s %8s %8s %8s  %s\n", "clip",
              "BEFORE", "LEAD+ROW", "AFTER", "TAIL", "CLIP", "HELD", "");
  int notWhole = 0, dropped = 0, droppedWholeInChip = 0, beforeOver = 0, afterOver = 0, afterOverTail = 0;
  std::vector<double> befores, afters;
  for (int i = 0; i < kClips; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const QString path = QStringLiteral("%1/message-%2.wav").arg(dump).arg(i + 1);
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
      std::printf("%4d no message\n", i);
      ++notWhole;
      continue;
    }
    std::vector<float> message(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, message.data(), info.frames);
    sf_close(file);
    std::ptrdiff_t first = -1, last = -1;
    for (std::size_t s = 0; s < message.size(); ++s) {
      if (std::abs(message[s]) < kLoud) continue;
      if (first < 0) first = static_cast<std::ptrdiff_t>(s);
      last = static_cast<std::ptrdiff_t>(s);
    }
    int gaps = 0;
    for (std::ptrdiff_t s = first; first >= 0 && s + 80 <= last; s += 80) {
      double energy = 0;
      for (std::ptrdiff_t k = s; k < s + 80; ++k)
        energy += message[static_cast<std::size_t>(k)] * message[static_cast<std::size_t>(k)];
      if (std::sqrt(energy / 80) < kLoud) ++gaps;
    }
    const double before = first < 0 ? NAN : first * 1000 / kChipRate;
    const double after =
        first < 0 ? NAN
                  : (static_cast<double>(message.size()) - 1 - static_cast<double>(last)) * 1000 / kChipRate;
    const double clipMs = static_cast<double>(lengths[index]) * 1000 / kRate;
    const double heldMs = first < 0 ? 0 : static_cast<double>(last - first + 1) * 1000 / kChipRate;
    const bool whole = first >= 0 && gaps == 0 && std::abs(heldMs - clipMs) <= 1;
    const char* note = "";
    if (!heardWhole[index]) {
      // The monitor's recorder loses frames of its own under load: the chip tells that from a loss on
      // the way to it.
      ++dropped;
      droppedWholeInChip += whole;
      note = whole ? "(the monitor did not hear it whole; whole in the chip)"
                   : "(the monitor did not hear it whole; not whole in the chip either)";
    } else if (!whole) {
      ++notWhole;
      note = "NOT WHOLE";
    }
    if (heardWhole[index] && whole) {
      befores.push_back(before - leads[index] - kRowMs);
      afters.push_back(after);
      if (before > leads[index] + kRowMs) ++beforeOver;
      if (after > kRowMs) ++afterOver;
      if (after > tails[index] + kRowMs) ++afterOverTail;
    }
    std::printf("%4d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f  %s\n", i, before, leads[index] + kRowMs, after,
                tails[index], clipMs, heldMs, note);
  }
  Report("BEFORE-(LEAD+ROW)", befores);
  Report("AFTER", afters);
  // A message ends with the row its STOP came in, so AFTER is TAIL plus what was left of that row.
  std::printf(
      "clips not whole in the chip: %d; BEFORE over LEAD+ROW: %d; AFTER over a row: %d, over TAIL and a\n"
      "row: %d; clips the sound server dropped audio of, left out: %d\n"
      "CHIP of the clips the monitor did not hear whole, whole in the chip: %d\n",
      notWhole, beforeOver, afterOver, afterOverTail, dropped, droppedWholeInChip);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  TimedApplication app(argc, argv);
  const QString sink = qEnvironmentVariable("SONABRIK_TEST_SINK");
  if (sink.isEmpty()) {
    std::fprintf(stderr, "No test sink: source scripts/sound-server start\n");
    return 2;
  }
  QStringList args = QCoreApplication::arguments().mid(1);
  const bool onBoard = args.removeAll(QStringLiteral("--board")) > 0;
  QTemporaryDir dir;
  const std::vector<ClipFile> clips = MakeClips(dir, args.isEmpty() ? 0 : std::max(0, args.front().toInt()));

  auto owned = std::make_unique<WatchedOutput>();
  WatchedOutput& output = *owned;
  sonabrik::AudioEngine engine(std::move(owned));
  if (!engine.OpenOutput()) {
    std::fprintf(stderr, "No output device\n");
    return 2;
  }
  Tfrm_Main window(engine);
  // The list is dropped unsaved as the window closes.
  window.SetQuestionBox([](auto&&...) { return sonabrik::Answer::Discard; });
  window.show();
  const QString link = QStringLiteral("/tmp/ttySonabrikBench%1").arg(QCoreApplication::applicationPid());
  McuSim sim;
  std::function<QList<McuSim::Entry>()> entries = [&sim] { return sim.Entries(); };
  bool started = false;
#ifdef BOARD_SIM_PATH
  BoardSim board;
  if (onBoard) {
    if (!BoardSim::FirmwareBuilt()) {
      std::fprintf(stderr, "no firmware at %s: build firmware/ first\n", qPrintable(BoardSim::Firmware()));
      return 2;
    }
    qputenv("PULSE_SOURCE", sink.toUtf8() + ".monitor");
    started = board.Start({"--capture", "--dump", dir.filePath("chip")}, link);
    qunsetenv("PULSE_SOURCE");
    entries = [&board] { return board.Entries(); };
  }
#else
  if (onBoard) {
    std::fprintf(stderr, "built without simavr: no tools/board-sim\n");
    return 2;
  }
#endif
  if (!onBoard) started = sim.Start({}, link);
  if (!started || !Connect(window, link)) {
    std::fprintf(stderr, "could not start the simulator, pick its port or detect the chip\n");
    return 2;
  }
  std::printf("against %s\n", onBoard ? "tools/board-sim in real time" : "tools/mcu-sim");
  QStringList paths;
  for (const ClipFile& clip : clips) paths << clip.path;
  window.OpenFiles(paths);
  if (window.lstvw_Files->topLevelItemCount() != kClips) {
    std::fprintf(stderr, "not every clip was imported\n");
    return 2;
  }
  fixtures::MonitorCapture capture;
  if (!capture.Start(sink + ".monitor")) {
    std::fprintf(stderr, "parec did not start\n");
    return 2;
  }
  // A recorder joining the sink changes its latency; PulseAudio's latency reports take a moment to follow.
  QTest::qWait(1000);

  fixtures::BoxCloser boxes;
  QTest::mouseClick(window.btbtn_Start, Qt::LeftButton);
  if (!RunUntil([&boxes] { return !boxes.boxes.isEmpty(); }, 120000)) {
    std::fprintf(stderr, "the download did not finish\n");
    return 1;
  }

  // Lay the sim's log out: when each command came in, and each reply went out.
  std::map<char, std::vector<Clock::time_point>> in;
  std::vector<Clock::time_point> recording, recordingFirst;  // 3003's last byte written, and its first
  struct Address {
    int row;
    Clock::time_point first, last;
  };
  std::vector<Address> addresses;
  QByteArray commands;
  for (const McuSim::Entry& entry : entries()) {
    if (entry.kind == Kind::In) {
      commands += entry.bytes;
      for (char c : entry.bytes) in[c].push_back(entry.at);
    }
    if (entry.kind != Kind::Out) continue;
    const int code = entry.bytes.toInt();
    if (code == 3003) {
      recording.push_back(entry.last);
      recordingFirst.push_back(entry.at);
    }
    if (code >= 16 && code <= 1935) addresses.push_back({code, entry.at, entry.last});
  }
  const std::vector<Clock::time_point>&rs = in['R'], &ss = in['S'];
  // Finished, with or without rows the output let fall silent (counted below).
  const QString told = boxes.boxes.front().text;
  if ((told != QLatin1String("Tracks downloaded!") && !told.startsWith(QLatin1String("Sound dropped out"))) ||
      rs.size() != kClips || ss.size() != kClips || recording.size() != kClips ||
      addresses.size() != kClips) {
    std::fprintf(stderr, "the download went wrong: %s; %s\n", qPrintable(boxes.boxes.front().text),
                 commands.constData());
    return 1;
  }
  capture.WaitUntilRecorded(ss.back() + std::chrono::milliseconds(50), std::chrono::seconds(5));
  capture.Stop();
  const std::vector<WatchedOutput::Buffer> buffers = output.Buffers();

  // What each clip yields when played, stereo float.
  // and how long opening it takes, which is part of LEAD.
  std::vector<std::int64_t> lengths;
  std::map<std::string, std::vector<double>> opening;
  for (const ClipFile& clip : clips) {
    const Clock::time_point before = Clock::now();
    const sonabrik::StreamHandle stream = engine.OpenFileStream(clip.path);
    opening[std::string("OPEN ") + clip.type].push_back(Ms(Clock::now() - before));
    lengths.push_back(static_cast<std::int64_t>(engine.LengthBytes(stream) / 8));
    engine.Free(stream);
  }
  int notWhole = 0;
  std::vector<bool> heardWhole(kClips);
  std::vector<double> leads(kClips);
  bool wholeBefore = true;
  std::vector<double> tails(kClips);
  std::map<std::string, std::vector<double>> figures;
  std::vector<Clock::time_point> firsts(kClips), ends(kClips);
  std::printf("%4s %-8s %6s %8s %7s %7s %7s %7s %8s %7s %7s %6s | %7s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n",
              "clip", "type", "frames", "LEAD", "PC", "OUT", "LAT", "PERIOD", "TAIL", "ENG", "ERR", "UI",
              "GAP", "WIRE", "WIREM", "FRAME", "AFTER", "STOP", "REC", "REST", "CTRL", "UI");
  for (int i = 0; i < kClips; ++i) {
    // Up to the next clip's R, not this one's S: a clip still heard after its S must show as a TAIL
    // below 0.
    const fixtures::Span heard = capture.FindSound(
        capture.FrameAt(rs[i]), kThreshold,
        i + 1 < kClips ? capture.FrameAt(rs[i + 1]) : std::numeric_limits<std::int64_t>::max());
    if (!heard.found()) {
      std::printf("%4d nothing heard\n", i);
      return 1;
    }
    // A recording with frames missing or merged (dropouts under load) no longer maps frames to moments:
    // such a clip's figures, and its row's, are printed but left out of the summary.
    const bool whole = heard.frames() == lengths[i];
    heardWhole[static_cast<std::size_t>(i)] = whole;
    const bool rowWhole = whole && wholeBefore;
    wholeBefore = whole;
    if (!whole) ++notWhole;
    const auto note = [&figures](const std::string& name, double value, bool keep) {
      if (keep) figures[name].push_back(value);
    };
    firsts[i] = capture.FrameTime(static_cast<double>(heard.first));
    ends[i] = capture.FrameTime(static_cast<double>(heard.last + 1));
    const double lead = Ms(firsts[i] - recording[i]), tail = Ms(ss[i] - ends[i]);
    leads[static_cast<std::size_t>(i)] = lead;
    // The callback that rendered the clip's first sample.
    const auto first = std::find_if(buffers.begin(), buffers.end(), [&](const WatchedOutput::Buffer& b) {
      return b.at >= recording[i] && b.firstLoud >= 0;
    });
    double pc = NAN, out = NAN, latency = NAN, period = NAN;
    if (first != buffers.end()) {
      pc = Ms(first->at - recording[i]);
      out = Ms(first->Heard(first->firstLoud) - first->at);
      latency = first->untilHeard * 1000;
      period = first->frames * 1000.0 / kRate;
      note("LEAD - (LAT+PERIOD)", lead - latency - period, whole);
      note("PC", pc, whole);
    }
    // The callback that rendered its last sample: when the engine takes it to be heard, which is what
    // its end-of-stream is timed on (ENG: from then to S; ERR: the recording against the engine).
    const auto last = std::find_if(buffers.rbegin(), buffers.rend(), [&](const WatchedOutput::Buffer& b) {
      return b.at < ss[i] && b.lastLoud >= 0;
    });
    double eng = NAN, err = NAN;
    if (last != buffers.rend()) {
      const Clock::time_point engineEnd = last->Heard(last->lastLoud + 1);
      eng = Ms(ss[i] - engineEnd);
      err = Ms(ends[i] - engineEnd);
      note("ENG", eng, whole);
      note("ERR", err, whole);
    }
    const double ui = app.BusyMs(ends[i], ss[i]);
    note("TAIL UI busy", ui, whole);
    note("LEAD", lead, whole);
    note(std::string("LEAD ") + clips[i].type, lead, whole);
    note("TAIL", tail, whole);
    tails[i] = tail;
    std::printf("%4d %-8s %6lld %8.2f %7.2f %7.2f %7.2f %7.2f %8.2f %7.2f %7.2f %6.2f |", i, clips[i].type,
                static_cast<long long>(heard.frames()), lead, pc, out, latency, period, tail, eng, err, ui);
    if (i == 0) {
      std::printf("\n");
      continue;
    }
    // The row that ended clip i-1: "S", its address, "R", then 3003 for clip i.
    const Address& address = addresses[i - 1];
    const double gap = Ms(firsts[i] - ends[i - 1]);
    const double wire = (1 + QByteArray::number(address.row).size() + 1 + 4) * kByteMs;
    const double wireLogged = Ms(address.last - address.first) + Ms(recording[i] - recordingFirst[i]);
    const double framing = address.row < 1000 ? kFramingMs : 0;
    const double after = Ms(rs[i] - address.last);
    const double stop = Ms(address.first - ss[i - 1]), rec = Ms(recordingFirst[i] - rs[i]);
    const double rest = gap - tails[i - 1] - lead - framing;
    const double ctrl = rest - stop - rec - wireLogged;
    note("GAP", gap, rowWhole);
    note("WIREM", wireLogged, rowWhole);
    note("AFTER", after, rowWhole);
    note("STOP", stop, rowWhole);
    note("REC", rec, rowWhole);
    note("REST", rest, rowWhole);
    note("CTRL", ctrl, rowWhole);
    const double rowUi = app.BusyMs(address.last, rs[i]);
    note("CTRL UI busy", rowUi, rowWhole);
    std::printf(" %7.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f\n", gap, wire, wireLogged,
                framing, after, stop, rec, rest, ctrl, rowUi);
  }

  std::vector<double> latencies;
  for (const WatchedOutput::Buffer& b : buffers) latencies.push_back(b.untilHeard * 1000);
  std::printf("\n%d clips; %zu output buffers of %d frames (%.2f ms)\n", kClips, buffers.size(),
              buffers.empty() ? 0 : buffers.front().frames,
              buffers.empty() ? 0.0 : buffers.front().frames * 1000.0 / kRate);
  std::printf("latency the stream reported per buffer, and the time between callbacks:\n");
  Report("LAT", latencies);
  std::vector<double> intervals;
  for (std::size_t b = 1; b < buffers.size(); ++b) intervals.push_back(Ms(buffers[b].at - buffers[b - 1].at));
  Report("CALLBACKS", intervals);
  // Where the longest wait for a callback fell. A stream the server gave up on waits out the engine's
  // stall limit; an output paused while idle waits too, but only between clips.
  if (!intervals.empty()) {
    const auto longest =
        static_cast<std::size_t>(std::max_element(intervals.begin(), intervals.end()) - intervals.begin());
    const Clock::time_point from = buffers[longest].at;
    std::string where = "before the first clip";
    for (int i = 0; i < kClips; ++i) {
      if (from < recording[static_cast<std::size_t>(i)]) break;
      where = (from < ss[static_cast<std::size_t>(i)] ? "while clip " : "after clip ") + std::to_string(i);
    }
    std::printf("  longest wait for a callback: %.2f ms, from %.2f ms after the first 3003, %s\n",
                intervals[longest], Ms(from - recording.front()), where.c_str());
  }
  // Each gap the output told of: how much later its buffer is heard than the one before it ends
  // (JUMP; negative when the pull came after that end), and whether the clip it fell in was heard whole.
  for (std::size_t b = 1; b < buffers.size(); ++b) {
    if (!buffers[b].gap) continue;
    const WatchedOutput::Buffer& before = buffers[b - 1];
    const double jump = Ms(buffers[b].Heard(0) - before.Heard(before.frames));
    std::string clip = "between clips";
    for (int i = 0; i < kClips; ++i)
      if (buffers[b].at >= recording[static_cast<std::size_t>(i)] &&
          buffers[b].at < ss[static_cast<std::size_t>(i)])
        clip = "clip " + std::to_string(i) +
               (heardWhole[static_cast<std::size_t>(i)] ? ", heard whole" : ", not whole");
    std::printf("GAP JUMP %8.2f ms  LAT %6.2f ms  %s\n", jump, buffers[b].untilHeard * 1000, clip.c_str());
  }
  std::map<std::string, std::vector<double>> busy;
  for (const TimedApplication::Busy& b : app.busy)
    busy[std::string(b.receiver) + " event " + std::to_string(b.type)].push_back(Ms(b.to - b.from));
  std::printf("UI thread events of 1 ms or more during the run (receiver, event type): count, ms\n");
  for (const auto& [name, values] : busy)
    std::printf("  %-40s %4zu  median %6.2f  max %6.2f\n", name.c_str(), values.size(), Median(values),
                *std::max_element(values.begin(), values.end()));
  std::printf("per clip (worst: LEAD max, TAIL min and max):\n");
  for (const auto& [name, values] : figures) Report(name.c_str(), values);
  std::printf("opening each file once more after the download:\n");
  for (const auto& [name, values] : opening) Report(name.c_str(), values);
  std::printf(
      "clips not heard exactly whole (frames above the threshold, first to last), left out of the\n"
      "figures above with their rows: %d\n",
      notWhole);
  std::printf("engine underruns: %llu, device dropouts: %llu, late pulls: %llu\n",
              static_cast<unsigned long long>(engine.UnderrunCount()),
              static_cast<unsigned long long>(engine.OutputDropoutCount()),
              static_cast<unsigned long long>(engine.LatePullCount()));
  // What the user was told against what the sound server's monitor heard. A clip the monitor did not hear
  // whole but nobody named lost its sound beyond the output's sight (in the server, or in the recorder).
  const QList<int>& named = window.CurrentDownload().GappedRows();
  int namedWhole = 0, unnamedBroken = 0;
  std::string namedRows, brokenRows;
  for (int i = 0; i < kClips; ++i) {
    const bool isNamed = named.contains(i);
    if (isNamed) namedRows += " " + std::to_string(i + 1);
    if (!heardWhole[static_cast<std::size_t>(i)]) brokenRows += " " + std::to_string(i + 1);
    namedWhole += isNamed && heardWhole[static_cast<std::size_t>(i)];
    unnamedBroken += !isNamed && !heardWhole[static_cast<std::size_t>(i)];
  }
  std::printf("rows named with a dropout:%s; rows the monitor did not hear whole:%s\n",
              namedRows.empty() ? " none" : namedRows.c_str(),
              brokenRows.empty() ? " none" : brokenRows.c_str());
  std::printf("DROPOUTS named %lld, named but heard whole %d, not whole but not named %d\n",
              static_cast<long long>(named.size()), namedWhole, unnamedBroken);
#ifdef BOARD_SIM_PATH
  if (onBoard) ReportChip(board, dir.filePath("chip"), lengths, leads, tails, heardWhole);
#endif
  window.close();
  return 0;
}
