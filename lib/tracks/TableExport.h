// The address table as files for the user's own work: a C header for the firmware, tab-separated text.
#pragma once

#include "tracks/TrackRow.h"

#include <QList>
#include <QString>

namespace sonabrik {

// A C header (C99 and C++ alike) with the recorded rows of `rows` in list order: an enum naming each
// after its clip, a table of their start and end rows, and their count. A row not recorded yet has no
// place in the chip, so it is left out, named in a comment at the end. `model` is the chip's name as
// the window shows it, empty when none is known. `fileName` is the name the header is saved under
// (its folder, if any, is dropped): the include guard and the table's names come from it.
QString FormatCHeader(const QList<TrackRow>& rows, const QString& model,
                      const QString& fileName = QStringLiteral("chip_messages.h"));

// A header line "start TAB end TAB name", then a line for each recorded row in list order: its start
// and end rows in decimal, and the clip's name as the Track column shows it. Each line ends with LF.
// Rows not recorded yet are left out, as in the C header.
QString FormatTabSeparated(const QList<TrackRow>& rows);

}  // namespace sonabrik
