#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "tracks/ExportText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTreeWidget>

using namespace sonabrik;

namespace {

QList<RowAddresses> ListAddresses(const QTreeWidget& list) {
  QList<RowAddresses> rows;
  for (int row = 0; row < RowCount(list); ++row) {
    const TrackRow numbers = RowAt(list, row);
    rows.append({AddressText(numbers.start), AddressText(numbers.end)});
  }
  return rows;
}

}  // namespace

void Tfrm_Main::btbtn_CopyRowsClick(QObject*) {
  QGuiApplication::clipboard()->setText(FormatAddressRows(ListAddresses(*lstvw_Files)));
}

void Tfrm_Main::btbtn_CopyColsClick(QObject*) {
  QGuiApplication::clipboard()->setText(FormatAddressColumns(ListAddresses(*lstvw_Files)));
}
