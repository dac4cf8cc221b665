// The project file: its bytes saved and saved again, a folder moved with its clips, and the files refused.
#include "tracks/Project.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#endif

using namespace sonabrik;

Q_DECLARE_METATYPE(ProjectOpened::Outcome)

class TestProject : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void savedAndSavedAgain();
  void folderMovedWhole();
  void refused_data();
  void refused();
  void clipsGone();
  void saveFails_data();
  void saveFails();

 private:
  QTemporaryDir dir_;
  QString folder_;     // the sample project's, with its clips
  QByteArray sample_;  // the sample project as saved
};

namespace {

// The sample's file, byte for byte.
const char kSampleText[] = R"({
    "chip": {
        "id": 152,
        "name": "ISD17240"
    },
    "format": 1,
    "program": "Sonabrik",
    "rows": [
        {
            "end": 47,
            "file": "clips/ding.wav",
            "hundredths": 400,
            "start": 16
        },
        {
            "end": 147,
            "file": "clips/Tür Glocke.wav",
            "hundredths": 1250,
            "start": 48
        },
        {
            "file": "outro.wav",
            "hundredths": 300
        }
    ],
    "volume": 80
}
)";

QString Native(const QString& name) {
  return QDir::toNativeSeparators(name);
}

// Two clips in a folder below the project, recorded, and one beside it, not yet.
Project SampleProject(const QString& folder) {
  const QDir dir(folder);
  return {{{Native(dir.filePath("clips/ding.wav")), 400, 16, 47},
           {Native(dir.filePath("clips/Tür Glocke.wav")), 1250, 48, 147},
           {Native(dir.filePath("outro.wav")), 300, {}, {}}},
          ProjectChip{0x98, QStringLiteral("ISD17240")},
          80};
}

bool MakeClips(const Project& project) {
  for (const TrackRow& row : project.rows) {
    QDir().mkpath(QFileInfo(row.file).absolutePath());
    QFile file(row.file);
    if (!file.open(QIODevice::WriteOnly) || file.write("RIFF") != 4) return false;
  }
  return true;
}

bool CopyFolder(const QString& from, const QString& to) {
  QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString file = files.next();
    const QString copy = QDir(to).filePath(QDir(from).relativeFilePath(file));
    if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(file, copy)) return false;
  }
  return true;
}

// A project as the window would take it, for a comparison that names what differs.
QStringList Described(const Project& project) {
  QStringList lines;
  for (const TrackRow& row : project.rows) {
    const auto address = [](std::optional<int> row) { return row ? QString::number(*row) : "none"; };
    lines.append(QStringLiteral("%1 %2 %3-%4")
                     .arg(row.file, QString::number(row.hundredths), address(row.start), address(row.end)));
  }
  lines.append(project.chip
                   ? QStringLiteral("chip %1 %2").arg(QString::number(project.chip->id), project.chip->name)
                   : QStringLiteral("no chip"));
  lines.append(QStringLiteral("volume %1").arg(project.volume));
  return lines;
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

void TestProject::initTestCase() {
  QVERIFY(dir_.isValid());
  folder_ = dir_.filePath(QStringLiteral("sample"));
  const QString path = QDir(folder_).filePath(QStringLiteral("chime.sonabrik"));
  QVERIFY(MakeClips(SampleProject(folder_)));
  const ProjectSaved saved = SaveProject(path, SampleProject(folder_));
  QVERIFY2(saved.saved, qPrintable(saved.error));
  sample_ = Contents(path);
}

void TestProject::savedAndSavedAgain() {
  QCOMPARE(sample_, QByteArray(kSampleText));

  const QString path = QDir(folder_).filePath(QStringLiteral("chime.sonabrik"));
  const ProjectOpened opened = OpenProject(path);
  QCOMPARE(opened.outcome, ProjectOpened::Outcome::Opened);
  QCOMPARE(opened.error, QString());
  QCOMPARE(Described(opened.project), Described(SampleProject(folder_)));

  const QString again = QDir(folder_).filePath(QStringLiteral("again.sonabrik"));
  QVERIFY(SaveProject(again, opened.project).saved);
  QCOMPARE(Contents(again), sample_);
}

void TestProject::folderMovedWhole() {
  const QString moved = dir_.filePath(QStringLiteral("moved/elsewhere"));
  QVERIFY(CopyFolder(folder_, moved));
  const ProjectOpened opened = OpenProject(QDir(moved).filePath(QStringLiteral("chime.sonabrik")));
  QCOMPARE(opened.outcome, ProjectOpened::Outcome::Opened);
  QCOMPARE(Described(opened.project), Described(SampleProject(moved)));
}

void TestProject::refused_data() {
  using Outcome = ProjectOpened::Outcome;
  QTest::addColumn<QByteArray>("text");  // null: no such file
  QTest::addColumn<Outcome>("outcome");
  QTest::addColumn<QString>("error");  // %1 for the file's name

  const auto edited = [this](const char* from, const char* to) {
    QByteArray text = sample_;
    return text.replace(from, to);
  };
  // The system's own words, which the message passes on.
  QFile none(dir_.filePath(QStringLiteral("none")));
  QVERIFY(!none.open(QIODevice::ReadOnly));
  const QString noSuchFile = none.errorString().chopped(none.errorString().endsWith(u'.') ? 1 : 0);
  QTest::newRow("no such file") << QByteArray() << Outcome::Unreadable
                                << QStringLiteral("\"%1\" cannot be read: %2.").arg("%1", noSuchFile);
  QTest::newRow("cut short")
      << sample_.left(120) << Outcome::NotAProject
      << "\"%1\" is not a Sonabrik project, or it is damaged: unterminated string at byte 121.";
  QTest::newRow("another program's JSON") << edited("\"Sonabrik\"", "\"Something else\"")
                                          << Outcome::NotAProject << "\"%1\" is not a Sonabrik project.";
  QTest::newRow("a format that is no number")
      << edited("\"format\": 1", "\"format\": \"1\"") << Outcome::NotAProject
      << "\"%1\" is damaged: it has no format number.";
  QTest::newRow("a newer format") << edited("\"format\": 1", "\"format\": 2") << Outcome::Newer
                                  << "\"%1\" was made by a newer Sonabrik (format 2): update to open it.";
  QTest::newRow("volume of the wrong type")
      << edited("\"volume\": 80", "\"volume\": \"80\"") << Outcome::NotAProject
      << "\"%1\" is damaged: its volume is not a whole number from 0 to 100.";
  QTest::newRow("volume out of range")
      << edited("\"volume\": 80", "\"volume\": 101") << Outcome::NotAProject
      << "\"%1\" is damaged: its volume is not a whole number from 0 to 100.";
  QTest::newRow("chip id of the wrong type")
      << edited("\"id\": 152", "\"id\": \"0x98\"") << Outcome::NotAProject
      << "\"%1\" is damaged: its chip has no device id from 0 to 255.";
  QTest::newRow("duration not whole")
      << edited("\"hundredths\": 400", "\"hundredths\": 4.5") << Outcome::NotAProject
      << "\"%1\" is damaged: row 1's duration is not a whole number of hundredths.";
  QTest::newRow("Start below the chip's rows")
      << edited("\"start\": 16", "\"start\": 15") << Outcome::NotAProject
      << "\"%1\" is damaged: row 1's Start or End is not a chip row from 16 to 1935.";
  QTest::newRow("End beyond the chip's rows")
      << edited("\"end\": 147", "\"end\": 1936") << Outcome::NotAProject
      << "\"%1\" is damaged: row 2's Start or End is not a chip row from 16 to 1935.";
  QTest::newRow("Start after End") << edited("\"start\": 48", "\"start\": 148") << Outcome::NotAProject
                                   << "\"%1\" is damaged: row 2 starts after it ends.";
  QTest::newRow("an End without a Start") << edited("\"start\": 16", "\"begin\": 16") << Outcome::NotAProject
                                          << "\"%1\" is damaged: row 1 has an End but no Start.";
}

void TestProject::refused() {
  QFETCH(QByteArray, text);
  QFETCH(ProjectOpened::Outcome, outcome);
  QFETCH(QString, error);
  const QString path = QDir(folder_).filePath(QStringLiteral("refused.sonabrik"));
  QFile::remove(path);
  if (!text.isNull()) QVERIFY(Write(path, text));

  const ProjectOpened opened = OpenProject(path);
  QCOMPARE(opened.outcome, outcome);
  QCOMPARE(opened.error, error.arg(Native(path)));
  // Nothing for the window to take, and the file as it was.
  QCOMPARE(Described(opened.project), Described(Project{}));
  QCOMPARE(opened.missing, QStringList());
  QCOMPARE(Contents(path), text);
}

void TestProject::clipsGone() {
  const QString folder = dir_.filePath(QStringLiteral("gone"));
  QVERIFY(CopyFolder(folder_, folder));
  const QString path = QDir(folder).filePath(QStringLiteral("chime.sonabrik"));
  const QString ding = Native(QDir(folder).filePath(QStringLiteral("clips/ding.wav")));
  const QString outro = Native(QDir(folder).filePath(QStringLiteral("outro.wav")));
  QVERIFY(QFile::remove(ding));
  QVERIFY(QFile::remove(outro));

  const ProjectOpened opened = OpenProject(path);
  QCOMPARE(opened.outcome, ProjectOpened::Outcome::ClipsMissing);
  QCOMPARE(opened.error,
           QStringLiteral("\"%1\" names clips that are gone:\n%2\n%3").arg(Native(path), ding, outro));
  QCOMPARE(opened.missing, (QStringList{ding, outro}));
  // What the user can keep: the row still there with its addresses, the chip and the volume.
  Project kept = SampleProject(folder);
  kept.rows.remove(2);
  kept.rows.remove(0);
  QCOMPARE(Described(opened.project), Described(kept));
  QCOMPARE(Contents(path), sample_);
}

namespace {

enum class SaveFailure { NoFolder, ReadOnlyFolder, DiskFull };

#ifdef Q_OS_UNIX
// The system's limit on a file's size stands in for a full disk: the write stops part of the way.
ProjectSaved SaveOntoFullDisk(const QString& path, const Project& project) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return {true, QStringLiteral("no limit to set")};
  const rlimit small{1024, limit.rlim_max};
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const ProjectSaved saved = SaveProject(path, project);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, handler);
  return saved;
}
#endif

}  // namespace

Q_DECLARE_METATYPE(SaveFailure)

void TestProject::saveFails_data() {
  QTest::addColumn<SaveFailure>("failure");
  QTest::addColumn<QString>("folder");  // below the test's folder
  QTest::addColumn<QString>("error");   // %1 for the file's name, %2 for its folder's
  QTest::newRow("no such folder") << SaveFailure::NoFolder << "none/at/all"
                                  << "\"%1\" cannot be saved: the folder \"%2\" does not exist.";
  QTest::newRow("read-only folder") << SaveFailure::ReadOnlyFolder << "read-only"
                                    << "\"%1\" cannot be saved: the folder \"%2\" cannot be written to.";
#ifdef Q_OS_UNIX
  QTest::newRow("disk full") << SaveFailure::DiskFull << "full"
                             << "\"%1\" cannot be saved: File too large.";
#endif
}

void TestProject::saveFails() {
  QFETCH(SaveFailure, failure);
  QFETCH(QString, folder);
  QFETCH(QString, error);
  const QString where = dir_.filePath(folder);
  const QString path = QDir(where).filePath(QStringLiteral("chime.sonabrik"));
  const QByteArray before = "the project saved before\n";
  // Many times the size limit below.
  Project project = SampleProject(folder_);
  for (int i = 0; i < 200; ++i) project.rows.append(project.rows.front());
  if (failure != SaveFailure::NoFolder) {
    QVERIFY(QDir().mkpath(where));
    QVERIFY(Write(path, before));
  }

  ProjectSaved saved;
  switch (failure) {
    case SaveFailure::NoFolder:
      saved = SaveProject(path, project);
      break;
    case SaveFailure::ReadOnlyFolder: {
      QVERIFY(QFile::setPermissions(where, QFile::ReadOwner | QFile::ExeOwner));
      const bool writable = QFileInfo(where).isWritable();
      if (!writable) saved = SaveProject(path, project);
      QVERIFY(QFile::setPermissions(where, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      if (writable) QSKIP("this user writes into read-only folders too");
      break;
    }
    case SaveFailure::DiskFull:
#ifdef Q_OS_UNIX
      saved = SaveOntoFullDisk(path, project);
#endif
      break;
  }

  QVERIFY(!saved.saved);
  QCOMPARE(saved.error, QString(error)
                            .replace(QStringLiteral("%1"), Native(path))
                            .replace(QStringLiteral("%2"), Native(where)));
  if (failure == SaveFailure::NoFolder) {
    QVERIFY(!QFileInfo::exists(path));
  } else {
    QCOMPARE(Contents(path), before);
    // No part of the new file is left beside it either.
    QCOMPARE(QDir(where).entryList(QDir::Files | QDir::Hidden), QStringList{"chime.sonabrik"});
  }
}

QTEST_GUILESS_MAIN(TestProject)
#include "tst_project.moc"
