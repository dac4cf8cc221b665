// The project file as JSON: written whole through QSaveFile, read back with every field checked.
#include "tracks/Project.h"

#include "protocol/Protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace sonabrik {

namespace {

// Raised only when an older program would misread a newer file; it then refuses the file instead.
constexpr int kFormat = 1;
constexpr char kProgram[] = "Sonabrik";
// Nine whole digits, as the Duration column reads them back.
constexpr qint64 kMostHundredths = 99'999'999'999;
// Far beyond any track list (a row takes some hundred bytes), and short of reading a long recording
// chosen by mistake into memory whole.
constexpr qint64 kLargestFile = 64 << 20;

QString Native(const QString& name) {
  return QDir::toNativeSeparators(name);
}

// Windows ends its own words with a period, the others do not; the messages add theirs.
QString SystemWords(const QFileDevice& file) {
  QString words = file.errorString();
  if (words.endsWith(u'.')) words.chop(1);
  return words;
}

// Relative to the project's folder, so that the folder moved whole still finds its clips; Qt gives the
// absolute name back where no relative one leads there, as to another drive.
QString StoredName(const QDir& folder, const QString& file) {
  return QDir::fromNativeSeparators(folder.relativeFilePath(QFileInfo(file).absoluteFilePath()));
}

QString ResolvedName(const QDir& folder, const QString& stored) {
  return Native(QDir::cleanPath(folder.absoluteFilePath(stored)));
}

QJsonObject RowObject(const QDir& folder, const TrackRow& row) {
  QJsonObject object{{"file", StoredName(folder, row.file)}, {"hundredths", row.hundredths}};
  if (row.start && row.end) {
    object.insert("start", *row.start);
    object.insert("end", *row.end);
  }
  return object;
}

QByteArray ProjectText(const QDir& folder, const Project& project) {
  QJsonArray rows;
  for (const TrackRow& row : project.rows) rows.append(RowObject(folder, row));
  QJsonValue chip;
  if (project.chip) chip = QJsonObject{{"id", project.chip->id}, {"name", project.chip->name}};
  const QJsonObject top{
      {"format", kFormat}, {"program", kProgram}, {"rows", rows}, {"chip", chip}, {"volume", project.volume}};
  // QJsonObject keeps its keys sorted and the indented form ends with a newline: the same project
  // always gives the same bytes, and a saved file compares cleanly with the last one.
  return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// Every number in JSON is a double; a count or an address is one only when it is whole and in range.
std::optional<qint64> WholeNumber(const QJsonValue& value, qint64 least, qint64 most) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (number != std::floor(number) || number < double(least) || number > double(most)) return std::nullopt;
  return static_cast<qint64>(number);
}

// The addresses a download writes: the rows a message can take, FIRST_MESSAGE_ROW up to the last row of
// the largest chip. LAST_NEXT_ROW is only ever the answer for where a next message would begin.
std::optional<int> RowAddress(const QJsonValue& value) {
  const std::optional<qint64> row = WholeNumber(value, FIRST_MESSAGE_ROW, LAST_MESSAGE_ROW);
  return row ? std::optional<int>(int(*row)) : std::nullopt;
}

// What is wrong with the row, in the user's words; empty once `row` holds it. `number` counts from 1,
// as the list does.
QString ReadRow(const QJsonValue& value, int number, const QDir& folder, TrackRow& row) {
  const QString which = QStringLiteral("row %1").arg(number);
  const QJsonObject object = value.toObject();
  if (!value.isObject()) return which + QStringLiteral(" is not a row");
  const QJsonValue file = object.value("file");
  if (!file.isString() || file.toString().isEmpty()) return which + QStringLiteral(" names no clip");
  const std::optional<qint64> hundredths = WholeNumber(object.value("hundredths"), 0, kMostHundredths);
  if (!hundredths) return which + QStringLiteral("'s duration is not a whole number of hundredths");
  row = {ResolvedName(folder, file.toString()), *hundredths, {}, {}};

  const bool hasStart = object.contains("start"), hasEnd = object.contains("end");
  // A download fills in both at once.
  if (hasStart != hasEnd)
    return which + (hasStart ? QStringLiteral(" has a Start but no End")
                             : QStringLiteral(" has an End but no Start"));
  if (!hasStart) return {};
  row.start = RowAddress(object.value("start"));
  row.end = RowAddress(object.value("end"));
  if (!row.start || !row.end)
    return which + QStringLiteral("'s Start or End is not a chip row from %1 to %2")
                       .arg(int(FIRST_MESSAGE_ROW))
                       .arg(int(LAST_MESSAGE_ROW));
  if (*row.start > *row.end) return which + QStringLiteral(" starts after it ends");
  return {};
}

QString ReadChip(const QJsonValue& value, std::optional<ProjectChip>& chip) {
  if (value.isNull()) return {};
  const QJsonObject object = value.toObject();
  const std::optional<qint64> id = WholeNumber(object.value("id"), 0, 255);
  if (!value.isObject() || !id) return QStringLiteral("its chip has no device id from 0 to 255");
  const QJsonValue name = object.value("name");
  if (!name.isString() || name.toString().isEmpty()) return QStringLiteral("its chip has no name");
  chip = ProjectChip{std::uint8_t(*id), name.toString()};
  return {};
}

// What is wrong with the fields after the format, in the user's words; empty once `project` holds them.
QString ReadFields(const QJsonObject& top, const QDir& folder, Project& project) {
  const std::optional<qint64> volume = WholeNumber(top.value("volume"), 0, 100);
  if (!volume) return QStringLiteral("its volume is not a whole number from 0 to 100");
  project.volume = int(*volume);
  if (!top.contains("chip")) return QStringLiteral("it names no chip, nor that there was none");
  if (QString why = ReadChip(top.value("chip"), project.chip); !why.isEmpty()) return why;
  if (!top.value("rows").isArray()) return QStringLiteral("it has no track list");
  const QJsonArray rows = top.value("rows").toArray();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    TrackRow row;
    if (QString why = ReadRow(rows[i], int(i + 1), folder, row); !why.isEmpty()) return why;
    project.rows.append(row);
  }
  return {};
}

ProjectOpened Refused(ProjectOpened::Outcome outcome, const QString& error) {
  return {outcome, error, {}, {}};
}

}  // namespace

ProjectSaved SaveProject(const QString& path, const Project& project) {
  const QFileInfo info(path);
  const QFileInfo folder(info.absolutePath());
  const auto failed = [&](const QString& why) {
    return ProjectSaved{
        false, QStringLiteral("\"%1\" cannot be saved: %2.").arg(Native(info.absoluteFilePath()), why)};
  };
  // The system's own words for these would be about the temporary file beside it, which the user never
  // named.
  if (!folder.isDir())
    return failed(QStringLiteral("the folder \"%1\" does not exist").arg(Native(folder.filePath())));
  if (!folder.isWritable())
    return failed(QStringLiteral("the folder \"%1\" cannot be written to").arg(Native(folder.filePath())));

  QSaveFile file(info.absoluteFilePath());
  if (!file.open(QIODevice::WriteOnly)) return failed(SystemWords(file));
  const QByteArray text = ProjectText(QDir(folder.filePath()), project);
  // A disk filling up takes part of a write without a word; only the write after it fails, and says why.
  // Left uncommitted, the new file is dropped and the one that was there stays.
  for (qint64 written = 0; written < text.size();) {
    const qint64 part = file.write(text.constData() + written, text.size() - written);
    if (part <= 0) return failed(SystemWords(file));
    written += part;
  }
  if (!file.commit()) return failed(SystemWords(file));
  return {true, {}};
}

ProjectOpened OpenProject(const QString& path) {
  using Outcome = ProjectOpened::Outcome;
  const QFileInfo info(path);
  const QString name = Native(info.absoluteFilePath());
  QFile file(info.absoluteFilePath());
  if (!file.open(QIODevice::ReadOnly))
    return Refused(Outcome::Unreadable,
                   QStringLiteral("\"%1\" cannot be read: %2.").arg(name, SystemWords(file)));
  if (file.size() > kLargestFile)
    return Refused(Outcome::NotAProject, QStringLiteral("\"%1\" is not a Sonabrik project.").arg(name));
  const QByteArray text = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return Refused(Outcome::Unreadable,
                   QStringLiteral("\"%1\" cannot be read: %2.").arg(name, SystemWords(file)));

  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
  if (parse.error != QJsonParseError::NoError)
    return Refused(Outcome::NotAProject,
                   QStringLiteral("\"%1\" is not a Sonabrik project, or it is damaged: %2 at byte %3.")
                       .arg(name, parse.errorString(), QString::number(parse.offset)));
  const QJsonObject top = document.object();
  if (!document.isObject() || top.value("program") != QLatin1String(kProgram))
    return Refused(Outcome::NotAProject, QStringLiteral("\"%1\" is not a Sonabrik project.").arg(name));
  const std::optional<qint64> format = WholeNumber(top.value("format"), 1, std::numeric_limits<int>::max());
  if (!format)
    return Refused(Outcome::NotAProject,
                   QStringLiteral("\"%1\" is damaged: it has no format number.").arg(name));
  if (*format > kFormat)
    return Refused(Outcome::Newer,
                   QStringLiteral("\"%1\" was made by a newer Sonabrik (format %2): update to open it.")
                       .arg(name, QString::number(*format)));

  ProjectOpened opened{Outcome::Opened, {}, {}, {}};
  if (QString why = ReadFields(top, QDir(info.absolutePath()), opened.project); !why.isEmpty())
    return Refused(Outcome::NotAProject, QStringLiteral("\"%1\" is damaged: %2.").arg(name, why));

  QList<TrackRow> kept;
  for (const TrackRow& row : opened.project.rows) {
    if (QFileInfo(row.file).isFile())
      kept.append(row);
    else
      opened.missing.append(row.file);
  }
  if (!opened.missing.isEmpty()) {
    opened.outcome = Outcome::ClipsMissing;
    opened.error =
        QStringLiteral("\"%1\" names clips that are gone:\n%2").arg(name, opened.missing.join(u'\n'));
    opened.project.rows = kept;
  }
  return opened;
}

}  // namespace sonabrik
