#pragma once

#include <QString>
#include <QStringList>

namespace sonabrik {

// What the summary line shows for a list and a chip.
struct Summary {
  double total = 0;  // sum of the Duration values as shown, exact to the hundredth
  QString text;      // "12.50 / 60", "12.50 / -", "- / 60" or "- / -"
  bool overCapacity = false;
};

// `durations` are the rows' Duration texts in list order.
Summary ComputeSummary(const QStringList& durations, const QString& model, double capacity);

}  // namespace sonabrik
