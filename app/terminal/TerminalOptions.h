// The terminal download's command line: what it asks for, or the answer it gets at once.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sonabrik {

struct TerminalOptions {
  QString port;
  std::optional<QString> output;  // none: the one the window keeps
  QStringList files;              // absolute, as the system writes them; empty with a project
  QString project;                // absolute; empty when files were given
  int count = 1;                  // chips, one after another
  std::optional<QString> input;   // none: the one the window keeps
  bool verify = true;
};

// Nothing when the program ends here (help, version, a list, a wrong command line), with `status`.
std::optional<TerminalOptions> ReadTerminalOptions(int argc, char* argv[], const QString& version,
                                                   int& status);

}  // namespace sonabrik
