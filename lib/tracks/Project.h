// A project file: the track list with its addresses, the chip and the volume, saved and opened again.
#pragma once

#include "tracks/TrackRow.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace sonabrik {

// The chip the project was last downloaded to or detected, as DEVID named it. The name is kept beside
// the id so that a model this program does not know still reads as what it was.
struct ProjectChip {
  std::uint8_t id = 0;
  QString name;
};

struct Project {
  // In list order. Each file is absolute, as the system writes it; its Start and End are the last
  // download's addresses, kept with the row they belong to.
  QList<TrackRow> rows;
  std::optional<ProjectChip> chip;
  int volume = 50;  // 0..100, as the slider has it
};

struct ProjectSaved {
  bool saved = false;
  QString error;  // why not, for the user; empty once saved
};

// Writes `project` to `path` whole or not at all: a file already there stays as it was until the new
// one is complete. Clips are named relative to the project's folder, so the folder can move with them.
ProjectSaved SaveProject(const QString& path, const Project& project);

struct ProjectOpened {
  enum class Outcome {
    Opened,
    Unreadable,    // the file cannot be read at all
    NotAProject,   // not ours, or damaged: not JSON, a field missing, of the wrong type or out of range
    Newer,         // a later format than this program reads
    ClipsMissing,  // the file is whole and right, but some of its clips are gone
  };
  Outcome outcome = Outcome::Unreadable;
  QString error;  // for the user; empty when Opened
  // Opened: the whole project. ClipsMissing: the project without the rows whose clips are gone, for the
  // caller to take once the user agrees. Otherwise empty.
  Project project;
  QStringList missing;  // ClipsMissing: the clips not found, absolute, as the system writes them
};

// Reads and checks all of `path`; changes nothing, so the caller applies the result or drops it.
ProjectOpened OpenProject(const QString& path);

}  // namespace sonabrik
