#include "device/PortTable.h"

#include <algorithm>

namespace sonabrik {
namespace {

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// Natural order: runs of digits compare by value, everything else by code unit.
bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const qsizetype si = i, sj = j;
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      QStringView da = QStringView(a).mid(si, i - si), db = QStringView(b).mid(sj, j - sj);
      while (da.size() > 1 && da[0] == u'0') da = da.mid(1);
      while (db.size() > 1 && db[0] == u'0') db = db.mid(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (const int c = da.compare(db); c != 0) return c < 0;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i, ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;
}

}  // namespace

void SortPortNames(QStringList& names) {
  std::stable_sort(names.begin(), names.end(), NaturalLess);
}

int IndexOfPort(const QStringList& names, const QString& device) {
  for (int i = 0; i < names.size(); ++i) {
    const QString& name = names[i];
    if (name.size() != device.size()) continue;
    bool same = true;
    for (qsizetype k = 0; k < name.size() && same; ++k)
      same = AsciiLower(name[k].unicode()) == AsciiLower(device[k].unicode());
    if (same) return i;
  }
  return -1;
}

}  // namespace sonabrik
