#pragma once

#include <QString>

namespace sonabrik {

// A chosen file name as the track list shows it: `path` followed by `track` gives the name back exactly.
struct FileNameParts {
  QString path;   // up to and including the last backslash, slash or colon; empty when there is none
  QString track;  // the rest
};

// Splits at the last backslash, slash or colon, whichever the name uses: a name may come with either
// separator, and "C:bell.wav" is a name in the current folder of drive C.
FileNameParts SplitFileName(const QString& name);

}  // namespace sonabrik
