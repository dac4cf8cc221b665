// The program itself, started the way a user starts it, on a machine without a sound server: what it
// says on stderr.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void quietWithoutSoundServer();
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

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
