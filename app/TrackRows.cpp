#include "app/TrackRows.h"

#include "app/GridDelegate.h"
#include "app/PlaybackPicture.h"

#include <QHeaderView>
#include <QPalette>
#include <QTreeWidget>

namespace sonabrik {

namespace {

// Where each number lives: beside the text of the column that shows it.
constexpr int kNumberRole = Qt::UserRole;
constexpr int kTagRole = Qt::UserRole + 1;

std::optional<int> Address(const QTreeWidgetItem& item, TrackColumn column) {
  const QVariant value = item.data(static_cast<int>(column), kNumberRole);
  return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
}

void SetAddress(QTreeWidgetItem& item, TrackColumn column, std::optional<int> address) {
  item.setData(static_cast<int>(column), kNumberRole, address ? QVariant(*address) : QVariant());
  item.setText(static_cast<int>(column), AddressText(address));
}

struct ColumnSpec {
  const char* caption;
  int width;
};
// Path gives the Check column the room it needs within the list's width.
constexpr ColumnSpec kColumns[] = {{"Track", 200}, {"Duration", 80}, {"Path", 230},
                                   {"Start", 75},  {"End", 75},      {"Check", 70}};
}  // namespace

void ConfigureTrackList(QTreeWidget& list) {
  list.setColumnCount(std::size(kColumns));
  QStringList captions;
  for (const auto& c : kColumns) captions << QString::fromLatin1(c.caption);
  list.setHeaderLabels(captions);
  for (int i = 0; i < int(std::size(kColumns)); ++i) list.setColumnWidth(i, kColumns[i].width);
  list.header()->setStretchLastSection(false);
  list.header()->setSectionsMovable(false);

  list.setRootIsDecorated(false);
  list.setItemsExpandable(false);
  list.setUniformRowHeights(true);
  list.setSelectionMode(QAbstractItemView::SingleSelection);
  list.setSelectionBehavior(QAbstractItemView::SelectRows);
  list.setAllColumnsShowFocus(true);
  list.setEditTriggers(QAbstractItemView::NoEditTriggers);
  list.setSortingEnabled(false);
  // Rows are moved by our own drag handling, never by Qt's item drag-and-drop; files dropped from outside
  // are taken on the viewport (FileDrop).
  list.setDragDropMode(QAbstractItemView::NoDragDrop);
  list.setDragEnabled(false);
  list.setAcceptDrops(false);
  list.setItemDelegate(new GridDelegate(&list));

  // The selected row must look the same when the list does not have the focus.
  QPalette pal = list.palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
    pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
  list.setPalette(pal);
}

int RowCount(const QTreeWidget& list) {
  return list.topLevelItemCount();
}

void AppendRow(QTreeWidget& list, const TrackRow& row) {
  auto* item = new QTreeWidgetItem(
      {TrackText(row), DurationText(row), PathText(row), QString(), QString(), QString()});
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                 Qt::ItemNeverHasChildren);
  item->setCheckState(0, Qt::Unchecked);
  item->setData(static_cast<int>(TrackColumn::Track), kNumberRole, row.file);
  item->setData(static_cast<int>(TrackColumn::Duration), kNumberRole, row.hundredths);
  SetAddress(*item, TrackColumn::Start, row.start);
  SetAddress(*item, TrackColumn::End, row.end);
  list.addTopLevelItem(item);
}

TrackRow RowAt(const QTreeWidget& list, int row) {
  const QTreeWidgetItem* item = list.topLevelItem(row);
  if (!item) return {};
  return {item->data(static_cast<int>(TrackColumn::Track), kNumberRole).toString(),
          item->data(static_cast<int>(TrackColumn::Duration), kNumberRole).toLongLong(),
          Address(*item, TrackColumn::Start), Address(*item, TrackColumn::End)};
}

QString RowText(const QTreeWidget& list, int row, TrackColumn column) {
  const QTreeWidgetItem* item = list.topLevelItem(row);
  return item ? item->text(static_cast<int>(column)) : QString();
}

void SetRowAddresses(QTreeWidget& list, int row, std::optional<int> start, std::optional<int> end) {
  if (QTreeWidgetItem* item = list.topLevelItem(row)) {
    SetAddress(*item, TrackColumn::Start, start);
    SetAddress(*item, TrackColumn::End, end);
    SetRowComparison(list, row, nullptr);
  }
}

QString CheckText(const PlaybackComparison& comparison) {
  const QString verdict = PlaybackVerdictText(comparison.verdict);
  if (comparison.verdict != PlaybackVerdict::Ok) return verdict;
  return verdict + QStringLiteral(" ") + QString::number(comparison.score, 'f', 2);
}

void SetRowComparison(QTreeWidget& list, int row, std::shared_ptr<const PlaybackComparison> comparison) {
  QTreeWidgetItem* item = list.topLevelItem(row);
  if (!item) return;
  constexpr int check = static_cast<int>(TrackColumn::Check);
  item->setText(check, comparison ? CheckText(*comparison) : QString());
  item->setToolTip(check, comparison ? PlaybackCaption(*comparison) : QString());
  item->setData(check, kNumberRole, comparison ? QVariant::fromValue(comparison) : QVariant());
}

void SetRowUnjudged(QTreeWidget& list, int row, const QString& text, const QString& why) {
  QTreeWidgetItem* item = list.topLevelItem(row);
  if (!item) return;
  constexpr int check = static_cast<int>(TrackColumn::Check);
  item->setText(check, text);
  item->setToolTip(check, why);
  item->setData(check, kNumberRole, QVariant());
}

std::shared_ptr<const PlaybackComparison> RowComparison(const QTreeWidget& list, int row) {
  const QTreeWidgetItem* item = list.topLevelItem(row);
  if (!item) return nullptr;
  return item->data(static_cast<int>(TrackColumn::Check), kNumberRole)
      .value<std::shared_ptr<const PlaybackComparison>>();
}

void SetRowTag(QTreeWidget& list, int row, int tag) {
  if (QTreeWidgetItem* item = list.topLevelItem(row)) item->setData(0, kTagRole, tag);
}

int RowOfTag(const QTreeWidget& list, int tag) {
  for (int row = 0; row < list.topLevelItemCount(); ++row)
    if (list.topLevelItem(row)->data(0, kTagRole).toInt() == tag) return row;
  return -1;
}

QString RowFileName(const QTreeWidget& list, int row) {
  return RowAt(list, row).file;
}

bool IsRowChecked(const QTreeWidget& list, int row) {
  const QTreeWidgetItem* item = list.topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

void SetRowChecked(QTreeWidget& list, int row, bool checked) {
  if (QTreeWidgetItem* item = list.topLevelItem(row))
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void RemoveRow(QTreeWidget& list, int row) {
  delete list.takeTopLevelItem(row);
}

void MoveRow(QTreeWidget& list, int from, int to) {
  // Checked first: Qt drops an item inserted at an index it does not have, and the row would be lost.
  if (from == to || from < 0 || to < 0 || from >= RowCount(list) || to >= RowCount(list)) return;
  QTreeWidgetItem* const current = list.currentItem();
  const QList<QTreeWidgetItem*> selected = list.selectedItems();
  list.insertTopLevelItem(to, list.takeTopLevelItem(from));
  // Taking the row out moved the highlight and the focus mark on; they go back to the rows that had them.
  list.setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  list.clearSelection();
  for (QTreeWidgetItem* item : selected) item->setSelected(true);
}

int SelectedRow(const QTreeWidget& list) {
  const QList<QTreeWidgetItem*> selected = list.selectedItems();
  return selected.isEmpty() ? -1 : list.indexOfTopLevelItem(selected.first());
}

void SelectRow(QTreeWidget& list, int row) {
  if (QTreeWidgetItem* item = list.topLevelItem(row))
    list.setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ClearSelection(QTreeWidget& list) {
  list.clearSelection();
}

}  // namespace sonabrik
