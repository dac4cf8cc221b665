#include "app/Messages.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/SerialLink.h"

#include <cstdint>
#include <optional>
#include <utility>

using namespace sonabrik;

// One reply, or, after a "Wrong data format" box, every reply that came while it was up: the box
// speaks for the malformed ones among them, so a babbling port gives one box at a time, not a queue of
// them. Valid codes among them still reach the dispatch, in order.
void Tfrm_Main::sdpo_PortRxData(QObject*) {
  bool wrongFormatShown = false;
  do {
    qint32 code = 0;
    if (sdpo_Port->WaitingData()) {
      const std::optional<QByteArray> reply = sdpo_Port->Read();
      if (!reply) {
        StopPortOnReadError();
        return;
      }
      // Digits without a 32-bit value (empty, or too many of them) are as malformed as any other reply.
      if (const std::optional<std::int32_t> value =
              IsDecimalDigits(*reply) ? DecimalValue(*reply) : std::nullopt)
        code = *value;
      else if (!std::exchange(wrongFormatShown, true))
        ShowMessage(QString::fromLatin1(msg::kError), QString::fromLatin1(msg::kWrongFormat),
                    MessageKind::Error);
    }
    DispatchDeviceCode(code);
    UpdateSummary();
  } while (wrongFormatShown && sdpo_Port->WaitingData());
}

void Tfrm_Main::DispatchDeviceCode(qint32 code) {
  switch (KindOf(code)) {
    case ReplyKind::RowAddress:
    case ReplyKind::Status:
      ProcessDeviceCode(code);
      break;
    case ReplyKind::DeviceId:
      str_Model = ModelNameOf(DeviceIdOf(code));
      dbl_Capacity = ModelCapacityOf(DeviceIdOf(code));
      break;
    case ReplyKind::None:
      break;
  }
}

void Tfrm_Main::StopPortOnReadError() {
  ClosePort();
  ShowMessage(QString::fromLatin1(msg::kError), msg::ReadError(sdpo_Port->Device()), MessageKind::Error);
}

// Closing forgets the replies not handled yet, as it forgets unread bytes.
void Tfrm_Main::ClosePort() {
  sdpo_Port->SetActive(false);
}
