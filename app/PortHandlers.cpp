#include "app/Messages.h"
#include "app/PortTable.h"
#include "app/Unit1.h"
#include "device/SerialPort.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QTreeWidget>

using namespace sonabrik;

namespace {

// Refreshes the port list when the user enters it. Qt also hands the list the focus when its popup
// closes and when a message box closes; a refresh then would refill the list under the user's pick.
class PortsEnterFilter : public QObject {
 public:
  explicit PortsEnterFilter(Tfrm_Main* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
          window_->cmbbx_PortsEnter(watched);
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  Tfrm_Main* window_;
};

}  // namespace

void Tfrm_Main::ConnectPortSelection() {
  cmbbx_Ports->installEventFilter(new PortsEnterFilter(this));
  connect(cmbbx_Ports, &QComboBox::activated, this, [this] { cmbbx_PortsSelect(cmbbx_Ports); });
}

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
  ClosePort();
  sdpo_Port->SetDevice(cmbbx_Ports->currentText());
  if (!sdpo_Port->SetActive(true))
    ShowMessage(QString::fromLatin1(msg::kError), msg::FailedToStart(sdpo_Port->Device()),
                MessageKind::Error);
  lstvw_Files->setFocus();
  UpdateSummary();
}
