#include "app/ProjectRows.h"
#include "app/SettingsFile.h"
#include "app/Unit1.h"

#include <QComboBox>
#include <QSettings>
#include <QSlider>

namespace {

const QString kPortKey = QStringLiteral("port");
const QString kVolumeKey = QStringLiteral("volume");
const QString kPlaceKey = QStringLiteral("window");
const QString kVerifyAfterKey = QStringLiteral("verifyAfterDownload");
const QString kInputKey = QStringLiteral("input");
const QString kRecentKey = QStringLiteral("recentProjects");

}  // namespace

void Tfrm_Main::RestoreSettings(const QSettings& settings) {
  // Qt's own check puts a window whose screen is gone back on one that is there.
  if (const QByteArray place = settings.value(kPlaceKey).toByteArray(); !place.isEmpty())
    restoreGeometry(place);
  // Before anything plays: the output moves to it, or says once that it is gone.
  audio_.SetOutputDevice(settings.value(QString::fromLatin1(sonabrik::kOutputSetting)).toString());
  bool isNumber = false;
  const int volume = settings.value(kVolumeKey).toInt(&isNumber);
  if (isNumber) trkbr_Volume->setValue(volume);  // the slider keeps it within its range
  verifyAfterDownload_ = settings.value(kVerifyAfterKey, true).toBool();
  inputDevice_ = settings.value(kInputKey).toString();
  recentProjects_ = settings.value(kRecentKey).toStringList().mid(0, sonabrik::kMostRecentProjects);

  // A board unplugged today is still the board of tomorrow: the port stays remembered until another opens.
  openedPort_ = settings.value(kPortKey).toString();
  if (openedPort_.isEmpty()) return;
  cmbbx_PortsEnter(cmbbx_Ports);
  const int index = cmbbx_Ports->findText(openedPort_);
  cmbbx_Ports->setCurrentIndex(index);
  if (index >= 0) cmbbx_PortsSelect(cmbbx_Ports);
}

void Tfrm_Main::KeepSettings(QSettings& settings) const {
  settings.setValue(kPlaceKey, saveGeometry());
  settings.setValue(kVolumeKey, trkbr_Volume->value());
  settings.setValue(kPortKey, openedPort_);
  settings.setValue(QString::fromLatin1(sonabrik::kOutputSetting), audio_.OutputDevice());
  settings.setValue(kVerifyAfterKey, verifyAfterDownload_);
  settings.setValue(kInputKey, inputDevice_);
  settings.setValue(kRecentKey, recentProjects_);
}
