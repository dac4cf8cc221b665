#pragma once

#include <chrono>

namespace mcusim {

// Every moment in the sim, and the log's stamps: monotonic, so a clock change never bends a recording.
using Clock = std::chrono::steady_clock;

}  // namespace mcusim
