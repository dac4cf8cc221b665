/*
 * Scans back from the end of a name for its last separator and cuts just after it.
 */
#include "tracks/FileName.h"

namespace sonabrik {

FileNameParts SplitFileName(const QString& name) {
  qsizetype cut = name.size();
  while (cut > 0) {
    const QChar c = name[cut - 1];
    if (c == u'\\' || c == u'/' || c == u':') break;
    --cut;
  }
  return {name.left(cut), name.mid(cut)};
}

}  // namespace sonabrik
