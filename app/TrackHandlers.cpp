#include "app/TrackRows.h"
#include "app/Unit1.h"

#include <QTreeWidget>

using namespace sonabrik;

void Tfrm_Main::btbtn_DelClick(QObject*) {
  // From the last row back, so the rows still to be visited keep their indexes. A download or a preview
  // goes on with int_Track as it stands.
  for (int row = RowCount(*lstvw_Files) - 1; row >= 0; --row)
    if (IsRowChecked(*lstvw_Files, row)) RemoveRow(*lstvw_Files, row);
  UpdateSummary();
}

void Tfrm_Main::ClearAddresses() {
  for (int row = 0; row < RowCount(*lstvw_Files); ++row) SetRowAddresses(*lstvw_Files, row, {}, {});
}
