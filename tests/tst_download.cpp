// The download as the user and the board see it: the real window on a pseudo-terminal with the MCU
// simulator at the other end, clips played on an output that a thread of the test pulls like a device.
// Either the sim answers as a board does, or it leaves the download's commands unanswered and the test
// speaks for it. The rules of every reply at every step are tst_boardsession's, on a stepped clock; here
// are the boxes, the rows and the bar.

#include "AudioFixtures.h"
#ifdef BOARD_SIM_PATH
#include "BoardSim.h"
#endif
#include "FakeAudioOutput.h"
#include "McuSim.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "tracks/NumberText.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sndfile.h>

#include <algorithm>
#include <memory>

using namespace sonabrik;
using fixtures::Box;
using fixtures::BoxCloser;
using fixtures::WindowFixture;

namespace {

constexpr int kRate = 44100;
// Long enough for a command to reach the sim and its answer to come back, many times over.
constexpr int kSettleMs = 200;
// The download's commands, left to the test to answer.
const QStringList kScripted = {"--silent", "ERSXC"};

const Box kDownloaded{"Info", "Tracks downloaded!", MessageKind::Information};
const Box kStoppedBox{"Info", "Stopped", MessageKind::Information};
const Box kFull{"Info", "ISD1700 memory is full!", MessageKind::Information};
const Box kUnexpected{"Error", "Unexpected answer from MCU", MessageKind::Error};
const Box kNoAnswer{"Error", "No answer from MCU", MessageKind::Error};

QString Sent(const QString& log) {
  return McuSim::SentLetters(log);
}

// The rows at which the sim's chip said the next recording would begin, in order.
QList<int> NextFreeRows(const QString& log) {
  static const QRegularExpression stopped(QStringLiteral(R"(next free row (\d+))"));
  QList<int> rows;
  for (auto it = stopped.globalMatch(log); it.hasNext();) rows << it.next().captured(1).toInt();
  return rows;
}

QString Hex(int address) {
  return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

}  // namespace

class TestDownload : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<WindowFixture> fx_;
  Tfrm_Main* w_ = nullptr;
  McuSim sim_;

  // A clip of `seconds` at 44.1 kHz, named `name` in the test's folder.
  QString Clip(const QString& name, double seconds) {
    const QString path = dir_.filePath(name);
    return fixtures::WriteSquareWav(path, static_cast<std::int64_t>(seconds * kRate)) ? path : QString();
  }

  // A window on `sound`, boxes recorded, the sim started with `simArgs` and picked, its chip detected,
  // and one row for each clip length.
  void Open(WindowFixture::Sound sound, const QStringList& simArgs, const QList<double>& clips) {
    fx_ = std::make_unique<WindowFixture>(sound);
    w_ = &fx_->window();
    fx_->RecordMessages();
    QVERIFY(fx_->Show());
    QVERIFY(sim_.Start(simArgs + McuSim::kAnnounces, McuSim::LinkPath()));
    QVERIFY(fx_->PickPort(sim_.Link()));
    QVERIFY(w_->PortOpen());
    QTRY_COMPARE(w_->windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
    QTest::mouseClick(w_->btbtn_Detect, Qt::LeftButton);
    QTRY_COMPARE(w_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    QStringList files;
    for (int i = 0; i < clips.size(); ++i) files << Clip(QStringLiteral("clip%1.wav").arg(i), clips[i]);
    w_->OpenFiles(files);
    QCOMPARE(RowCount(*w_->lstvw_Files), clips.size());
  }

  QString Text(int row, TrackColumn column) const { return RowText(*w_->lstvw_Files, row, column); }
  bool RowEmpty(int row) const {
    return Text(row, TrackColumn::Start).isEmpty() && Text(row, TrackColumn::End).isEmpty();
  }
  // What the sim received, once a reply's consequences had time to reach it.
  QString SentAfterSettle() {
    QTest::qWait(kSettleMs);
    return Sent(sim_.Log());
  }
  bool Playing() const { return w_->Playing(); }
  // Previews `row` as the user does: the row selected, then Play.
  void Preview(int row) {
    SelectRow(*w_->lstvw_Files, row);
    QTest::mouseClick(w_->btbtn_Play, Qt::LeftButton);
  }
  // One unprompted reply, with the line silent long enough after it that the next is a reply of its own.
  bool Reply(const QByteArray& code) {
    if (!sim_.Send(code)) return false;
    QTest::qWait(50);
    return true;
  }
  // The download is over: sound off, estimate finished.
  void VerifyEnded() {
    QVERIFY(!Playing());
    QVERIFY(!w_->ProgressTimer().isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }
  void cleanup() {
    fx_.reset();
    w_ = nullptr;
    sim_.Stop();
  }

  // The first check that fails speaks alone, and a refused start changes nothing.
  void startRefused_data() {
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QStringList>("durations");
    QTest::addColumn<bool>("detected");
    QTest::addColumn<QString>("warning");
    const QStringList none;
    QTest::newRow("all at once") << false << none << false << "/dev/ttyS0 is not active";
    QTest::newRow("empty list") << true << none << false << "Track list is empty";
    QTest::newRow("not detected") << true << QStringList{"1.00"} << false << "ISD1700 is not detected";
    QTest::newRow("total equal to the capacity")
        << true << QStringList{"200.00", "40.00"} << true << "Total duration exceeds ISD1700 capacity";
    QTest::newRow("total above it") << true << QStringList{"240.01"} << true
                                    << "Total duration exceeds ISD1700 capacity";
  }
  void startRefused() {
    QFETCH(bool, portOpen);
    QFETCH(QStringList, durations);
    QFETCH(bool, detected);
    QFETCH(QString, warning);
    fx_ = std::make_unique<WindowFixture>(WindowFixture::Sound::Fake);
    w_ = &fx_->window();
    QVERIFY(fx_->Show());
    // Only a board that says which chip it has announces itself; the other waits out its time to start.
    QVERIFY(sim_.Start(detected ? McuSim::kAnnounces : QStringList(), McuSim::LinkPath()));
    if (portOpen) QVERIFY(fx_->PickPort(sim_.Link()));
    if (detected) {
      QTRY_COMPARE(w_->windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
      QTest::mouseClick(w_->btbtn_Detect, Qt::LeftButton);
      QTRY_COMPARE(w_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    }
    for (const QString& duration : durations) {
      AppendRow(*w_->lstvw_Files, {.file = dir_.filePath(QStringLiteral("a.wav")),
                                   .hundredths = ParseHundredths(duration).value_or(0),
                                   .start = 0x10,
                                   .end = {}});
    }
    fx_->AddNothing();
    const QString before = Sent(sim_.Log());

    BoxCloser closer;
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    const QList<Box> refused{Box({"Warning", warning, MessageKind::Warning})};
    // Start on a board that has not told its chip yet waits for its start, and is refused only then.
    if (portOpen && !durations.isEmpty() && !detected) {
      QVERIFY(closer.boxes.isEmpty());
      QTRY_COMPARE_WITH_TIMEOUT(closer.boxes, refused, 5000);
    }
    QCOMPARE(closer.boxes, refused);
    QCOMPARE(SentAfterSettle(), before);
    for (int row = 0; row < durations.size(); ++row)
      QCOMPARE(Text(row, TrackColumn::Start), QStringLiteral("0x10"));
    QVERIFY(!w_->ProgressTimer().isActive());
    QCOMPARE(w_->prgbr_Progress->value(), 0);
  }

  // The whole road with the sim answering as a board: every row gets the addresses the chip reported.
  // An output that falls silent for a while in the middle of a clip does not stop the download, but its
  // end is no success: the rows whose clip had a gap are named.
  void download_data() {
    QTest::addColumn<QList<double>>("clips");
    QTest::addColumn<int>("starvedIn");  // the row whose clip the output falls silent in, -1 none
    QTest::addColumn<Box>("told");
    QTest::newRow("one row") << QList<double>{0.3} << -1 << kDownloaded;
    QTest::newRow("three rows") << QList<double>{0.3, 0.55, 0.2} << -1 << kDownloaded;
    QTest::newRow("three rows, a dropout in the second")
        << QList<double>{0.3, 0.55, 0.2} << 1
        << Box{"Warning", "Sound dropped out during track 2: download again", MessageKind::Warning};
  }
  void download() {
    QFETCH(QList<double>, clips);
    QFETCH(int, starvedIn);
    QFETCH(Box, told);
    Open(WindowFixture::Sound::Fake, {}, clips);
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    if (starvedIn >= 0) {
      QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()).count('R'), starvedIn + 1, 5000);
      QTest::qWait(150);
      fx_->StarveOutput(std::chrono::milliseconds(500));
    }
    QTRY_COMPARE_WITH_TIMEOUT(fx_->messages, QList<Box>{told}, 10000);

    QCOMPARE(Sent(sim_.Log()), "DE" + QString("RS").repeated(clips.size()) + "X");
    const QList<int> next = NextFreeRows(sim_.Log());
    QCOMPARE(next.size(), clips.size());
    int start = 0x10;
    for (int row = 0; row < clips.size(); ++row) {
      QCOMPARE(Text(row, TrackColumn::Start), Hex(start));
      QCOMPARE(Text(row, TrackColumn::End), Hex(next[row] - 1));
      // The chip records 8 rows a second: a clip cut short would show as too few rows.
      QVERIFY2(next[row] - start >= clips[row] * 8, qPrintable(Text(row, TrackColumn::End)));
      start = next[row];
    }
    QCOMPARE(w_->CurrentDownload().Track(), clips.size());
    QCOMPARE(w_->CurrentDownload().Address(), next.last());
    QVERIFY(!w_->ProgressTimer().isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QVERIFY(!Playing());
  }

  // The board's answers given by the test in their order, each an edge the table above does not show.
  void answersInTurn() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QCOMPARE(SentAfterSettle(), QStringLiteral("DE"));
    QCOMPARE(w_->CurrentDownload().Track(), -1);
    QCOMPARE(w_->CurrentDownload().Address(), 16);
    QVERIFY(Reply("3002"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DER"));
    QCOMPARE(w_->CurrentDownload().Track(), 0);
    QVERIFY(Reply("3003"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    // The shortest message: one row, which the row it began in ends.
    QVERIFY(Reply("17"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERSR"));
    QCOMPARE(Text(0, TrackColumn::Start), QStringLiteral("0x10"));
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0x10"));
    QVERIFY(Reply("3003"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERSRS"), 5000);
    // The highest address.
    QVERIFY(Reply("1935"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERSRSX"));
    QCOMPARE(Text(1, TrackColumn::Start), QStringLiteral("0x11"));
    QCOMPARE(Text(1, TrackColumn::End), QStringLiteral("0x78E"));
    QCOMPARE(w_->CurrentDownload().Address(), 1935);
    QVERIFY(Reply("3005"));
    QTRY_COMPARE(fx_->messages, QList<Box>{kDownloaded});
    QCOMPARE(w_->CurrentDownload().Track(), 2);
    // Answered once, ended once: the same reply again is nobody's answer.
    QVERIFY(Reply("3005"));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERSRSX"));
    QCOMPARE(fx_->messages, QList<Box>{kDownloaded});
  }

  // Rows are read afresh at each step: one removed under the download gets nothing and ends it at its
  // turn, one added is downloaded too.
  void rowsChangedDuringDownload() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2, 0.2, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3003"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    RemoveRow(*w_->lstvw_Files, 2);
    QVERIFY(Reply("30"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERSR"));
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0x1D"));
    w_->OpenFiles({Clip(QStringLiteral("late.wav"), 0.2)});
    QVERIFY(Reply("3003"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERSRS"), 5000);
    QVERIFY(Reply("34"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERSRSR"));
    QCOMPARE(Text(1, TrackColumn::Start), QStringLiteral("0x1E"));
    QCOMPARE(Text(1, TrackColumn::End), QStringLiteral("0x21"));
    // The row whose turn it is goes before the chip starts on it: the download ends rather than have
    // the chip record silence until it is full.
    RemoveRow(*w_->lstvw_Files, 2);
    QVERIFY(Reply("3003"));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERSRSRC"));
    VerifyEnded();
    QVERIFY(fx_->messages.isEmpty());
  }

  // Start again in the middle: the addresses blanked, the estimate restarted, "E" once more; what the
  // board still owed the first start is nobody's answer.
  void startAgain() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3003"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    QVERIFY(Reply("30"));
    QTRY_COMPARE(Text(0, TrackColumn::End), QStringLiteral("0x1D"));
    QTRY_VERIFY(w_->prgbr_Progress->value() > 0);

    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(RowEmpty(0));
    QCOMPARE(w_->CurrentDownload().Track(), -1);
    QCOMPARE(w_->CurrentDownload().Address(), 16);
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    QVERIFY(w_->ProgressTimer().isActive());
    // The "E" waits for the board's answer to the first start's "R", which then plays nothing.
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERSR"));
    QVERIFY(Reply("3003"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERSRE"));
    QVERIFY(!Playing());
    QVERIFY(Reply("3002"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERSRER"));
    QCOMPARE(w_->CurrentDownload().Track(), 0);
    QVERIFY(fx_->messages.isEmpty());
  }

  // Start pressed twice in a row with a board slow to answer: the first start's erase answer is dropped,
  // every row is recorded once, in order, and the table is the chip's.
  void doubleStart_data() {
    QTest::addColumn<bool>("firmware");
    QTest::newRow("simulated board answering 300 ms late") << false;
    QTest::newRow("our firmware, its erase 250 ms") << true;
  }
  void doubleStart() {
    QFETCH(bool, firmware);
    const QList<double> clips{0.3, 0.4};
#ifdef BOARD_SIM_PATH
    BoardSim board;
#endif
    std::function<QString()> log;
    if (firmware) {
#ifdef BOARD_SIM_PATH
      SONABRIK_REQUIRE_FIRMWARE();
      fx_ = std::make_unique<WindowFixture>(WindowFixture::Sound::Fake);
      w_ = &fx_->window();
      fx_->RecordMessages();
      QVERIFY(fx_->Show());
      QVERIFY(board.Start({"--bootloader", "100"}, McuSim::LinkPath("board"), BoardSim::Opening::Resets));
      QVERIFY(fx_->PickPort(board.Link()));
      QTRY_COMPARE(w_->windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
      QTest::mouseClick(w_->btbtn_Detect, Qt::LeftButton);
      QTRY_COMPARE(w_->sttxt_Model->text(), QStringLiteral("ISD17240"));
      QStringList files;
      for (int i = 0; i < clips.size(); ++i) files << Clip(QStringLiteral("clip%1.wav").arg(i), clips[i]);
      w_->OpenFiles(files);
      log = [&board] { return board.Log(); };
#else
      QSKIP("built without simavr: no tools/board-sim");
#endif
    } else {
      Open(WindowFixture::Sound::Fake, {"--delay", "300"}, clips);
      log = [this] { return sim_.Log(); };
    }
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTest::qWait(100);
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fx_->messages, QList<Box>{kDownloaded}, 10000);
    QTest::qWait(kSettleMs);
    QCOMPARE(Sent(log()), QStringLiteral("DEERSRSX"));
    QCOMPARE(fx_->messages, QList<Box>{kDownloaded});
    QCOMPARE(Text(0, TrackColumn::Start), QStringLiteral("0x10"));
    bool ok = false;
    const int end0 = Text(0, TrackColumn::End).toInt(&ok, 16);
    QVERIFY(ok);
    QCOMPARE(Text(1, TrackColumn::Start), Hex(end0 + 1));
    const int end1 = Text(1, TrackColumn::End).toInt(&ok, 16);
    QVERIFY(ok);
    // 8 rows a second: each clip whole in its own rows.
    QVERIFY(end0 + 1 - 0x10 >= clips[0] * 8);
    QVERIFY(end1 - end0 >= clips[1] * 8);
    if (!firmware) {
      const QList<int> next = NextFreeRows(log());
      QCOMPARE(Text(0, TrackColumn::End), Hex(next[0] - 1));
      QCOMPARE(Text(1, TrackColumn::End), Hex(next[1] - 1));
    }
  }

  // Stop while the board's answer to "S" is on its way: that answer is dropped, Stop is final.
  void stopWithLateAnswer() {
    Open(WindowFixture::Sound::Fake, {"--delay", "300"}, {0.7, 0.3});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    QVERIFY(w_->prgbr_Progress->value() > 0);
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fx_->messages, QList<Box>{kStoppedBox}, 5000);
    QTest::qWait(1000);
    QCOMPARE(Sent(sim_.Log()), QStringLiteral("DERSC"));
    QCOMPARE(fx_->messages, QList<Box>{kStoppedBox});
    VerifyEnded();
    QVERIFY(RowEmpty(0));
    // The "C" waited for the address: an address has no end mark, and the board's "3006" right behind
    // it would have read as part of it.
    const QList<McuSim::Entry> entries = sim_.Entries();
    const auto address = std::find_if(entries.begin(), entries.end(), [](const McuSim::Entry& entry) {
      return entry.kind == McuSim::Entry::Kind::Out && entry.bytes != "3224" && entry.bytes != "3002" &&
             entry.bytes != "3003";
    });
    const auto cancel = std::find_if(entries.begin(), entries.end(), [](const McuSim::Entry& entry) {
      return entry.kind == McuSim::Entry::Kind::In && entry.bytes == "C";
    });
    QVERIFY(address != entries.end() && cancel != entries.end());
    QVERIFY(address->at <= cancel->at);
  }

  // Whatever takes the board away mid-clip ends the download first: sound off, estimate finished, and
  // "C" to the board while its port still takes it.
  void boardGoneMidClip_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QList<Box>>("boxes");
    QTest::newRow("another port picked") << "picked"
                                         << "DERC" << QList<Box>{};
    QTest::newRow("window closed") << "closed"
                                   << "DERC" << QList<Box>{};
    // The line is gone: the "C" reaches nobody.
    QTest::newRow("port lost") << "lost"
                               << "DER"
                               << QList<Box>{{"Error", McuSim::LinkPath() + " read error. Port stopped",
                                              MessageKind::Error}};
  }
  void boardGoneMidClip() {
    QFETCH(QString, how);
    QFETCH(QString, wire);
    QFETCH(QList<Box>, boxes);
    Open(WindowFixture::Sound::Fake, {}, {1.0});
    McuSim other;
    QVERIFY(other.Start({}, McuSim::LinkPath("other")));
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_VERIFY(Playing());
    if (how == "picked") {
      QVERIFY(fx_->PickPort(other.Link()));
      QVERIFY(w_->PortOpen());
    } else if (how == "closed") {
      w_->close();
    } else {
      QVERIFY(sim_.HangUp());
      QTRY_VERIFY(!w_->PortOpen());
    }
    QTRY_COMPARE(fx_->messages, boxes);
    VerifyEnded();
    // Past the clip's end: no "S" anywhere, and the new board hears nothing it was not asked.
    QTest::qWait(1200);
    QCOMPARE(Sent(sim_.Log()), wire);
    QCOMPARE(Sent(other.Log()), QString());
    QCOMPARE(fx_->messages, boxes);
    QVERIFY(RowEmpty(0));
  }

  // Play during a download ends it as Stop does, and the preview plays: the chip does not go on
  // recording silence for a clip that stopped.
  void playDuringDownload() {
    Open(WindowFixture::Sound::Fake, {}, {1.5, 0.3});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_VERIFY(Playing());
    QCOMPARE(w_->CurrentDownload().Track(), 0);
    SelectRow(*w_->lstvw_Files, 1);
    QTest::mouseClick(w_->btbtn_Play, Qt::LeftButton);
    QVERIFY(Playing());
    QCOMPARE(w_->PreviewedRow(), 1);
    QVERIFY(!w_->ProgressTimer().isActive());
    QTRY_COMPARE(fx_->messages, QList<Box>{kStoppedBox});
    QTest::qWait(1500);
    QCOMPARE(Sent(sim_.Log()), QStringLiteral("DERC"));
    QCOMPARE(fx_->messages, QList<Box>{kStoppedBox});
    QVERIFY(RowEmpty(0));
  }

  // Stop does nothing until the bar has moved; then it stops the clip, finishes the estimate and tells
  // the board, which answers with "Stopped". It acts again after the end, and says nothing to a closed
  // port.
  void stop() {
    Open(WindowFixture::Sound::Fake, {}, {3.0, 0.2});
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);  // before the first tick
    QTRY_VERIFY(Playing());
    QCOMPARE(Sent(sim_.Log()), QStringLiteral("DER"));
    QTRY_VERIFY(w_->prgbr_Progress->value() > 0);

    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);
    QVERIFY(!Playing());
    QCOMPARE(w_->PreviewedRow(), -1);
    QVERIFY(!w_->ProgressTimer().isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QTRY_COMPARE(fx_->messages, QList<Box>{kStoppedBox});
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERC"));
    QVERIFY(RowEmpty(0));

    // The bar stays full: Stop acts again, and a clip then playing stops.
    Preview(1);
    QVERIFY(Playing());
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);
    QVERIFY(!Playing());
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERCC"));

    // The port gone: nothing to say to it.
    QVERIFY(sim_.HangUp());
    QTRY_VERIFY(!w_->PortOpen());
    Preview(1);
    QVERIFY(Playing());
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);
    QVERIFY(!Playing());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
  }

  // Memory full while a clip plays: the clip stops at once and nothing more is said to the board.
  void memoryFull() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.3, 3.0, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3003"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    QVERIFY(Reply("19"));
    QVERIFY(Reply("3003"));
    QTRY_VERIFY(Playing());
    QCOMPARE(w_->CurrentDownload().Track(), 1);

    QVERIFY(Reply("3007"));
    QTRY_COMPARE(fx_->messages, QList<Box>{kFull});
    QVERIFY(!Playing());
    QCOMPARE(w_->PreviewedRow(), -1);
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0x12"));
    QVERIFY(RowEmpty(1));
    QVERIFY(RowEmpty(2));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERSR"));
  }

  // A clip that cannot play stops the download and says which file: the chip must not record silence
  // until someone notices. That row stays empty, and the board's answer to the "C" is no second box.
  void cannotPlay_data() {
    QTest::addColumn<QString>("cause");
    QTest::newRow("file deleted") << "deleted";
    QTest::newRow("no output") << "no output";
    QTest::newRow("output dies mid-clip") << "dies";
  }
  void cannotPlay() {
    QFETCH(QString, cause);
    Open(cause == "no output" ? WindowFixture::Sound::None : WindowFixture::Sound::Fake, {"--silent", "ERSX"},
         {2.0});
    const QString file = RowFileName(*w_->lstvw_Files, 0);
    if (cause == "deleted") QVERIFY(QFile::remove(file));
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DER"));
    QTRY_VERIFY(w_->prgbr_Progress->value() > 0);
    QVERIFY(Reply("3003"));
    if (cause == "dies") {
      QTRY_VERIFY(Playing());
      QTest::qWait(300);
      // Gone, not only a stream lost: it cannot be opened again.
      fx_->fakeOutput()->RefuseOpen(true);
      fx_->fakeOutput()->Fail();
    }
    QTRY_COMPARE(fx_->messages, QList<Box>{Box({"Error", "Cannot play " + file, MessageKind::Error})});
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERC"));
    QTRY_VERIFY(sim_.Log().contains(QStringLiteral("out \"3006\"")));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERC"));
    QCOMPARE(fx_->messages, QList<Box>{Box({"Error", "Cannot play " + file, MessageKind::Error})});
    QVERIFY(!Playing());
    QVERIFY(!w_->ProgressTimer().isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QVERIFY(RowEmpty(0));
  }

  // A preview still playing at Start stops there and the download's own clip plays at 3003 (that its
  // end is not taken up is a row of tst_mainaudio's stale ends).
  void previewStoppedAtStart() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.3, 0.3});
    Preview(0);
    QVERIFY(Playing());
    QCOMPARE(w_->PreviewedRow(), 0);
    const StreamHandle preview = w_->CurrentStream();
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(!Playing());
    QVERIFY(!fx_->audio().Exists(preview));
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3003"));
    QTRY_VERIFY(Playing());
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    QCOMPARE(w_->PreviewedRow(), -1);
  }

  // A box left open while the board answers: the clip's end, the board's answers and the next steps
  // go on under it, so the download finishes as if nobody were reading, and no answer that arrived is
  // taken for none. The box itself came from a malformed reply mid-clip, which owes nothing.
  void downloadUnderOpenBox() {
    Open(WindowFixture::Sound::Fake, {}, {0.5, 0.3});
    w_->SetMessageBox({});  // the real box
    BoxCloser closer;
    QString sentUnderBox;
    QString endUnderBox;
    closer.whileOpen = [this, &closer, &sentUnderBox, &endUnderBox](QMessageBox&) {
      if (closer.boxes.size() != 1) return;
      // The user reads it until the board has answered the last command, and a while longer.
      (void)QTest::qWaitFor([this] { return sim_.Log().contains(QStringLiteral("out \"3005\"")); }, 10000);
      QTest::qWait(kSettleMs);
      sentUnderBox = Sent(sim_.Log());
      endUnderBox = Text(1, TrackColumn::End);
    };
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_VERIFY(Playing());
    QVERIFY(sim_.Send("x"));
    QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 2, 10000);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("Wrong data format from MCU"));
    QCOMPARE(closer.boxes[1].text, QStringLiteral("Tracks downloaded!"));
    QCOMPARE(sentUnderBox, QStringLiteral("DERSRSX"));
    QVERIFY(!endUnderBox.isEmpty());
    QTest::qWait(kSettleMs);
    QCOMPARE(closer.boxes.size(), 2);
  }

  // The estimate on the bar: 0 until the first tick, full at once on finishing, back to 0 on a new start.
  void progress() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2});
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(w_->ProgressTimer().isActive());
    QCOMPARE(w_->ProgressTimer().interval(), 500);
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    // One row, 0.20 s: E = 0.34 s, Max 3, step round(4.41) = 4; the first tick fills the bar.
    QCOMPARE(w_->prgbr_Progress->maximum(), 3);
    QTRY_COMPARE(w_->prgbr_Progress->value(), 3);
    QVERIFY(w_->ProgressTimer().isActive());

    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);  // inactive until the next tick
    QCOMPARE(SentAfterSettle().count('C'), 0);
    // Finished before the first tick (the chip full at once): from 0 straight to full, and it stays.
    QVERIFY(Reply("3002"));  // the first start's erase
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3007"));
    QTRY_COMPARE(fx_->messages, QList<Box>{kFull});
    QCOMPARE(w_->prgbr_Progress->value(), 3);
    QVERIFY(!w_->ProgressTimer().isActive());
    QTest::qWait(600);
    QCOMPARE(w_->prgbr_Progress->value(), 3);
  }
};

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
