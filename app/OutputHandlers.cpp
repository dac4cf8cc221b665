// The sound output that feeds the chip: picked from the volume slider's context menu.
#include "app/Unit1.h"
#include "device/Messages.h"

#include <QActionGroup>
#include <QMenu>
#include <QSlider>

using namespace sonabrik;

void Tfrm_Main::trkbr_VolumeContextPopup(QObject*, QPoint at) {
  // Made anew at each opening: the list is the sound system as it is now.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("menu_Output"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSection(QStringLiteral("Sound output"));
  auto* group = new QActionGroup(menu);
  const QString chosen = audio_.OutputDevice();
  const auto add = [&](const QString& text, const QString& device) {
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(device == chosen);
    action->setActionGroup(group);
    connect(action, &QAction::triggered, this, [this, device] { SelectOutput(device); });
  };
  add(QStringLiteral("System default"), QString());
  QStringList devices = audio_.OutputDevices();
  // A chosen device that is not there now stays in sight, so the user sees why the default plays.
  if (!chosen.isEmpty() && !devices.contains(chosen)) devices.prepend(chosen);
  for (const QString& device : devices) add(device, device);
  menu->popup(trkbr_Volume->mapToGlobal(at));
}

void Tfrm_Main::SelectOutput(const QString& device) {
  audio_.SetOutputDevice(device);
}

void Tfrm_Main::OutputMissing(const QString& device) {
  ShowMessage(QString::fromLatin1(msg::kWarning), msg::OutputMissing(device), MessageKind::Warning);
}
