// The address table as a C header and as tab-separated text, with the clips' names made C identifiers.
#include "tracks/TableExport.h"

#include "protocol/ChipTable.h"
#include "tracks/FileName.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace sonabrik {

namespace {

// `text` on one line, for a comment or a cell: a clip's name may hold a TAB or a line break.
QString OneLine(QString text) {
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control) c = u' ';
  }
  return text;
}

// `text` as upper-case letters, digits and underscores: letters without their accents ("Tür" TUR,
// "Straße" STRASSE), every other run of characters one underscore, none at either end, a leading digit
// behind "MSG_", "MSG" for a name with nothing left. No keyword of C or C++ is upper case, and with no
// underscore in front and none doubled, nothing reserved to the compiler can come of it either.
QString UpperIdentifier(const QString& text) {
  QString name;
  for (const QChar c : text.toUpper().normalized(QString::NormalizationForm_KD)) {
    if (c.category() == QChar::Mark_NonSpacing) continue;  // the accent of the letter before it
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
      name += c;
    else if (!name.isEmpty() && !name.endsWith(u'_'))
      name += u'_';
  }
  if (name.endsWith(u'_')) name.chop(1);
  if (name.isEmpty()) return QStringLiteral("MSG");
  if (name[0].isDigit()) name.prepend(u"MSG_");
  return name;
}

// The names <stdint.h> defines or keeps for itself, in C99 and since.
bool IsStdintName(const QString& name) {
  static constexpr const char* kEnds[] = {"_MAX", "_MIN", "_C", "_WIDTH"};
  static constexpr const char* kOthers[] = {"PTRDIFF", "SIG_ATOMIC", "SIZE", "WCHAR", "WINT"};
  for (const char* end : kEnds) {
    if (!name.endsWith(QLatin1String(end))) continue;
    if (name.startsWith(u"INT") || name.startsWith(u"UINT")) return true;
    for (const char* other : kOthers) {
      if (name == QLatin1String(other) + QLatin1String(end)) return true;
    }
  }
  return false;
}

QString WithoutExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 0 ? name.left(dot) : name;
}

bool IsRecorded(const TrackRow& row) {
  return row.start && row.end;
}

// An enum entry for each of `rows`, in their order; a name already given, the header's own or one of
// <stdint.h> gets the first free suffix from _2 on.
QStringList EntryNames(const QList<TrackRow>& rows, QSet<QString> taken) {
  QStringList names;
  for (const TrackRow& row : rows) {
    const QString wanted = UpperIdentifier(WithoutExtension(TrackText(row)));
    QString name = wanted;
    for (int suffix = 2; taken.contains(name) || IsStdintName(name); ++suffix)
      name = wanted + u'_' + QString::number(suffix);
    taken.insert(name);
    names.append(name);
  }
  return names;
}

// The names the header gives itself, all from its file name.
struct HeaderNames {
  QString guard;  // CHIME_MESSAGES_H
  QString count;  // CHIME_MESSAGES_COUNT
  QString base;   // chime_messages: of its enum, its entry type and its table
};

QString TableText(const QList<TrackRow>& recorded, const QStringList& names, const HeaderNames& header) {
  QString text = QStringLiteral("enum %1_index {\n").arg(header.base);
  for (qsizetype i = 0; i < names.size(); ++i)
    text += QStringLiteral("  %1 = %2%3\n")
                .arg(names[i])
                .arg(i)
                .arg(i + 1 < names.size() ? QStringLiteral(",") : QString());
  text += QStringLiteral("};\n\n");

  QStringList cells;
  qsizetype width = 0;
  for (const TrackRow& row : recorded) {
    cells.append(QStringLiteral("{%1, %2},").arg(*row.start).arg(*row.end));
    width = std::max(width, cells.back().size());
  }
  text += QStringLiteral("static const %1_entry %1_table[%2] = {\n").arg(header.base, header.count);
  for (qsizetype i = 0; i < recorded.size(); ++i) {
    text += QStringLiteral("  %1 /* %2: %3 */\n")
                .arg(cells[i].leftJustified(width), names[i], OneLine(TrackText(recorded[i])));
  }
  text += QStringLiteral("};\n");
  return text;
}

}  // namespace

QString FormatCHeader(const QList<TrackRow>& rows, const QString& model, const QString& fileName) {
  const QString file = OneLine(SplitFileName(fileName).track);
  const QString prefix = UpperIdentifier(WithoutExtension(file));
  // The enum, the entry type and the table take the header's name too: two projects' headers can sit
  // in one firmware.
  const HeaderNames header{UpperIdentifier(file), prefix + QStringLiteral("_COUNT"), prefix.toLower()};

  QList<TrackRow> recorded;
  QStringList skipped;
  for (const TrackRow& row : rows) {
    if (IsRecorded(row))
      recorded.append(row);
    else
      skipped.append(OneLine(TrackText(row)));
  }
  const QStringList names = EntryNames(recorded, {header.guard, header.count});

  QString text;
  text += QStringLiteral("/* %1, made by Sonabrik: where each message was recorded in the %2.\n")
              .arg(file, model.isEmpty() ? QStringLiteral("chip (its model was not known)") : OneLine(model));
  text += QStringLiteral(
              " * A chip row holds %1 ms of sound at %2 Hz; a message plays from its start row to its end\n"
              " * row, both included. */\n")
              .arg(CHIP_ROW_MS)
              .arg(CHIP_SAMPLE_RATE);
  text += QStringLiteral("#ifndef %1\n#define %1\n\n#include <stdint.h>\n\n").arg(header.guard);
  text += QStringLiteral(
      "/* One table indexed by an enum, rather than two macros a message: a firmware names a message or\n"
      " * counts through them the same way, and each row is a uint16_t, as the chip's addresses are. */\n");
  text += QStringLiteral("typedef struct %1_entry {\n  uint16_t start;\n  uint16_t end;\n} %1_entry;\n\n")
              .arg(header.base);
  text += QStringLiteral("#define %1 %2\n\n").arg(header.count).arg(recorded.size());
  // C has no empty enum and no array of none.
  if (recorded.isEmpty())
    text += QStringLiteral("/* No message is recorded yet, so the table is left out. */\n");
  else
    text += TableText(recorded, names, header);
  if (!skipped.isEmpty()) {
    text += QStringLiteral("\n/* Not recorded, so left out:\n");
    for (const QString& name : skipped) text += QStringLiteral(" *   %1\n").arg(name);
    text += QStringLiteral(" */\n");
  }
  text += QStringLiteral("\n#endif\n");
  return text;
}

QString FormatTabSeparated(const QList<TrackRow>& rows) {
  // Decimal, unlike the list's 0x10: spreadsheets, awk and most scripts read it as a number as it is.
  // The header line names the columns for those that take the first line as names.
  QString text = QStringLiteral("start\tend\tname\n");
  for (const TrackRow& row : rows) {
    if (!IsRecorded(row)) continue;
    text += QStringLiteral("%1\t%2\t%3\n").arg(*row.start).arg(*row.end).arg(OneLine(TrackText(row)));
  }
  return text;
}

}  // namespace sonabrik
