// Between the track list and a project: the list's rows as a project's, a list made from a project's,
// and which files are projects.
#pragma once

#include "tracks/TrackRow.h"

#include <QList>
#include <QString>
#include <QStringList>

class QTreeWidget;

namespace sonabrik {

// The projects kept in "Open recent", at most.
inline constexpr int kMostRecentProjects = 8;

// Every row of the list in list order, as the numbers it shows.
QList<TrackRow> ListRows(const QTreeWidget& list);
// The list holds `rows` and no other: unchecked, unselected, with their addresses and no Check.
void SetListRows(QTreeWidget& list, const QList<TrackRow>& rows);
// Row by row the same clips, durations and addresses.
bool SameRows(const QList<TrackRow>& a, const QList<TrackRow>& b);

// A project file is known by its name, as the desktop knows it ("*.sonabrik"): its content is read only
// when it opens.
bool IsProjectFile(const QString& fileName);
// `path` made the most recent of `recent`, once, and the oldest beyond kMostRecentProjects dropped.
QStringList WithRecent(QStringList recent, const QString& path);

}  // namespace sonabrik
