// Which reply answers which command, and when a command's answer is overdue, on stepped time.

#include "device/PendingCommands.h"

#include <QTest>

using namespace sonabrik;
using namespace std::chrono_literals;
using Clock = PendingCommands::Clock;

namespace {

char ReadingLetter(PendingCommands::Reading reading) {
  switch (reading) {
    case PendingCommands::Reading::Answer:
      return 'A';
    case PendingCommands::Reading::Dropped:
      return 'D';
    case PendingCommands::Reading::Unasked:
      return 'U';
    case PendingCommands::Reading::Wrong:
      return 'W';
  }
  return '?';
}

}  // namespace

class TestPendingCommands : public QObject {
  Q_OBJECT

 private slots:
  // `steps`, in order: a capital letter is a command added, "!" drops the download's commands, a number
  // is a reply; after each step the next command goes out, as the window sends it. `readings` has a
  // letter for each reply: Answer, Dropped, Unasked, Wrong; `wire` the commands that went out.
  void readings_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("wire");
    QTest::newRow("the road") << "E 3002 R 3003 S 40 R 3003 S 52 X 3005"
                              << "AAAAAA"
                              << "ERSRSX";
    QTest::newRow("nothing sent") << "3002 3003 40 3005 3006 3007 3128"
                                  << "UUUUUUU"
                                  << "";
    QTest::newRow("codes of no use never answer") << "E 15 1937 3001 3004 3008 3241 0 3002"
                                                  << "UUUUUUUA"
                                                  << "E";
    QTest::newRow("device id while a download waits") << "E 3128 3002"
                                                      << "UA"
                                                      << "E";
    QTest::newRow("device id answers D") << "D 3128 3128"
                                         << "AU"
                                         << "D";
    QTest::newRow("D answered in its turn") << "S D 3128 40 3128"
                                            << "UAA"
                                            << "SD";
    QTest::newRow("full answers R and S") << "R 3007 S 3007"
                                          << "AA"
                                          << "RS";
    QTest::newRow("a board that gives up") << "E 3006 R 3006 S 3006 X 3006 D 3006 C 3006"
                                           << "AAAAAA"
                                           << "ERSXDC";
    QTest::newRow("wrong answers to E") << "E 40 E 3003 E 3005 E 3007"
                                        << "WWWW"
                                        << "EEEE";
    QTest::newRow("wrong answers to R") << "R 3002 R 40 R 3005"
                                        << "WWW"
                                        << "RRR";
    QTest::newRow("wrong answers to S") << "S 3002 S 3003 S 3005"
                                        << "WWW"
                                        << "SSS";
    QTest::newRow("wrong answers to X") << "X 3002 X 3003 X 40 X 3007"
                                        << "WWWW"
                                        << "XXXX";
    QTest::newRow("a reply twice") << "R 3003 3003"
                                   << "AU"
                                   << "R";
    QTest::newRow("started again") << "E ! E 3002 3002"
                                   << "DA"
                                   << "EE";
    QTest::newRow("stopped while R is owed") << "R ! C 3003 3006"
                                             << "DA"
                                             << "RC";
    QTest::newRow("stopped while S is owed") << "S ! C 40 3006"
                                             << "DA"
                                             << "SC";
    QTest::newRow("stragglers behind a dropped command") << "S ! C 3003 40 3006"
                                                         << "UDA"
                                                         << "SC";
    QTest::newRow("stragglers behind C") << "C 3002 40 3006"
                                         << "UUA"
                                         << "C";
    QTest::newRow("stragglers behind D") << "D 3002 3003 3128"
                                         << "UUA"
                                         << "D";
    QTest::newRow("the play-back answer") << "P 3004 P 3006 P 3007 P 40 P 3002"
                                          << "AAWWW"
                                          << "PPPPP";
    QTest::newRow("a late play-back answer upsets no download") << "E 3004 3002 R 3004 3003"
                                                                << "UAUA"
                                                                << "ER";
    QTest::newRow("stopped while P is owed") << "P ! C 3006 3006"
                                             << "DA"
                                             << "PC";
    QTest::newRow("C is not dropped") << "C ! 3006"
                                      << "A"
                                      << "C";
  }
  void readings() {
    QFETCH(QString, steps);
    QFETCH(QString, readings);
    QFETCH(QString, wire);
    PendingCommands owed;
    QString got, sent;
    for (const QString& step : steps.split(' ')) {
      if (step == "!")
        owed.DropDownload();
      else if (step[0].isLetter())
        owed.Add(step[0].toLatin1());
      else
        got += ReadingLetter(owed.Take(ParseReply(step.toLatin1())).reading);
      if (const auto next = owed.TakeNextToSend(Clock::time_point{})) sent += next->command;
    }
    QCOMPARE(got, readings);
    QCOMPARE(sent, wire);
  }

  // One command on its way at a time, and its time starts when it goes out; the erase has longer.
  void deadlines() {
    PendingCommands owed;
    const auto sent = [&owed](Clock::time_point now) -> std::optional<char> {
      const auto next = owed.TakeNextToSend(now);
      return next ? std::optional<char>(next->command) : std::nullopt;
    };
    const Clock::time_point t0{};
    QVERIFY(!owed.Deadline());
    QVERIFY(!owed.TakeOverdue(t0 + 1h));

    owed.Add('E');
    QCOMPARE(sent(t0), std::optional<char>('E'));
    owed.Add('D');
    QCOMPARE(sent(t0 + 1s), std::nullopt);
    QCOMPARE(*owed.Deadline(), t0 + PendingCommands::kEraseAnswerLimit);
    QVERIFY(!owed.TakeOverdue(t0 + PendingCommands::kEraseAnswerLimit - 1ms));
    // The erase took 8 s: the "D" goes out then, with its full time from then on.
    QCOMPARE(owed.Take({ReplyKind::Status, 3002}).reading, PendingCommands::Reading::Answer);
    QCOMPARE(sent(t0 + 8s), std::optional<char>('D'));
    QCOMPARE(*owed.Deadline(), t0 + 8s + PendingCommands::kAnswerLimit);
    const auto overdue = owed.TakeOverdue(t0 + 8s + PendingCommands::kAnswerLimit);
    QVERIFY(overdue);
    QCOMPARE(overdue->command, 'D');
    QVERIFY(!overdue->dropped);
    QVERIFY(owed.Empty());

    // A dropped command still times out, as dropped; the one behind it goes out only then.
    owed.Add('S');
    QVERIFY(owed.TakeNextToSend(t0 + 20s));
    owed.Add('R');
    owed.DropDownload();  // the "R" never goes out
    owed.Add('C');
    QCOMPARE(*owed.Deadline(), t0 + 20s + PendingCommands::kAnswerLimit);
    const auto dropped = owed.TakeOverdue(t0 + 30s);
    QVERIFY(dropped && dropped->command == 'S' && dropped->dropped);
    QCOMPARE(sent(t0 + 30s), std::optional<char>('C'));
    QCOMPARE(*owed.Deadline(), t0 + 30s + PendingCommands::kAnswerLimit);
    QCOMPARE(owed.Take({ReplyKind::Status, 3006}).reading, PendingCommands::Reading::Answer);
    QVERIFY(owed.Empty());

    // A play-back goes out with its rows and has the time its playing takes.
    owed.Add('P', "00160120", 9s);
    const auto play = owed.TakeNextToSend(t0 + 40s);
    QVERIFY(play && play->command == 'P' && play->argument == "00160120");
    QCOMPARE(*owed.Deadline(), t0 + 49s);
    // A stop need not wait out the playback; its own time starts as it goes out.
    owed.Add('C');
    QCOMPARE(sent(t0 + 41s), std::optional<char>('C'));
    QCOMPARE(owed.Take({ReplyKind::Status, 3006}).command, 'P');
    QCOMPARE(*owed.Deadline(), t0 + 41s + PendingCommands::kAnswerLimit);
    QCOMPARE(owed.Take({ReplyKind::Status, 3006}).command, 'C');
    QVERIFY(owed.Empty());
  }
};

QTEST_APPLESS_MAIN(TestPendingCommands)
#include "tst_pendingcommands.moc"
