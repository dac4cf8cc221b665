#include "device/ChipModels.h"

#include <array>

namespace sonabrik {
namespace {

struct ChipModel {
  std::uint8_t id;
  const char* name;
  double capacity;
};

// The ids do not rise with the capacity; each is matched exactly.
constexpr std::array<ChipModel, 10> kModels{{
    {0x38, "ISD1730", 30},
    {0x58, "ISD1760", 60},
    {0x60, "ISD1750", 50},
    {0x68, "ISD1740", 40},
    {0x78, "ISD17150", 150},
    {0x80, "ISD17120", 120},
    {0x88, "ISD1790", 90},
    {0x98, "ISD17240", 240},
    {0xA0, "ISD17210", 210},
    {0xA8, "ISD17180", 180},
}};

const ChipModel* Find(std::uint8_t id) {
  for (const ChipModel& model : kModels) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

}  // namespace

QString ModelNameOf(std::uint8_t id) {
  const ChipModel* model = Find(id);
  return model ? QString::fromLatin1(model->name) : QString::fromLatin1(kUnknownModel);
}

double ModelCapacityOf(std::uint8_t id) {
  const ChipModel* model = Find(id);
  return model ? model->capacity : -1.0;
}

}  // namespace sonabrik
