#pragma once

#include <QString>
#include <QStringList>

namespace sonabrik {

// What the program's command line asks for.
struct CommandLine {
  enum class Action { Start, Help, Version, Error };
  Action action = Action::Start;
  // Help and Version: what goes to standard output. Error: what goes to standard error.
  QString text;
  // Start: the files to add to the track list, in the order given, absolute and as the system writes them.
  QStringList files;
};

// Reads `arguments` (the program's name first). Qt's own options, such as -platform NAME, are errors here:
// read them once before the application exists, where only Help and Version count (answered without a
// display), and again with what the application left of them, where everything counts.
CommandLine ReadCommandLine(const QStringList& arguments, const QString& version);

}  // namespace sonabrik
