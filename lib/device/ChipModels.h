#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The ISD1700 family members the program knows, by the device id the MCU reports.
namespace sonabrik {

// The name that stands for no model: before a detection, while one is pending, and for an id not in the
// table.
inline constexpr char kUnknownModel[] = "UNKNOWN";

struct ChipModel {
  std::uint8_t id = 0;
  QString name;
  int rows = 0;           // message rows, from the first on
  double capacity = 0.0;  // seconds of sound the rows hold
};

// Empty for an id not in the table.
std::optional<ChipModel> ChipModelOf(std::uint8_t id);
// "UNKNOWN" for an id not in the table.
QString ModelNameOf(std::uint8_t id);
// Seconds of sound the chip holds; -1 for an id not in the table.
double ModelCapacityOf(std::uint8_t id);

}  // namespace sonabrik
