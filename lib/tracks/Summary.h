#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace sonabrik {

// What the summary line shows for a list and a chip.
struct Summary {
  double total = 0;  // sum of the Duration values as shown, exact to the hundredth
  QString text;      // "12.50 / 60", "12.50 / -", "- / 60" or "- / -"
  bool overCapacity = false;
};

// `durations` are the rows' durations in hundredths, in list order; `capacity` the detected chip's, in
// seconds, none when no chip is known.
Summary ComputeSummary(const QList<qint64>& durations, std::optional<double> capacity);

}  // namespace sonabrik
