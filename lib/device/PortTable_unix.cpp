#include "device/PortTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <unistd.h>
#include <cerrno>

namespace sonabrik {

QString DefaultPortName() {
  return QStringLiteral("/dev/ttyS0");
}

QStringList ListVirtualPorts(const QString& dir) {
  QStringList ports;
  const QFileInfoList entries =
      QDir(dir).entryInfoList({QStringLiteral("tty*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (!entry.isSymLink()) continue;
    // Only a link that leads to a pseudo-terminal that exists now and is ours: a link left behind by a
    // bridge that died resolves again once the kernel hands its number to someone else's terminal.
    const QString target = entry.canonicalFilePath();
    if (target.startsWith(QLatin1String("/dev/pts/")) && QFileInfo(target).ownerId() == ::getuid())
      ports << entry.absoluteFilePath();
  }
  SortPortNames(ports);
  return ports;
}

std::optional<QString> DeniedPortGroup(const QString& device) {
  if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0 || errno != EACCES)
    return std::nullopt;
  // Serial devices belong to dialout on Debian; a group without a name here gets the usual one.
  const QString group = QFileInfo(QFileInfo(device).canonicalFilePath()).group();
  return group.isEmpty() ? QStringLiteral("dialout") : group;
}

std::optional<QStringList> ReadPortTable() {
  QStringList ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.systemLocation();
  SortPortNames(ports);
  ports.removeDuplicates();
  return ports + ListVirtualPorts(QStringLiteral("/tmp"));
}

}  // namespace sonabrik
