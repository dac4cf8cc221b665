// Each chip of the terminal's series logged and compared, and the project given the first chip's table.
#include "app/terminal/TerminalSeries.h"

#include "app/terminal/TerminalDownload.h"
#include "app/terminal/TerminalText.h"

#include "device/ChipModels.h"
#include "device/Messages.h"

#include <QDateTime>

namespace sonabrik {

TerminalSeries::TerminalSeries(QString path, Project project)
    : path_(std::move(path)), project_(std::move(project)), series_(ProductionLogPath(path_)) {}

int TerminalSeries::Log(int number, int count, std::optional<std::uint8_t> id,
                        const std::optional<QList<ChipRows>>& table, const ChipCheck& check) {
  const QString model = id ? ModelNameOf(*id) : QString();
  const ChipSeries::Logged logged = series_.Add({model, table, check}, QDateTime::currentDateTime());
  int status = check.result == ChipCheck::Result::Failed ? kExitFindings : kExitDownloaded;
  switch (logged.table) {
    case ChipSeries::Table::First:
      firstModel_ = model;
      status = WorseExit(status, SaveTable(*id, *table));
      break;
    case ChipSeries::Table::Differs:
      SayError(msg::kError, QStringLiteral("The table of chip %1 differs from the first chip's").arg(number));
      status = WorseExit(status, kExitFindings);
      break;
    case ChipSeries::Table::OtherModel:
      SayError(msg::kWarning,
               QStringLiteral("Chip %1 is an %2, the first chip an %3: its table is compared with nothing")
                   .arg(number)
                   .arg(model, firstModel_));
      break;
    case ChipSeries::Table::Same:
    case ChipSeries::Table::NotWritten:
      break;
  }
  Say(QStringLiteral("Chip %1 of %2: %3, table %4, %5\n")
          .arg(number)
          .arg(count)
          .arg(model.isEmpty() ? QStringLiteral("no chip") : model, ChipSeries::TableText(logged.table),
               check.text));
  if (!logged.error.isEmpty()) {
    SayError(msg::kError, logged.error);
    status = WorseExit(status, kExitFailed);
  }
  return status;
}

void TerminalSeries::SayEnd() const {
  Say(QStringLiteral("%1 of %2 chips good, logged in %3\n")
          .arg(series_.Good())
          .arg(series_.Count())
          .arg(series_.LogPath()));
}

// The firmware's header is made from the project's table: the first chip's is the series' own.
int TerminalSeries::SaveTable(std::uint8_t id, const QList<ChipRows>& table) {
  for (int row = 0; row < table.size() && row < project_.rows.size(); ++row) {
    project_.rows[row].start = table[row].start;
    project_.rows[row].end = table[row].end;
  }
  project_.chip = ProjectChip{id, ModelNameOf(id)};
  if (const ProjectSaved saved = SaveProject(path_, project_); !saved.saved) {
    SayError(msg::kError, saved.error);
    return kExitFailed;
  }
  Say(QStringLiteral("The table is saved in %1\n").arg(path_));
  return kExitDownloaded;
}

}  // namespace sonabrik
