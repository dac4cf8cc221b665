#include "device/DeviceCode.h"
#include "device/ReplyFramer.h"

#include <QTest>

using namespace sonabrik;

Q_DECLARE_METATYPE(std::optional<std::int32_t>)

using Arrivals = QList<std::pair<int, QByteArray>>;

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

  // Each arrival is fed in turn at its moment (ms); one without bytes is the reader looking for the
  // silence then. "|" in `expected` separates the replies completed, and `held` is what waits for the
  // line to fall silent.
  void framing_data() {
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QByteArray>("held");
    QTest::newRow("status at once") << Arrivals{{0, "3003"}} << QByteArrayList{"3003"} << QByteArray();
    QTest::newRow("status in pieces")
        << Arrivals{{0, "3"}, {5, "00"}, {10, "3"}} << QByteArrayList{"3003"} << QByteArray();
    QTest::newRow("two replies in one read")
        << Arrivals{{0, "30023003"}} << QByteArrayList{"3002", "3003"} << QByteArray();
    QTest::newRow("highest address") << Arrivals{{0, "1936"}} << QByteArrayList{"1936"} << QByteArray();
    QTest::newRow("device id") << Arrivals{{0, "3224"}} << QByteArrayList{"3224"} << QByteArray();
    // Could still grow into something else, so they wait for the silence.
    QTest::newRow("short address") << Arrivals{{0, "16"}} << QByteArrayList{} << QByteArray("16");
    QTest::newRow("leading zero") << Arrivals{{0, "0016"}} << QByteArrayList{} << QByteArray("0016");
    QTest::newRow("no kind") << Arrivals{{0, "1937"}} << QByteArrayList{} << QByteArray("1937");
    QTest::newRow("below a kind") << Arrivals{{0, "0999"}} << QByteArrayList{} << QByteArray("0999");
    QTest::newRow("CR LF after a code")
        << Arrivals{{0, "3224\r\n"}} << QByteArrayList{"3224"} << QByteArray("\r\n");
    QTest::newRow("CR LF after an address")
        << Arrivals{{0, "16\r\n"}} << QByteArrayList{} << QByteArray("16\r\n");
    QTest::newRow("longer number") << Arrivals{{0, "99999999999"}} << QByteArrayList{}
                                   << QByteArray("99999999999");
    QTest::newRow("garbage then a code")
        << Arrivals{{0, "x"}, {1, "3005"}} << QByteArrayList{} << QByteArray("x3005");
    // The silence between arrivals decides, not how the bytes were grouped when they were taken.
    QTest::newRow("8 ms apart") << Arrivals{{0, "1"}, {8, "60"}} << QByteArrayList{} << QByteArray("160");
    QTest::newRow("silence looked for too early")
        << Arrivals{{0, "1"}, {19, ""}, {19, "6"}} << QByteArrayList{} << QByteArray("16");
    QTest::newRow("20 ms apart") << Arrivals{{0, "1"}, {20, ""}, {20, "60"}} << QByteArrayList{"1"}
                                 << QByteArray("60");
    QTest::newRow("40 ms apart") << Arrivals{{0, "16"}, {20, ""}, {40, "20"}} << QByteArrayList{"16"}
                                 << QByteArray("20");
    QTest::newRow("pieces of a code")
        << Arrivals{{0, "30"}, {8, "03"}, {60, "16"}} << QByteArrayList{"3003"} << QByteArray("16");
    QTest::newRow("silence ends garbage")
        << Arrivals{{0, "x"}, {21, ""}, {25, "3005"}} << QByteArrayList{"x", "3005"} << QByteArray();
    // A reader kept from running saw no silence, whatever the stamps say.
    QTest::newRow("silence not seen")
        << Arrivals{{0, "1"}, {25, "60"}} << QByteArrayList{} << QByteArray("160");
    QTest::newRow("nothing held") << Arrivals{{0, "3003"}, {30, ""}} << QByteArrayList{"3003"}
                                  << QByteArray();
  }
  void framing() {
    QFETCH(Arrivals, arrivals);
    QFETCH(QByteArrayList, expected);
    QFETCH(QByteArray, held);
    using namespace std::chrono_literals;
    const ReplyFramer::Clock::time_point start{1h};
    ReplyFramer framer;
    QByteArrayList replies;
    ReplyFramer::Clock::time_point last = start;
    for (const auto& [ms, bytes] : arrivals) {
      const ReplyFramer::Clock::time_point at = start + std::chrono::milliseconds(ms);
      if (bytes.isEmpty()) {
        if (const QByteArray reply = framer.Elapse(at); !reply.isEmpty()) replies << reply;
      } else {
        replies += framer.Feed(bytes, at);
        last = at;
      }
    }
    QCOMPARE(replies, expected);
    QCOMPARE(framer.Due().has_value(), !held.isEmpty());
    if (held.isEmpty()) return;
    QVERIFY(framer.Due() == last + kReplyGap);
    QCOMPARE(framer.Elapse(last + kReplyGap - 1ms), QByteArray());
    QCOMPARE(framer.Elapse(last + kReplyGap), held);
    QVERIFY(!framer.Due());
    QCOMPARE(framer.Elapse(last + 1h), QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestReplyFramer)
#include "tst_replyframer.moc"
