#include "app/Messages.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/SerialLink.h"

using namespace sonabrik;

void Tfrm_Main::ProcessDeviceCode(qint32) {}

void Tfrm_Main::btbtn_DetectClick(QObject*) {
  if (sdpo_Port->Active()) {
    str_Model = QString::fromLatin1(kUnknownModel);
    dbl_Capacity = 0;
    sdpo_Port->Write(QByteArrayLiteral("D"));
  } else {
    ShowMessage(QString::fromLatin1(msg::kWarning), msg::PortNotActive(sdpo_Port->Device()),
                MessageKind::Warning);
  }
  UpdateSummary();
}
