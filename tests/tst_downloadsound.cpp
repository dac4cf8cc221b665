// A download from end to end: the real window, tools/mcu-sim on a pseudo-terminal picked through the
// port list, and the real audio output on a sound server of this test's own (one case stops it), whose
// null sink's monitor is recorded. What counts is what the board and the chip would get: the commands in
// their order, the addresses in the table, and each clip heard whole while the chip records it. One case
// runs our firmware in tools/board-sim with the monitor as the chip's AnaIn, and listens to what the chip
// holds afterwards.

#include "AudioFixtures.h"
#ifdef BOARD_SIM_PATH
#include "BoardSim.h"
#endif
#include "McuSim.h"
#include "SoundServer.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "protocol/ChipTable.h"

#include <sndfile.h>
#include <soxr.h>

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using fixtures::Box;
using fixtures::Clock;
using namespace sonabrik;
using Kind = McuSim::Entry::Kind;

namespace {

constexpr int kRate = AudioEngine::kOutputRate;
// The quietest clip is at 0.3 of full scale (9830); the silence between clips is digital zero.
constexpr int kThreshold = 6000;
// The output's latency and one period, many times over; what is left of the clip is over a second.
constexpr auto kSilentWithin = std::chrono::milliseconds(150);
// A clip's level is told apart from the others' by this much (of 32767).
constexpr int kLevelTolerance = 800;

struct Clip {
  QString path;
  std::int64_t frames = 0;
  float level = 0;
};

enum class Interruption { StopButton, MemoryFull, FileDeleted, ServerStopped };

// The chip's row address as the table shows it.
QString AddressText(int address) {
  return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

// What the sim got and said, on the steady clock: the moment each command letter reached it, and the
// row addresses and status codes it sent back.
struct Wire {
  QList<std::pair<char, Clock::time_point>> commands;
  QList<std::pair<int, Clock::time_point>> replies;

  QList<Clock::time_point> recordingLast;  // each 3003's last byte out

  explicit Wire(const QList<McuSim::Entry>& entries) {
    for (const McuSim::Entry& entry : entries) {
      if (entry.kind == Kind::In)
        for (char c : entry.bytes) commands.append({c, entry.at});
      if (entry.kind != Kind::Out) continue;
      replies.append({entry.bytes.toInt(), entry.at});
      if (entry.bytes == "3003") recordingLast.append(entry.last);
    }
  }
  QList<Clock::time_point> When(char command) const {
    QList<Clock::time_point> moments;
    for (const auto& [c, at] : commands)
      if (c == command) moments.append(at);
    return moments;
  }
  QList<int> Addresses() const {
    QList<int> addresses;
    for (const auto& [code, at] : replies)
      if (code >= FIRST_MESSAGE_ROW && code <= LAST_NEXT_ROW) addresses.append(code);
    return addresses;
  }
  std::optional<Clock::time_point> Reply(int code) const {
    for (const auto& [c, at] : replies)
      if (c == code) return at;
    return std::nullopt;
  }
};

// The bytes a board's log says came from the PC, in order; both simulated boards log alike.
QByteArray CommandsIn(const QString& log) {
  static const QRegularExpression in(QStringLiteral("^ *[\\d.]+ in  \"(.*)\"$"),
                                     QRegularExpression::MultilineOption);
  QByteArray commands;
  for (auto it = in.globalMatch(log); it.hasNext();) commands += it.next().captured(1).toLatin1();
  return commands;
}

std::vector<float> ReadMono(const QString& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t f = 0; f < mono.size(); ++f) {
    for (int c = 0; c < info.channels; ++c)
      mono[f] += frames[f * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    mono[f] /= static_cast<float>(info.channels);
  }
  rate = info.samplerate;
  return mono;
}

std::vector<float> Resample(const std::vector<float>& in, int from, int to) {
  std::vector<float> out(
      in.size() * static_cast<std::size_t>(to) / static_cast<std::size_t>(std::max(from, 1)) + 16);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                   nullptr))
    return {};
  out.resize(done);
  return out;
}

// The chip's clock takes the sound at any instant between two samples of a clip at its rate. Half a sample
// off, the higher tone fits worse where it lies than some periods away, where its ends miss the message's:
// so a clip is looked for at this many fractions of a sample.
constexpr int kPhases = 8;

// A clip as the chip would hold it, resampled to its rate: kPhases copies, each 1/kPhases of a sample
// earlier than the one before.
using ChipClip = std::vector<std::vector<float>>;

ChipClip AtChipRate(const QString& path) {
  int rate = 0;
  const std::vector<float> clip = ReadMono(path, rate);
  const std::vector<float> fine =
      Resample(Resample(clip, rate, CHIP_SAMPLE_RATE), CHIP_SAMPLE_RATE, CHIP_SAMPLE_RATE * kPhases);
  ChipClip phases(kPhases);
  for (std::size_t i = 0; i < fine.size(); ++i) phases[i % kPhases].push_back(fine[i]);
  for (std::vector<float>& phase : phases) phase.resize(fine.size() / kPhases);
  return phases;
}

// Where `clip` fits whole inside `message` best, and how well: the normalized correlation there, 1 for the
// same sound at any level, near 0 for silence or another pitch.
struct Match {
  double correlation = 0;
  std::size_t at = 0;
};

Match BestMatch(const std::vector<float>& message, const std::vector<float>& clip) {
  Match best;
  if (clip.empty() || clip.size() > message.size()) return best;
  double clipEnergy = 0, window = 0;
  for (std::size_t k = 0; k < clip.size(); ++k) {
    clipEnergy += clip[k] * clip[k];
    window += message[k] * message[k];
  }
  for (std::size_t at = 0;; ++at) {
    double dot = 0;
    for (std::size_t k = 0; k < clip.size(); ++k) dot += message[at + k] * clip[k];
    const double correlation = window > 1e-9 ? dot / std::sqrt(window * clipEnergy) : 0;
    if (correlation > best.correlation) best = {correlation, at};
    if (at + clip.size() >= message.size()) break;
    window += message[at + clip.size()] * message[at + clip.size()] - message[at] * message[at];
  }
  return best;
}

// The best fit of the clip's phases.
Match BestMatch(const std::vector<float>& message, const ChipClip& clip) {
  Match best;
  for (const std::vector<float>& phase : clip) {
    const Match match = BestMatch(message, phase);
    if (match.correlation > best.correlation) best = match;
  }
  return best;
}

// 10 ms stretches of the clip's place in the message that hold less than half the clip's level there.
int Gaps(const std::vector<float>& message, const std::vector<float>& clip, std::size_t at) {
  constexpr std::size_t kWindow = CHIP_SAMPLE_RATE / 100;
  int gaps = 0;
  for (std::size_t from = 0; from + kWindow <= clip.size(); from += kWindow) {
    double heard = 0, played = 0;
    for (std::size_t k = from; k < from + kWindow; ++k) {
      heard += message[at + k] * message[at + k];
      played += clip[k] * clip[k];
    }
    if (heard < 0.25 * played) ++gaps;
  }
  return gaps;
}

QList<Box> Sorted(QList<Box> boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.text < b.text; });
  return boxes;
}

}  // namespace

Q_DECLARE_METATYPE(Interruption)

class TestDownloadSound : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void downloadsEveryClipWhole();
  void sameTableOnEitherBoard_data();
  void sameTableOnEitherBoard();
  void interrupted_data();
  void interrupted();
  void serverBackThenStart_data();
  void serverBackThenStart();
  void chipHoldsEveryClip();

 private:
  Clip MakeClip(const QString& name, double seconds, float level);
  // Starts the sim with `args`, picks its port in the real list and detects the chip.
  void Connect(const QStringList& args);
  void Import(const QList<Clip>& clips);
  void StartCapture();
  QString RowText(int row, TrackColumn column) const {
    return sonabrik::RowText(*w().lstvw_Files, row, column);
  }
  Tfrm_Main& w() const { return fx_->window(); }

  QTemporaryDir dir_;
  fixtures::PrivateSoundServer server_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  std::unique_ptr<fixtures::BoxCloser> boxes_;
  McuSim sim_;
  fixtures::MonitorCapture capture_;
};

Clip TestDownloadSound::MakeClip(const QString& name, double seconds, float level) {
  Clip clip{dir_.filePath(name), static_cast<std::int64_t>(seconds * kRate), level};
  return fixtures::WriteSquareWav(clip.path, clip.frames, level) ? clip : Clip{};
}

void TestDownloadSound::Connect(const QStringList& args) {
  QVERIFY(sim_.Start(args + McuSim::kAnnounces, McuSim::LinkPath()));
  QVERIFY(fx_->PickPort(sim_.Link()));
  QVERIFY(w().PortOpen());
  QTRY_COMPARE(w().windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
  QTest::mouseClick(w().btbtn_Detect, Qt::LeftButton);
  QTRY_COMPARE(w().sttxt_Model->text(), QStringLiteral("ISD17240"));
}

void TestDownloadSound::Import(const QList<Clip>& clips) {
  QStringList paths;
  for (const Clip& clip : clips) paths << clip.path;
  w().OpenFiles(paths);
  QCOMPARE(RowCount(*w().lstvw_Files), static_cast<int>(clips.size()));
}

void TestDownloadSound::StartCapture() {
  QVERIFY(capture_.Start(qEnvironmentVariable("SONABRIK_TEST_SINK") + ".monitor"));
}

void TestDownloadSound::initTestCase() {
  SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
  QVERIFY(dir_.isValid());
  // A server of its own, which this test stops.
  QVERIFY(server_.Start());
}

void TestDownloadSound::cleanupTestCase() {
  server_.Stop();
}

void TestDownloadSound::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
  QVERIFY(fx_->Show());
  boxes_ = std::make_unique<fixtures::BoxCloser>();
}

void TestDownloadSound::cleanup() {
  boxes_.reset();
  fx_.reset();
  capture_.Stop();
  sim_.Stop();
  // Back for the next case, after one that stopped it.
  QVERIFY(server_.Start());
}

// E, then R and S for each clip, then X; every row gets the addresses the chip reported, and every clip
// is heard to its last frame after its R reached the board and before its S did.
void TestDownloadSound::downloadsEveryClipWhole() {
  const QList<Clip> clips = {MakeClip("first.wav", 0.35, 0.3f), MakeClip("second.wav", 0.6, 0.5f),
                             MakeClip("third.wav", 0.25, 0.7f)};
  Connect({});
  Import(clips);
  if (QTest::currentTestFailed()) return;
  StartCapture();
  if (QTest::currentTestFailed()) return;

  QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{1}, 10000);
  QCOMPARE(boxes_->boxes.front(), (Box{"Info", "Tracks downloaded!", MessageKind::Information}));
  QCOMPARE(sim_.Wire(Kind::In), QByteArray("DERSRSRSX"));

  const Wire wire(sim_.Entries());
  const QList<int> addresses = wire.Addresses();
  QCOMPARE(addresses.size(), clips.size());
  int start = 16;
  for (int row = 0; row < clips.size(); ++row) {
    QCOMPARE(RowText(row, TrackColumn::Start), AddressText(start));
    QCOMPARE(RowText(row, TrackColumn::End), AddressText(addresses[row] - 1));
    start = addresses[row];
  }

  const QList<Clock::time_point> recording = wire.When('R'), stopping = wire.When('S');
  QVERIFY(
      capture_.WaitUntilRecorded(stopping.back() + std::chrono::milliseconds(50), std::chrono::seconds(5)));
  for (int i = 0; i < clips.size(); ++i) {
    const fixtures::Span heard =
        capture_.FindSound(capture_.FrameAt(recording[i]), kThreshold, capture_.FrameAt(stopping[i]));
    QCOMPARE(heard.frames(), clips[i].frames);
    QVERIFY(capture_.FindGaps(heard, kThreshold).empty());
    QVERIFY(std::abs(capture_.TypicalLevel(heard, 0) - clips[i].level * 32767) < kLevelTolerance);
  }
}

void TestDownloadSound::sameTableOnEitherBoard_data() {
  QTest::addColumn<bool>("firmware");
  QTest::newRow("simulated board") << false;
  QTest::newRow("our firmware on the chip's model") << true;
}

// The same clips give the same address table whether the board is the simulated one or our firmware
// running against the model of the chip, as a user's board would. The clips end 115 ms into a row (the
// chip records 8 rows a second), so the time between R and S may grow by that much and still fill the
// same rows.
void TestDownloadSound::sameTableOnEitherBoard() {
  QFETCH(bool, firmware);
  const QList<Clip> clips = {MakeClip("a.wav", 0.26, 0.3f), MakeClip("b.wav", 0.51, 0.5f),
                             MakeClip("c.wav", 0.76, 0.7f)};
  std::function<QString()> log;
#ifdef BOARD_SIM_PATH
  BoardSim board;
#endif
  if (firmware) {
#ifdef BOARD_SIM_PATH
    SONABRIK_REQUIRE_FIRMWARE();
    QVERIFY(board.Start({"--bootloader", "100"}, McuSim::LinkPath("board"), BoardSim::Opening::Resets));
    QVERIFY(fx_->PickPort(board.Link()));
    QTRY_COMPARE(w().windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
    QTest::mouseClick(w().btbtn_Detect, Qt::LeftButton);
    QTRY_COMPARE(w().sttxt_Model->text(), QStringLiteral("ISD17240"));
    log = [&board] { return board.Log(); };
#else
    QSKIP("built without simavr: no tools/board-sim");
#endif
  } else {
    Connect({});
    log = [this] { return sim_.Log(); };
  }
  Import(clips);
  if (QTest::currentTestFailed()) return;

  QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{1}, 10000);
  QCOMPARE(boxes_->boxes.front(), (Box{"Info", "Tracks downloaded!", MessageKind::Information}));
  QCOMPARE(CommandsIn(log()), QByteArray("DERSRSRSX"));
  const QStringList table[] = {{"0x10", "0x12"}, {"0x13", "0x17"}, {"0x18", "0x1E"}};
  for (int row = 0; row < 3; ++row) {
    QCOMPARE(RowText(row, TrackColumn::Start), table[row][0]);
    QCOMPARE(RowText(row, TrackColumn::End), table[row][1]);
  }
}

// Our firmware in board-sim, whose chip records the sound server's monitor on its AnaIn: three clips of
// different lengths and pitches are downloaded, and each of the chip's messages holds its own clip whole
// and in order, with no more silence before it than the clip took to be heard after 3003 (LEAD) and one
// row. A download the sound server itself dropped audio of (the monitor's recording misses a piece the
// engine played) is made again, twice at most.
void TestDownloadSound::chipHoldsEveryClip() {
#ifndef BOARD_SIM_PATH
  QSKIP("built without simavr: no tools/board-sim");
#else
  SONABRIK_REQUIRE_FIRMWARE();
  const auto tone = [this](const QString& name, double seconds, double hz) {
    Clip clip{dir_.filePath(name), static_cast<std::int64_t>(seconds * kRate), 0.5f};
    const bool written =
        fixtures::WriteAudio(clip.path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, clip.frames,
                             [hz](std::int64_t f, int) { return fixtures::Square(f, kRate, hz, 0.5f); });
    return written ? clip : Clip{};
  };
  const QList<Clip> clips = {tone("low.wav", 0.7, 300), tone("high.wav", 1.1, 830),
                             tone("mid.wav", 0.4, 520)};
  std::vector<ChipClip> played;
  for (const Clip& clip : clips) played.push_back(AtChipRate(clip.path));

  for (int attempt = 1;; ++attempt) {
    const QString dump = dir_.filePath(QStringLiteral("chip-%1").arg(attempt));
    BoardSim board;
    // The chip's AnaIn is the monitor of the sink the window plays into.
    qputenv("PULSE_SOURCE", qEnvironmentVariable("SONABRIK_TEST_SINK").toUtf8() + ".monitor");
    const bool started = board.Start({"--capture", "--dump", dump, "--bootloader", "100"},
                                     McuSim::LinkPath("board"), BoardSim::Opening::Resets);
    qunsetenv("PULSE_SOURCE");
    QVERIFY(started);
    QVERIFY(fx_->PickPort(board.Link()));
    QTRY_COMPARE(w().windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
    QTest::mouseClick(w().btbtn_Detect, Qt::LeftButton);
    QTRY_COMPARE(w().sttxt_Model->text(), QStringLiteral("ISD17240"));
    Import(clips);
    if (QTest::currentTestFailed()) return;
    StartCapture();
    if (QTest::currentTestFailed()) return;
    const std::uint64_t underruns = fx_->audio().UnderrunCount();

    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{1}, 15000);
    QCOMPARE(boxes_->boxes.front(), (Box{"Info", "Tracks downloaded!", MessageKind::Information}));
    QCOMPARE(CommandsIn(board.Log()), QByteArray("DERSRSRSX"));

    const Wire wire(board.Entries());
    const QList<Clock::time_point> recording = wire.When('R'), stopping = wire.When('S');
    QCOMPARE(wire.recordingLast.size(), clips.size());
    QVERIFY(
        capture_.WaitUntilRecorded(stopping.back() + std::chrono::milliseconds(50), std::chrono::seconds(5)));
    bool heardWhole = true;
    QList<double> leads;
    for (int i = 0; i < clips.size(); ++i) {
      const fixtures::Span heard =
          capture_.FindSound(capture_.FrameAt(recording[i]), kThreshold, capture_.FrameAt(stopping[i]));
      heardWhole =
          heardWhole && heard.frames() == clips[i].frames && capture_.FindGaps(heard, kThreshold).empty();
      leads << std::chrono::duration<double, std::milli>(
                   capture_.FrameTime(static_cast<double>(heard.first)) - wire.recordingLast[i])
                   .count();
    }
    const auto again = [&](const char* why) {
      qInfo("attempt %d: %s; downloaded again", attempt, why);
      boxes_.reset();
      fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
      QVERIFY(fx_->Show());
      boxes_ = std::make_unique<fixtures::BoxCloser>();
    };
    if (!heardWhole) {
      QVERIFY2(fx_->audio().UnderrunCount() == underruns, "the engine itself left a gap");
      QVERIFY2(attempt < 3, "the sound server dropped audio in three downloads running");
      again("the sound server dropped audio");
      if (QTest::currentTestFailed()) return;
      continue;
    }

    QVERIFY(board.Send("dump"));
    QVERIFY(!QFileInfo::exists(dump + "/message-4.wav"));
    for (int i = 0; i < clips.size(); ++i) {
      int rate = 0;
      const std::vector<float> message =
          ReadMono(QStringLiteral("%1/message-%2.wav").arg(dump).arg(i + 1), rate);
      QCOMPARE(rate, CHIP_SAMPLE_RATE);
      QVERIFY(message.size() % CHIP_ROW_SAMPLES == 0);
      const Match own = BestMatch(message, played[static_cast<std::size_t>(i)]);
      const double beforeMs = own.at * 1000.0 / CHIP_SAMPLE_RATE;
      qInfo("message %d: correlation %.3f, %.1f ms of silence before the clip, LEAD %.1f ms", i + 1,
            own.correlation, beforeMs, leads[i]);
      QVERIFY2(own.correlation > 0.9, qPrintable(QString::number(own.correlation)));
      for (std::size_t j = 0; j < played.size(); ++j) {
        if (j == static_cast<std::size_t>(i)) continue;
        const Match other = BestMatch(message, played[j]);
        QVERIFY2(other.correlation < 0.5,
                 qPrintable(QStringLiteral("clip %1: %2").arg(j + 1).arg(other.correlation)));
      }
      QCOMPARE(Gaps(message, played[static_cast<std::size_t>(i)].front(), own.at), 0);
      QVERIFY2(beforeMs <= leads[i] + CHIP_ROW_MS, qPrintable(QString::number(beforeMs)));
    }
    return;
  }
#endif
}

void TestDownloadSound::interrupted_data() {
  QTest::addColumn<Interruption>("interruption");
  QTest::addColumn<QStringList>("simArgs");
  QTest::addColumn<QByteArray>("commands");
  QTest::addColumn<QList<Box>>("boxes");
  const Box stopped{"Info", "Stopped", MessageKind::Information};
  const Box cannotPlay{"Error", "Cannot play " + dir_.filePath("long.wav"), MessageKind::Error};
  QTest::newRow("Stop pressed mid-clip")
      << Interruption::StopButton << QStringList{} << QByteArray("DERSRC") << QList<Box>{stopped};
  // 8 rows: the first clip takes 3, the second fills the rest half a second in.
  QTest::newRow("memory full mid-clip")
      << Interruption::MemoryFull << QStringList{"--capacity", "1"} << QByteArray("DERSR")
      << QList<Box>{{"Info", "ISD1700 memory is full!", MessageKind::Information}};
  // One fault, one box: the board's answer to the "C" sent with it is no news.
  QTest::newRow("file deleted before its turn")
      << Interruption::FileDeleted << QStringList{} << QByteArray("DERSRC") << QList<Box>{cannotPlay};
  QTest::newRow("sound server stopped mid-clip")
      << Interruption::ServerStopped << QStringList{} << QByteArray("DERSRC") << QList<Box>{cannotPlay};
}

// The second of three clips does not get to its end: the sound stops, the chip is told (C) or told
// itself (memory full), no S goes out, and only the first row has addresses.
void TestDownloadSound::interrupted() {
  QFETCH(Interruption, interruption);
  QFETCH(QStringList, simArgs);
  QFETCH(QByteArray, commands);
  QFETCH(QList<Box>, boxes);
  const QList<Clip> clips = {MakeClip("short.wav", 0.3, 0.3f), MakeClip("long.wav", 2.5, 0.5f),
                             MakeClip("last.wav", 0.25, 0.7f)};
  Connect(simArgs);
  Import(clips);
  if (QTest::currentTestFailed()) return;
  if (interruption == Interruption::FileDeleted) QVERIFY(QFile::remove(clips[1].path));
  StartCapture();
  if (QTest::currentTestFailed()) return;

  QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
  // The second clip's turn has come.
  QTRY_COMPARE_WITH_TIMEOUT(Wire(sim_.Entries()).When('R').size(), qsizetype{2}, 5000);
  Clock::time_point interruptedAt = Clock::now();
  if (interruption == Interruption::StopButton) {
    QTRY_VERIFY(w().prgbr_Progress->value() > 0);  // Stop acts from the estimate's first tick on
    QTest::qWait(300);
    interruptedAt = Clock::now();
    QTest::mouseClick(w().btbtn_Stop, Qt::LeftButton);
  } else if (interruption == Interruption::ServerStopped) {
    QTest::qWait(300);
    QVERIFY(server_.Stop());
  }
  QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), boxes.size(), 5000);
  // Nothing more comes: no S for the clip cut off, no further box.
  QTest::qWait(300);
  QCOMPARE(Sorted(boxes_->boxes), Sorted(boxes));
  QCOMPARE(sim_.Wire(Kind::In), commands);

  const Wire wire(sim_.Entries());
  QCOMPARE(wire.Addresses().size(), qsizetype{1});
  QCOMPARE(RowText(0, TrackColumn::Start), QStringLiteral("0x10"));
  QCOMPARE(RowText(0, TrackColumn::End), AddressText(wire.Addresses().front() - 1));
  for (int row : {1, 2}) {
    QCOMPARE(RowText(row, TrackColumn::Start), QString());
    QCOMPARE(RowText(row, TrackColumn::End), QString());
  }

  if (interruption == Interruption::ServerStopped) return;  // nothing left to listen to
  if (interruption == Interruption::MemoryFull) {
    const auto full = wire.Reply(3007);
    QVERIFY(full);
    interruptedAt = *full;
  }
  QVERIFY(capture_.WaitUntilRecorded(interruptedAt + kSilentWithin + std::chrono::milliseconds(50),
                                     std::chrono::seconds(5)));
  const fixtures::Span second = capture_.FindSound(capture_.FrameAt(wire.When('R')[1]), kThreshold);
  if (interruption == Interruption::FileDeleted) {
    QVERIFY(!second.found());
    return;
  }
  QVERIFY(second.found());
  QVERIFY(second.frames() < clips[1].frames);
  QVERIFY(capture_.FrameTime(static_cast<double>(second.last + 1)) < interruptedAt + kSilentWithin);
}

void TestDownloadSound::serverBackThenStart_data() {
  QTest::addColumn<bool>("midClip");
  QTest::newRow("killed mid-clip") << true;
  // The output paused for idleness when the server went: what was paused belongs to the old server.
  QTest::newRow("stopped while the output idles") << false;
}

// The sound server goes away (killed as a crash ends it) and comes back: the next Start, pressed as soon
// as the server answers, downloads every clip whole, with nothing left over from the server that went.
// A server that has just come back leaves a new stream unpulled for a second or two: that is not death.
void TestDownloadSound::serverBackThenStart() {
  QFETCH(bool, midClip);
  const QList<Clip> clips = {MakeClip("one.wav", 1.5, 0.3f), MakeClip("two.wav", 0.3, 0.5f)};
  Connect({});
  Import(clips);
  if (QTest::currentTestFailed()) return;
  if (midClip) {
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Wire(sim_.Entries()).When('R').size(), qsizetype{1}, 5000);
    QTest::qWait(300);
    QVERIFY(server_.Kill());
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{1}, 5000);
  } else {
    QVERIFY(fx_->audio().IsOutputOpen());
    QTest::qWait(std::chrono::milliseconds(AudioEngine::kIdlePause).count() + 1000);
    QVERIFY(server_.Stop());
  }
  QVERIFY(server_.Start());
  StartCapture();
  if (QTest::currentTestFailed()) return;

  boxes_->boxes.clear();
  const QByteArray before = sim_.Wire(Kind::In);
  QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{1}, 10000);
  QCOMPARE(boxes_->boxes.front(), (Box{"Info", "Tracks downloaded!", MessageKind::Information}));
  QCOMPARE(sim_.Wire(Kind::In).mid(before.size()), QByteArray("ERSRSX"));
  const Wire wire(sim_.Entries());
  const QList<Clock::time_point> recording = wire.When('R'), stopping = wire.When('S');
  const qsizetype first = recording.size() - clips.size();
  QVERIFY(
      capture_.WaitUntilRecorded(stopping.back() + std::chrono::milliseconds(50), std::chrono::seconds(5)));
  for (int i = 0; i < clips.size(); ++i) {
    const fixtures::Span heard =
        capture_.FindSound(capture_.FrameAt(recording[first + i]), kThreshold, capture_.FrameAt(stopping[i]));
    QCOMPARE(heard.frames(), clips[i].frames);
  }
}

QTEST_MAIN(TestDownloadSound)
#include "tst_downloadsound.moc"
