#include "device/ChipModels.h"

#include "protocol/ChipTable.h"

namespace sonabrik {

std::optional<ChipModel> ChipModelOf(std::uint8_t id) {
  const chip_model_t* model = chip_model_of(id);
  if (!model) return std::nullopt;
  return ChipModel{model->id, QString::fromLatin1(model->name), model->rows,
                   chip_seconds_of_rows(model->rows)};
}

QString ModelNameOf(std::uint8_t id) {
  const std::optional<ChipModel> model = ChipModelOf(id);
  return model ? model->name : QString::fromLatin1(kUnknownModel);
}

double ModelCapacityOf(std::uint8_t id) {
  const std::optional<ChipModel> model = ChipModelOf(id);
  return model ? model->capacity : -1.0;
}

}  // namespace sonabrik
