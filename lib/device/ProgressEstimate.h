#pragma once

// The download's progress bar is an estimate: the MCU reports no progress, so the bar advances with
// real time towards the time the download should take.
namespace sonabrik {

inline constexpr int kProgressTickMs = 500;

// Expected seconds: each row costs 0.14 s beside its audio, and no download outlasts the chip.
double ExpectedSeconds(int rows, double duration, double capacity);

// Nearest integer, an exact half to the even one.
int RoundHalfEven(double value);

struct ProgressPlan {
  int max;   // tenths of a second
  int step;  // tenths added per tick
};

// Only for an expected time above 0, which a start that passed its checks guarantees.
ProgressPlan PlanProgress(double expectedSeconds);

}  // namespace sonabrik
