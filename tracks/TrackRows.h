#pragma once

#include <QString>

class QTreeWidget;

// The track list's rows live in the list control itself: a check box and five texts a row.
namespace sonabrik {

enum class TrackColumn { Track = 0, Duration = 1, Path = 2, Start = 3, End = 4 };

// Columns, captions, widths, check boxes, grid lines, selection, read-only, no sorting, no tool tips.
void ConfigureTrackList(QTreeWidget& list);

int RowCount(const QTreeWidget& list);
// Adds an unchecked row at the end with empty Start and End.
void AppendRow(QTreeWidget& list, const QString& track, const QString& duration, const QString& path);
QString RowText(const QTreeWidget& list, int row, TrackColumn column);

}  // namespace sonabrik
