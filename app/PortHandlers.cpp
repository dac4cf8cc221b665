#include "app/Unit1.h"
#include "device/Messages.h"
#include "device/PortTable.h"
#include "device/SerialLink.h"

#include <QComboBox>
#include <QTreeWidget>

using namespace sonabrik;

void Tfrm_Main::cmbbx_PortsEnter(QObject*) {
  // A table that cannot be read leaves the list as it was.
  if (const std::optional<QStringList> ports = ReadPortTable()) {
    cmbbx_Ports->clear();
    cmbbx_Ports->addItems(*ports);
  }
  QStringList shown;
  for (int i = 0; i < cmbbx_Ports->count(); ++i) shown << cmbbx_Ports->itemText(i);
  cmbbx_Ports->setCurrentIndex(IndexOfPort(shown, sdpo_Port->Device()));
}

void Tfrm_Main::cmbbx_PortsSelect(QObject*) {
  startWhenStarted_ = false;
  startWhenDetected_ = false;
  if (board_->Open(cmbbx_Ports->currentText()))
    openedPort_ = sdpo_Port->Device();
  else
    ShowMessage(QString::fromLatin1(msg::kError),
                msg::FailedToStart(sdpo_Port->Device(), DeniedPortGroup(sdpo_Port->Device())),
                MessageKind::Error);
  lstvw_Files->setFocus();
  UpdateSummary();
}
