#pragma once

#include <QList>
#include <QString>

// The address table as the clipboard gets it: TAB between cells, LF after each line, never CR.
namespace sonabrik {

struct RowAddresses {
  QString start;  // "0x10", or empty before the row is recorded
  QString end;
};

// One line a row: Start TAB End LF, the last line ending with LF too.
QString FormatAddressRows(const QList<RowAddresses>& rows);
// Two lines, every Start and then every End, each cell followed by a TAB and each line ending with LF.
QString FormatAddressColumns(const QList<RowAddresses>& rows);

}  // namespace sonabrik
