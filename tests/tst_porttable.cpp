#include "device/PortTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace sonabrik;

class TestPortTable : public QObject {
  Q_OBJECT

 private slots:
  void order() {
    QStringList names{"/dev/ttyUSB0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM0", "/dev/ttyS0"};
    SortPortNames(names);
    QCOMPARE(names, QStringList({"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    QStringList com{"COM10", "COM3", "COM1"};
    SortPortNames(com);
    QCOMPARE(com, QStringList({"COM1", "COM3", "COM10"}));
  }

  void select_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("index");
    QTest::newRow("exact") << "COM5" << 1;
    QTest::newRow("other case") << "com5" << 1;
    QTest::newRow("first of equals") << "/TMP/TTYV0" << 2;
    QTest::newRow("absent") << "COM1" << -1;
    QTest::newRow("prefix only") << "COM" << -1;
    // Only ASCII letters fold.
    QTest::newRow("non-ASCII") << QString::fromUtf8("C\u00D6M5") << -1;
  }
  void select() {
    QFETCH(QString, device);
    QFETCH(int, index);
    const QStringList names{"COM3", "COM5", "/tmp/ttyV0", "/tmp/TTYv0", QString::fromUtf8("c\u00F6m5")};
    QCOMPARE(IndexOfPort(names, device), index);
  }

  void virtualPorts() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString pty = QString::fromLocal8Bit(ptsname(master));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    for (const char* name : {"ttyV10", "ttyV2", "ttyV1", "other"}) QVERIFY(QFile::link(pty, at(name)));
    QVERIFY(QFile::link(at("ttyV1"), at("ttyChain")));  // a link to a link to the terminal counts
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), at("ttyNull")));
    QVERIFY(QFile::link(at("nowhere"), at("ttyBroken")));
    QFile plain(at("ttyPlain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QFile::link(at("ttyPlain"), at("ttyToPlain")));

    QCOMPARE(ListVirtualPorts(dir.path()),
             QStringList({at("ttyChain"), at("ttyV1"), at("ttyV2"), at("ttyV10")}));
    ::close(master);
    // The terminal is gone with its master: its links lead nowhere now.
    QCOMPARE(ListVirtualPorts(dir.path()), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestPortTable)
#include "tst_porttable.moc"
