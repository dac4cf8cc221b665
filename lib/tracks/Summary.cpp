#include "tracks/Summary.h"

#include "device/ChipModels.h"
#include "tracks/NumberText.h"

namespace sonabrik {

Summary ComputeSummary(const QStringList& durations, const QString& model, double capacity) {
  Summary s;
  if (durations.isEmpty()) {
    s.text = QStringLiteral("- / ");
  } else {
    // Summed in whole hundredths: the total is exactly what the texts add up to, so a list that reads
    // 60.00 is not over a 60 s chip because of a binary fraction.
    qint64 hundredths = 0;
    for (const QString& d : durations) hundredths += ParseHundredths(d).value_or(0);
    // The nearest double to the decimal total: compared with a whole capacity, it is over only when
    // the decimal total is.
    s.total = static_cast<double>(hundredths) / 100;
    s.text = FormatHundredths(hundredths) + QStringLiteral(" / ");
  }
  s.text += model == QLatin1String(kUnknownModel) ? QStringLiteral("-") : FormatCapacity(capacity);
  // No capacity known means never over.
  s.overCapacity = capacity > 0 && s.total > capacity;
  return s;
}

}  // namespace sonabrik
