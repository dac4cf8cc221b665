/*
 * Turns one list row into its column texts, splitting the file name anew for the track and the
 * folder and writing the duration from whole hundredths.
 */
#include "tracks/TrackRow.h"

#include "device/DeviceCode.h"
#include "tracks/FileName.h"
#include "tracks/NumberText.h"

namespace sonabrik {

QString TrackText(const TrackRow& row) {
  return SplitFileName(row.file).track;
}

QString PathText(const TrackRow& row) {
  return SplitFileName(row.file).path;
}

QString DurationText(const TrackRow& row) {
  return FormatHundredths(row.hundredths);
}

QString AddressText(std::optional<int> address) {
  return address ? RowAddressText(*address) : QString();
}

}  // namespace sonabrik
