#include "tracks/Summary.h"

#include "tracks/NumberText.h"

namespace sonabrik {

Summary ComputeSummary(const QList<qint64>& durations, std::optional<double> capacity) {
  Summary s;
  if (durations.isEmpty()) {
    s.text = QStringLiteral("- / ");
  } else {
    // Summed in whole hundredths: the total is exactly what the texts add up to, so a list that reads
    // 60.00 is not over a 60 s chip because of a binary fraction.
    qint64 hundredths = 0;
    for (const qint64 d : durations) hundredths += d;
    // The nearest double to the decimal total: compared with a whole capacity, it is over only when
    // the decimal total is.
    s.total = static_cast<double>(hundredths) / 100;
    s.text = FormatHundredths(hundredths) + QStringLiteral(" / ");
  }
  s.text += capacity ? FormatCapacity(*capacity) : QStringLiteral("-");
  // No capacity known means never over.
  s.overCapacity = capacity && s.total > *capacity;
  return s;
}

}  // namespace sonabrik
