// Chip after chip from one project in the window: each chip written is counted, its table compared with
// the first one's and logged beside the project; the next chip's Start asks the board which chip it has.

#include "AudioFixtures.h"
#include "McuSim.h"
#include "WindowFixture.h"

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "tracks/Project.h"

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using fixtures::Box;
using fixtures::WindowFixture;
using namespace sonabrik;

namespace {

// The letters the sim heard, in order.
QByteArray Sent(const QList<McuSim::Entry>& entries) {
  QByteArray sent;
  for (const McuSim::Entry& entry : entries)
    if (entry.kind == McuSim::Entry::Kind::In) sent += entry.bytes;
  return sent;
}

}  // namespace

class TestSeriesWindow : public QObject {
  Q_OBJECT

 private:
  Tfrm_Main& w() const { return fx_->window(); }

  // Opens `sim`'s port in the window and waits for the chip it announces.
  void UseBoard(McuSim& sim, const QString& model) {
    QVERIFY(fx_->PickPort(sim.Link()));
    QTRY_COMPARE(w().sttxt_Model->text(), model);
  }

  // Start pressed and the download's box, once the download has ended.
  Box Download() {
    const qsizetype before = boxes_->boxes.size();
    QTest::mouseClick(w().btbtn_Start, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return boxes_->boxes.size() > before; }, 20000)) return {};
    return boxes_->boxes.last();
  }

  QStringList LogLines() const {
    QFile log(dir_.filePath(QStringLiteral("series.log.csv")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The time is the machine's: only its form is checked.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d,"));
    for (QString& line : lines) line.replace(stamp, QStringLiteral("TIME,"));
    return lines;
  }

  QTemporaryDir dir_;
  std::unique_ptr<WindowFixture> fx_;
  std::unique_ptr<fixtures::BoxCloser> boxes_;

 private slots:
  void init() {
    fx_ = std::make_unique<WindowFixture>(WindowFixture::Sound::Fake);
    // Verified chips are another test's: these boards cannot play back.
    QSettings settings(dir_.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("verifyAfterDownload"), false);
    w().RestoreSettings(settings);
    QVERIFY(fx_->Show());
    boxes_ = std::make_unique<fixtures::BoxCloser>();
  }

  void cleanup() {
    boxes_.reset();
    fx_.reset();
  }

  // Two chips of one model and then one of another: three lines in the log, the third flagged; each chip
  // after the first detected before it is erased.
  void threeChips() {
    Project project;
    for (const char* name : {"ding.wav", "dong.wav"}) {
      const QString clip = dir_.filePath(QString::fromLatin1(name));
      QVERIFY(
          fixtures::WriteAudio(clip, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 2400,
                               [](std::int64_t f, int) { return fixtures::Square(f, 8000, 441.0, 0.5f); }));
      project.rows.append({.file = QDir::toNativeSeparators(clip), .hundredths = 30, .start = {}, .end = {}});
    }
    const QString file = dir_.filePath(QStringLiteral("series.sonabrik"));
    QVERIFY(SaveProject(file, project).saved);
    QVERIFY(w().OpenProjectFile(file));

    McuSim big, small;
    QVERIFY(big.Start(McuSim::kAnnounces, McuSim::LinkPath("A")));
    QVERIFY(small.Start(QStringList{"--id", "38"} + McuSim::kAnnounces, McuSim::LinkPath("B")));
    UseBoard(big, QStringLiteral("ISD17240"));
    QCOMPARE(Download(), (Box{"Info", "Tracks downloaded!\nChip 1 of this project, logged in series.log.csv",
                              MessageKind::Information}));
    QCOMPARE(Download(),
             (Box{"Info",
                  "Tracks downloaded!\nChip 2 of this project, its table as chip 1's (2 good), logged in "
                  "series.log.csv",
                  MessageKind::Information}));
    // The first chip was taken as the board announced it; the second is asked for before its erase.
    QCOMPARE(Sent(big.Entries()), QByteArray("ERSRSXDERSRSX"));

    UseBoard(small, QStringLiteral("ISD1730"));
    QCOMPARE(Download(),
             (Box{"Warning",
                  "Tracks downloaded!\nChip 3 of this project is another model than chip 1: compared with "
                  "nothing (series.log.csv)",
                  MessageKind::Warning}));
    QCOMPARE(LogLines(), (QStringList{"time,chip,model,table,verification",
                                      "TIME,1,ISD17240,first,not verified: turned off",
                                      "TIME,2,ISD17240,same,not verified: turned off",
                                      "TIME,3,ISD1730,other model,not verified: turned off"}));
  }
};

QTEST_MAIN(TestSeriesWindow)
#include "tst_serieswindow.moc"
