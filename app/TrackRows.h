#pragma once

#include "tracks/TrackRow.h"

#include <QString>

#include <optional>

class QTreeWidget;

// The track list's rows live in the list control itself: a check box and five texts a row, and beside
// the texts the numbers they show (TrackRow), which is what the program reads back.
namespace sonabrik {

enum class TrackColumn { Track = 0, Duration = 1, Path = 2, Start = 3, End = 4 };

// Columns, captions, widths, check boxes, grid lines, selection, read-only, no sorting, no tool tips.
void ConfigureTrackList(QTreeWidget& list);

// Rows are counted from 0. A row index that names no row (a download's or a preview's, after rows were
// removed) reaches nothing: queries answer empty, unchecked or -1, changes do nothing.

int RowCount(const QTreeWidget& list);
// Adds an unchecked row at the end.
void AppendRow(QTreeWidget& list, const TrackRow& row);
// The row's numbers; an empty row for an index that names none.
TrackRow RowAt(const QTreeWidget& list, int row);
// What the user reads in a cell.
QString RowText(const QTreeWidget& list, int row, TrackColumn column);
// The chip rows its recording took; none for either leaves that cell empty.
void SetRowAddresses(QTreeWidget& list, int row, std::optional<int> start, std::optional<int> end);
// The file the row stands for; empty for a row that is not there.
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
