#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "tracks/Summary.h"

#include <QLabel>
#include <QTreeWidget>

using namespace sonabrik;

void Tfrm_Main::UpdateSummary() {
  QList<qint64> durations;
  for (int row = 0; row < RowCount(*lstvw_Files); ++row) durations << RowAt(*lstvw_Files, row).hundredths;
  const Summary summary = ComputeSummary(durations, chip_ ? std::optional(chip_->capacity) : std::nullopt);

  dbl_Duration = summary.total;
  QPalette pal = sttxt_Dur->palette();
  pal.setColor(QPalette::WindowText, summary.overCapacity ? QColor(255, 0, 0) : QColor(0, 0, 0));
  sttxt_Dur->setPalette(pal);
  sttxt_Dur->setText(summary.text);
  // The project's chip, in brackets, only says what the list was made for: the capacity summed against
  // and Start's checks are the detected chip's alone.
  QString model = QString::fromLatin1(kUnknownModel);
  if (chip_)
    model = chip_->name;
  else if (savedProject_ && savedProject_->chip)
    model = QStringLiteral("(%1)").arg(savedProject_->chip->name);
  sttxt_Model->setText(model);
  // The model label has no room for it: the title says why nothing happens yet.
  setWindowTitle(board_->Starting() ? QStringLiteral("Sonabrik - Waiting for the board\u2026")
                                    : QStringLiteral("Sonabrik"));
}
