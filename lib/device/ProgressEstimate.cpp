#include "device/ProgressEstimate.h"

#include <cmath>

namespace sonabrik {

double ExpectedSeconds(int rows, double duration, double capacity) {
  const double sum = rows * 0.14 + duration;
  // Equal or not comparable (NaN): the capacity.
  return sum < capacity ? sum : capacity;
}

int RoundHalfEven(double value) {
  const double nearest = std::round(value);  // halves away from zero
  if (std::fabs(value - std::trunc(value)) == 0.5) return static_cast<int>(2.0 * std::round(value / 2.0));
  return static_cast<int>(nearest);
}

ProgressPlan PlanProgress(double expectedSeconds) {
  const int max = RoundHalfEven(expectedSeconds * 10.0);
  const int step = RoundHalfEven(max / expectedSeconds * (kProgressTickMs / 1000.0));
  return {max, step};
}

}  // namespace sonabrik
