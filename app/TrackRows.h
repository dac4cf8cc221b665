#pragma once

#include "audio/PlaybackCheck.h"
#include "tracks/TrackRow.h"

#include <QString>

#include <memory>
#include <optional>

class QTreeWidget;

// The track list's rows live in the list control itself: a check box and six texts a row, and beside
// the texts the numbers they show (TrackRow), which is what the program reads back. The sixth, Check, is
// what the chip played back of the row, when it was verified.
namespace sonabrik {

enum class TrackColumn { Track = 0, Duration = 1, Path = 2, Start = 3, End = 4, Check = 5 };

// Columns, captions, widths, check boxes, grid lines, selection, read-only, no sorting; tool tips only on
// the Check column.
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
// The chip rows its recording took; none for either leaves that cell empty. The row's check goes with
// its old addresses.
void SetRowAddresses(QTreeWidget& list, int row, std::optional<int> start, std::optional<int> end);

// The Check cell: the verdict on what the chip played back, its figures as the cell's tip, and the
// comparison itself for its picture; none clears it.
void SetRowComparison(QTreeWidget& list, int row, std::shared_ptr<const PlaybackComparison> comparison);
// A row that could not be judged: `text` in the cell, `why` as its tip.
void SetRowUnjudged(QTreeWidget& list, int row, const QString& text, const QString& why);
std::shared_ptr<const PlaybackComparison> RowComparison(const QTreeWidget& list, int row);
// What the Check cell shows of a comparison: "OK 0.97", or the fault.
QString CheckText(const PlaybackComparison& comparison);

// A mark a row carries wherever it moves, for work that names rows across moves and removals; 0 for none.
void SetRowTag(QTreeWidget& list, int row, int tag);
// The row that carries `tag`, -1 when none does.
int RowOfTag(const QTreeWidget& list, int tag);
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
