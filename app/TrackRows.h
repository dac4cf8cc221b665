#pragma once

#include <QString>

class QTreeWidget;

// The track list's rows live in the list control itself: a check box and five texts a row.
namespace sonabrik {

enum class TrackColumn { Track = 0, Duration = 1, Path = 2, Start = 3, End = 4 };

// Columns, captions, widths, check boxes, grid lines, selection, read-only, no sorting, no tool tips.
void ConfigureTrackList(QTreeWidget& list);

// Rows are counted from 0. A row index that names no row (a download's or a preview's, after rows were
// removed) reaches nothing: queries answer empty, unchecked or -1, changes do nothing.

int RowCount(const QTreeWidget& list);
// Adds an unchecked row at the end with empty Start and End.
void AppendRow(QTreeWidget& list, const QString& track, const QString& duration, const QString& path);
QString RowText(const QTreeWidget& list, int row, TrackColumn column);
void SetRowText(QTreeWidget& list, int row, TrackColumn column, const QString& text);
// The file the row stands for: its Path text followed by its Track text.
QString RowFileName(const QTreeWidget& list, int row);

bool IsRowChecked(const QTreeWidget& list, int row);
void SetRowChecked(QTreeWidget& list, int row, bool checked);

void RemoveRow(QTreeWidget& list, int row);
// Takes row `from` out and puts it back at index `to`; the rows between shift one place towards `from`.
// Its texts, check box, highlight and focus mark travel with it.
void MoveRow(QTreeWidget& list, int from, int to);

// The highlighted row, -1 when none.
int SelectedRow(const QTreeWidget& list);
void SelectRow(QTreeWidget& list, int row);
void ClearSelection(QTreeWidget& list);

}  // namespace sonabrik
