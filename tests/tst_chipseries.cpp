// The chip series and its production log, line by line as a spreadsheet or a script reads it.

#include "verify/ChipSeries.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sonabrik;

Q_DECLARE_METATYPE(sonabrik::ChipSeries::Chip)
Q_DECLARE_METATYPE(sonabrik::ChipSeries::Table)

namespace {

const QByteArray kHeader = "time,chip,model,table,verification\r\n";
const QList<ChipRows> kTable{{16, 24}, {25, 38}, {39, 45}};

// A minute a chip, an hour ahead of UTC, as in a workshop in Berlin in March.
QDateTime At(int minute) {
  return QDateTime(QDate(2026, 3, 14), QTime(9, minute, 5), Qt::OffsetFromUTC, 3600);
}

ChipSeries::Chip FirstChip() {
  return {QStringLiteral("ISD17240"), kTable, VerifiedCheck(3)};
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

}  // namespace

class TestChipSeries : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString Log(const QString& name) const { return dir_.filePath(name + QStringLiteral(".log.csv")); }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  // The second chip after a first that played back whole: its line says how its table and its check
  // stood, and whether it counts among the good chips.
  void secondChip_data() {
    QTest::addColumn<ChipSeries::Chip>("chip");
    QTest::addColumn<ChipSeries::Table>("table");
    QTest::addColumn<bool>("good");
    QTest::addColumn<QByteArray>("line");
    using Table = ChipSeries::Table;
    const QString model = QStringLiteral("ISD17240");
    QList<ChipRows> longer = kTable;
    longer[1].end = 39;
    longer[2] = {40, 46};
    QTest::newRow("same") << ChipSeries::Chip{model, kTable, VerifiedCheck(3)} << Table::Same << true
                          << QByteArray("2026-03-14T09:02:05+01:00,2,ISD17240,same,3 of 3 OK\r\n");
    QTest::newRow("differs") << ChipSeries::Chip{model, longer, VerifiedCheck(3)} << Table::Differs << false
                             << QByteArray("2026-03-14T09:02:05+01:00,2,ISD17240,differs,3 of 3 OK\r\n");
    QTest::newRow("fewer rows") << ChipSeries::Chip{model, kTable.mid(0, 2), VerifiedCheck(2)}
                                << Table::Differs << false
                                << QByteArray("2026-03-14T09:02:05+01:00,2,ISD17240,differs,2 of 2 OK\r\n");
    // Another model is compared with nothing: even a longer table is no finding.
    QTest::newRow("other model") << ChipSeries::Chip{QStringLiteral("ISD1730"), longer, VerifiedCheck(3)}
                                 << Table::OtherModel << false
                                 << QByteArray(
                                        "2026-03-14T09:02:05+01:00,2,ISD1730,other model,3 of 3 OK\r\n");
    QTest::newRow("not verified, turned off")
        << ChipSeries::Chip{model, kTable, NotVerifiedCheck(QStringLiteral("turned off"))} << Table::Same
        << true << QByteArray("2026-03-14T09:02:05+01:00,2,ISD17240,same,not verified: turned off\r\n");
    QTest::newRow("not written")
        << ChipSeries::Chip{QString(), std::nullopt,
                            NotVerifiedCheck(QStringLiteral("ISD1700 is not detected"))}
        << Table::NotWritten << false
        << QByteArray("2026-03-14T09:02:05+01:00,2,,not written,not verified: ISD1700 is not detected\r\n");
    // RFC 4180: the field is quoted, and so is each quote in it, doubled.
    QTest::newRow("failed rows, a comma")
        << ChipSeries::Chip{model, kTable, FailedCheck({"track 2 differs", "track 3 silent"})} << Table::Same
        << false
        << QByteArray("2026-03-14T09:02:05+01:00,2,ISD17240,same,\"track 2 differs, track 3 silent\"\r\n");
    QTest::newRow("a quote and a comma")
        << ChipSeries::Chip{model, kTable,
                            ChipCheck{ChipCheck::Result::Failed,
                                      QStringLiteral(
                                          "not verified: the sound input \"USB, left\" cannot be opened")}}
        << Table::Same << false
        << QByteArray(
               "2026-03-14T09:02:05+01:00,2,ISD17240,same,"
               "\"not verified: the sound input \"\"USB, left\"\" cannot be opened\"\r\n");
  }
  void secondChip() {
    QFETCH(ChipSeries::Chip, chip);
    QFETCH(ChipSeries::Table, table);
    QFETCH(bool, good);
    QFETCH(QByteArray, line);
    const QString log = Log(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    ChipSeries series(log);
    const ChipSeries::Logged first = series.Add(FirstChip(), At(1));
    QCOMPARE(first.table, ChipSeries::Table::First);
    QVERIFY(first.good);
    QVERIFY(first.error.isEmpty());
    const ChipSeries::Logged second = series.Add(chip, At(2));
    QCOMPARE(second.number, 2);
    QCOMPARE(second.table, table);
    QCOMPARE(second.good, good);
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    QCOMPARE(series.Count(), 2);
    QCOMPARE(series.Good(), good ? 2 : 1);
    QCOMPARE(Contents(log), kHeader + "2026-03-14T09:01:05+01:00,1,ISD17240,first,3 of 3 OK\r\n" + line);
  }

  // A chip that was not written is compared with nothing: the first written one is the first.
  void firstWrittenIsFirst() {
    const QString log = Log(QStringLiteral("first_written"));
    ChipSeries series(log);
    QCOMPARE(
        series.Add({QString(), std::nullopt, NotVerifiedCheck(QStringLiteral("No answer from MCU"))}, At(1))
            .table,
        ChipSeries::Table::NotWritten);
    QCOMPARE(series.Add(FirstChip(), At(2)).table, ChipSeries::Table::First);
    QCOMPARE(series.Add(FirstChip(), At(3)).table, ChipSeries::Table::Same);
    QCOMPARE(Contents(log),
             kHeader +
                 "2026-03-14T09:01:05+01:00,1,,not written,not verified: No answer from MCU\r\n"
                 "2026-03-14T09:02:05+01:00,2,ISD17240,first,3 of 3 OK\r\n"
                 "2026-03-14T09:03:05+01:00,3,ISD17240,same,3 of 3 OK\r\n");
  }

  // A later series appends under the same header, its chips counted and compared afresh; the lines of
  // the one before stay as they were, byte for byte.
  void secondSeriesAppends() {
    const QString log = Log(QStringLiteral("chime"));
    {
      ChipSeries monday(log);
      monday.Add(FirstChip(), At(1));
      monday.Add(FirstChip(), At(2));
    }
    const QByteArray before = Contents(log);
    ChipSeries tuesday(log);
    QList<ChipRows> other = kTable;
    other[0].end = 23;
    QCOMPARE(tuesday.Add({QStringLiteral("ISD17240"), other, VerifiedCheck(3)}, At(3)).table,
             ChipSeries::Table::First);
    QCOMPARE(Contents(log), before + "2026-03-14T09:03:05+01:00,1,ISD17240,first,3 of 3 OK\r\n");
    QCOMPARE(Contents(log).count(kHeader), 1);
  }

  // A line a crash cut short is left as it is, and the next line starts on a line of its own.
  void afterALineCutShort() {
    const QString log = Log(QStringLiteral("crashed"));
    {
      QFile file(log);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(kHeader + "2026-03-14T09:01:05+01:00,1,ISD172");
    }
    ChipSeries series(log);
    QVERIFY(series.Add(FirstChip(), At(2)).error.isEmpty());
    QCOMPARE(
        Contents(log),
        kHeader +
            "2026-03-14T09:01:05+01:00,1,ISD172\r\n2026-03-14T09:02:05+01:00,1,ISD17240,first,3 of 3 OK\r\n");
  }

  // West of Greenwich and on it, the offset is written out in full.
  void offsets_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QByteArray>("time");
    QTest::newRow("UTC") << 0 << QByteArray("2026-03-14T09:01:05+00:00");
    QTest::newRow("Newfoundland") << -(3 * 3600 + 30 * 60) << QByteArray("2026-03-14T09:01:05-03:30");
    QTest::newRow("Nepal") << 5 * 3600 + 45 * 60 << QByteArray("2026-03-14T09:01:05+05:45");
  }
  void offsets() {
    QFETCH(int, seconds);
    QFETCH(QByteArray, time);
    const QString log = Log(QStringLiteral("offset_") + QString::number(seconds));
    ChipSeries(log).Add(FirstChip(),
                        QDateTime(QDate(2026, 3, 14), QTime(9, 1, 5), Qt::OffsetFromUTC, seconds));
    QCOMPARE(Contents(log), kHeader + time + ",1,ISD17240,first,3 of 3 OK\r\n");
  }

  // The chip is still counted and compared when its line cannot be written; the caller hears why.
  void logNotWritable() {
    ChipSeries series(dir_.filePath(QStringLiteral("gone/chime.log.csv")));
    const ChipSeries::Logged logged = series.Add(FirstChip(), At(1));
    QCOMPARE(logged.table, ChipSeries::Table::First);
    QVERIFY2(logged.error.startsWith(QStringLiteral("The log \"") +
                                     QDir::toNativeSeparators(dir_.filePath("gone/chime.log.csv")) +
                                     QStringLiteral("\" cannot be written: ")),
             qPrintable(logged.error));
    QCOMPARE(series.Count(), 1);
  }

  void logPath_data() {
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("log");
    QTest::newRow("project") << "/work/chime.sonabrik"
                             << "/work/chime.log.csv";
    QTest::newRow("dots in the name") << "/work/door.chime.v2.sonabrik"
                                      << "/work/door.chime.v2.log.csv";
    QTest::newRow("another suffix") << "/work/chime.json"
                                    << "/work/chime.log.csv";
    QTest::newRow("no suffix") << "/work/chime"
                               << "/work/chime.log.csv";
  }
  void logPath() {
    QFETCH(QString, project);
    QFETCH(QString, log);
    QCOMPARE(ProductionLogPath(project), QDir::toNativeSeparators(log));
  }
};

QTEST_GUILESS_MAIN(TestChipSeries)
#include "tst_chipseries.moc"
