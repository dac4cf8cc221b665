// The download as the board sees it: the real window on a pseudo-terminal with the MCU simulator at the
// other end, clips played on an output that a thread of the test pulls like a device. Either the sim
// answers as a board does, or it leaves the download's commands unanswered and the test speaks for it,
// reply by reply.

#include "AudioFixtures.h"
#include "FakeAudioOutput.h"
#include "McuSim.h"
#include "WindowFixture.h"

#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "tracks/TrackRows.h"

#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sndfile.h>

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

// The command letters the sim received, in order.
QString Sent(const QString& log) {
  static const QRegularExpression in(QStringLiteral("^\\s*[\\d.]+ in  \"(.*)\"$"),
                                     QRegularExpression::MultilineOption);
  QString letters;
  for (auto it = in.globalMatch(log); it.hasNext();) letters += it.next().captured(1);
  return letters;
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
    QVERIFY(sim_.Start(simArgs, McuSim::LinkPath()));
    QVERIFY(fx_->PickPort(sim_.Link()));
    QVERIFY(w_->sdpo_Port->Active());
    QTest::mouseClick(w_->btbtn_Detect, Qt::LeftButton);
    QTRY_COMPARE(w_->str_Model, QStringLiteral("ISD17240"));
    QStringList files;
    for (int i = 0; i < clips.size(); ++i) files << Clip(QStringLiteral("clip%1.wav").arg(i), clips[i]);
    w_->ImportFiles(files);
    w_->UpdateSummary();  // as adding files does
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
  bool Playing() const { return fx_->audio().IsPlaying(w_->hndl_Stream); }
  // One unprompted reply, with the line silent long enough after it that the next is a reply of its own.
  bool Reply(const QByteArray& code) {
    if (!sim_.Send(code)) return false;
    QTest::qWait(50);
    return true;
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
    QVERIFY(sim_.Start({}, McuSim::LinkPath()));
    if (portOpen) QVERIFY(fx_->PickPort(sim_.Link()));
    if (detected) {
      QTest::mouseClick(w_->btbtn_Detect, Qt::LeftButton);
      QTRY_COMPARE(w_->str_Model, QStringLiteral("ISD17240"));
    }
    for (const QString& duration : durations) {
      AppendRow(*w_->lstvw_Files, QStringLiteral("a.wav"), duration, dir_.path() + '/');
      SetRowText(*w_->lstvw_Files, RowCount(*w_->lstvw_Files) - 1, TrackColumn::Start,
                 QStringLiteral("0x10"));
    }
    w_->UpdateSummary();
    const QString before = Sent(sim_.Log());

    BoxCloser closer;
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QCOMPARE(closer.boxes, QList<Box>{Box({"Warning", warning, MessageKind::Warning})});
    QCOMPARE(SentAfterSettle(), before);
    for (int row = 0; row < durations.size(); ++row)
      QCOMPARE(Text(row, TrackColumn::Start), QStringLiteral("0x10"));
    QVERIFY(!w_->tmr_Progress->isActive());
    QCOMPARE(w_->prgbr_Progress->value(), 0);
  }

  // The whole road with the sim answering as a board: every row gets the addresses the chip reported.
  void download_data() {
    QTest::addColumn<QList<double>>("clips");
    QTest::newRow("one row") << QList<double>{0.3};
    QTest::newRow("three rows") << QList<double>{0.3, 0.55, 0.2};
  }
  void download() {
    QFETCH(QList<double>, clips);
    Open(WindowFixture::Sound::Fake, {}, clips);
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fx_->messages, QList<Box>{kDownloaded}, 10000);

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
    QCOMPARE(w_->int_Track, clips.size());
    QCOMPARE(w_->int_Address, next.last());
    QVERIFY(!w_->tmr_Progress->isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QVERIFY(!Playing());
  }

  // Replies the test gives one at a time, and what the controller does with each.
  void scriptedReplies() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QCOMPARE(SentAfterSettle(), QStringLiteral("DE"));
    QCOMPARE(w_->int_Track, -1);
    QCOMPARE(w_->int_Address, 16);

    // Codes of no use, and a 3003 before any row is under way, lead to nothing.
    for (const char* code : {"3004", "15", "1936", "3001", "3008", "3127", "3241", "3003"})
      QVERIFY(Reply(code));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DE"));
    QVERIFY(!Playing());
    QVERIFY(fx_->messages.isEmpty());

    QVERIFY(Reply("3002"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DER"));
    QCOMPARE(w_->int_Track, 0);
    // An address equal to the one the row began at: End one below Start, unchecked.
    QVERIFY(Reply("16"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERR"));
    QCOMPARE(Text(0, TrackColumn::Start), QStringLiteral("0x10"));
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0xF"));
    // A device report in the middle changes the model; the download goes on.
    QVERIFY(Reply("3128"));
    QTRY_COMPARE(w_->str_Model, QStringLiteral("ISD1730"));
    QCOMPARE(w_->dbl_Capacity, 30.0);
    QVERIFY(Reply("1935"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERRX"));
    QCOMPARE(Text(1, TrackColumn::Start), QStringLiteral("0x10"));
    QCOMPARE(Text(1, TrackColumn::End), QStringLiteral("0x78E"));
    QCOMPARE(w_->int_Address, 1935);

    // 3006 without Stop: the box, and the estimate goes on.
    QVERIFY(w_->tmr_Progress->isActive());
    QVERIFY(Reply("3006"));
    QTRY_COMPARE(fx_->messages, QList<Box>{kStoppedBox});
    QVERIFY(w_->tmr_Progress->isActive());

    // Past the last row an address names no row: no texts, and "X" again; a 3003 plays nothing.
    QVERIFY(Reply("40"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERRXX"));
    QVERIFY(Reply("3003"));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERRXX"));
    QVERIFY(!Playing());
    QCOMPARE(Text(1, TrackColumn::End), QStringLiteral("0x78E"));

    QVERIFY(Reply("3005"));
    QTRY_COMPARE(fx_->messages.size(), 2);
    QCOMPARE(fx_->messages.last(), kDownloaded);
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
  }

  // An address before 3002 writes nothing and starts the first row; one after rows were removed under
  // the download writes nothing either.
  void addressesThatNameNoRow() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2, 0.2, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("20"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DER"));
    QCOMPARE(w_->int_Track, 0);
    QCOMPARE(w_->int_Address, 20);
    for (int row = 0; row < 3; ++row) QVERIFY(RowEmpty(row));

    QVERIFY(Reply("30"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERR"));
    QCOMPARE(Text(0, TrackColumn::Start), QStringLiteral("0x14"));
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0x1D"));
    RemoveRow(*w_->lstvw_Files, 2);
    RemoveRow(*w_->lstvw_Files, 1);
    QVERIFY(Reply("3003"));
    QVERIFY(Reply("40"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERRX"));
    QVERIFY(!Playing());
    QCOMPARE(RowCount(*w_->lstvw_Files), 1);
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0x1D"));
  }

  // Rows are counted afresh at each step: one added under the download is downloaded too.
  void rowAddedDuringDownload() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DER"));
    w_->ImportFiles({Clip(QStringLiteral("late.wav"), 0.2)});
    QVERIFY(Reply("20"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERR"));
    QVERIFY(Reply("24"));
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERRX"));
    QCOMPARE(Text(1, TrackColumn::Start), QStringLiteral("0x14"));
    QCOMPARE(Text(1, TrackColumn::End), QStringLiteral("0x17"));
  }

  // Start again in the middle: the addresses blanked, the estimate restarted, "E" once more.
  void startAgain() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2, 0.2});
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("30"));
    QTRY_COMPARE(Text(0, TrackColumn::End), QStringLiteral("0x1D"));
    QTRY_VERIFY(w_->prgbr_Progress->value() > 0);

    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERRE"));
    QVERIFY(RowEmpty(0));
    QCOMPARE(w_->int_Track, -1);
    QCOMPARE(w_->int_Address, 16);
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    QVERIFY(w_->tmr_Progress->isActive());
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
    QCOMPARE(w_->int_Track, -1);
    QVERIFY(!w_->tmr_Progress->isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QTRY_COMPARE(fx_->messages, QList<Box>{kStoppedBox});
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERC"));
    QVERIFY(RowEmpty(0));

    // The bar stays full: Stop acts again, and a clip then playing stops.
    QVERIFY(w_->PlayRowFile(1, [](StreamEnd) {}));
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);
    QVERIFY(!Playing());
    QTRY_COMPARE(Sent(sim_.Log()), QStringLiteral("DERCC"));

    // The port gone: nothing to say to it.
    QVERIFY(sim_.HangUp());
    QTRY_VERIFY(!w_->sdpo_Port->Active());
    QVERIFY(w_->PlayRowFile(1, [](StreamEnd) {}));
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
    QCOMPARE(w_->int_Track, 1);

    QVERIFY(Reply("3007"));
    QTRY_COMPARE(fx_->messages, QList<Box>{kFull});
    QVERIFY(!Playing());
    QCOMPARE(w_->int_Track, -1);
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QCOMPARE(Text(0, TrackColumn::End), QStringLiteral("0x12"));
    QVERIFY(RowEmpty(1));
    QVERIFY(RowEmpty(2));
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERSR"));
  }

  // A clip that cannot play stops the download as Stop does and says which file: the chip must not
  // record silence until someone notices. That row stays empty.
  void cannotPlay_data() {
    QTest::addColumn<QString>("cause");
    QTest::newRow("file deleted") << "deleted";
    QTest::newRow("no output") << "no output";
    QTest::newRow("output dies mid-clip") << "dies";
  }
  void cannotPlay() {
    QFETCH(QString, cause);
    Open(cause == "no output" ? WindowFixture::Sound::None : WindowFixture::Sound::Fake, kScripted, {2.0});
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
      fx_->fakeOutput()->Fail();
    }
    QTRY_COMPARE(fx_->messages, QList<Box>{Box({"Error", "Cannot play " + file, MessageKind::Error})});
    QCOMPARE(SentAfterSettle(), QStringLiteral("DERC"));
    QVERIFY(!Playing());
    QVERIFY(!w_->tmr_Progress->isActive());
    QCOMPARE(w_->prgbr_Progress->value(), w_->prgbr_Progress->maximum());
    QVERIFY(RowEmpty(0));
  }

  // At 3003 a stream still current (a preview) is freed first, and its end never comes.
  void streamReplacedAtRecording() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.3, 0.3});
    int previewEnds = 0;
    QVERIFY(w_->PlayRowFile(1, [&previewEnds](StreamEnd) { ++previewEnds; }));
    const StreamHandle preview = w_->hndl_Stream;
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3003"));
    QTRY_VERIFY(w_->hndl_Stream != preview);
    QVERIFY(!fx_->audio().Exists(preview));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(sim_.Log()), QStringLiteral("DERS"), 5000);
    QTest::qWait(kSettleMs);
    QCOMPARE(previewEnds, 0);
  }

  // A box left open does not hold the clip's end back: "S" goes out under it.
  void endWhileBoxOpen() {
    Open(WindowFixture::Sound::Fake, {}, {0.5});
    fx_.get()->window().SetMessageBox({});  // the real box
    BoxCloser closer;
    QString sentUnderBox;
    closer.whileOpen = [this, &sentUnderBox](QMessageBox&) {
      (void)QTest::qWaitFor([this] { return Sent(sim_.Log()).contains('S'); }, 5000);
      sentUnderBox = Sent(sim_.Log());
    };
    QVERIFY(sim_.Set("silent", "S"));  // the wrong-format box stays up alone
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QTRY_VERIFY(Playing());
    QVERIFY(sim_.Send("x"));
    QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, 5000);
    QCOMPARE(closer.boxes.front().text, QStringLiteral("Wrong data format from MCU"));
    QCOMPARE(sentUnderBox, QStringLiteral("DERS"));
  }

  // The estimate on the bar: 0 until the first tick, full at once on finishing, back to 0 on a new start.
  void progress() {
    Open(WindowFixture::Sound::Fake, kScripted, {0.2});
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QVERIFY(w_->tmr_Progress->isActive());
    QCOMPARE(w_->tmr_Progress->interval(), 500);
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    // One row, 0.20 s: E = 0.34 s, Max 3, step round(4.41) = 4; the first tick fills the bar.
    QCOMPARE(w_->prgbr_Progress->maximum(), 3);
    QTRY_COMPARE(w_->prgbr_Progress->value(), 3);
    QVERIFY(w_->tmr_Progress->isActive());

    QTest::mouseClick(w_->btbtn_Start, Qt::LeftButton);
    QCOMPARE(w_->prgbr_Progress->value(), 0);
    QTest::mouseClick(w_->btbtn_Stop, Qt::LeftButton);  // inactive until the next tick
    QCOMPARE(SentAfterSettle().count('C'), 0);
    // Finished before the first tick: from 0 straight to full, and it stays there.
    QVERIFY(Reply("3005"));
    QTRY_COMPARE(w_->prgbr_Progress->value(), 3);
    QVERIFY(!w_->tmr_Progress->isActive());
    QTest::qWait(600);
    QCOMPARE(w_->prgbr_Progress->value(), 3);
  }
};

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
