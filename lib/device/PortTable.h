#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The system's table of serial ports, by the names a port is opened with.
namespace sonabrik {

// The name the port carries until the user picks one.
QString DefaultPortName();

// The ports in a stable order; none when the system's table cannot be read.
std::optional<QStringList> ReadPortTable();

// Symbolic links named tty* directly in `dir` that lead to a pseudo-terminal of the user running the
// program, by link path, in natural order: the ends of socat pairs, network serial bridges and the MCU
// simulator.
QStringList ListVirtualPorts(const QString& dir);

// Orders port names with their digits compared as numbers: ttyS2 before ttyS10.
void SortPortNames(QStringList& names);

// The group whose members may use `device`, when it is there but this user may not read and write it;
// none when the user may, or when it failed for another reason.
std::optional<QString> DeniedPortGroup(const QString& device);

// The first entry equal to `device`, letters compared without regard to ASCII case; -1 when none is.
int IndexOfPort(const QStringList& names, const QString& device);

}  // namespace sonabrik
