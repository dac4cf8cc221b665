#include "device/ChipModels.h"
#include "protocol/ChipTable.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace sonabrik;

class TestChipModels : public QObject {
  Q_OBJECT

 private slots:
  void table_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("capacity");
    QTest::newRow("38") << 0x38 << "ISD1730" << 240 << 30.0;
    QTest::newRow("58") << 0x58 << "ISD1760" << 480 << 60.0;
    QTest::newRow("60") << 0x60 << "ISD1750" << 400 << 50.0;
    QTest::newRow("68") << 0x68 << "ISD1740" << 320 << 40.0;
    QTest::newRow("78") << 0x78 << "ISD17150" << 1200 << 150.0;
    QTest::newRow("80") << 0x80 << "ISD17120" << 960 << 120.0;
    QTest::newRow("88") << 0x88 << "ISD1790" << 720 << 90.0;
    QTest::newRow("98") << 0x98 << "ISD17240" << 1920 << 240.0;
    QTest::newRow("A0") << 0xA0 << "ISD17210" << 1680 << 210.0;
    QTest::newRow("A8") << 0xA8 << "ISD17180" << 1440 << 180.0;
    // Neighbours of known ids and the gaps between them.
    for (int id : {0x00, 0x37, 0x39, 0x40, 0x48, 0x50, 0x57, 0x59, 0x70, 0x90, 0xA9, 0xFF})
      QTest::newRow(qPrintable(QString::number(id, 16))) << id << "UNKNOWN" << 0 << -1.0;
  }
  void table() {
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(int, rows);
    QFETCH(double, capacity);
    const auto byte = static_cast<std::uint8_t>(id);
    QCOMPARE(ModelNameOf(byte), name);
    QCOMPARE(ModelCapacityOf(byte), capacity);
    const std::optional<ChipModel> model = ChipModelOf(byte);
    QCOMPARE(model.has_value(), rows > 0);
    if (!model) return;
    QCOMPARE(model->id, byte);
    QCOMPARE(model->name, name);
    QCOMPARE(model->rows, rows);
    QCOMPARE(model->capacity, capacity);
  }

  // With the ten above, no other id names a model.
  void tenModels() {
    int known = 0;
    for (int id = 0; id <= 0xFF; ++id) known += ChipModelOf(static_cast<std::uint8_t>(id)).has_value();
    QCOMPARE(known, 10);
  }

  void rowsOfSeconds_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<long>("rows");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    QTest::newRow("nothing") << 0.0 << 0L;
    QTest::newRow("negative") << -0.125 << 0L;
    QTest::newRow("NaN") << nan << 0L;
    QTest::newRow("the least sound") << tiny << 1L;
    QTest::newRow("short of a row") << std::nextafter(0.125, 0.0) << 1L;
    QTest::newRow("a row") << 0.125 << 1L;
    QTest::newRow("past a row") << std::nextafter(0.125, 1.0) << 2L;
    QTest::newRow("a tenth") << 0.1 << 1L;
    QTest::newRow("a second") << 1.0 << 8L;
    QTest::newRow("the largest chip") << 240.0 << 1920L;
    QTest::newRow("past the largest chip") << std::nextafter(240.0, 241.0) << 1921L;
  }
  void rowsOfSeconds() {
    QFETCH(double, seconds);
    QFETCH(long, rows);
    QCOMPARE(chip_rows_of_seconds(seconds), rows);
  }

  // Every row count up to the largest chip's comes back from its seconds.
  void secondsOfRows() {
    QCOMPARE(chip_seconds_of_rows(1), 0.125);
    for (long rows = 0; rows <= LAST_MESSAGE_ROW + 1 - FIRST_MESSAGE_ROW; ++rows)
      QCOMPARE(chip_rows_of_seconds(chip_seconds_of_rows(rows)), rows);
  }
};

QTEST_GUILESS_MAIN(TestChipModels)
#include "tst_chipmodels.moc"
