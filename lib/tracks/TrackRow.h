#pragma once

#include <QString>

#include <optional>

// One row of the track list as numbers; the list shows them as texts. Room for another column goes
// here, beside what the download fills in.
namespace sonabrik {

struct TrackRow {
  QString file;              // as the system writes it
  qint64 hundredths = 0;     // how long it plays, as the Duration column shows it
  std::optional<int> start;  // the chip rows its recording took, once the board reported them
  std::optional<int> end;
};

// The texts the list shows of a row, column by column.
QString TrackText(const TrackRow& row);     // the file name without its folder
QString PathText(const TrackRow& row);      // the folder, ending with its separator
QString DurationText(const TrackRow& row);  // "12.50"
// "0x10", or empty for a row not recorded.
QString AddressText(std::optional<int> address);

}  // namespace sonabrik
