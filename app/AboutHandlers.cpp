#include "app/Unit1.h"
#include "app/Unit3.h"

#include <QPointer>

void Tfrm_Main::btbtn_AboutClick(QObject*) {
  QPointer<Tfrm_About> about = new Tfrm_About(this);
  about->exec();
  // Hidden rather than closed (Escape) it is still here; closed, it may already be gone.
  delete about.data();
}
