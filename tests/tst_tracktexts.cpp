// The texts the track list is made of and gives out: a chosen name split into Path and Track, and the
// address table for the clipboard.
#include "tracks/ExportText.h"
#include "tracks/FileName.h"

#include <QtTest>

using namespace sonabrik;

class TestTrackTexts : public QObject {
  Q_OBJECT

 private slots:
  void splitFileName_data();
  void splitFileName();
  void addressTexts_data();
  void addressTexts();
};

void TestTrackTexts::splitFileName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("track");
  QTest::newRow("backslash") << "C:\\Sounds\\bell.wav"
                             << "C:\\Sounds\\"
                             << "bell.wav";
  QTest::newRow("slash") << "/home/ann/sounds/bell.wav"
                         << "/home/ann/sounds/"
                         << "bell.wav";
  QTest::newRow("colon") << "C:bell.wav"
                         << "C:"
                         << "bell.wav";
  QTest::newRow("none") << "bell.wav"
                        << ""
                        << "bell.wav";
  QTest::newRow("last of mixed separators") << "C:/Sounds\\old:bell.wav"
                                            << "C:/Sounds\\old:"
                                            << "bell.wav";
  QTest::newRow("UNC share") << "\\\\server\\share\\Звук 1.mp3"
                             << "\\\\server\\share\\"
                             << "Звук 1.mp3";
  QTest::newRow("no extension, dots in the folder") << "/srv/v1.2/intro"
                                                    << "/srv/v1.2/"
                                                    << "intro";
}

void TestTrackTexts::splitFileName() {
  QFETCH(QString, name);
  QFETCH(QString, path);
  QFETCH(QString, track);
  const FileNameParts parts = SplitFileName(name);
  QCOMPARE(parts.path, path);
  QCOMPARE(parts.track, track);
  QCOMPARE(parts.path + parts.track, name);
}

void TestTrackTexts::addressTexts_data() {
  QTest::addColumn<QStringList>("starts");
  QTest::addColumn<QStringList>("ends");
  QTest::addColumn<QString>("byRows");
  QTest::addColumn<QString>("byColumns");
  QTest::newRow("two recorded rows") << QStringList{"0x10", "0x30"} << QStringList{"0x2F", "0x55"}
                                     << "0x10\t0x2F\n0x30\t0x55\n"
                                     << "0x10\t0x30\t\n0x2F\t0x55\t\n";
  QTest::newRow("empty list") << QStringList{} << QStringList{} << ""
                              << "\n\n";
  QTest::newRow("three rows not recorded yet")
      << QStringList{"", "", ""} << QStringList{"", "", ""} << "\t\n\t\n\t\n"
      << "\t\t\t\n\t\t\t\n";
  QTest::newRow("download under way")
      << QStringList{"0x10", "", ""} << QStringList{"0x2F", "", ""} << "0x10\t0x2F\n\t\n\t\n"
      << "0x10\t\t\t\n0x2F\t\t\t\n";
}

void TestTrackTexts::addressTexts() {
  QFETCH(QStringList, starts);
  QFETCH(QStringList, ends);
  QFETCH(QString, byRows);
  QFETCH(QString, byColumns);
  QList<RowAddresses> rows;
  for (qsizetype i = 0; i < starts.size(); ++i) rows.append({starts[i], ends[i]});
  QCOMPARE(FormatAddressRows(rows), byRows);
  QCOMPARE(FormatAddressColumns(rows), byColumns);
}

QTEST_APPLESS_MAIN(TestTrackTexts)
#include "tst_tracktexts.moc"
