#include "app/ProjectRows.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "tracks/DroppedFiles.h"
#include "tracks/NumberText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTreeWidget>

using namespace sonabrik;

void Tfrm_Main::btbtn_AddClick(QObject*) {
  if (diag_OpenFile->exec() == QDialog::Accepted) {
    QStringList names = diag_OpenFile->selectedFiles();
    // Qt hands names over with "/" everywhere; the list shows them as the system writes them.
    for (QString& name : names) name = QDir::toNativeSeparators(name);
    ImportFiles(names);
  }
  UpdateSummary();
}

void Tfrm_Main::OpenFiles(const QStringList& fileNames) {
  QString project;
  QStringList clips;
  // A list is one project: another one given is no clip either, and is left out unmeasured.
  for (const QString& name : fileNames) {
    if (!IsProjectFile(name))
      clips << name;
    else if (project.isEmpty())
      project = name;
  }
  OpenFromOutside(project, clips);
}

void Tfrm_Main::lstvw_FilesDropFiles(QObject*, const QList<QUrl>& urls) {
  // Only a project dropped itself opens: one in a dropped folder is measured with its neighbours, and left
  // out as no clip, so a folder holding a project and its clips adds the clips once.
  QString project;
  QList<QUrl> others;
  for (const QUrl& url : urls) {
    const QFileInfo file(url.toLocalFile());
    if (project.isEmpty() && url.isLocalFile() && IsProjectFile(file.fileName()) && !file.isDir())
      project = QDir::toNativeSeparators(QDir::cleanPath(file.absoluteFilePath()));
    else
      others << url;
  }
  OpenFromOutside(project, FilesFromDrop(others));
}

void Tfrm_Main::OpenFromOutside(const QString& project, const QStringList& clips) {
  if (!project.isEmpty() && !OpenProjectFile(project)) return;
  ImportFiles(clips);
  UpdateSummary();
}

void Tfrm_Main::ImportFiles(const QStringList& fileNames) {
  for (const QString& name : fileNames) {
    const double seconds = GetTrackDuration(name);
    // Judged on the value, not on its text: a 3 ms clip is added and reads 0.00. NaN is left out.
    if (!(seconds > 0)) continue;
    AppendRow(*lstvw_Files, {.file = name, .hundredths = HundredthsOf(seconds), .start = {}, .end = {}});
  }
}

double Tfrm_Main::GetTrackDuration(const QString& fileName) {
  // Nothing is checked on the way: a file the engine cannot open is stream 0, whose length comes out as
  // 0 bytes and -1 s.
  const StreamHandle stream = audio_.OpenFileStream(fileName);
  const double seconds = audio_.BytesToSeconds(stream, audio_.LengthBytes(stream));
  audio_.Free(stream);
  return seconds;
}
