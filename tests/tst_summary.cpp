// The summary line and the number texts it is made of, run under a comma-decimal locale.
#include "McuSim.h"
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "device/Download.h"
#include "device/Messages.h"
#include "tracks/NumberText.h"
#include "tracks/Summary.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <clocale>
#include <memory>

using namespace sonabrik;

class TestSummary : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void summaryShapes_data();
  void summaryShapes();
  void summaryInWindow();
  void formatFixed_data();
  void formatFixed();
  void parseHundredths_data();
  void parseHundredths();

 private:
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
};

void TestSummary::initTestCase() {
  // Without a comma locale the tests below prove nothing: make sure CTest gave us one.
  QCOMPARE(QLocale().decimalPoint(), QStringLiteral(","));
  QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
}

void TestSummary::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>();
  window_ = &fx_->window();
}

void TestSummary::cleanup() {
  fx_.reset();
}

void TestSummary::summaryShapes_data() {
  QTest::addColumn<QStringList>("durations");
  QTest::addColumn<QString>("model");
  QTest::addColumn<double>("capacity");
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("total");
  QTest::addColumn<bool>("red");

  const QString unknown = QStringLiteral("UNKNOWN");
  const QString chip = QStringLiteral("ISD1760");
  QTest::newRow("neither") << QStringList{} << unknown << 0.0 << "- / -" << 0.0 << false;
  QTest::newRow("total, no model") << QStringList{"10.00", "2.50"} << unknown << 0.0 << "12.50 / -" << 12.5
                                   << false;
  QTest::newRow("total and capacity")
      << QStringList{"10.00", "2.50"} << chip << 60.0 << "12.50 / 60" << 12.5 << false;
  QTest::newRow("capacity, no rows") << QStringList{} << chip << 60.0 << "- / 60" << 0.0 << false;
  QTest::newRow("equal stays black") << QStringList{"30.00", "30.00"} << chip << 60.0 << "60.00 / 60" << 60.0
                                     << false;
  QTest::newRow("over is red") << QStringList{"30.00", "30.01"} << chip << 60.0 << "60.01 / 60" << 60.01
                               << true;
  QTest::newRow("unmatched model") << QStringList{"10.00", "2.50"} << unknown << -1.0 << "12.50 / -" << 12.5
                                   << false;
  QTest::newRow("three thirds") << QStringList{"0.33", "0.33", "0.33"} << unknown << 0.0 << "0.99 / -" << 0.99
                                << false;
  // Summed as doubles, these exceed the capacity by a hair while they read 60.00 or 30.00.
  QTest::newRow("exact sum of three")
      << QStringList{"28.51", "18.25", "13.24"} << chip << 60.0 << "60.00 / 60" << 60.0 << false;
  QTest::newRow("exact sum of many") << QStringList(300, QStringLiteral("0.10")) << QStringLiteral("ISD1730")
                                     << 30.0 << "30.00 / 30" << 30.0 << false;
  QTest::newRow("a hundredth over is red")
      << QStringList{"28.51", "18.25", "13.25"} << chip << 60.0 << "60.01 / 60" << 60.01 << true;
}

void TestSummary::summaryShapes() {
  QFETCH(QStringList, durations);
  QFETCH(QString, model);
  QFETCH(double, capacity);
  QFETCH(QString, text);
  QFETCH(double, total);
  QFETCH(bool, red);

  QList<qint64> hundredths;
  for (const QString& d : durations) hundredths << ParseHundredths(d).value_or(-1);
  const Summary summary =
      ComputeSummary(hundredths, model == QLatin1String("UNKNOWN") ? std::nullopt : std::optional(capacity));
  QCOMPARE(summary.text, text);
  QCOMPARE(summary.total, total);
  QCOMPARE(summary.overCapacity, red);
}

// The window shows the summary of its rows against the chip the board reported, red when over.
void TestSummary::summaryInWindow() {
  Tfrm_Main& w = *window_;
  fx_->RecordMessages();
  McuSim sim;
  QVERIFY(sim.Start(QStringList{"--id", "58"} + McuSim::kAnnounces, McuSim::LinkPath()));
  QVERIFY(fx_->PickPort(sim.Link()));
  QTest::mouseClick(w.btbtn_Detect, Qt::LeftButton);
  QTRY_COMPARE(w.sttxt_Model->text(), QStringLiteral("ISD1760"));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("- / 60"));
  for (const qint64 hundredths : {3000, 3001})
    AppendRow(*w.lstvw_Files,
              {.file = QStringLiteral("/x/a.wav"), .hundredths = hundredths, .start = {}, .end = {}});
  fx_->AddNothing();
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("60.01 / 60"));
  QCOMPARE(w.sttxt_Dur->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  // Over by a hundredth is over: Start refuses.
  QTest::mouseClick(w.btbtn_Start, Qt::LeftButton);
  QCOMPARE(
      fx_->messages,
      QList<fixtures::Box>{fixtures::Box(
          {"Warning", msg::RefusalText(StartRefusal::OverCapacity, w.PortName()), MessageKind::Warning})});
  RemoveRow(*w.lstvw_Files, 1);
  fx_->AddNothing();
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("30.00 / 60"));
  QCOMPARE(w.sttxt_Dur->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

void TestSummary::formatFixed_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("decimals");
  QTest::addColumn<QString>("text");
  QTest::newRow("tie rounds up") << 0.125 << 2 << "0.13";
  QTest::newRow("half") << 0.5 << 2 << "0.50";
  QTest::newRow("zero") << 0.0 << 2 << "0.00";
  QTest::newRow("below a hundredth") << 0.003 << 2 << "0.00";
  QTest::newRow("decimal tie, binary below") << 1.005 << 2 << "1.01";
  QTest::newRow("just below a tie") << 0.12499 << 2 << "0.12";
  QTest::newRow("carry through nines") << 9.995 << 2 << "10.00";
  QTest::newRow("no grouping") << 12345.678 << 2 << "12345.68";
  QTest::newRow("frames over rate") << 144000.0 / 44100.0 << 2 << "3.27";
  QTest::newRow("capacity") << 240.0 << 0 << "240";
  QTest::newRow("capacity 60") << 60.0 << 0 << "60";
}

void TestSummary::formatFixed() {
  QFETCH(double, value);
  QFETCH(int, decimals);
  QFETCH(QString, text);
  QCOMPARE(FormatFixed(value, decimals), text);
}

void TestSummary::parseHundredths_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qint64>("hundredths");  // -1: not a two-decimal text
  QTest::newRow("plain") << "12.34" << qint64(1234);
  QTest::newRow("half") << "0.50" << qint64(50);
  QTest::newRow("large") << "125.00" << qint64(12500);
  QTest::newRow("comma") << "12,34" << qint64(-1);
  QTest::newRow("grouped") << "1,234.00" << qint64(-1);
  QTest::newRow("empty") << "" << qint64(-1);
  QTest::newRow("one decimal") << "12.3" << qint64(-1);
  QTest::newRow("no whole digit") << ".50" << qint64(-1);
  QTest::newRow("sign") << "-1.00" << qint64(-1);
  QTest::newRow("too long") << "1234567890.00" << qint64(-1);
}

void TestSummary::parseHundredths() {
  QFETCH(QString, text);
  QFETCH(qint64, hundredths);
  QCOMPARE(ParseHundredths(text).value_or(-1), hundredths);
  if (hundredths >= 0) QCOMPARE(FormatHundredths(hundredths), text);
}

QTEST_MAIN(TestSummary)
#include "tst_summary.moc"
