#include "app/PortTable.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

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
    // Only a link that leads to a pseudo-terminal that exists now.
    const QString target = entry.canonicalFilePath();
    if (target.startsWith(QLatin1String("/dev/pts/"))) ports << entry.absoluteFilePath();
  }
  SortPortNames(ports);
  return ports;
}

std::optional<QStringList> ReadPortTable() {
  QStringList ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports << info.systemLocation();
  SortPortNames(ports);
  ports.removeDuplicates();
  return ports + ListVirtualPorts(QStringLiteral("/tmp"));
}

}  // namespace sonabrik
