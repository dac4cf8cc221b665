#pragma once

#include <QString>

#include <optional>

// The number texts the user sees and the program reads back: "12.50", "0.13", "240". Always "." and no
// grouping, whatever the system locale says.
namespace sonabrik {

// `value` rounded to `decimals` places, ties away from zero, judged on the shortest decimal that reads
// back as `value` (so 1.005 gives 1.01, as a person reading the number expects).
QString FormatFixed(double value, int decimals);

// Duration and total form: two decimals.
inline QString FormatTwoDecimals(double value) {
  return FormatFixed(value, 2);
}
// Chip capacity form: no decimals, no point.
inline QString FormatCapacity(double value) {
  return FormatFixed(value, 0);
}

// `seconds` in whole hundredths, rounded as FormatTwoDecimals rounds it: the number the Duration column
// shows. 0 for a value that is not finite or not above 0.
qint64 HundredthsOf(double seconds);

// Reads a two-decimal text ("12.34", "0.50") as a whole number of hundredths, so that sums of them are
// exact; nothing for any other text.
std::optional<qint64> ParseHundredths(const QString& text);
// The two-decimal text of a number of hundredths, not negative.
QString FormatHundredths(qint64 hundredths);

}  // namespace sonabrik
