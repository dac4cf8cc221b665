// The chip played back and checked, from end to end: the real window, its real output into the sound
// server's first sink, whose monitor our firmware in tools/board-sim records on the chip's AnaIn; the
// board plays each message back into the second sink, whose monitor is the window's sound input. What
// counts is what the user sees (the Check column, the boxes, the picture) and what the board got.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "ChipPath.h"
#include "McuSim.h"
#include "SoundServer.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"

#include <sndfile.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using fixtures::Box;
using namespace sonabrik;

namespace {

constexpr int kRate = 44100;
constexpr int kBoxMs = 30000;

}  // namespace

class TestVerify : public QObject {
  Q_OBJECT

 private:
  Tfrm_Main& w() const { return fx_->window(); }
  QString Check(int row) const { return RowText(*w().lstvw_Files, row, TrackColumn::Check); }

  // board-sim with our firmware: AnaIn hears the window's sink, the chip plays into the other one, which
  // the window's input hears.
  void StartBoard(const QStringList& args) {
    QVERIFY(board_.Start(QStringList{"--capture", "--play-device", "pulse", "--bootloader", "100"} + args,
                         McuSim::LinkPath("board"), BoardSim::Opening::Resets,
                         {{"PULSE_SOURCE", qgetenv("SONABRIK_TEST_SINK") + ".monitor"},
                          {"PULSE_SINK", qgetenv("SONABRIK_TEST_CHIP_SINK")}}));
    QVERIFY(fx_->PickPort(board_.Link()));
    QTRY_COMPARE(w().windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
    QTest::mouseClick(w().btbtn_Detect, Qt::LeftButton);
    QTRY_COMPARE(w().sttxt_Model->text(), QStringLiteral("ISD17240"));
    w().OpenFiles(clips_);
    QCOMPARE(RowCount(*w().lstvw_Files), clips_.size());
  }

  QMenu* OpenVerifyMenu() {
    QPushButton& button = *w().btbtn_Verify;
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(4, 4), button.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&button, &event);
    if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; })) return nullptr;
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }

  QTemporaryDir dir_;
  QStringList clips_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  std::unique_ptr<fixtures::BoxCloser> boxes_;
  BoardSim board_;

 private slots:
  void initTestCase() {
    SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
    SONABRIK_REQUIRE_FIRMWARE();
    // The window's input is the system's default: here the chip's sink's monitor. Set before any thread
    // of the test's reads the environment.
    qputenv("PULSE_SOURCE", qgetenv("SONABRIK_TEST_CHIP_SINK") + ".monitor");
    // Messages like spoken ones, of three lengths.
    const double seconds[] = {1.0, 1.6, 0.8};
    for (int i = 0; i < 3; ++i) {
      const std::vector<float> clip = fixtures::SyntheticClip(static_cast<std::uint64_t>(11 + i),
                                                              fixtures::ClipShape::Speech, kRate, seconds[i]);
      const QString path = dir_.filePath(QStringLiteral("message%1.wav").arg(i + 1));
      QVERIFY(fixtures::WriteAudio(
          path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, static_cast<std::int64_t>(clip.size()),
          [&clip](std::int64_t frame, int) { return clip[static_cast<std::size_t>(frame)]; }));
      clips_ << path;
    }
  }

  void init() {
    fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
    // A first run's settings: verifying after each download is on.
    QSettings settings(dir_.filePath(QStringLiteral("first-run.conf")), QSettings::IniFormat);
    w().RestoreSettings(settings);
    QVERIFY(fx_->Show());
    boxes_ = std::make_unique<fixtures::BoxCloser>();
  }

  void cleanup() {
    boxes_.reset();
    fx_.reset();
    board_.Stop();
  }

  // A download is checked as it ends: the board plays each message back, every row gets its verdict,
  // and one box says how it went. Each fault of the chip's path shows on the rows it touched.
  void downloadThenVerify_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<Box>("box");
    QTest::newRow("every message whole") << QStringList{} << QStringList{"OK", "OK", "OK"}
                                         << Box{"Info", "3 of 3 tracks verified", MessageKind::Information};
    QTest::newRow("analogue path stuck")
        << QStringList{"--fault", "apc-stuck"} << QStringList{"silent", "silent", "silent"}
        << Box{"Error", "Verification failed: track 1 silent, track 2 silent, track 3 silent",
               MessageKind::Error};
    QTest::newRow("AnaIn overdriven")
        << QStringList{"--fault", "clip"} << QStringList{"clipped", "clipped", "clipped"}
        << Box{"Error", "Verification failed: track 1 clipped, track 2 clipped, track 3 clipped",
               MessageKind::Error};
    QTest::newRow("a gap in the second message")
        << QStringList{"--fault", "gap"} << QStringList{"OK", "differs", "OK"}
        << Box{"Error", "Verification failed: track 2 differs", MessageKind::Error};
  }
  void downloadThenVerify() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, checks);
    QFETCH(Box, box);
    StartBoard(args);
    if (QTest::currentTestFailed()) return;
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{2}, kBoxMs);
    QCOMPARE(boxes_->boxes[0], (Box{"Info", "Tracks downloaded!", MessageKind::Information}));
    // The first "P" asks for one row, to learn whether the board plays back at all; "C" gives the chip
    // back once all are played.
    QCOMPARE(BoardSim::Letters(BoardSim::CommandsIn(board_.Log())), QByteArray("DERSRSRSXPPPPC"));
    // The figures behind a verdict are its cell's tip.
    for (int row = 0; row < checks.size(); ++row)
      QVERIFY2(Check(row).startsWith(checks[row]),
               qPrintable(QStringLiteral("row %1: %2 (%3)")
                              .arg(row)
                              .arg(Check(row), w().lstvw_Files->topLevelItem(row)->toolTip(
                                                   static_cast<int>(TrackColumn::Check)))));
    QCOMPARE(boxes_->boxes[1], box);

    // The picture behind a verdict: the clip above what the chip played back.
    QTreeWidget& list = *w().lstvw_Files;
    const QPoint cell(list.header()->sectionViewportPosition(static_cast<int>(TrackColumn::Check)) + 4,
                      list.visualItemRect(list.topLevelItem(0)).center().y());
    // As the system delivers one: a click, then the second press as a double click.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell);
    QDialog* picture = nullptr;
    QTRY_VERIFY((picture = w().findChild<QDialog*>(QStringLiteral("diag_Playback"))) && picture->isVisible());
    QVERIFY(picture->windowTitle().contains(checks[0]));
    picture->close();
  }

  // Verify plays the table back as it stands, without erasing: a chip written with the check turned off
  // is checked later.
  void verifyWrittenChip() {
    QMenu* menu = OpenVerifyMenu();
    QVERIFY(menu);
    auto* after = menu->findChild<QAction*>(QStringLiteral("act_VerifyAfterDownload"));
    QVERIFY(after && after->isChecked());
    after->trigger();
    menu->close();
    StartBoard({});
    if (QTest::currentTestFailed()) return;
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{1}, kBoxMs);
    QTest::qWait(500);
    QCOMPARE(BoardSim::Letters(BoardSim::CommandsIn(board_.Log())), QByteArray("DERSRSRSX"));
    QVERIFY(Check(0).isEmpty());

    QTest::mouseClick(w().btbtn_Verify, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{2}, kBoxMs);
    QCOMPARE(boxes_->boxes[1], (Box{"Info", "3 of 3 tracks verified", MessageKind::Information}));
    QCOMPARE(BoardSim::Letters(BoardSim::CommandsIn(board_.Log())), QByteArray("DERSRSRSXPPPPC"));
  }

  // Stop during the check: the board hears "C", says it stopped, and no verdict box follows.
  void stopWhileVerifying() {
    StartBoard({});
    if (QTest::currentTestFailed()) return;
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    // Past the "P" that asks whether the board plays back, into the first row's.
    QTRY_VERIFY_WITH_TIMEOUT(BoardSim::CommandsIn(board_.Log()).count('P') == 2, kBoxMs);
    QTest::mouseClick(w().btbtn_Stop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{2}, kBoxMs);
    QCOMPARE(boxes_->boxes[1], (Box{"Info", "Stopped", MessageKind::Information}));
    QTest::qWait(2000);
    QCOMPARE(boxes_->boxes.size(), qsizetype{2});
    QCOMPARE(BoardSim::Letters(BoardSim::CommandsIn(board_.Log())), QByteArray("DERSRSRSXPPC"));
  }

  // A board that does not know "P" says nothing to it: the user hears so once, and the next download
  // does not ask again.
  void boardThatCannotPlayBack() {
    McuSim sim;
    QVERIFY(sim.Start(McuSim::kAnnounces, McuSim::LinkPath()));
    QVERIFY(fx_->PickPort(sim.Link()));
    QTRY_COMPARE(w().windowTitle(), QStringLiteral("Sonabrik"));
    QTest::mouseClick(w().btbtn_Detect, Qt::LeftButton);
    QTRY_COMPARE(w().sttxt_Model->text(), QStringLiteral("ISD17240"));
    w().OpenFiles(clips_);
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{2}, kBoxMs);
    QCOMPARE(boxes_->boxes[1],
             (Box{"Warning", "This board cannot play messages back: not verified", MessageKind::Warning}));
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_->boxes.size(), qsizetype{3}, kBoxMs);
    QCOMPARE(boxes_->boxes[2], (Box{"Info", "Tracks downloaded!", MessageKind::Information}));
    QTest::qWait(1500);
    QCOMPARE(boxes_->boxes.size(), qsizetype{3});
    QByteArray wire;
    for (const McuSim::Entry& entry : sim.Entries())
      if (entry.kind == McuSim::Entry::Kind::In) wire += entry.bytes;
    QCOMPARE(BoardSim::Letters(wire), QByteArray("DERSRSRSXPCERSRSRSX"));
  }
};

QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
