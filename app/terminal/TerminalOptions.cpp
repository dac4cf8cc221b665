// The terminal download's options, read with QCommandLineParser; the lists and the help answered here.
#include "app/terminal/TerminalOptions.h"

#include "app/terminal/TerminalDownload.h"

#include "audio/AudioEngine.h"
#include "audio/AudioInput.h"
#include "audio/AudioOutput.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <string>

namespace sonabrik {
namespace {

void Print(const QString& text, std::FILE* to) {
  std::fputs(text.toLocal8Bit().constData(), to);
}

QString Absolute(const QString& name) {
  return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
}

}  // namespace

std::optional<TerminalOptions> ReadTerminalOptions(int argc, char* argv[], const QString& version,
                                                   int& status) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  arguments.removeAt(1);  // "download"
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Records the files into the ISD1700 chip on the board at PORT, in the order given, and prints\n"
      "the Start and End row of each, one line a file, TAB between them. With a project, records its\n"
      "clips into N chips one after another, plays each chip back to check it, and logs each chip\n"
      "beside the project."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays this help."));
  const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Displays version information."));
  const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                QStringLiteral("The board's serial port, such as /dev/ttyACM0."),
                                QStringLiteral("PORT"));
  const QCommandLineOption output(
      {QStringLiteral("o"), QStringLiteral("output")},
      QStringLiteral("The sound output wired to the chip, by a name --list-outputs gives; \"\" for the "
                     "system's default. Without it, the one the window keeps."),
      QStringLiteral("DEVICE"));
  const QCommandLineOption listOutputs(QStringLiteral("list-outputs"),
                                       QStringLiteral("Lists the sound outputs by name, and ends."));
  const QCommandLineOption project(
      QStringLiteral("project"),
      QStringLiteral("A project saved by the window, in place of files: its clips are recorded, the first "
                     "chip's table is saved in it, and each chip is logged in NAME.log.csv beside it."),
      QStringLiteral("FILE"));
  const QCommandLineOption count(
      QStringLiteral("count"),
      QStringLiteral("With --project: the chips to fill one after another (default 1). Before each after "
                     "the first, a line on standard input says the next chip is in; its end ends the "
                     "series."),
      QStringLiteral("N"));
  const QCommandLineOption input(
      QStringLiteral("input"),
      QStringLiteral("With --project: the sound input that hears the chip play back, by a name "
                     "--list-inputs gives; \"\" for the system's default. Without it, the one the window "
                     "keeps."),
      QStringLiteral("DEVICE"));
  const QCommandLineOption listInputs(QStringLiteral("list-inputs"),
                                      QStringLiteral("Lists the sound inputs by name, and ends."));
  const QCommandLineOption noVerify(
      QStringLiteral("no-verify"), QStringLiteral("With --project: records without playing each chip back."));
  parser.addOptions(
      {help, showVersion, port, output, listOutputs, project, count, input, listInputs, noVerify});
  parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Audio files to record."),
                               QStringLiteral("FILE..."));
  const QString program = QFileInfo(arguments[0]).fileName();
  const QString usage =
      QStringLiteral(
          "Usage: %1 download --port PORT FILE...\n"
          "       %1 download --port PORT --project FILE [--count N] [--input DEVICE] [--no-verify]")
          .arg(program);
  const bool parsed = parser.parse(arguments);
  status = kExitDownloaded;
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')), usage);
    Print(text, stdout);
    return std::nullopt;
  }
  if (parser.isSet(showVersion)) {
    Print(QStringLiteral("Sonabrik %1\n").arg(version), stdout);
    return std::nullopt;
  }
  if (parsed && parser.isSet(listOutputs)) {
    AudioEngine audio(CreateDefaultAudioOutput());
    for (const QString& name : audio.OutputDevices()) Print(name + QLatin1Char('\n'), stdout);
    return std::nullopt;
  }
  if (parsed && parser.isSet(listInputs)) {
    for (const std::string& name : CreateDefaultAudioInput()->DeviceNames())
      Print(QString::fromStdString(name) + QLatin1Char('\n'), stdout);
    return std::nullopt;
  }

  TerminalOptions options;
  bool countRead = true;
  if (parser.isSet(count)) options.count = parser.value(count).toInt(&countRead);
  const bool withProject = parser.isSet(project);
  QString wrong;
  if (!parsed)
    wrong = parser.errorText();
  else if (!parser.isSet(port) || parser.value(port).isEmpty())
    wrong = QStringLiteral("the board's port is missing (--port PORT)");
  else if (withProject && parser.value(project).isEmpty())
    wrong = QStringLiteral("--project names no file");
  else if (withProject && !parser.positionalArguments().isEmpty())
    wrong = QStringLiteral("the clips come from the project: no files with --project");
  else if (!withProject && parser.positionalArguments().isEmpty())
    wrong = QStringLiteral("no files to record");
  else if (!withProject && (parser.isSet(count) || parser.isSet(input) || parser.isSet(noVerify)))
    wrong = QStringLiteral("--count, --input and --no-verify go with --project");
  else if (!countRead || options.count < 1)
    wrong = QStringLiteral("--count wants a number of chips from 1, not \"%1\"").arg(parser.value(count));
  if (!wrong.isEmpty()) {
    Print(QStringLiteral("%1 download: %2\n%3\n").arg(program, wrong, usage), stderr);
    status = kExitUsage;
    return std::nullopt;
  }

  options.port = parser.value(port);
  if (parser.isSet(output)) options.output = parser.value(output);
  if (withProject) options.project = Absolute(parser.value(project));
  for (const QString& name : parser.positionalArguments()) options.files << Absolute(name);
  if (parser.isSet(input)) options.input = parser.value(input);
  options.verify = !parser.isSet(noVerify);
  return options;
}

}  // namespace sonabrik
