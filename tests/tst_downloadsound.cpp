// A download from end to end: the real window, tools/mcu-sim on a pseudo-terminal picked through the
// port list, and the real audio output on a sound server of this test's own (one case stops it), whose
// null sink's monitor is recorded. What counts is what the board and the chip would get: the commands in
// their order, the addresses in the table, and each clip heard whole while the chip records it.

#include "AudioFixtures.h"
#ifdef BOARD_SIM_PATH
#include "BoardSim.h"
#endif
#include "McuSim.h"
#include "SoundServer.h"
#include "WindowFixture.h"

#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "tracks/TrackRows.h"

#include <sndfile.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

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

  explicit Wire(const McuSim& sim) {
    for (const McuSim::Entry& entry : sim.Entries()) {
      if (entry.kind == Kind::In)
        for (char c : entry.bytes) commands.append({c, entry.at});
      if (entry.kind == Kind::Out) replies.append({entry.bytes.toInt(), entry.at});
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
      if (code >= 16 && code <= 1935) addresses.append(code);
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
  QVERIFY(sim_.Start(args, McuSim::LinkPath()));
  QVERIFY(fx_->PickPort(sim_.Link()));
  QVERIFY(w().sdpo_Port->Active());
  QTest::mouseClick(w().btbtn_Detect, Qt::LeftButton);
  QTRY_COMPARE(w().sttxt_Model->text(), QStringLiteral("ISD17240"));
}

void TestDownloadSound::Import(const QList<Clip>& clips) {
  QStringList paths;
  for (const Clip& clip : clips) paths << clip.path;
  w().ImportFiles(paths);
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

  const Wire wire(sim_);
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
    QVERIFY(board.Start({}, McuSim::LinkPath("board")));
    QVERIFY(fx_->PickPort(board.Link()));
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
  QTest::newRow("file deleted before its turn") << Interruption::FileDeleted << QStringList{}
                                                << QByteArray("DERSRC") << QList<Box>{cannotPlay, stopped};
  QTest::newRow("sound server stopped mid-clip") << Interruption::ServerStopped << QStringList{}
                                                 << QByteArray("DERSRC") << QList<Box>{cannotPlay, stopped};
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
  QTRY_COMPARE_WITH_TIMEOUT(Wire(sim_).When('R').size(), qsizetype{2}, 5000);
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

  const Wire wire(sim_);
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
  QTest::newRow("stopped mid-clip") << true;
  // The output paused for idleness when the server went: what was paused belongs to the old server.
  QTest::newRow("stopped while the output idles") << false;
}

// The sound server goes away and comes back: the next Start, pressed at once, downloads every clip
// whole, with nothing left over from the server that went.
void TestDownloadSound::serverBackThenStart() {
  QFETCH(bool, midClip);
  const QList<Clip> clips = {MakeClip("one.wav", 1.5, 0.3f), MakeClip("two.wav", 0.3, 0.5f)};
  Connect({});
  Import(clips);
  if (QTest::currentTestFailed()) return;
  if (midClip) {
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Wire(sim_).When('R').size(), qsizetype{1}, 5000);
    QTest::qWait(300);
    QVERIFY(server_.Stop());
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{2}, 5000);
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
  const Wire wire(sim_);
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
