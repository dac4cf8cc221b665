#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

namespace sonabrik {

// The files a drop of `urls` from a file manager brings to the track list, as the system writes their
// names: the local files and folders dropped, in name order, each folder replaced by the files directly in
// it (not its hidden ones, nor its subfolders), in name order too. Whether a file is audio is left to the
// list, which measures it; what is not a local file or folder is left out.
QStringList FilesFromDrop(const QList<QUrl>& urls);

}  // namespace sonabrik
