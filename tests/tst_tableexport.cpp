// The address table for the user's firmware, as the C and C++ compilers read it, and as tab-separated text.
#include "tracks/TableExport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace sonabrik;

class TestTableExport : public QObject {
  Q_OBJECT

 private slots:
  void header_data();
  void header();
  void tabSeparated();
};

namespace {

// Rows of the clips named, each recorded behind the last, of different lengths; the rows whose entry
// name is empty are not recorded.
QList<TrackRow> RowsOf(const QStringList& clips, const QStringList& names) {
  QList<TrackRow> rows;
  int next = 16;
  for (qsizetype i = 0; i < clips.size(); ++i) {
    TrackRow row{QStringLiteral("/sounds/") + clips[i], 100, {}, {}};
    if (!names[i].isEmpty()) {
      row.start = next;
      row.end = next + 3 + int(i) * 7;
      next = *row.end + 1;
    }
    rows.append(row);
  }
  return rows;
}

// A program that includes the header twice and prints the count, then each entry by the name the test
// expects, its index and its rows. A name the header does not define, a guard that does not hold or rows
// that are not uint16_t do not compile.
QByteArray ProgramText(const QStringList& names) {
  QByteArray text =
      "#include \"chime_messages.h\"\n"
      "#include \"chime_messages.h\"\n"
      "#include <stdio.h>\n"
      "#ifndef CHIME_MESSAGES_H\n"
      "#error the guard is not CHIME_MESSAGES_H\n"
      "#endif\n"
      "int main(void) {\n"
      "  printf(\"%d\\n\", CHIME_MESSAGES_COUNT);\n";
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    const QByteArray entry = "chime_messages_table[" + name.toLatin1() + "]";
    text += "  {\n    const uint16_t* start = &" + entry + ".start;\n    const uint16_t* end = &" + entry +
            ".end;\n    printf(\"%s %d %u %u\\n\", \"" + name.toLatin1() + "\", (int)" + name.toLatin1() +
            ", (unsigned)*start, (unsigned)*end);\n  }\n";
  }
  return text + "  return 0;\n}\n";
}

// Builds `source` with the compiler and runs it: its output, or the compiler's words where it fails.
QString BuildAndRun(const QString& compiler, const QStringList& options, const QString& folder,
                    const QString& source) {
  const QString program = QDir(folder).filePath(QFileInfo(compiler).fileName() + QStringLiteral("-program"));
  QProcess build;
  build.setProcessChannelMode(QProcess::MergedChannels);
  build.start(compiler, options + QStringList{source, QStringLiteral("-o"), program});
  if (!build.waitForFinished(60000) || build.exitStatus() != QProcess::NormalExit || build.exitCode() != 0)
    return compiler + QStringLiteral(" refused it:\n") + QString::fromLocal8Bit(build.readAll());
  QProcess run;
  run.start(program, {});
  if (!run.waitForFinished(60000) || run.exitCode() != 0) return QStringLiteral("the program failed");
  return QString::fromLatin1(run.readAllStandardOutput());
}

}  // namespace

void TestTableExport::header_data() {
  QTest::addColumn<QStringList>("clips");
  QTest::addColumn<QStringList>("names");  // each clip's entry; empty for a clip not recorded

  QTest::newRow("plain") << QStringList{"ding.wav", "dong.mp3"} << QStringList{"DING", "DONG"};
  QTest::newRow("clashes, also with a suffix already taken")
      << QStringList{"Ding.wav", "DING.mp3", "ding_2.wav", "ding.flac"}
      << QStringList{"DING", "DING_2", "DING_2_2", "DING_3"};
  QTest::newRow("digits first") << QStringList{"1.wav", "2 chimes.wav", "007.wav"}
                                << QStringList{"MSG_1", "MSG_2_CHIMES", "MSG_007"};
  QTest::newRow("spaces, dashes, dots and runs")
      << QStringList{"door bell - long.wav", "a.b.c.wav", "  around  .wav", "x__y.wav", "no extension"}
      << QStringList{"DOOR_BELL_LONG", "A_B_C", "AROUND", "X_Y", "NO_EXTENSION"};
  QTest::newRow("umlauts and accents")
      << QStringList{"Türglocke.wav", "Straße.wav", "café crème.wav", "Ärger.wav"}
      << QStringList{"TURGLOCKE", "STRASSE", "CAFE_CREME", "ARGER"};
  QTest::newRow("C and C++ keywords")
      << QStringList{"int.wav", "while.wav", "class.wav", "_Bool.wav", "auto.wav"}
      << QStringList{"INT", "WHILE", "CLASS", "BOOL", "AUTO"};
  QTest::newRow("reserved names") << QStringList{"_Reserved.wav", "__func__.wav", "int8_max.wav",
                                                 "UINT16_C.wav", "size_max.wav"}
                                  << QStringList{"RESERVED", "FUNC", "INT8_MAX_2", "UINT16_C_2",
                                                 "SIZE_MAX_2"};
  QTest::newRow("the header's own names") << QStringList{"chime_messages_count.wav", "chime messages.h.wav"}
                                          << QStringList{"CHIME_MESSAGES_COUNT_2", "CHIME_MESSAGES_H_2"};
  QTest::newRow("empty and unspellable") << QStringList{".wav", "---.wav", "日本.wav", "Звонок.wav"}
                                         << QStringList{"MSG", "MSG_2", "MSG_3", "MSG_4"};
  QTest::newRow("rows not recorded are left out")
      << QStringList{"ding.wav", "beep.wav", "dong.wav"} << QStringList{"DING", "", "DONG"};
  QTest::newRow("nothing recorded") << QStringList{"beep.wav"} << QStringList{""};
  QTest::newRow("no rows") << QStringList{} << QStringList{};
}

void TestTableExport::header() {
  QFETCH(QStringList, clips);
  QFETCH(QStringList, names);
  const QString c = QStandardPaths::findExecutable(QStringLiteral("cc"));
  const QString cxx = QStandardPaths::findExecutable(QStringLiteral("c++"));
  if (c.isEmpty() || cxx.isEmpty()) QSKIP("no cc and c++ to compile the header with");

  const QList<TrackRow> rows = RowsOf(clips, names);
  const QString header = FormatCHeader(rows, QStringLiteral("ISD17240"), QStringLiteral("chime_messages.h"));
  QVERIFY(header.contains(QStringLiteral("ISD17240")));
  QVERIFY(header.contains(QStringLiteral("125 ms of sound at 8000 Hz")));
  QVERIFY(header.contains(QStringLiteral("Sonabrik")));
  for (qsizetype i = 0; i < clips.size(); ++i) {
    if (names[i].isEmpty()) QVERIFY2(header.contains(clips[i]), "a clip left out is named in a comment");
  }

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile headerFile(dir.filePath(QStringLiteral("chime_messages.h")));
  QVERIFY(headerFile.open(QIODevice::WriteOnly));
  headerFile.write(header.toUtf8());
  headerFile.close();
  QFile programFile(dir.filePath(QStringLiteral("program.c")));
  QVERIFY(programFile.open(QIODevice::WriteOnly));
  programFile.write(ProgramText(names));
  programFile.close();

  QString expected = QString::number(names.size() - names.count(QString())) + u'\n';
  int index = 0;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (names[i].isEmpty()) continue;
    expected +=
        QStringLiteral("%1 %2 %3 %4\n").arg(names[i]).arg(index++).arg(*rows[i].start).arg(*rows[i].end);
  }
  const QStringList strict{"-Wall", "-Wextra", "-Werror", "-pedantic"};
  QCOMPARE(BuildAndRun(c, QStringList{"-std=c99"} + strict, dir.path(), programFile.fileName()), expected);
  QCOMPARE(
      BuildAndRun(cxx, QStringList{"-x", "c++", "-std=c++11"} + strict, dir.path(), programFile.fileName()),
      expected);
}

void TestTableExport::tabSeparated() {
  const QList<TrackRow> rows{
      {"/sounds/ding.wav", 400, 16, 47},
      {"/sounds/beep.wav", 100, {}, {}},
      {"/sounds/Tür Glocke.wav", 1250, 48, 147},
      {"/sounds/odd\tname.wav", 900, 148, 1935},
  };
  QCOMPARE(FormatTabSeparated(rows), QStringLiteral("start\tend\tname\n"
                                                    "16\t47\tding.wav\n"
                                                    "48\t147\tTür Glocke.wav\n"
                                                    "148\t1935\todd name.wav\n"));
  QCOMPARE(FormatTabSeparated({}), QStringLiteral("start\tend\tname\n"));
}

QTEST_GUILESS_MAIN(TestTableExport)
#include "tst_tableexport.moc"
