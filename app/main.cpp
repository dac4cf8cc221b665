#include "SonabrikVersion.h"
#include "app/Icons.h"
#include "app/SettingsFile.h"
#include "app/Unit1.h"
#include "app/terminal/TerminalDownload.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "tracks/CommandLine.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>

namespace {

// What the command line asks to be answered on the terminal: true when the program ends there, with
// `status`.
bool AnswerCommandLine(const sonabrik::CommandLine& line, bool errorsToo, int& status) {
  using Action = sonabrik::CommandLine::Action;
  if (line.action == Action::Help || line.action == Action::Version) {
    std::fputs(line.text.toLocal8Bit().constData(), stdout);
    status = 0;
    return true;
  }
  if (errorsToo && line.action == Action::Error) {
    std::fputs(line.text.toLocal8Bit().constData(), stderr);
    status = 1;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  const QString version = QStringLiteral(SONABRIK_VERSION);
  // No window, no display: only the parts below it.
  if (sonabrik::IsTerminalDownload(argc, argv)) return sonabrik::RunTerminalDownload(argc, argv, version);
  int status = 0;
  // Before the application exists, which opens the display: --help and --version need none. Qt's own
  // options are still among the arguments here, so nothing else is judged yet.
  QStringList raw;
  for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
  if (AnswerCommandLine(sonabrik::ReadCommandLine(raw, version), false, status)) return status;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonabrik"));
  QApplication::setApplicationVersion(version);
  QApplication::setWindowIcon(sonabrik::LoadAppIcon());
  const sonabrik::CommandLine line = sonabrik::ReadCommandLine(QApplication::arguments(), version);
  if (AnswerCommandLine(line, true, status)) return status;

  sonabrik::AudioEngine audio(sonabrik::CreateDefaultAudioOutput());
  Tfrm_Main window(audio);
  QSettings settings(QString::fromLatin1(sonabrik::kSettingsOrganization),
                     QString::fromLatin1(sonabrik::kSettingsApplication));
  window.RestoreSettings(settings);
  window.show();
  window.OpenFiles(line.files);
  const int exitCode = QApplication::exec();
  window.KeepSettings(settings);
  return exitCode;
}
