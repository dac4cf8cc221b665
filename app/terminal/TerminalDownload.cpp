// The terminal download: the parts below the window, driven from the command line.
#include "app/terminal/TerminalDownload.h"

#include "app/ClipEnds.h"
#include "app/SettingsFile.h"

#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "device/BoardSession.h"
#include "device/ChipModels.h"
#include "device/Download.h"
#include "device/Messages.h"
#include "device/PortTable.h"
#include "device/SerialLink.h"
#include "device/TimerAlarm.h"
#include "protocol/Protocol.h"
#include "tracks/ExportText.h"
#include "tracks/FileName.h"
#include "tracks/NumberText.h"
#include "tracks/Summary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace sonabrik {
namespace {

void Say(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

// An error as the window's box would show it: its caption, then its text.
void SayError(const char* caption, const QString& text) {
  Say(QString::fromLatin1(caption) + QStringLiteral(": ") + text + QLatin1Char('\n'));
}

class FileRows final : public DownloadRows {
 public:
  explicit FileRows(const QStringList& files) : files_(files) {}
  int RowCount() const override { return static_cast<int>(files_.size()); }
  QString FileName(int row) const override {
    return row >= 0 && row < files_.size() ? files_[row] : QString();
  }

 private:
  QStringList files_;
};

// Plays a row's clip on the engine; its end reaches `ended` on this thread, while it is the clip last
// played.
class EnginePlayer final : public QObject, public ClipPlayer {
 public:
  EnginePlayer(AudioEngine& audio, std::function<void(const QString&)> started,
               std::function<void(ClipEnd end)> ended)
      : audio_(audio), started_(std::move(started)), ended_(std::move(ended)) {}
  ~EnginePlayer() override { StopClip(); }

  bool PlayClip(const QString& file) override {
    StopClip();
    stream_ = audio_.OpenFileStream(file);
    if (stream_ == 0) return false;
    audio_.SetEndOfStream(stream_, [this](StreamHandle stream, StreamEnd end) {
      QMetaObject::invokeMethod(
          this,
          [this, stream, end] {
            if (stream == stream_ && audio_.Exists(stream)) ended_(ClipEndOf(end));
          },
          Qt::QueuedConnection);
    });
    audio_.Play(stream_);
    if (!audio_.IsPlaying(stream_)) {
      StopClip();
      return false;
    }
    started_(file);
    return true;
  }
  void StopClip() override {
    audio_.Stop(stream_);
    audio_.Free(stream_);
    stream_ = 0;
  }
  void WakeOutput() override { audio_.WakeOutput(); }

 private:
  AudioEngine& audio_;
  std::function<void(const QString&)> started_;
  std::function<void(ClipEnd)> ended_;
  StreamHandle stream_ = 0;
};

// Ctrl+C (and a polite kill) reach the event loop through a socket pair: a signal handler may do no
// more than write a byte.
int interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
}

struct Options {
  QString port;
  std::optional<QString> output;  // none: the one the window keeps
  QStringList files;
};

// Nothing when the program ends here, with `status`.
std::optional<Options> ReadOptions(int argc, char* argv[], const QString& version, int& status) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  arguments.removeAt(1);  // "download"
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Records the files into the ISD1700 chip on the board at PORT, in the order given, and prints\n"
      "the Start and End row of each, one line a file, TAB between them."));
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
  parser.addOptions({help, showVersion, port, output, listOutputs});
  parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Audio files to record."),
                               QStringLiteral("FILE..."));
  const QString program = QFileInfo(arguments[0]).fileName();
  const QString usage = QStringLiteral("Usage: %1 download --port PORT FILE...").arg(program);
  const bool parsed = parser.parse(arguments);
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')), usage);
    std::fputs(text.toLocal8Bit().constData(), stdout);
    status = kExitDownloaded;
    return std::nullopt;
  }
  if (parser.isSet(showVersion)) {
    std::fputs(QStringLiteral("Sonabrik %1\n").arg(version).toLocal8Bit().constData(), stdout);
    status = kExitDownloaded;
    return std::nullopt;
  }
  if (parsed && parser.isSet(listOutputs)) {
    AudioEngine audio(CreateDefaultAudioOutput());
    for (const QString& name : audio.OutputDevices())
      std::fputs((name + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    status = kExitDownloaded;
    return std::nullopt;
  }
  QString wrong;
  if (!parsed)
    wrong = parser.errorText();
  else if (!parser.isSet(port) || parser.value(port).isEmpty())
    wrong = QStringLiteral("the board's port is missing (--port PORT)");
  else if (parser.positionalArguments().isEmpty())
    wrong = QStringLiteral("no files to record");
  if (!wrong.isEmpty()) {
    Say(QStringLiteral("%1 download: %2\n%3\n").arg(program, wrong, usage));
    status = kExitUsage;
    return std::nullopt;
  }
  Options options{parser.value(port), std::nullopt, {}};
  if (parser.isSet(output)) options.output = parser.value(output);
  for (const QString& name : parser.positionalArguments())
    options.files << QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
  return options;
}

class TerminalDownload : public QObject {
 public:
  explicit TerminalDownload(const Options& options)
      : options_(options),
        audio_(CreateDefaultAudioOutput()),
        alarm_(TimeSource::Steady()),
        board_(link_, TimeSource::Steady(), alarm_),
        rows_(options.files),
        player_(
            audio_, [this](const QString& file) { ClipStarted(file); },
            [this](ClipEnd end) { download_.ClipEnded(end); }),
        download_(board_, rows_, player_),
        toTerminal_(::isatty(STDERR_FILENO) == 1) {
    connect(&link_, &SerialLink::RxData, &board_, &BoardSession::ReadReplies);
    connect(&board_, &BoardSession::ChipReported, this, &TerminalDownload::ChipReported);
    connect(&board_, &BoardSession::ReadFailed, this,
            [this] { Fail(msg::kError, msg::ReadError(options_.port)); });
    connect(&board_, &BoardSession::WrongFormat, this, [this](char command) {
      // Mid-clip nothing is owed: the download goes on, as it does under the window's box.
      if (command == 0 && download_.Running())
        return SayError(msg::kError, QString::fromLatin1(msg::kWrongFormat));
      Fail(msg::kError, QString::fromLatin1(msg::kWrongFormat));
    });
    connect(&board_, &BoardSession::WrongAnswer, this,
            [this] { Fail(msg::kError, QString::fromLatin1(msg::kUnexpectedAnswer)); });
    connect(&board_, &BoardSession::NoAnswer, this, [this](char command) {
      Fail(command == CMD_DETECT ? msg::kWarning : msg::kError, QString::fromLatin1(msg::kNoAnswer));
    });
    connect(&download_, &Download::RowRecorded, this, &TerminalDownload::RowRecorded);
    connect(&download_, &Download::CannotPlay, this,
            [this](const QString& file) { Fail(msg::kError, msg::CannotPlay(file)); });
    connect(&download_, &Download::Happened, this, &TerminalDownload::Happened);
    progress_.setInterval(200);
    connect(&progress_, &QTimer::timeout, this, &TerminalDownload::ShowClipTime);
  }

  // Measures the files, opens the output and the port and asks for the chip; the rest follows the
  // board's answers.
  bool Begin() {
    QList<qint64> durations;
    for (const QString& file : options_.files) {
      const StreamHandle stream = audio_.OpenFileStream(file);
      const double seconds = audio_.BytesToSeconds(stream, audio_.LengthBytes(stream));
      audio_.Free(stream);
      if (!(seconds > 0)) return Refuse(msg::CannotPlay(file));
      durations << HundredthsOf(seconds);
    }
    // Summed as the window sums its Duration column, so the check is the one the window makes.
    total_ = ComputeSummary(durations, std::nullopt).total;
    // A device that is not there leaves the default playing: said once, the download goes on.
    audio_.SetDeviceMissing(
        [](const QString& device) { SayError(msg::kWarning, msg::OutputMissing(device)); });
    audio_.SetOutputDevice(options_.output.value_or(
        QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication))
            .value(QString::fromLatin1(kOutputSetting))
            .toString()));
    // Found out now, before the chip is erased for nothing.
    if (!audio_.OpenOutput()) return Refuse(msg::CannotPlay(options_.files.front()));
    if (!board_.Open(options_.port))
      return Refuse(msg::FailedToStart(options_.port, DeniedPortGroup(options_.port)));
    if (board_.Starting()) Say(QStringLiteral("Waiting for the board on %1\n").arg(options_.port));
    Say(QStringLiteral("Detecting the chip on %1\n").arg(options_.port));
    board_.Send(CMD_DETECT);
    return true;
  }

  void Interrupt() {
    if (interrupted_) return;
    interrupted_ = true;
    status_ = kExitInterrupted;
    EndProgressLine();
    if (!download_.Running()) return Quit();
    // The board's answer to "C" (or its silence past the limit) ends the program.
    Say(QStringLiteral("Stopping\n"));
    download_.Stop();
  }

  int Status() const { return status_; }

 private:
  bool Refuse(const QString& text) {
    SayError(msg::kError, text);
    status_ = kExitRefused;
    return false;
  }

  void ChipReported(std::uint8_t id) {
    if (started_) return;  // a report during the download changes nothing here
    const std::optional<ChipModel> model = ChipModelOf(id);
    if (model) Say(QStringLiteral("%1, %2 s\n").arg(model->name, FormatCapacity(model->capacity)));
    if (const std::optional<StartRefusal> refusal = CheckStart(
            board_.Active(), rows_.RowCount(), model.has_value(), total_, model ? model->capacity : 0))
      return Fail(msg::kWarning, msg::RefusalText(*refusal, options_.port), kExitRefused);
    started_ = true;
    Say(QStringLiteral("Erasing the chip\n"));
    download_.Start();
  }

  void ClipStarted(const QString& file) {
    clipName_ = SplitFileName(file).track;
    clipTime_.start();
    ShowClipTime();
    if (toTerminal_) progress_.start();
  }

  void ShowClipTime() {
    if (!toTerminal_) return;
    Say(QStringLiteral("\r[%1/%2] %3  %4 s")
            .arg(download_.Track() + 1)
            .arg(rows_.RowCount())
            .arg(clipName_, FormatFixed(clipTime_.elapsed() / 1000.0, 1)));
  }

  void EndProgressLine() {
    progress_.stop();
    if (toTerminal_ && clipTime_.isValid()) Say(QStringLiteral("\n"));
    clipTime_.invalidate();
  }

  void RowRecorded(int row, int start, int end) {
    EndProgressLine();
    Say(QStringLiteral("[%1/%2] %3  %4 to %5\n")
            .arg(row + 1)
            .arg(rows_.RowCount())
            .arg(SplitFileName(rows_.FileName(row)).track, RowAddressText(start), RowAddressText(end)));
    if (row >= table_.size()) table_.resize(row + 1);
    table_[row] = {RowAddressText(start), RowAddressText(end)};
  }

  void Happened(Download::Event event) {
    switch (event) {
      case Download::Event::Finished:
        // Every row from the board's own answers, or it is no success.
        if (table_.size() != rows_.RowCount() ||
            std::any_of(table_.begin(), table_.end(),
                        [](const RowAddresses& row) { return row.end.isEmpty(); }))
          return Fail(msg::kError, QString::fromLatin1(msg::kUnexpectedAnswer));
        std::fputs(FormatAddressRows(table_).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        if (!download_.GappedRows().isEmpty()) {
          SayError(msg::kWarning, msg::DroppedOut(download_.GappedRows()));
          status_ = kExitGapped;
          return Quit();
        }
        Say(QString::fromLatin1(msg::kDownloaded) + QLatin1Char('\n'));
        status_ = kExitDownloaded;
        return Quit();
      case Download::Event::MemoryFull:
        return Fail(msg::kInfo, QString::fromLatin1(msg::kMemoryFull));
      case Download::Event::Stopped:
        if (interrupted_) {
          Say(QString::fromLatin1(msg::kStopped) + QLatin1Char('\n'));
          return Quit();
        }
        return Fail(msg::kInfo, QString::fromLatin1(msg::kStopped));
      case Download::Event::Ended:
        EndProgressLine();
        return;
      case Download::Event::Unexpected:
        return Fail(msg::kError, QString::fromLatin1(msg::kUnexpectedAnswer));
    }
  }

  // Says why, once, and ends the program once what the board is owed has gone out.
  void Fail(const char* caption, const QString& text, int status = kExitFailed) {
    EndProgressLine();
    if (interrupted_) {
      // Stopping: the board's "C" went unanswered, or it answered something else. Stopped all the same.
      if (text == QLatin1String(msg::kNoAnswer)) Say(QString::fromLatin1(msg::kStopped) + QLatin1Char('\n'));
      return Quit();
    }
    if (failed_) return;
    failed_ = true;
    SayError(caption, text);
    status_ = status;
    Quit();
  }

  void Quit() {
    // The download hears of it first and tells the board, while the port still takes bytes.
    QTimer::singleShot(0, this, [this] {
      board_.Close();
      QCoreApplication::exit(status_);
    });
  }

  Options options_;
  AudioEngine audio_;
  SerialLink link_;
  TimerAlarm alarm_;
  BoardSession board_;
  FileRows rows_;
  EnginePlayer player_;
  Download download_;
  const bool toTerminal_;
  QTimer progress_;
  QElapsedTimer clipTime_;
  QString clipName_;
  QList<RowAddresses> table_;
  double total_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool interrupted_ = false;
  int status_ = kExitFailed;
};

}  // namespace

bool IsTerminalDownload(int argc, char* argv[]) {
  return argc > 1 && qstrcmp(argv[1], "download") == 0;
}

int RunTerminalDownload(int argc, char* argv[], const QString& version) {
  int status = kExitUsage;
  const std::optional<Options> options = ReadOptions(argc, argv, version, status);
  if (!options) return status;

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Sonabrik"));
  QCoreApplication::setApplicationVersion(version);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, interruptPipe) != 0) return kExitFailed;
  TerminalDownload download(*options);
  QSocketNotifier interrupt(interruptPipe[0], QSocketNotifier::Read);
  QObject::connect(&interrupt, &QSocketNotifier::activated, &download, [&download] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(interruptPipe[0], &byte, 1);
    download.Interrupt();
  });
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (!download.Begin()) return download.Status();
  return QCoreApplication::exec();
}

}  // namespace sonabrik
