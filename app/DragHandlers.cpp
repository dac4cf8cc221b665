#include "app/TrackRows.h"
#include "app/Unit1.h"

#include <QHeaderView>
#include <QTreeWidget>

using namespace sonabrik;

namespace {

// The row whose line holds the point, over the whole width of the row (also right of the last column);
// -1 below the last row or above the first, where the header is.
int RowIndexAt(const QTreeWidget& list, int y) {
  const QModelIndex index = list.indexAt(QPoint(list.header()->sectionViewportPosition(0), y));
  return index.isValid() ? index.row() : -1;
}

}  // namespace

void Tfrm_Main::lstvw_FilesMouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int y) {
  DragSourceIndex = RowIndexAt(*lstvw_Files, y);
}

void Tfrm_Main::lstvw_FilesDragOver(QObject* sender, QObject* source, int, int, DragState, bool& accept) {
  accept = source == sender;
}

void Tfrm_Main::lstvw_FilesDragDrop(QObject* sender, QObject* source, int, int y) {
  if (source != sender) return;
  const int target = RowIndexAt(*lstvw_Files, y);
  if (DragSourceIndex < 0 || target < 0) return;
  MoveRow(*lstvw_Files, DragSourceIndex, target);
  ClearSelection(*lstvw_Files);
}
