#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "tracks/Summary.h"

#include <QLabel>
#include <QTreeWidget>

using namespace sonabrik;

void Tfrm_Main::UpdateSummary() {
  QStringList durations;
  for (int row = 0; row < RowCount(*lstvw_Files); ++row)
    durations << RowText(*lstvw_Files, row, TrackColumn::Duration);
  const Summary summary = ComputeSummary(durations, str_Model, dbl_Capacity);

  dbl_Duration = summary.total;
  QPalette pal = sttxt_Dur->palette();
  pal.setColor(QPalette::WindowText, summary.overCapacity ? QColor(255, 0, 0) : QColor(0, 0, 0));
  sttxt_Dur->setPalette(pal);
  sttxt_Dur->setText(summary.text);
  sttxt_Model->setText(str_Model);
}
