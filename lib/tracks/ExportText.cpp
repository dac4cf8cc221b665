/*
 * Joins row addresses into tab-separated text, row by row or as two lines; an empty list gives an
 * empty text or two bare line feeds.
 */
#include "tracks/ExportText.h"

namespace sonabrik {

QString FormatAddressRows(const QList<RowAddresses>& rows) {
  QString text;
  for (const RowAddresses& row : rows) text += row.start + u'\t' + row.end + u'\n';
  return text;
}

QString FormatAddressColumns(const QList<RowAddresses>& rows) {
  QString text;
  for (const RowAddresses& row : rows) text += row.start + u'\t';
  text += u'\n';
  for (const RowAddresses& row : rows) text += row.end + u'\t';
  text += u'\n';
  return text;
}

}  // namespace sonabrik
