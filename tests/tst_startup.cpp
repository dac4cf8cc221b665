// The program itself, started the way a user starts it: on a machine without a sound server, what it says
// on stderr; asked for its help or version, what it says on a terminal without a display.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void quietWithoutSoundServer();
  void answersWithoutDisplay_data();
  void answersWithoutDisplay();
};

void TestStartup::quietWithoutSoundServer() {
  QTemporaryDir runtime;  // a user's session has one; without it Qt says so on stderr
  QVERIFY(runtime.isValid());
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  // An explicit address also rules out starting a server on the fly.
  env.insert("PULSE_SERVER", "unix:/nonexistent/sonabrik-no-server");

  QProcess program;
  program.setProcessEnvironment(env);
  QByteArray said;
  connect(&program, &QProcess::readyReadStandardError, this, [&] { said += program.readAllStandardError(); });
  program.start(SONABRIK_PROGRAM, {});
  QVERIFY(program.waitForStarted());
  // The devices are probed after the window shows; the program's own line says when that is over.
  QTRY_VERIFY_WITH_TIMEOUT(said.contains("no sound output"), 15000);
  QTest::qWait(500);  // anything that would follow it
  QCOMPARE(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished();
  said += program.readAllStandardError();

  const QList<QByteArray> lines = said.trimmed().split('\n');
  QVERIFY2(lines.size() == 1, said.constData());
  QCOMPARE(lines.front(), QByteArray("Sonabrik: no sound output could be opened; nothing will play."));
}

void TestStartup::answersWithoutDisplay_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QByteArray>("said");  // the start of standard output
  QTest::newRow("--help") << QStringList{"--help"} << QByteArray("Usage: sonabrik [options] [files...]\n");
  QTest::newRow("-h among files and Qt's options") << QStringList{"-style", "fusion", "a.wav", "-h"}
                                                   << QByteArray("Usage: sonabrik [options] [files...]\n");
  QTest::newRow("--version") << QStringList{"--version"} << QByteArray("Sonabrik " SONABRIK_VERSION "\n");
}

void TestStartup::answersWithoutDisplay() {
  QFETCH(QStringList, arguments);
  QFETCH(QByteArray, said);
  // The platform a desktop uses, with no display to reach: making the application would abort.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(SONABRIK_PROGRAM, arguments);
  QVERIFY(program.waitForFinished(15000));
  const QByteArray out = program.readAllStandardOutput();
  QCOMPARE(program.readAllStandardError(), QByteArray());
  QVERIFY2(out.startsWith(said), out.constData());
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
