// The chips filled from one project: each one written is logged beside it, its table against the first's.
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "protocol/Protocol.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTreeWidget>

#include <utility>

using namespace sonabrik;

void Tfrm_Main::BeginSeries() {
  writtenChip_.reset();
  series_ = projectFile_.isEmpty() ? nullptr : std::make_unique<ChipSeries>(ProductionLogPath(projectFile_));
}

void Tfrm_Main::ChipWritten() {
  if (!series_) return;
  QList<ChipRows> table;
  for (int row = 0; row < RowCount(*lstvw_Files); ++row) {
    const TrackRow numbers = RowAt(*lstvw_Files, row);
    table.append({numbers.start.value_or(0), numbers.end.value_or(0)});
  }
  writtenChip_ = ChipSeries::Chip{chip_ ? chip_->name : QString(), table, {}};
}

QString Tfrm_Main::LogWrittenChip(const ChipCheck& check, MessageKind& kind) {
  if (!series_ || !writtenChip_) return {};
  ChipSeries::Chip chip = *std::exchange(writtenChip_, std::nullopt);
  chip.check = check;
  const ChipSeries::Logged logged = series_->Add(chip, QDateTime::currentDateTime());
  const auto raise = [&kind](MessageKind to) {
    if (to == MessageKind::Error || kind == MessageKind::Information) kind = to;
  };
  if (!logged.error.isEmpty()) {
    raise(MessageKind::Error);
    return QStringLiteral("\n") + logged.error;
  }
  const QString log = QFileInfo(series_->LogPath()).fileName();
  switch (logged.table) {
    case ChipSeries::Table::First:
      return QStringLiteral("\nChip 1 of this project, logged in %1").arg(log);
    case ChipSeries::Table::Same:
      return QStringLiteral("\nChip %1 of this project, its table as chip 1's (%2 good), logged in %3")
          .arg(logged.number)
          .arg(series_->Good())
          .arg(log);
    case ChipSeries::Table::Differs:
      raise(MessageKind::Error);
      return QStringLiteral(
                 "\nChip %1 of this project: its table differs from chip 1's, so it is not good (%2)")
          .arg(logged.number)
          .arg(log);
    case ChipSeries::Table::OtherModel:
      raise(MessageKind::Warning);
      return QStringLiteral(
                 "\nChip %1 of this project is another model than chip 1: compared with nothing (%2)")
          .arg(logged.number)
          .arg(log);
    case ChipSeries::Table::NotWritten:
      break;
  }
  return {};
}

bool Tfrm_Main::DetectBeforeNextChip() {
  if (std::exchange(detectedForStart_, false)) return false;
  // The chip in the socket now may be another model than the one detected for the last.
  if (!series_ || series_->Count() == 0 || !board_->Active() || board_->Starting() || download_->Running())
    return false;
  startWhenDetected_ = true;
  chip_.reset();
  board_->Send(CMD_DETECT);
  UpdateSummary();
  return true;
}
