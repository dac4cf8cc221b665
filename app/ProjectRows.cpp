#include "app/ProjectRows.h"

#include "app/TrackRows.h"

#include <QTreeWidget>

#include <algorithm>

namespace sonabrik {

QList<TrackRow> ListRows(const QTreeWidget& list) {
  QList<TrackRow> rows;
  for (int row = 0; row < RowCount(list); ++row) rows.append(RowAt(list, row));
  return rows;
}

void SetListRows(QTreeWidget& list, const QList<TrackRow>& rows) {
  list.clear();
  for (const TrackRow& row : rows) AppendRow(list, row);
}

bool SameRows(const QList<TrackRow>& a, const QList<TrackRow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TrackRow& x, const TrackRow& y) {
    return x.file == y.file && x.hundredths == y.hundredths && x.start == y.start && x.end == y.end;
  });
}

bool IsProjectFile(const QString& fileName) {
  return fileName.endsWith(QStringLiteral(".sonabrik"), Qt::CaseInsensitive);
}

QStringList WithRecent(QStringList recent, const QString& path) {
  recent.removeAll(path);
  recent.prepend(path);
  return recent.mid(0, kMostRecentProjects);
}

}  // namespace sonabrik
