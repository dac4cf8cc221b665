#include "device/PortTable.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace sonabrik {

QString DefaultPortName() {
  return QStringLiteral("COM1");
}

QStringList ListVirtualPorts(const QString&) {
  return {};
}

// Windows has no group that grants a port.
std::optional<QString> DeniedPortGroup(const QString&) {
  return std::nullopt;
}

// The ports Windows lists under HARDWARE\DEVICEMAP\SERIALCOMM, read only, in the registry's order. A
// value whose data is not text is skipped.
std::optional<QStringList> ReadPortTable() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;

  DWORD count = 0, maxName = 0, maxData = 0;
  QStringList ports;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                       nullptr, nullptr) == ERROR_SUCCESS) {
    std::vector<wchar_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
      DWORD nameSize = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>(data.size() - sizeof(wchar_t));
      DWORD type = 0;
      if (RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
          ERROR_SUCCESS)
        continue;
      if (type != REG_SZ) continue;
      std::fill(data.begin() + dataSize, data.end(), BYTE{0});
      ports << QString::fromWCharArray(reinterpret_cast<const wchar_t*>(data.data()));
    }
  }
  RegCloseKey(key);
  return ports;
}

}  // namespace sonabrik
