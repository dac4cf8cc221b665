// The arithmetic behind the progress bar and the address table's texts.

#include "device/DeviceCode.h"
#include "device/ProgressEstimate.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace sonabrik;

class TestEstimate : public QObject {
  Q_OBJECT

 private slots:
  void estimate_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("capacity");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("ticksToFull");
    QTest::newRow("3 rows") << 3 << 20.00 << 60.0 << 20.42 << 204 << 5 << 41;
    QTest::newRow("capped") << 10 << 59.00 << 60.0 << 60.0 << 600 << 5 << 120;
    QTest::newRow("5 rows") << 5 << 12.34 << 30.0 << 13.04 << 130 << 5 << 26;
    QTest::newRow("one empty row") << 1 << 0.00 << 60.0 << 0.14 << 1 << 4 << 1;
    // The rows' share alone brings the sum to the capacity: the capacity.
    QTest::newRow("equal") << 100 << 46.0 << 60.0 << 60.0 << 600 << 5 << 120;
    QTest::newRow("not comparable") << 2 << std::numeric_limits<double>::quiet_NaN() << 30.0 << 30.0 << 300
                                    << 5 << 60;
    // A half tenth goes to even: 0.25 s gives Max round(2.5) = 2, step round(2 / 0.25 * 0.5) = 4.
    QTest::newRow("half to even") << 1 << 0.11 << 60.0 << 0.25 << 2 << 4 << 1;
  }
  void estimate() {
    QFETCH(int, rows);
    QFETCH(double, duration);
    QFETCH(double, capacity);
    QFETCH(double, expected);
    QFETCH(int, max);
    QFETCH(int, step);
    QFETCH(int, ticksToFull);
    const double seconds = ExpectedSeconds(rows, duration, capacity);
    QVERIFY(std::fabs(seconds - expected) < 1e-9);
    const ProgressPlan plan = PlanProgress(seconds);
    QCOMPARE(plan.max, max);
    QCOMPARE(plan.step, step);
    int ticks = 0;
    for (int position = 0; position < plan.max; position += plan.step) ++ticks;
    QCOMPARE(ticks, ticksToFull);
  }

  void roundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    QTest::newRow("2.5") << 2.5 << 2;
    QTest::newRow("3.5") << 3.5 << 4;
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.4999") << 2.4999 << 2;
    QTest::newRow("2.5001") << 2.5001 << 3;
    QTest::newRow("4.995") << 4.995 << 5;
  }
  void roundHalfEven() {
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(RoundHalfEven(value), rounded);
  }

  void addressText_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("16") << 16 << "0x10";
    QTest::newRow("255") << 255 << "0xFF";
    QTest::newRow("1934") << 1934 << "0x78E";
    QTest::newRow("1935") << 1935 << "0x78F";
    QTest::newRow("15") << 15 << "0xF";
    QTest::newRow("0") << 0 << "0x0";
  }
  void addressText() {
    QFETCH(int, address);
    QFETCH(QString, text);
    QCOMPARE(RowAddressText(address), text);
  }
};

QTEST_GUILESS_MAIN(TestEstimate)
#include "tst_estimate.moc"
