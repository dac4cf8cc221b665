#include "device/ChipModels.h"

#include <QTest>

using namespace sonabrik;

class TestChipModels : public QObject {
  Q_OBJECT

 private slots:
  void table_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("capacity");
    QTest::newRow("38") << 0x38 << "ISD1730" << 30.0;
    QTest::newRow("58") << 0x58 << "ISD1760" << 60.0;
    QTest::newRow("60") << 0x60 << "ISD1750" << 50.0;
    QTest::newRow("68") << 0x68 << "ISD1740" << 40.0;
    QTest::newRow("78") << 0x78 << "ISD17150" << 150.0;
    QTest::newRow("80") << 0x80 << "ISD17120" << 120.0;
    QTest::newRow("88") << 0x88 << "ISD1790" << 90.0;
    QTest::newRow("98") << 0x98 << "ISD17240" << 240.0;
    QTest::newRow("A0") << 0xA0 << "ISD17210" << 210.0;
    QTest::newRow("A8") << 0xA8 << "ISD17180" << 180.0;
    // Neighbours of known ids and the gaps between them.
    for (int id : {0x00, 0x37, 0x39, 0x40, 0x48, 0x50, 0x57, 0x59, 0x70, 0x90, 0xA9, 0xFF})
      QTest::newRow(qPrintable(QString::number(id, 16))) << id << "UNKNOWN" << -1.0;
  }
  void table() {
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(double, capacity);
    QCOMPARE(ModelNameOf(static_cast<std::uint8_t>(id)), name);
    QCOMPARE(ModelCapacityOf(static_cast<std::uint8_t>(id)), capacity);
  }
};

QTEST_GUILESS_MAIN(TestChipModels)
#include "tst_chipmodels.moc"
