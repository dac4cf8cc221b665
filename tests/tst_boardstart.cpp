// The board starting after the port opens: our firmware in board-sim restarts as the PC opens its
// port and runs a bootloader that takes whatever arrives meanwhile. Detect or Start pressed at once
// waits for the firmware to announce itself, and then works as on a board that was running.

#include "AudioFixtures.h"
#include "BoardSim.h"
#include "McuSim.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace sonabrik;
using fixtures::Box;
using fixtures::WindowFixture;

namespace {

constexpr int kRate = 44100;
const QString kWaiting = QStringLiteral("Sonabrik - Waiting for the board\u2026");

}  // namespace

class TestBoardStart : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void pressedAtOnce_data() {
    QTest::addColumn<bool>("start");  // Start, else Detect
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("info");  // the one box, if any
    QTest::newRow("Detect") << false << "D" << QString();
    QTest::newRow("Start") << true << "ERSRSX"
                           << "Tracks downloaded!";
  }
  void pressedAtOnce() {
    SONABRIK_REQUIRE_FIRMWARE();
    QFETCH(bool, start);
    QFETCH(QString, wire);
    QFETCH(QString, info);
    QList<Box> boxes;
    if (!info.isEmpty()) boxes << Box{"Info", info, MessageKind::Information};
    WindowFixture fx(WindowFixture::Sound::Fake);
    Tfrm_Main& w = fx.window();
    fx.RecordMessages();
    QVERIFY(fx.Show());
    QStringList files;
    for (const double seconds : {0.3, 0.2}) {
      const QString path = dir_.filePath(QStringLiteral("clip%1.wav").arg(files.size()));
      QVERIFY(fixtures::WriteSquareWav(path, static_cast<std::int64_t>(seconds * kRate)));
      files << path;
    }
    w.OpenFiles(files);
    BoardSim board;
    QVERIFY(board.Start({}, McuSim::LinkPath("board"), BoardSim::Opening::Resets));

    QVERIFY(fx.PickPort(board.Link()));
    QTest::mouseClick(start ? w.btbtn_Start : w.btbtn_Detect, Qt::LeftButton);
    QCOMPARE(w.windowTitle(), kWaiting);
    QCOMPARE(w.sttxt_Model->text(), QStringLiteral("UNKNOWN"));
    QTRY_COMPARE_WITH_TIMEOUT(w.sttxt_Model->text(), QStringLiteral("ISD17240"), 5000);
    QCOMPARE(w.windowTitle(), QStringLiteral("Sonabrik"));
    QTRY_COMPARE_WITH_TIMEOUT(McuSim::SentLetters(board.Log()), wire, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(fx.messages, boxes, 5000);
    // Nothing went to the bootloader: every command reached the firmware after it had started.
    const QString log = board.Log();
    QVERIFY2(!log.contains(QStringLiteral("taken by the bootloader")), qPrintable(log));
    QVERIFY2(log.indexOf(QStringLiteral("bootloader done")) < log.indexOf(QStringLiteral(" in  ")),
             qPrintable(log));
    if (start) {
      QCOMPARE(RowText(*w.lstvw_Files, 0, TrackColumn::Start), QStringLiteral("0x10"));
      QVERIFY(!RowText(*w.lstvw_Files, 1, TrackColumn::End).isEmpty());
    }
  }
};

QTEST_MAIN(TestBoardStart)
#include "tst_boardstart.moc"
