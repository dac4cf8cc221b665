// The terminal download's chips from a project: each logged in a ChipSeries, the first one's table kept
// in the project, and what was found of each said on standard error.
#pragma once

#include "tracks/Project.h"
#include "verify/ChipSeries.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace sonabrik {

class TerminalSeries {
 public:
  // `path` is the project's, absolute; its log is kept beside it.
  TerminalSeries(QString path, Project project);

  // Logs chip `number` (from 1) of `count`, whose model the board reported as `id` (none when no report
  // came), with its table and check. The exit code of what was found: a table that differs or a failed
  // check is a finding; a project or log that cannot be written, a failure.
  int Log(int number, int count, std::optional<std::uint8_t> id, const std::optional<QList<ChipRows>>& table,
          const ChipCheck& check);
  // How many chips of the series are good, and where they are logged.
  void SayEnd() const;

  // The project's, 0..100, which the clips are recorded at.
  int Volume() const { return project_.volume; }

 private:
  int SaveTable(std::uint8_t id, const QList<ChipRows>& table);

  QString path_;
  Project project_;
  ChipSeries series_;
  QString firstModel_;
};

}  // namespace sonabrik
