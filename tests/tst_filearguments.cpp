// What the command line and a drop from a file manager bring to the track list, before any window: the
// program's answer to --help and --version, the files named, and the files a dropped folder holds.
#include "tracks/CommandLine.h"
#include "tracks/DroppedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace sonabrik;

Q_DECLARE_METATYPE(CommandLine::Action)

class TestFileArguments : public QObject {
  Q_OBJECT

 private slots:
  void commandLine_data();
  void commandLine();
  void helpNamesTheProgram();
  void drop_data();
  void drop();
};

void TestFileArguments::commandLine_data() {
  using Action = CommandLine::Action;
  QTest::addColumn<QStringList>("arguments");  // after the program's name
  QTest::addColumn<Action>("action");
  QTest::addColumn<QString>("text");  // its start
  QTest::addColumn<QStringList>("files");

  QTest::newRow("none") << QStringList{} << Action::Start << "" << QStringList{};
  QTest::newRow("files in order, relative ones made absolute")
      << QStringList{"b.mp3", "/sounds/a.wav", "../up/c.flac"} << Action::Start << ""
      << QStringList{QDir::current().filePath("b.mp3"), "/sounds/a.wav",
                     QDir::cleanPath(QDir::current().filePath("../up/c.flac"))};
  QTest::newRow("a name with a dash after --") << QStringList{"--", "-x.wav"} << Action::Start << ""
                                               << QStringList{QDir::current().filePath("-x.wav")};
  for (const char* help : {"--help", "-h", "-help"})
    QTest::newRow(help) << QStringList{"a.wav", help} << Action::Help
                        << "Usage: sonabrik [options] [files...]\n"
                        << QStringList{};
  for (const char* version : {"--version", "-v"})
    QTest::newRow(version) << QStringList{version} << Action::Version << "Sonabrik 0.1\n" << QStringList{};
  // Before the application has taken its options out, --help is still seen among them; "-reverse" holds a
  // "v" and "-stylesheet" an "h", which are no options here.
  QTest::newRow("help among Qt's options")
      << QStringList{"-platform", "xcb", "-reverse", "--help"} << Action::Help << "Usage:" << QStringList{};
  QTest::newRow("Qt's options are no help")
      << QStringList{"-reverse", "-stylesheet", "a.qss", "x.wav"} << Action::Error
      << "sonabrik: Unknown options: reverse, stylesheet." << QStringList{};
  QTest::newRow("unknown option") << QStringList{"--loop", "a.wav"} << Action::Error
                                  << "sonabrik: Unknown option 'loop'.\n(sonabrik --help lists the options)\n"
                                  << QStringList{};
}

void TestFileArguments::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(CommandLine::Action, action);
  QFETCH(QString, text);
  QFETCH(QStringList, files);
  const CommandLine line =
      ReadCommandLine(QStringList{"/usr/bin/sonabrik"} + arguments, QStringLiteral("0.1"));
  QCOMPARE(line.action, action);
  QVERIFY2(line.text.left(text.size()) == text, qPrintable(line.text));
  QCOMPARE(line.files, files);
}

void TestFileArguments::helpNamesTheProgram() {
  const QString help = ReadCommandLine({"./sonabrik", "--help"}, "0.1").text;
  QVERIFY2(help.startsWith("Usage: sonabrik [options] [files...]\n"), qPrintable(help));
  for (const char* option : {"-h, --help", "-v, --version", "files", "-platform"})
    QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestFileArguments::drop_data() {
  QTest::addColumn<QStringList>("dropped");  // under the fixture's folder; "http:" ones are no local files
  QTest::addColumn<QStringList>("files");

  QTest::newRow("files, in name order") << QStringList{"sounds/b.wav", "sounds/a.mp3", "notes.txt"}
                                        << QStringList{"notes.txt", "sounds/a.mp3", "sounds/b.wav"};
  QTest::newRow("a folder: its files, one level, no hidden ones")
      << QStringList{"sounds"} << QStringList{"sounds/a.mp3", "sounds/b.wav", "sounds/c.txt"};
  QTest::newRow("folders and files together")
      << QStringList{"sounds", "more", "notes.txt"}
      << QStringList{"more/01.wav",  "more/10.wav",  "more/2.wav",  "notes.txt",
                     "sounds/a.mp3", "sounds/b.wav", "sounds/c.txt"};
  QTest::newRow("an empty folder") << QStringList{"empty"} << QStringList{};
  QTest::newRow("web addresses are left out")
      << QStringList{"http:a.wav", "notes.txt"} << QStringList{"notes.txt"};
}

void TestFileArguments::drop() {
  QFETCH(QStringList, dropped);
  QFETCH(QStringList, files);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QDir root(dir.path());
  for (const char* folder : {"sounds/deeper", "more", "empty"}) QVERIFY(root.mkpath(folder));
  for (const char* file : {"notes.txt", "sounds/a.mp3", "sounds/b.wav", "sounds/c.txt", "sounds/.hidden.wav",
                           "sounds/deeper/d.wav", "more/10.wav", "more/2.wav", "more/01.wav"}) {
    QFile made(root.filePath(file));
    QVERIFY(made.open(QIODevice::WriteOnly));
  }

  QList<QUrl> urls;
  for (const QString& name : dropped)
    urls << (name.startsWith("http:") ? QUrl("http://example.org/" + name.mid(5))
                                      : QUrl::fromLocalFile(root.filePath(name)));
  QStringList expected;
  for (const QString& name : files) expected << QDir::toNativeSeparators(root.filePath(name));
  QCOMPARE(FilesFromDrop(urls), expected);
}

QTEST_GUILESS_MAIN(TestFileArguments)
#include "tst_filearguments.moc"
