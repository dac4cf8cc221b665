#include "tracks/Summary.h"

#include "device/ChipModels.h"
#include "tracks/NumberText.h"

namespace sonabrik {

Summary ComputeSummary(const QStringList& durations, const QString& model, double capacity) {
  Summary s;
  if (durations.isEmpty()) {
    s.text = QStringLiteral("- / ");
  } else {
    for (const QString& d : durations) s.total += ParseDecimal(d).value_or(0.0);
    s.text = FormatTwoDecimals(s.total) + QStringLiteral(" / ");
  }
  s.text += model == QLatin1String(kUnknownModel) ? QStringLiteral("-") : FormatCapacity(capacity);
  // Judged on the double sum, not on its two-decimal text; no capacity known means never over.
  s.overCapacity = capacity > 0 && s.total > capacity;
  return s;
}

}  // namespace sonabrik
