#include "tracks/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace sonabrik {

CommandLine ReadCommandLine(const QStringList& arguments, const QString& version) {
  QCommandLineParser parser;
  // Qt's options are single-dash words; read "-reverse" as one, not as -r -e -v ... with a -v among them.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "Records audio clips into an ISD1700-series voice chip and lists their row addresses.\n"
      "The files given are added to the track list; those that are not audio are left out.\n"
      "A project (.sonabrik) among them opens as the list itself, the other files after its rows.\n"
      "Qt's options for every program, such as -platform NAME and -style NAME, are taken too."));
  // Not addHelpOption(): its --help-all lists Qt's options, which only the application knows.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays help on commandline options."));
  const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Displays version information."));
  parser.addOption(help);
  parser.addOption(showVersion);
  parser.addPositionalArgument(QStringLiteral("files"),
                               QStringLiteral("Audio files to add to the track list, or a project."),
                               QStringLiteral("[files...]"));

  const QString program =
      arguments.isEmpty() ? QStringLiteral("sonabrik") : QFileInfo(arguments[0]).fileName();
  const bool parsed = parser.parse(arguments);
  CommandLine line;
  if (parser.isSet(help)) {
    // Without an application the parser cannot know the program's name.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: %1 [options] [files...]").arg(program));
    return {CommandLine::Action::Help, text, {}};
  }
  if (parser.isSet(showVersion)) {
    return {CommandLine::Action::Version, QStringLiteral("Sonabrik %1\n").arg(version), {}};
  }
  if (!parsed) {
    return {CommandLine::Action::Error,
            QStringLiteral("%1: %2\n(%1 --help lists the options)\n").arg(program, parser.errorText()),
            {}};
  }
  for (const QString& name : parser.positionalArguments())
    line.files << QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
  return line;
}

}  // namespace sonabrik
