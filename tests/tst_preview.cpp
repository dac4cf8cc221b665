// The preview through the real window's Play button and volume slider, on the real output of a sound
// server of this test's own (scripts/sound-server), which one case stops mid-clip. What the user sees
// is the selection, the boxes and what plays; what is heard is recorded from the server's null sink.
#include "AudioFixtures.h"
#include "McuSim.h"
#include "SoundServer.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "device/Messages.h"

#include <sndfile.h>

#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>

using fixtures::Clock;
using namespace sonabrik;

namespace {

constexpr int kRate = AudioEngine::kOutputRate;
constexpr int kClipFrames = kRate * 3 / 10;  // 0.3 s
constexpr int kThreshold = 3000;

}  // namespace

class TestPreview : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void playWithNothingSelected();
  void playStopsTheRowThatPlays();
  void playStopsWhenNothingIsSelected();
  void playSwitchesToAnotherSelectedRow();
  void playsOnToTheEndWithTheSelectionFollowing();
  void nextRowIsReadWhenTheRowEnds_data();
  void nextRowIsReadWhenTheRowEnds();
  void endAfterStopIsDropped();
  void endOfAReplacedStreamIsDropped();
  void fileThatCannotPlay_data();
  void fileThatCannotPlay();
  void outputDyingStopsThePreview();
  void volume_data();
  void volume();

 private:
  QString Clip(const QString& name, int frames, float level);
  // Rows of 0.3 s clips at rising levels, so the order they are heard in shows; `long` is 10 s.
  void AddRows(const QStringList& names);
  void Select(int row);
  void ClickPlay() { QTest::mouseClick(window_->btbtn_Play, Qt::LeftButton); }
  int Selected() const { return SelectedRow(*window_->lstvw_Files); }
  bool Idle() const { return window_->PreviewedRow() == -1 && !window_->Playing(); }
  // The pieces of sound heard, split at silences.
  std::vector<fixtures::Span> Pieces(const fixtures::MonitorCapture& capture) const;
  // Records the monitor while `play` runs, until `whole` holds for what was heard. It is heard again
  // (twice at most) only when the sound server dropped audio of its own accord, as it does now and then
  // on a loaded machine: a gap the engine caused counts as an underrun and is not played again.
  std::unique_ptr<fixtures::MonitorCapture> Listen(
      const std::function<void()>& play, const std::function<bool(const fixtures::MonitorCapture&)>& whole);

  QTemporaryDir dir_;
  fixtures::PrivateSoundServer server_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  QList<int> selections_;  // every selection the list showed, in order
};

QString TestPreview::Clip(const QString& name, int frames, float level) {
  const QString path = dir_.filePath(name);
  return fixtures::WriteSquareWav(path, frames, level) ? path : QString();
}

void TestPreview::initTestCase() {
  QVERIFY(dir_.isValid());
  // A server of its own, which this test stops.
  QVERIFY(server_.Start());
}

void TestPreview::cleanupTestCase() {
  server_.Stop();
}

void TestPreview::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
  window_ = &fx_->window();
  fx_->RecordMessages();
  QVERIFY(fx_->Show());
  selections_.clear();
  connect(window_->lstvw_Files, &QTreeWidget::itemSelectionChanged, this,
          [this] { selections_ << Selected(); });
}

void TestPreview::cleanup() {
  fx_.reset();
  window_ = nullptr;
}

void TestPreview::AddRows(const QStringList& names) {
  QStringList files;
  for (int i = 0; i < names.size(); ++i) {
    files << (names[i] == "long" ? Clip(names[i] + ".wav", kRate * 10, 0.5f)
                                 : Clip(names[i] + ".wav", kClipFrames, 0.2f + 0.15f * float(i)));
  }
  window_->OpenFiles(files);
  QCOMPARE(RowCount(*window_->lstvw_Files), names.size());
}

void TestPreview::Select(int row) {
  QTreeWidget& list = *window_->lstvw_Files;
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    list.visualItemRect(list.topLevelItem(row)).center());
  QCOMPARE(Selected(), row);
  selections_.clear();
}

std::vector<fixtures::Span> TestPreview::Pieces(const fixtures::MonitorCapture& capture) const {
  const fixtures::Span all = capture.FindSound(0, kThreshold);
  std::vector<fixtures::Span> pieces;
  if (!all.found()) return pieces;
  std::int64_t first = all.first;
  for (const fixtures::Span& gap : capture.FindGaps(all, kThreshold)) {
    pieces.push_back({first, gap.first - 1});
    first = gap.last + 1;
  }
  pieces.push_back({first, all.last});
  return pieces;
}

std::unique_ptr<fixtures::MonitorCapture> TestPreview::Listen(
    const std::function<void()>& play, const std::function<bool(const fixtures::MonitorCapture&)>& whole) {
  std::unique_ptr<fixtures::MonitorCapture> capture;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    capture = std::make_unique<fixtures::MonitorCapture>();
    if (!capture->Start(qEnvironmentVariable("SONABRIK_TEST_SINK", "sonabrik_null") + ".monitor"))
      return nullptr;
    const std::uint64_t underruns = fx_->audio().UnderrunCount();
    play();
    if (!capture->WaitUntilRecorded(Clock::now() + std::chrono::milliseconds(50), std::chrono::seconds(5)))
      return nullptr;
    if (whole(*capture) || fx_->audio().UnderrunCount() != underruns) break;
    qInfo("attempt %d: the sound server dropped audio; heard again", attempt);
  }
  return capture;
}

void TestPreview::playWithNothingSelected() {
  AddRows({"a", "b"});
  ClickPlay();
  QTest::qWait(200);
  QVERIFY(Idle());
  QCOMPARE(window_->CurrentStream(), StreamHandle{0});
  QVERIFY(fx_->messages.isEmpty());
}

void TestPreview::playStopsTheRowThatPlays() {
  AddRows({"a", "long", "c"});
  Select(1);
  ClickPlay();
  QCOMPARE(window_->PreviewedRow(), 1);
  QVERIFY(window_->Playing());
  ClickPlay();
  QVERIFY(Idle());
  QCOMPARE(Selected(), 1);
  QVERIFY(fx_->messages.isEmpty());
}

void TestPreview::playStopsWhenNothingIsSelected() {
  AddRows({"a", "long"});
  Select(1);
  ClickPlay();
  QVERIFY(window_->Playing());
  ClearSelection(*window_->lstvw_Files);
  ClickPlay();
  QVERIFY(Idle());
  QTest::qWait(200);
  QVERIFY(Idle());
}

void TestPreview::playSwitchesToAnotherSelectedRow() {
  AddRows({"long", "b", "c", "d"});
  Select(0);
  ClickPlay();
  const StreamHandle first = window_->CurrentStream();
  Select(2);
  ClickPlay();
  QCOMPARE(window_->PreviewedRow(), 2);
  QVERIFY(window_->Playing());
  QVERIFY(!fx_->audio().Exists(first));
  // And on from there.
  QTRY_COMPARE_WITH_TIMEOUT(window_->PreviewedRow(), 3, 5000);
  QCOMPARE(Selected(), 3);
  QTRY_VERIFY_WITH_TIMEOUT(Idle(), 5000);
  QVERIFY(fx_->messages.isEmpty());
}

void TestPreview::playsOnToTheEndWithTheSelectionFollowing() {
  AddRows({"a", "b", "c"});
  const auto capture = Listen(
      [this] {
        Select(0);
        ClickPlay();
        // The user looks elsewhere meanwhile: the selection still follows the row that plays.
        QTest::mouseClick(
            window_->lstvw_Files->viewport(), Qt::LeftButton, {},
            window_->lstvw_Files->visualItemRect(window_->lstvw_Files->topLevelItem(2)).center());
        QTRY_VERIFY_WITH_TIMEOUT(Idle(), 5000);
      },
      [this](const fixtures::MonitorCapture& heard) { return Pieces(heard).size() == 3; });
  QVERIFY(capture);
  QCOMPARE(Selected(), -1);
  selections_.removeAll(-1);  // cleared before each next row is selected
  QCOMPARE(selections_, (QList<int>{2, 1, 2}));

  // Each row heard whole, once, in list order.
  const std::vector<fixtures::Span> pieces = Pieces(*capture);
  QCOMPARE(pieces.size(), std::size_t{3});
  int level = 0;
  for (const fixtures::Span& piece : pieces) {
    QCOMPARE(piece.frames(), std::int64_t{kClipFrames});
    QVERIFY(capture->TypicalLevel(piece, 0) > level);
    level = capture->TypicalLevel(piece, 0);
  }
  QVERIFY(fx_->messages.isEmpty());
}

void TestPreview::nextRowIsReadWhenTheRowEnds_data() {
  QTest::addColumn<QList<int>>("removed");  // rows checked and removed while row 1 plays
  QTest::addColumn<QString>("next");        // the Track text of the row played next, empty for none
  QTest::newRow("the row after it") << QList<int>{2} << "d.wav";
  QTest::newRow("a row before it") << QList<int>{0} << "d.wav";
  QTest::newRow("every row after it") << QList<int>{2, 3} << "";
}

void TestPreview::nextRowIsReadWhenTheRowEnds() {
  QFETCH(QList<int>, removed);
  QFETCH(QString, next);
  AddRows({"a", "b", "c", "d"});
  QTreeWidget& list = *window_->lstvw_Files;
  Select(1);
  ClickPlay();
  for (int row : removed) SetRowChecked(list, row, true);
  QTest::mouseClick(window_->btbtn_Del, Qt::LeftButton);
  QCOMPARE(RowCount(list), 4 - removed.size());

  if (next.isEmpty()) {
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 5000);
    QCOMPARE(Selected(), -1);
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(Selected() == 2 && window_->Playing(), 5000);
    QCOMPARE(RowText(list, window_->PreviewedRow(), TrackColumn::Track), next);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(), 5000);
  }
  QVERIFY(fx_->messages.isEmpty());
}

void TestPreview::endAfterStopIsDropped() {
  AddRows({"a", "b"});
  Select(0);
  ClickPlay();
  ClickPlay();
  QVERIFY(Idle());
  QTest::qWait(kClipFrames * 1000 / kRate + 500);
  QVERIFY(Idle());
  QCOMPARE(Selected(), 0);
  QCOMPARE(selections_, QList<int>{});
}

void TestPreview::endOfAReplacedStreamIsDropped() {
  AddRows({"a", "b", "long", "d"});
  Select(0);
  ClickPlay();
  // Row 0's end is handed over while the UI thread is busy; before it is taken up the user starts row 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(kClipFrames * 1000 / kRate + 700));
  QVERIFY(!window_->Playing());
  QTreeWidget& list = *window_->lstvw_Files;
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.topLevelItem(2)).center());
  ClickPlay();
  QTest::qWait(300);
  QCOMPARE(window_->PreviewedRow(), 2);
  QVERIFY(window_->Playing());
  QCOMPARE(Selected(), 2);
}

void TestPreview::fileThatCannotPlay_data() {
  QTest::addColumn<int>("gone");       // the row whose file is deleted after it was added
  QTest::addColumn<int>("stoppedAt");  // the row that stays selected
  QTest::newRow("the selected row") << 0 << 0;
  QTest::newRow("the next row") << 1 << 1;
}

void TestPreview::fileThatCannotPlay() {
  QFETCH(int, gone);
  QFETCH(int, stoppedAt);
  AddRows({"a", "b", "c"});
  const QString file = RowFileName(*window_->lstvw_Files, gone);
  QVERIFY(QFile::remove(file));
  Select(0);
  ClickPlay();
  QTRY_COMPARE_WITH_TIMEOUT(fx_->messages.size(), 1, 5000);
  QCOMPARE(fx_->messages.front(),
           (fixtures::Box{QStringLiteral("Error"), msg::CannotPlay(file), MessageKind::Error}));
  QVERIFY(Idle());
  QCOMPARE(Selected(), stoppedAt);
  QTest::qWait(500);
  QVERIFY(Idle());
  QCOMPARE(fx_->messages.size(), 1);
}

void TestPreview::outputDyingStopsThePreview() {
  AddRows({"long", "b"});
  Select(0);
  ClickPlay();
  QTest::qWait(500);
  QVERIFY(server_.Stop());
  QTRY_COMPARE_WITH_TIMEOUT(fx_->messages.size(), 1, 5000);
  QCOMPARE(fx_->messages.front(),
           (fixtures::Box{QStringLiteral("Error"), msg::CannotPlay(RowFileName(*window_->lstvw_Files, 0)),
                          MessageKind::Error}));
  QVERIFY(Idle());
  QCOMPARE(Selected(), 0);
  QVERIFY(server_.Start());
}

void TestPreview::volume_data() {
  QTest::addColumn<int>("position");
  QTest::addColumn<bool>("asTheDownloadPlays");  // the clip a download plays to a simulated board
  for (int position : {0, 50, 100}) {
    QTest::addRow("%d, preview", position) << position << false;
    QTest::addRow("%d, download", position) << position << true;
  }
}

void TestPreview::volume() {
  QFETCH(int, position);
  QFETCH(bool, asTheDownloadPlays);
  AddRows({"a"});  // a square wave at 0.2 of full scale
  // Moved away first, so that every position is a change the slider reports.
  window_->trkbr_Volume->setValue(position == 100 ? 0 : 100);
  window_->trkbr_Volume->setValue(position);
  QCOMPARE(fx_->audio().MasterVolume(), float(position) / 100.0f);

  McuSim board;
  if (asTheDownloadPlays) {
    QVERIFY(board.Start(McuSim::kAnnounces, McuSim::LinkPath()));
    QVERIFY(fx_->PickPort(board.Link()));
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    QTRY_VERIFY(window_->DetectedChip().has_value());
  }

  const auto capture = Listen(
      [&] {
        if (asTheDownloadPlays) {
          QTest::mouseClick(window_->btbtn_Start, Qt::LeftButton);
          QTRY_VERIFY_WITH_TIMEOUT(window_->Playing(), 5000);
        } else {
          Select(0);
          ClickPlay();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Playing(), 5000);
      },
      [&](const fixtures::MonitorCapture& heard) {
        return heard.FindSound(0, 50).frames() == (position == 0 ? 0 : kClipFrames);
      });
  QVERIFY(capture);
  const fixtures::Span heard = capture->FindSound(0, 50);
  if (position == 0) {
    QVERIFY(!heard.found());
    return;
  }
  QCOMPARE(heard.frames(), std::int64_t{kClipFrames});
  const double expected = 0.2 * 32767 * position / 100;
  QVERIFY2(qAbs(capture->TypicalLevel(heard, 0) - expected) < expected * 0.02,
           qPrintable(QString::number(capture->TypicalLevel(heard, 0))));
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
