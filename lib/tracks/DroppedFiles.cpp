#include "tracks/DroppedFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace sonabrik {

QStringList FilesFromDrop(const QList<QUrl>& urls) {
  QStringList dropped;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) dropped << QDir::cleanPath(url.toLocalFile());
  std::sort(dropped.begin(), dropped.end());

  QStringList files;
  for (const QString& name : dropped) {
    const QFileInfo info(name);
    if (info.isDir()) {
      const QDir folder(name);
      for (const QString& file : folder.entryList(QDir::Files, QDir::Name))
        files << QDir::toNativeSeparators(folder.filePath(file));
    } else {
      files << QDir::toNativeSeparators(name);
    }
  }
  return files;
}

}  // namespace sonabrik
