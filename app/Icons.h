#pragma once

#include <QIcon>
#include <QString>

namespace sonabrik {

// A picture from the resource's icons folder, rendered crisp at `size` pixels (and at 2× for HiDPI).
QIcon LoadIcon(const QString& name, int size = 24);

// The application's icon, at the sizes desktops ask for.
QIcon LoadAppIcon();

}  // namespace sonabrik
