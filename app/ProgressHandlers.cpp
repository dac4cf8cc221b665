#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/ProgressEstimate.h"

#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

using namespace sonabrik;

void Tfrm_Main::SetProgressRunning(bool run) {
  if (run) {
    // Position first: the bar drops a value outside a new range instead of keeping it.
    prgbr_Progress->setValue(0);
    const ProgressPlan plan =
        PlanProgress(ExpectedSeconds(RowCount(*lstvw_Files), dbl_Duration, chip_ ? chip_->capacity : 0));
    prgbr_Progress->setMaximum(plan.max);
    progressStep_ = plan.step;
    // Already running (Start pressed again), it keeps its rhythm.
    if (!tmr_Progress->isActive()) tmr_Progress->start();
  } else {
    tmr_Progress->stop();
    prgbr_Progress->setValue(prgbr_Progress->maximum());
  }
}

void Tfrm_Main::tmr_ProgressTimer(QObject*) {
  // The bar ignores a value past its end instead of holding it there.
  prgbr_Progress->setValue(std::min(prgbr_Progress->value() + progressStep_, prgbr_Progress->maximum()));
}
