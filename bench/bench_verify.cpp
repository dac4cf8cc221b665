// Measures the check after a download as the user meets it: the real window downloads five speech-like
// clips (0.5, 1, 2, 4 and 8 s, mono WAV) into our firmware on tools/board-sim, with the real sound path
// both ways: the window's output into the sound server's first sink, whose monitor the board records on
// the chip's AnaIn; the chip's playback into the second sink, whose monitor is the window's input. Then
// the window verifies, the board playing each row back on "P".
//
//   SONABRIK_PULSE_DIR=/tmp/bench-verify-pulse source scripts/sound-server start
//   QT_QPA_PLATFORM=offscreen build/bench/bench_verify [--runs N] [--log] [--sink] [fault...]
//       fault: none, apc-stuck, clip or gap (board-sim's --fault; default all four, each a download and
//       its check in a fresh window and board); --runs repeats them all, the clips' order turned one
//       place each run so that each length is also last; --log prints the board's log from "X" on;
//       --sink records the chip's sink (SINKDB below)
//   bench/verify-conditions runs it quiet and beside two busy loops.
//
// For each row, from board-sim's log on the steady clock (see tests/fixtures/McuSim):
//   CLIP   the clip's length; ROWS the rows the chip plays for it (SET_PLAY's Start to End)
//   ROW    its "P" reaching the board to the next row's "P"; for the last row, to the verdict box
//   OVER   ROW - CLIP. The goal: at most 150 ms a row. It splits into
//     WIRE   "P" to its last digit in (eight digits a character time apart, as on a 9600-baud line)
//     WAKE   that digit to the chip's PU: the firmware taking the command
//     PU     PU to the chip's "powered up" (the chip's own power-up)
//     SETUP  "powered up" to SET_PLAY: identity, the recording path, CHK_MEM, the playback path
//     EXTRA  the playback (SET_PLAY to "played rows") beyond CLIP: what the message holds beyond the clip,
//            the download's lead and the rest of its last row
//     STOP   "played rows" to 3004's first byte: the firmware stopping and giving back the chip
//     REPLY  3004's first byte to its last, on the line
//     PC     3004's last byte to the next "P": the PC's reaction. For the last row, to the verdict box,
//            which waits for the row's sound to arrive (the judge's tail) and for its judgement
//   JUDGED 3004's last byte to the row's Check cell filled in
//   HEAD   where the clip begins in the chip's message (board-sim's dump; its first sample at 0.1, 12 dB
//          more with --fault clip's gain, to a few ms): the silence the download recorded before it, part
//          of EXTRA
//   PATH   the chip's sound on its way to the window's input (board-sim's output, the sound server, the
//          input): the judge's lag less "P" to SET_PLAY and HEAD; for rows judged OK only. What the
//          judge's tail after 3004 must cover
// A "P" that plays no row of the table is UNHEARD: the one row a board not yet heard to play back is
// asked for first; its time runs to the next "P". For each run, WHOLE: the first "P" to the verdict box,
// against the clips' sum and 150 ms a row; START: 3005 (the answer to "X") to the first "P", the input
// opening. The box is stamped as it is shown.
// Then the Check column against what each row should get: every row OK without a fault; silent with
// apc-stuck; clipped with clip; with gap only the second message (board-sim's --gap-message) differs.
// FAILED counts faulty rows failed as expected, FALSE good rows failed, MISSED faulty rows passed, OTHER
// faulty rows failed with another word; UNHURT counts the MISSED rows the fault left as good as whole in
// the chip (board-sim's dump): FULL%, the share of the message at full scale, under 0.1 with clip; with
// gap, under 40 ms of the clip's sound (20 ms windows within 30 dB of its loudest, as the judge counts
// it) in the longest run of digital silence inside the message (GAP, printed below the table).
// CHIPDB is the message's level over the clip's length against the clip's at the chip's 8 kHz (RMS): what
// the chip holds; the message itself is judged too, as a playback is, so that a row the chip already
// holds badly (a fault of the download's path) tells from one lost on the way back.
// With --sink the chip's sink's monitor is recorded too (parec, which puts the sink in 1 ms blocks), and
// SINKDB is what it played of each row against the message, by energy over the playing time: 0 when the
// sink carried the chip's playback and nothing else; each row's recording there is judged too, over the
// moments the window heard for it, to tell a loss in the chip's sound path from one after the sink.
// Each row's figures, its Check cell's tip, follow the table. At the end the medians and worst cases
// over every run and fault, each clip length's last rows apart from the others.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "ChipPath.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"
#include "verify/PlaybackJudge.h"

#include <sndfile.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using fixtures::Clock;
using Kind = McuSim::Entry::Kind;
using sonabrik::TrackColumn;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds[] = {0.5, 1, 2, 4, 8};
constexpr int kClips = static_cast<int>(std::size(kSeconds));
constexpr double kGoalMs = 150;
constexpr int kGapMessage = 2;  // board-sim's default
constexpr int kRunMs = 180000;
// Where a clip's sound begins, in the clip and in the chip's message alike: the clips peak at 0.45.
constexpr float kLoud = 0.1f;
// board-sim's AnaIn gain with --fault clip, which the chip's message holds.
constexpr double kClipGainDb = 12;
const char* const kFaults[] = {"none", "apc-stuck", "clip", "gap"};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// From `from` to `to`; NaN when the log lacks either.
double Ms(Clock::time_point from, Clock::time_point to) {
  return from == Clock::time_point{} || to == Clock::time_point{} ? NAN : Ms(to - from);
}

double Median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
  double worst = NAN;
  for (double v : values)
    if (!std::isnan(v) && !(v <= worst)) worst = v;
  return worst;
}

struct Clip {
  QString path;
  double ms = 0;
  double soundMs = 0;  // its first sample at kLoud
  std::vector<float> samples;
  double chipEnergy = 0;  // in full-scale squared seconds, of what 8 kHz holds of it
};

// One "P" as the board's log tells it, with what the window made of it.
struct Row {
  Clip clip;
  int start = 0, end = 0;
  int digits = 0;
  Clock::time_point in, lastDigit, pu, poweredUp, setPlay, played, answer, answered, next, judged;
  int code = 0;
  QString check, tip;
  double lagMs = NAN;          // the judge's: from the capture's first sample to the clip's first heard
  double headMs = NAN;         // where the clip begins in the chip's message
  double fullShare = NAN;      // of the message's samples, at full scale
  double chipDb = NAN;         // the message over the clip's length against the clip, RMS
  double sinkDb = NAN;         // what the chip's sink played of the row against the message, energy
  QString sinkCheck;           // the same judgement on the sink's recording as on the window's input
  QString chipCheck;           // and on the chip's message itself
  double messageEnergy = NAN;  // the message's, in full-scale squared seconds
  double gapMs = NAN;          // the longest run of digital silence inside the message's sound
  double gapSoundMs = NAN;     // of the clip's sound, what lies in it

  double RowMs() const { return Ms(in, next); }
  double Over() const { return RowMs() - clip.ms; }
  double Wire() const { return Ms(in, lastDigit); }
  double Wake() const { return Ms(lastDigit, pu); }
  double PowerUp() const { return Ms(pu, poweredUp); }
  double Setup() const { return Ms(poweredUp, setPlay); }
  double Extra() const { return Ms(setPlay, played) - clip.ms; }
  double Stop() const { return Ms(played, answer); }
  double Reply() const { return Ms(answer, answered); }
  double Pc() const { return Ms(answered, next); }
  double Judged() const { return Ms(answered, judged); }
  // The chip's sound on its way to the window's input: the lag less the board's part of it and the
  // message's silence before the clip. The capture begins as "P" goes out, a moment before it arrives.
  double Path() const { return lagMs - Ms(in, setPlay) - headMs; }
};

struct Run {
  const char* fault = "";
  bool finished = false;
  QString why;  // what went wrong, when it did
  QList<fixtures::Box> boxes;
  std::vector<Row> rows;     // the table's, in its order
  std::vector<Row> unheard;  // "P"s of no row of the table: the one asking whether the board plays back
  Clock::time_point finishedAnswer, firstPlay, box;
  int outputDry = 0;  // board-sim fell behind the wall clock while the chip played
  QString log;
};

// Stamps each message box as it is shown: BoxCloser sees it only on its next poll.
class BoxStamps : public QObject {
 public:
  std::vector<std::pair<Clock::time_point, QString>> shown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* box = qobject_cast<QMessageBox*>(watched)) shown.emplace_back(Clock::now(), box->text());
    return false;
  }
};

// Runs the event loop as the program's own does. QTest's waits sleep 10 ms between rounds of events,
// which every answer of the board would wait out.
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

// The moment of the first sample at `loud`, in ms; NaN for none.
double SoundStart(const std::vector<float>& samples, int rate, float loud = kLoud) {
  const auto first =
      std::find_if(samples.begin(), samples.end(), [loud](float s) { return std::abs(s) >= loud; });
  return first == samples.end() ? NAN : static_cast<double>(first - samples.begin()) * 1000 / rate;
}

// A judgement in a few words: verdict, score and what clipping would take off.
QString Described(const sonabrik::PlaybackComparison& c) {
  return QStringLiteral("%1 %2, crest %3 dB lower")
      .arg(sonabrik::PlaybackVerdictText(c.verdict))
      .arg(c.score, 0, 'f', 2)
      .arg(c.peakCompressionDb, 0, 'f', 1);
}

// What the chip's message `number` (from 1) holds of the row's clip, as board-sim dumped it: where the
// clip begins, at the level AnaIn's gain `gainDb` gave it, and how much of it sits at full scale.
void ReadMessage(const QString& dump, int number, double gainDb, Row& row) {
  const QString path = QStringLiteral("%1/message-%2.wav").arg(dump).arg(number);
  SF_INFO info{};
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
  if (!file) return;
  std::vector<float> message(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, message.data(), info.frames);
  sf_close(file);
  const auto loud = static_cast<float>(kLoud * std::pow(10.0, gainDb / 20));
  row.headMs = SoundStart(message, info.samplerate, loud) - row.clip.soundMs;
  double messageEnergy = 0, heldEnergy = 0;
  const auto heldFrom = static_cast<std::ptrdiff_t>(std::max(0.0, row.headMs) * info.samplerate / 1000);
  const auto heldTo = heldFrom + static_cast<std::ptrdiff_t>(row.clip.ms * info.samplerate / 1000);
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(message.size()); ++i) {
    const double e = static_cast<double>(message[i]) * message[i];
    messageEnergy += e;
    if (i >= heldFrom && i < heldTo) heldEnergy += e;
  }
  row.messageEnergy = messageEnergy / info.samplerate;
  // Judged as a playback would be, a fault of the download tells from one of the playback.
  row.chipCheck = Described(sonabrik::ComparePlayback({row.clip.samples, kRate}, {message, info.samplerate},
                                                      {0.0, sonabrik::PlaybackJudge::kLatestLead}));
  row.chipDb = 10 * std::log10((heldEnergy / info.samplerate) / row.clip.chipEnergy);
  const auto full =
      std::count_if(message.begin(), message.end(), [](float s) { return std::abs(s) >= 0.999f; });
  row.fullShare = message.empty() ? NAN : static_cast<double>(full) / static_cast<double>(message.size());

  // board-sim's gap is exact zeros; so may a pause of the clip be, and a gap that falls on one hides
  // little of the clip. What it hides is counted as the judge counts a clip's sound: 20 ms windows within
  // 30 dB of its loudest.
  const auto loudFirst = std::find_if(message.begin(), message.end(), [](float s) { return s != 0; });
  const auto loudLast = std::find_if(message.rbegin(), message.rend(), [](float s) { return s != 0; }).base();
  std::ptrdiff_t best = 0, bestAt = 0;
  for (auto it = loudFirst; it < loudLast;) {
    const auto end = std::find_if(it, loudLast, [](float s) { return s != 0; });
    if (end - it > best) best = end - it, bestAt = it - message.begin();
    it = end == it ? it + 1 : end;
  }
  const double chipRate = info.samplerate;
  row.gapMs = static_cast<double>(best) * 1000 / chipRate;
  if (best == 0 || std::isnan(row.headMs)) return;
  const std::vector<float>& clip = row.clip.samples;
  constexpr std::size_t kWindow = kRate / 50;
  std::vector<double> windows;
  for (std::size_t at = 0; at + kWindow <= clip.size(); at += kWindow) {
    double energy = 0;
    for (std::size_t k = at; k < at + kWindow; ++k) energy += static_cast<double>(clip[k]) * clip[k];
    windows.push_back(energy);
  }
  const double sound = *std::max_element(windows.begin(), windows.end()) * std::pow(10.0, -30.0 / 10);
  const double from = (static_cast<double>(bestAt) * 1000 / chipRate - row.headMs) * kRate / 1000;
  const double to = from + static_cast<double>(best) * kRate / chipRate;
  int hidden = 0;
  for (std::size_t w = 0; w < windows.size(); ++w)
    hidden += static_cast<double>(w * kWindow) >= from && static_cast<double>((w + 1) * kWindow) <= to &&
              windows[w] >= sound;
  row.gapSoundMs = hidden * 20.0;
}

// What the chip's sink played of the row, from the recording of its monitor: the row's playback found
// by its first sound after SET_PLAY, and its energy over the playing time against the message's. Above
// 0 dB the sink played more than the chip did.
void ReadSink(const fixtures::MonitorCapture& sink, Row& row) {
  // Over the moments the window's input heard for the row, judged as the window judges: a row the
  // sink's recording passes and the window's fails lost its sound between the sink and the window.
  constexpr double kScale = 1.0 / 32768;
  const std::int64_t from = sink.FrameAt(row.in);
  const std::int64_t to = sink.FrameAt(row.answered + sonabrik::PlaybackJudge::kTail);
  std::vector<float> heardThere;
  for (std::int16_t s : sink.Channel({from, to - 1}, 0)) heardThere.push_back(static_cast<float>(s * kScale));
  if (!heardThere.empty()) {
    row.sinkCheck = Described(sonabrik::ComparePlayback({row.clip.samples, kRate},
                                                        {heardThere, fixtures::MonitorCapture::kRate},
                                                        {0.0, sonabrik::PlaybackJudge::kLatestLead}));
  }
  if (std::isnan(row.headMs) || std::isnan(row.messageEnergy)) return;
  constexpr int kThreshold = static_cast<int>(kLoud * 32767);
  constexpr double kSinkRate = fixtures::MonitorCapture::kRate;
  const fixtures::Span heard = sink.FindSound(sink.FrameAt(row.setPlay), kThreshold, sink.FrameAt(row.next));
  if (!heard.found()) return;
  // The onset lies HEAD into the playback.
  const std::int64_t first =
      heard.first - static_cast<std::int64_t>((row.headMs + row.clip.soundMs) * kSinkRate / 1000);
  const auto count = static_cast<std::int64_t>(Ms(row.setPlay, row.played) * kSinkRate / 1000);
  const std::vector<std::int16_t> played =
      sink.Channel({std::max<std::int64_t>(0, first), first + count - 1}, 0);
  double energy = 0;
  for (std::int16_t s : played) energy += (s / 32768.0) * (s / 32768.0);
  row.sinkDb = 10 * std::log10(energy / kSinkRate / row.messageEnergy);
}

std::vector<Clip> MakeClips(const QTemporaryDir& dir) {
  std::vector<Clip> clips;
  for (int i = 0; i < kClips; ++i) {
    const std::vector<float> samples = fixtures::SyntheticClip(
        static_cast<std::uint64_t>(11 + i), fixtures::ClipShape::Speech, kRate, kSeconds[i]);
    const QString path = dir.filePath(QStringLiteral("message%1.wav").arg(i + 1));
    if (!fixtures::WriteAudio(
            path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, static_cast<std::int64_t>(samples.size()),
            [&samples](std::int64_t frame, int) { return samples[static_cast<std::size_t>(frame)]; }))
      return {};
    double chipEnergy = 0;
    for (float s : fixtures::Resample(samples, kRate, CHIP_SAMPLE_RATE))
      chipEnergy += static_cast<double>(s) * s;
    clips.push_back({path, static_cast<double>(samples.size()) * 1000 / kRate, SoundStart(samples, kRate),
                     samples, chipEnergy / CHIP_SAMPLE_RATE});
  }
  return clips;
}

// The rows each "P" played and the moments of its way through the board.
void ReadLog(const QList<McuSim::Entry>& entries, Run& run) {
  Row* row = nullptr;
  bool finishing = false;
  for (const McuSim::Entry& entry : entries) {
    const QByteArray& bytes = entry.bytes;
    if (entry.kind == Kind::In) {
      if (bytes == "X") finishing = true;
      if (bytes == "P") {
        if (row) row->next = entry.at;
        run.rows.push_back({});
        row = &run.rows.back();
        row->in = entry.at;
      } else if (row && row->digits < PLAY_DIGITS && bytes.size() == 1 &&
                 std::isdigit(static_cast<unsigned char>(bytes[0]))) {
        ++row->digits;
        row->lastDigit = entry.at;
      }
      continue;
    }
    if (entry.kind == Kind::Out) {
      const int code = bytes.toInt();
      if (finishing && code == REPLY_FINISHED) {
        run.finishedAnswer = entry.last;
        finishing = false;
      }
      if (row && row->answer == Clock::time_point{} && code >= REPLY_STATUS_FIRST &&
          code <= REPLY_STATUS_LAST) {
        row->code = code;
        row->answer = entry.at;
        row->answered = entry.last;
      }
      continue;
    }
    if (bytes.contains("the output ran dry")) ++run.outputDry;
    if (!row || row->answer != Clock::time_point{}) continue;
    if (bytes == "chip: PU" && row->pu == Clock::time_point{}) row->pu = entry.at;
    if (bytes.startsWith("chip: powered up") && row->poweredUp == Clock::time_point{})
      row->poweredUp = entry.at;
    if (bytes.startsWith("chip: SET_PLAY rows ")) {
      row->setPlay = entry.at;
      const QList<QByteArray> words = bytes.split(' ');
      if (words.size() >= 6) {
        row->start = words[3].toInt();
        row->end = std::atoi(words[5].constData());  // "20,"
      }
    }
    if (bytes.startsWith("chip: played rows")) row->played = entry.at;
  }
}

// The board's log from "X" on, as it is written: for a look at where a row's time went.
QString LogFromFinish(const QString& log) {
  const qsizetype at = log.indexOf(QStringLiteral("in  \"X\""));
  if (at < 0) return log;
  return log.mid(log.lastIndexOf('\n', at) + 1);
}

Run Once(const char* fault, const std::vector<Clip>& clips, const QTemporaryDir& dir, bool keepLog,
         bool recordSink) {
  Run run;
  run.fault = fault;
  // Each row's verdict as it lands in its cell; outlives the window's signals.
  std::vector<Clock::time_point> judged(kClips);
  fixtures::WindowFixture fx(fixtures::WindowFixture::Sound::Real);
  Tfrm_Main& w = fx.window();
  // A first run's settings: verifying after each download is on.
  const QSettings settings(dir.filePath(QStringLiteral("first-run.conf")), QSettings::IniFormat);
  w.RestoreSettings(settings);
  if (!fx.Show()) {
    run.why = "the window did not show";
    return run;
  }
  fixtures::BoxCloser boxes;
  BoxStamps stamps;
  qApp->installEventFilter(&stamps);
  const auto done = [&] {
    qApp->removeEventFilter(&stamps);
    run.boxes = boxes.boxes;
  };

  BoardSim board;
  const QString dump = dir.filePath(QStringLiteral("chip-%1").arg(fault));
  QStringList args{"--capture", "--play-device", "pulse", "--bootloader", "100", "--dump", dump};
  if (QByteArray(fault) != "none") args << "--fault" << fault;
  const QString link =
      QStringLiteral("/tmp/ttySonabrikBenchVerify%1").arg(QCoreApplication::applicationPid());
  if (!board.Start(args, link, BoardSim::Opening::Resets,
                   {{"PULSE_SOURCE", qgetenv("SONABRIK_TEST_SINK") + ".monitor"},
                    {"PULSE_SINK", qgetenv("SONABRIK_TEST_CHIP_SINK")}})) {
    run.why = "board-sim did not start";
    done();
    return run;
  }
  if (!fx.PickPort(board.Link()) ||
      !RunUntil([&w] { return w.windowTitle() == QLatin1String("Sonabrik"); }, 10000)) {
    run.why = "the board did not announce itself";
    done();
    return run;
  }
  QTest::mouseClick(w.btbtn_Detect, Qt::LeftButton);
  if (!RunUntil([&w] { return w.sttxt_Model->text() == QLatin1String("ISD17240"); }, 10000)) {
    run.why = "the chip was not detected";
    done();
    return run;
  }
  QStringList paths;
  for (const Clip& clip : clips) paths << clip.path;
  w.OpenFiles(paths);
  QTreeWidget& list = *w.lstvw_Files;
  if (sonabrik::RowCount(list) != kClips) {
    run.why = "not every clip was imported";
    done();
    return run;
  }
  QObject::connect(list.model(), &QAbstractItemModel::dataChanged, &stamps, [&] {
    const Clock::time_point now = Clock::now();
    for (int r = 0; r < kClips; ++r)
      if (judged[r] == Clock::time_point{} && !sonabrik::RowText(list, r, TrackColumn::Check).isEmpty())
        judged[r] = now;
  });

  fixtures::MonitorCapture sink;
  if (recordSink) {
    if (!sink.Start(qgetenv("SONABRIK_TEST_CHIP_SINK") + ".monitor")) {
      run.why = "parec did not start";
      done();
      return run;
    }
    // A recorder joining the sink changes its latency; the sound server takes a moment to follow.
    RunUntil([] { return false; }, 1000);
  }
  QTest::mouseClick(w.btbtn_Start, Qt::LeftButton);
  const auto ended = [&boxes] {
    if (boxes.boxes.size() >= 2) return true;
    // A download that failed says so in its one box; no check follows.
    return boxes.boxes.size() == 1 && !boxes.boxes[0].text.startsWith(QLatin1String("Tracks downloaded")) &&
           !boxes.boxes[0].text.startsWith(QLatin1String("Sound dropped out"));
  };
  const bool finished = RunUntil(ended, kRunMs);
  run.log = board.Log();
  ReadLog(board.Entries(), run);
  done();
  if (!finished || boxes.boxes.size() < 2) {
    run.why = boxes.boxes.isEmpty() ? QStringLiteral("no box within %1 s").arg(kRunMs / 1000)
                                    : QStringLiteral("the download ended: ") + boxes.boxes.back().text;
    return run;
  }
  if (stamps.shown.size() >= 2) run.box = stamps.shown[1].first;
  const bool dumped = board.Send("dump");
  if (!run.rows.empty()) run.rows.back().next = run.box;
  std::vector<Row> played = std::move(run.rows);
  run.rows.clear();
  if (!played.empty()) run.firstPlay = played.front().in;
  // Each row of the table is found by its addresses.
  auto from = played.begin();
  for (std::size_t r = 0; r < clips.size(); ++r) {
    const sonabrik::TrackRow numbers = sonabrik::RowAt(list, static_cast<int>(r));
    const auto match = std::find_if(from, played.end(), [&numbers](const Row& p) {
      return numbers.start && numbers.end && p.start == *numbers.start && p.end == *numbers.end;
    });
    if (match == played.end()) break;
    run.unheard.insert(run.unheard.end(), from, match);
    from = match + 1;
    run.rows.push_back(*match);
    Row& row = run.rows.back();
    row.clip = clips[r];
    row.judged = judged[r];
    row.check = sonabrik::RowText(list, static_cast<int>(r), TrackColumn::Check);
    row.tip = list.topLevelItem(static_cast<int>(r))->toolTip(static_cast<int>(TrackColumn::Check));
    // A lag is found only in a playback that matched its clip.
    const auto comparison = sonabrik::RowComparison(list, static_cast<int>(r));
    if (comparison && comparison->verdict == sonabrik::PlaybackVerdict::Ok)
      row.lagMs = comparison->lagSeconds * 1000;
    if (dumped)
      ReadMessage(dump, static_cast<int>(r) + 1, QByteArray(fault) == "clip" ? kClipGainDb : 0, row);
  }
  run.unheard.insert(run.unheard.end(), from, played.end());
  if (recordSink) {
    sink.WaitUntilRecorded(run.box, std::chrono::seconds(3));
    for (Row& row : run.rows) ReadSink(sink, row);
  }
  run.finished = run.rows.size() == clips.size();
  if (!run.finished) run.why = QStringLiteral("%1 rows played back of %2").arg(run.rows.size()).arg(kClips);
  if (!keepLog) run.log.clear();
  return run;
}

// What row `row` (from 0) should get under `fault`: "OK", or the word of its failure.
QString Expected(const char* fault, int row) {
  const QByteArray name(fault);
  if (name == "apc-stuck") return QStringLiteral("silent");
  if (name == "clip") return QStringLiteral("clipped");
  if (name == "gap" && row == kGapMessage - 1) return QStringLiteral("differs");
  return QStringLiteral("OK");
}

// A row the fault left as good as whole in the chip, by board-sim's dump: a clip fault that took off
// almost no peaks, a gap over the clip's pauses. Less than a 1000th at full scale is not the clipping a
// listener hears; the judge needs kMinGapSeconds of the clip's sound in a gap.
bool Unhurt(const char* fault, const Row& row) {
  const QByteArray name(fault);
  if (name == "clip") return row.fullShare < 0.001;
  if (name == "gap") return row.gapSoundMs < sonabrik::playback_limits::kMinGapSeconds * 1000;
  return false;
}

struct Tally {
  int rows = 0, ok = 0, asExpected = 0, falseFailures = 0, missed = 0, unhurt = 0, other = 0;
  void Add(const Tally& t) {
    rows += t.rows, ok += t.ok, asExpected += t.asExpected, falseFailures += t.falseFailures;
    unhurt += t.unhurt;
    missed += t.missed, other += t.other;
  }
};

Tally Count(const Run& run) {
  Tally tally;
  for (std::size_t r = 0; r < run.rows.size(); ++r) {
    const QString expected = Expected(run.fault, static_cast<int>(r));
    const QString& check = run.rows[r].check;
    const bool ok = check.startsWith(QLatin1String("OK"));
    ++tally.rows;
    tally.ok += ok;
    if (expected == QLatin1String("OK")) {
      tally.falseFailures += !ok;
    } else if (ok) {
      ++tally.missed;
      tally.unhurt += Unhurt(run.fault, run.rows[r]);
    } else if (check.startsWith(expected)) {
      ++tally.asExpected;
    } else {
      ++tally.other;
    }
  }
  return tally;
}

void PrintTallyHead() {
  std::printf("  %-10s %5s %8s %10s %6s %7s %7s %6s\n", "fault", "rows", "rows OK", "FAILED", "FALSE",
              "MISSED", "UNHURT", "OTHER");
}

void PrintTally(const char* fault, const Tally& t) {
  std::printf("  %-10s %5d %8d %10d %6d %7d %7d %6d\n", fault, t.rows, t.ok, t.asExpected, t.falseFailures,
              t.missed, t.unhurt, t.other);
}

void PrintRun(int number, const Run& run) {
  std::printf("\nrun %d, fault %s:", number, run.fault);
  for (const fixtures::Box& box : run.boxes)
    std::printf(" [%s: %s]", qPrintable(box.caption), qPrintable(box.text));
  std::printf("\n");
  if (!run.why.isEmpty()) std::printf("  WENT WRONG: %s\n", qPrintable(run.why));
  if (run.rows.empty()) return;
  std::printf("  %3s %7s %9s %8s %8s | %5s %5s %5s %6s %6s %5s %5s %7s | %7s %6s %6s %6s %6s %6s  %s\n",
              "row", "CLIP", "ROWS", "ROW", "OVER", "WIRE", "WAKE", "PU", "SETUP", "EXTRA", "STOP", "REPLY",
              "PC", "JUDGED", "HEAD", "PATH", "FULL%", "CHIPDB", "SINKDB", "check");
  double clipsMs = 0;
  for (std::size_t r = 0; r < run.rows.size(); ++r) {
    const Row& row = run.rows[r];
    clipsMs += row.clip.ms;
    const QString rows = QStringLiteral("%1-%2").arg(row.start).arg(row.end);
    std::printf(
        "  %3zu %7.1f %9s %8.1f %8.1f | %5.1f %5.1f %5.1f %6.1f %6.1f %5.1f %5.1f %7.1f | %7.1f %6.1f %6.1f "
        "%6.2f %6.1f %6.1f  %s%s\n",
        r + 1, row.clip.ms, qPrintable(rows), row.RowMs(), row.Over(), row.Wire(), row.Wake(), row.PowerUp(),
        row.Setup(), row.Extra(), row.Stop(), row.Reply(), row.Pc(), row.Judged(), row.headMs, row.Path(),
        100 * row.fullShare, row.chipDb, row.sinkDb, qPrintable(row.check),
        row.code == REPLY_PLAYED ? "" : qPrintable(QStringLiteral(" (answer %1)").arg(row.code)));
  }
  for (const Row& row : run.unheard)
    std::printf("  UNHEARD P of rows %d-%d: %.1f ms to the next P (PU %.1f, SETUP %.1f, playing %.1f)\n",
                row.start, row.end, row.RowMs(), row.PowerUp(), row.Setup(), Ms(row.setPlay, row.played));
  const double whole = Ms(run.firstPlay, run.box);
  const auto count = static_cast<double>(run.rows.size());
  std::printf("  WHOLE %.1f ms for %.1f ms of clips: %.1f ms a row over them (goal %.0f); START %.1f ms\n",
              whole, clipsMs, (whole - clipsMs) / count, kGoalMs, Ms(run.finishedAnswer, run.firstPlay));
  if (QByteArray(run.fault) == "gap" && run.rows.size() >= kGapMessage) {
    const Row& row = run.rows[kGapMessage - 1];
    std::printf("  GAP in message %d: %.1f ms of digital silence, over %.0f ms of the clip's sound\n",
                kGapMessage, row.gapMs, row.gapSoundMs);
  }
  if (run.outputDry)
    std::printf("  board-sim's output ran dry %d times while the chip played\n", run.outputDry);
  for (std::size_t r = 0; r < run.rows.size(); ++r) {
    const Row& row = run.rows[r];
    std::printf("  row %zu judged as the chip holds it: %s", r + 1, qPrintable(row.chipCheck));
    if (!row.sinkCheck.isEmpty()) std::printf("; as the sink played it: %s", qPrintable(row.sinkCheck));
    std::printf("\n");
  }
  for (std::size_t r = 0; r < run.rows.size(); ++r) {
    QString tip = run.rows[r].tip;
    std::printf("  row %zu tip: %s\n", r + 1, qPrintable(tip.replace('\n', QStringLiteral(" / "))));
  }
  if (!run.log.isEmpty()) std::printf("  board's log from X:\n%s", qPrintable(LogFromFinish(run.log)));
}

// Figures of rows alike (one clip length, last or not), gathered over the runs.
struct Figures {
  std::vector<double> rows, over, wire, wake, pu, setup, extra, stop, reply, pc, judged, head, path;
  void Add(const Row& row) {
    rows.push_back(row.end - row.start + 1);
    over.push_back(row.Over());
    wire.push_back(row.Wire());
    wake.push_back(row.Wake());
    pu.push_back(row.PowerUp());
    setup.push_back(row.Setup());
    extra.push_back(row.Extra());
    stop.push_back(row.Stop());
    reply.push_back(row.Reply());
    pc.push_back(row.Pc());
    judged.push_back(row.Judged());
    head.push_back(row.headMs);
    path.push_back(row.Path());
  }
};

void PrintFigures(const std::map<double, Figures>& byClip) {
  std::printf("  %7s %3s %5s %6s | %8s %5s | %5s %5s %5s %6s %6s %5s %5s %7s | %7s %6s %6s\n", "CLIP", "n",
              "ROWS", "", "OVER", ">goal", "WIRE", "WAKE", "PU", "SETUP", "EXTRA", "STOP", "REPLY", "PC",
              "JUDGED", "HEAD", "PATH");
  for (const auto& [clip, f] : byClip) {
    const auto over = static_cast<int>(
        std::count_if(f.over.begin(), f.over.end(), [](double v) { return !(v <= kGoalMs); }));
    for (const bool worst : {false, true}) {
      const auto figure = worst ? Worst : [](const std::vector<double>& v) { return Median(v); };
      std::printf(
          "  %7.1f %3zu %5.0f %6s | %8.1f %5d | %5.1f %5.1f %5.1f %6.1f %6.1f %5.1f %5.1f %7.1f | %7.1f "
          "%6.1f "
          "%6.1f\n",
          clip, f.over.size(), figure(f.rows), worst ? "worst" : "median", figure(f.over), over,
          figure(f.wire), figure(f.wake), figure(f.pu), figure(f.setup), figure(f.extra), figure(f.stop),
          figure(f.reply), figure(f.pc), figure(f.judged), figure(f.head), figure(f.path));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray chipSink = qgetenv("SONABRIK_TEST_CHIP_SINK");
  if (qEnvironmentVariableIsEmpty("SONABRIK_TEST_SINK") || chipSink.isEmpty()) {
    std::fprintf(stderr, "No test sinks: source scripts/sound-server start\n");
    return 2;
  }
  // The window's input is the system's default: the chip's sink's monitor. Set before any thread reads
  // the environment.
  qputenv("PULSE_SOURCE", chipSink + ".monitor");
  QApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  int runs = 1;
  bool keepLog = false, recordSink = false;
  std::vector<const char*> faults;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
      runs = std::max(1, args[++i].toInt());
    } else if (args[i] == QLatin1String("--log")) {
      keepLog = true;
    } else if (args[i] == QLatin1String("--sink")) {
      recordSink = true;
    } else {
      const auto known = std::find_if(std::begin(kFaults), std::end(kFaults),
                                      [&](const char* name) { return args[i] == QLatin1String(name); });
      if (known == std::end(kFaults)) {
        std::fprintf(stderr,
                     "usage: bench_verify [--runs N] [--log] [--sink] [none|apc-stuck|clip|gap...]\n");
        return 2;
      }
      faults.push_back(*known);
    }
  }
  if (faults.empty()) faults.assign(std::begin(kFaults), std::end(kFaults));
  if (!BoardSim::FirmwareBuilt()) {
    std::fprintf(stderr, "no firmware at %s: build firmware/ first\n", qPrintable(BoardSim::Firmware()));
    return 2;
  }
  QTemporaryDir dir;
  const std::vector<Clip> made = MakeClips(dir);
  if (made.size() != static_cast<std::size_t>(kClips)) {
    std::fprintf(stderr, "could not write the clips\n");
    return 2;
  }

  std::map<double, Figures> notLast, last;
  std::map<std::string, Tally> tallies;
  std::vector<double> wholeOver, unheard;
  int wentWrong = 0, dry = 0;
  for (int number = 1; number <= runs; ++number) {
    // Each length is last in some run: the last row's time runs to the box, not to a next "P".
    std::vector<Clip> clips = made;
    std::rotate(clips.begin(), clips.begin() + (number - 1) % kClips, clips.end());
    for (const char* fault : faults) {
      const Run run = Once(fault, clips, dir, keepLog, recordSink);
      PrintRun(number, run);
      std::fflush(stdout);
      const Tally tally = Count(run);
      PrintTallyHead();
      PrintTally(fault, tally);
      tallies[fault].Add(tally);
      dry += run.outputDry;
      if (!run.finished) {
        ++wentWrong;
        continue;
      }
      for (std::size_t r = 0; r < run.rows.size(); ++r)
        (r + 1 == run.rows.size() ? last : notLast)[run.rows[r].clip.ms].Add(run.rows[r]);
      double clipsMs = 0;
      for (const Row& row : run.rows) clipsMs += row.clip.ms;
      for (const Row& row : run.unheard) unheard.push_back(row.RowMs());
      wholeOver.push_back((Ms(run.firstPlay, run.box) - clipsMs) / static_cast<double>(run.rows.size()));
    }
  }

  std::printf("\nsummary over %d runs of %zu faults (ms; goal: OVER at most %.0f a row)\n", runs,
              faults.size(), kGoalMs);
  std::printf("rows followed by another row's P:\n");
  PrintFigures(notLast);
  std::printf("last rows, PC to the verdict box:\n");
  PrintFigures(last);
  std::printf("WHOLE over the clips, a row: median %.1f, worst %.1f\n", Median(wholeOver), Worst(wholeOver));
  std::printf("UNHEARD P to the next: %zu, median %.1f, worst %.1f\n", unheard.size(), Median(unheard),
              Worst(unheard));
  std::printf("verdicts:\n");
  PrintTallyHead();
  Tally all;
  for (const char* fault : faults) {
    PrintTally(fault, tallies[fault]);
    all.Add(tallies[fault]);
  }
  PrintTally("all", all);
  std::printf("runs that went wrong: %d; board-sim's output ran dry: %d\n", wentWrong, dry);
  return 0;
}
