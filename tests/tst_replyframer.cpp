#include "device/DeviceCode.h"
#include "device/ReplyFramer.h"

#include <QTest>

using namespace sonabrik;

Q_DECLARE_METATYPE(std::optional<std::int32_t>)

class TestReplyFramer : public QObject {
  Q_OBJECT

 private slots:
  void value_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("digits");
    QTest::addColumn<std::optional<std::int32_t>>("value");
    QTest::newRow("empty") << QByteArray() << true << std::optional<std::int32_t>();
    QTest::newRow("0016") << QByteArray("0016") << true << std::optional<std::int32_t>(16);
    QTest::newRow("largest") << QByteArray("2147483647") << true << std::optional<std::int32_t>(2147483647);
    QTest::newRow("one above") << QByteArray("2147483648") << true << std::optional<std::int32_t>();
    QTest::newRow("far above") << QByteArray("99999999999999999999") << true << std::optional<std::int32_t>();
    QTest::newRow("zeros before the largest")
        << QByteArray("0002147483647") << true << std::optional<std::int32_t>(2147483647);
    QTest::newRow("sign") << QByteArray("-16") << false << std::optional<std::int32_t>();
    QTest::newRow("plus") << QByteArray("+16") << false << std::optional<std::int32_t>();
    QTest::newRow("space") << QByteArray("16 ") << false << std::optional<std::int32_t>();
    QTest::newRow("CR LF") << QByteArray("16\r\n") << false << std::optional<std::int32_t>();
    QTest::newRow("letters") << QByteArray("1a") << false << std::optional<std::int32_t>();
    QTest::newRow("NUL") << QByteArray("1\0", 2) << false << std::optional<std::int32_t>();
    QTest::newRow("high byte") << QByteArray("1\xB9") << false << std::optional<std::int32_t>();
  }
  void value() {
    QFETCH(QByteArray, text);
    QFETCH(bool, digits);
    QFETCH(std::optional<std::int32_t>, value);
    QCOMPARE(IsDecimalDigits(text), digits);
    QCOMPARE(DecimalValue(text), value);
  }

  // Each arrival is fed in turn; "|" in `expected` separates the replies the arrivals complete, and
  // `held` is what waits for the line to fall silent.
  void framing_data() {
    QTest::addColumn<QByteArrayList>("arrivals");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QByteArray>("held");
    QTest::newRow("status at once") << QByteArrayList{"3003"} << QByteArrayList{"3003"} << QByteArray();
    QTest::newRow("status in pieces")
        << QByteArrayList{"3", "00", "3"} << QByteArrayList{"3003"} << QByteArray();
    QTest::newRow("two replies in one read")
        << QByteArrayList{"30023003"} << QByteArrayList{"3002", "3003"} << QByteArray();
    QTest::newRow("highest address") << QByteArrayList{"1935"} << QByteArrayList{"1935"} << QByteArray();
    QTest::newRow("device id") << QByteArrayList{"3224"} << QByteArrayList{"3224"} << QByteArray();
    // Could still grow into something else, so they wait for the silence.
    QTest::newRow("short address") << QByteArrayList{"16"} << QByteArrayList{} << QByteArray("16");
    QTest::newRow("leading zero") << QByteArrayList{"0016"} << QByteArrayList{} << QByteArray("0016");
    QTest::newRow("no kind") << QByteArrayList{"1936"} << QByteArrayList{} << QByteArray("1936");
    QTest::newRow("below a kind") << QByteArrayList{"0999"} << QByteArrayList{} << QByteArray("0999");
    QTest::newRow("CR LF after a code")
        << QByteArrayList{"3224\r\n"} << QByteArrayList{"3224"} << QByteArray("\r\n");
    QTest::newRow("CR LF after an address")
        << QByteArrayList{"16\r\n"} << QByteArrayList{} << QByteArray("16\r\n");
    QTest::newRow("longer number") << QByteArrayList{"99999999999"} << QByteArrayList{}
                                   << QByteArray("99999999999");
    QTest::newRow("garbage then a code")
        << QByteArrayList{"x", "3005"} << QByteArrayList{} << QByteArray("x3005");
  }
  void framing() {
    QFETCH(QByteArrayList, arrivals);
    QFETCH(QByteArrayList, expected);
    QFETCH(QByteArray, held);
    ReplyFramer framer;
    QByteArrayList replies;
    for (const QByteArray& bytes : arrivals) replies += framer.Feed(bytes);
    QCOMPARE(replies, expected);
    QCOMPARE(framer.HasPartial(), !held.isEmpty());
    QCOMPARE(framer.Flush(), held);
    QVERIFY(!framer.HasPartial());
    QCOMPARE(framer.Flush(), QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestReplyFramer)
#include "tst_replyframer.moc"
