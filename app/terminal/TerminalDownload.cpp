// The terminal download: the parts below the window, driven from the command line, chip after chip.
#include "app/terminal/TerminalDownload.h"

#include "app/SettingsFile.h"
#include "app/terminal/EnginePlayer.h"
#include "app/terminal/InputLines.h"
#include "app/terminal/TerminalOptions.h"
#include "app/terminal/TerminalSeries.h"
#include "app/terminal/TerminalText.h"

#include "audio/AudioEngine.h"
#include "audio/AudioInput.h"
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
#include "tracks/Project.h"
#include "tracks/Summary.h"
#include "verify/ChipSeries.h"
#include "verify/VerifyRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace sonabrik {
namespace {

// Ctrl+C (and a polite kill) reach the event loop through a socket pair: a signal handler may do no
// more than write a byte.
int interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
}

QString KeptSetting(const char* key) {
  return QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication))
      .value(QString::fromLatin1(key))
      .toString();
}

class TerminalDownload : public QObject {
 public:
  TerminalDownload(const TerminalOptions& options, std::optional<Project> project)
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
    connect(&board_, &BoardSession::ReadFailed, this, [this] {
      if (interrupted_ || phase_ == Phase::Detecting || phase_ == Phase::Downloading)
        return Fail(msg::kError, msg::ReadError(options_.port));
      // The check has ended with the port; the chip is logged as not verified.
      SayError(msg::kError, msg::ReadError(options_.port));
      status_ = WorseExit(status_, kExitFailed);
    });
    // While the board plays back, its faults are the verification's to judge.
    connect(&board_, &BoardSession::WrongFormat, this, [this](char command) {
      if (phase_ == Phase::Verifying) return;
      // Mid-clip nothing is owed: the download goes on, as it does under the window's box.
      if (command == 0 && download_.Running())
        return SayError(msg::kError, QString::fromLatin1(msg::kWrongFormat));
      Fail(msg::kError, QString::fromLatin1(msg::kWrongFormat));
    });
    connect(&board_, &BoardSession::WrongAnswer, this, [this] {
      if (phase_ != Phase::Verifying) Fail(msg::kError, QString::fromLatin1(msg::kUnexpectedAnswer));
    });
    connect(&board_, &BoardSession::NoAnswer, this, [this](char command) {
      if (phase_ == Phase::Verifying) return;
      Fail(command == CMD_DETECT ? msg::kWarning : msg::kError, QString::fromLatin1(msg::kNoAnswer));
    });
    connect(&download_, &Download::RowRecorded, this, &TerminalDownload::RowRecorded);
    connect(&download_, &Download::CannotPlay, this,
            [this](const QString& file) { Fail(msg::kError, msg::CannotPlay(file)); });
    connect(&download_, &Download::Happened, this, &TerminalDownload::Happened);
    progress_.setInterval(200);
    connect(&progress_, &QTimer::timeout, this, &TerminalDownload::ShowClipTime);

    if (!project) return;
    series_.emplace(options_.project, std::move(*project));
    if (options_.count > 1) lines_ = std::make_unique<InputLines>();
    if (!options_.verify) return;
    input_ = CreateDefaultAudioInput();
    verify_ = std::make_unique<VerifyRun>(board_, *input_, [this](int row) { return rows_.FileName(row); });
    connect(verify_.get(), &VerifyRun::RowJudged, this,
            [this](int row, std::shared_ptr<const PlaybackComparison> comparison) {
              SayRowChecked(row, PlaybackVerdictText(comparison->verdict));
            });
    connect(verify_.get(), &VerifyRun::RowNotJudged, this,
            [this](int row, const QString& why) { SayRowChecked(row, QStringLiteral("not heard: ") + why); });
    connect(verify_.get(), &VerifyRun::Ended, this, &TerminalDownload::VerifyEnded);
  }

  // Measures the files and opens the output; the first chip follows, the rest the board's answers.
  // False when nothing could be recorded at all.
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
    audio_.SetOutputDevice(options_.output.value_or(KeptSetting(kOutputSetting)));
    // The chip records what the window would have played at the project's volume.
    if (series_) audio_.SetMasterVolume(static_cast<float>(series_->Volume()) / 100.0f);
    // Found out now, before the chip is erased for nothing.
    if (!audio_.OpenOutput()) return Refuse(msg::CannotPlay(options_.files.front()));
    StartChip();
    return true;
  }

  void Interrupt() {
    if (interrupted_) return;
    interrupted_ = true;
    status_ = kExitInterrupted;
    EndProgressLine();
    // The board's answer to "C" (or its silence past the limit) ends the program.
    if (phase_ == Phase::Downloading && download_.Running()) {
      Say(QStringLiteral("Stopping\n"));
      return download_.Stop();
    }
    // The check's "C" needs no answer: it goes out before the port closes, and nothing was recorded.
    if (phase_ == Phase::Verifying && verify_->Running()) {
      Say(QStringLiteral("Stopping\n"));
      return verify_->Stop(true);
    }
    EndInterrupted();
  }

  int Status() const { return status_; }

 private:
  // Where the chip now in the socket stands. Closing: it is done with, and the port closes before the
  // next one; nothing the board says now changes what it got.
  enum class Phase { Detecting, Downloading, Verifying, Closing, Waiting };

  bool Refuse(const QString& text) {
    SayError(msg::kError, text);
    status_ = kExitRefused;
    return false;
  }

  // The port opens afresh for each chip: the board may have been unplugged while the chip was changed.
  void StartChip() {
    phase_ = Phase::Detecting;
    chipId_.reset();
    recorded_.clear();
    chipStatus_ = kExitDownloaded;
    if (!board_.Open(options_.port))
      return Fail(msg::kError, msg::FailedToStart(options_.port, DeniedPortGroup(options_.port)),
                  kExitRefused);
    if (board_.Starting()) Say(QStringLiteral("Waiting for the board on %1\n").arg(options_.port));
    Say(QStringLiteral("Detecting the chip on %1\n").arg(options_.port));
    board_.Send(CMD_DETECT);
  }

  void ChipReported(std::uint8_t id) {
    if (phase_ != Phase::Detecting) return;  // a report during the download changes nothing here
    chipId_ = id;
    const std::optional<ChipModel> model = ChipModelOf(id);
    if (model) Say(QStringLiteral("%1, %2 s\n").arg(model->name, FormatCapacity(model->capacity)));
    if (const std::optional<StartRefusal> refusal = CheckStart(
            board_.Active(), rows_.RowCount(), model.has_value(), total_, model ? model->capacity : 0))
      return Fail(msg::kWarning, msg::RefusalText(*refusal, options_.port), kExitRefused);
    phase_ = Phase::Downloading;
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
    if (row >= recorded_.size()) recorded_.resize(row + 1);
    recorded_[row] = ChipRows{start, end};
  }

  void SayRowChecked(int row, const QString& verdict) {
    Say(QStringLiteral("[%1/%2] %3  %4\n")
            .arg(row + 1)
            .arg(rows_.RowCount())
            .arg(SplitFileName(rows_.FileName(row)).track, verdict));
  }

  void Happened(Download::Event event) {
    switch (event) {
      case Download::Event::Finished:
        return Downloaded();
      case Download::Event::MemoryFull:
        return Fail(msg::kInfo, QString::fromLatin1(msg::kMemoryFull));
      case Download::Event::Stopped:
        if (interrupted_) {
          Say(QString::fromLatin1(msg::kStopped) + QLatin1Char('\n'));
          return EndInterrupted();
        }
        return Fail(msg::kInfo, QString::fromLatin1(msg::kStopped));
      case Download::Event::Ended:
        EndProgressLine();
        return;
      case Download::Event::Unexpected:
        return Fail(msg::kError, QString::fromLatin1(msg::kUnexpectedAnswer));
    }
  }

  void Downloaded() {
    // Every row from the board's own answers, or it is no success.
    if (recorded_.size() != rows_.RowCount() ||
        std::any_of(recorded_.begin(), recorded_.end(), [](const auto& row) { return !row.has_value(); }))
      return Fail(msg::kError, QString::fromLatin1(msg::kUnexpectedAnswer));
    table_.clear();
    QList<RowAddresses> texts;
    for (const std::optional<ChipRows>& row : recorded_) {
      table_ << *row;
      texts << RowAddresses{RowAddressText(row->start), RowAddressText(row->end)};
    }
    std::fputs(FormatAddressRows(texts).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    if (!download_.GappedRows().isEmpty()) {
      SayError(msg::kWarning, msg::DroppedOut(download_.GappedRows()));
      chipStatus_ = kExitGapped;
    } else {
      Say(QString::fromLatin1(msg::kDownloaded) + QLatin1Char('\n'));
    }
    if (!series_) return ChipEnded(chipStatus_);
    if (!verify_) return ChipEnded(chipStatus_, table_, NotVerifiedCheck(QStringLiteral("turned off")));
    phase_ = Phase::Verifying;
    Say(QStringLiteral("Verifying the chip\n"));
    QList<PlaybackRow> rows;
    for (int row = 0; row < table_.size(); ++row)
      rows.append({row, table_[row].start, table_[row].end, row + 1});
    verify_->Start(rows, options_.input.value_or(KeptSetting(kInputSetting)));
  }

  void VerifyEnded(VerifyRun::Outcome outcome) {
    if (phase_ != Phase::Verifying) return;
    const ChipCheck check = CheckOf(*verify_, outcome);
    if (interrupted_) {
      series_->Log(chip_, options_.count, chipId_, table_, check);
      Say(QString::fromLatin1(msg::kStopped) + QLatin1Char('\n'));
      return EndInterrupted();
    }
    const QString summary = verify_->Summary(outcome);
    switch (outcome) {
      case VerifyRun::Outcome::Verified:
        Say(summary + QLatin1Char('\n'));
        break;
      case VerifyRun::Outcome::CannotPlayBack:
        SayError(msg::kWarning, summary);
        break;
      case VerifyRun::Outcome::Stopped:
        break;  // the port went, which is told on its own
      case VerifyRun::Outcome::Failed:
      case VerifyRun::Outcome::CannotListen:
      case VerifyRun::Outcome::BoardFailed:
        SayError(msg::kError, summary);
        break;
    }
    ChipEnded(chipStatus_, table_, check);
  }

  // Says why, once for the chip, and moves on once what the board is owed has gone out.
  void Fail(const char* caption, const QString& text, int status = kExitFailed) {
    EndProgressLine();
    if (interrupted_) {
      // Stopping: the board's "C" went unanswered, or it answered something else. Stopped all the same.
      if (text == QLatin1String(msg::kNoAnswer)) Say(QString::fromLatin1(msg::kStopped) + QLatin1Char('\n'));
      return EndInterrupted();
    }
    if (phase_ != Phase::Detecting && phase_ != Phase::Downloading) return;
    SayError(caption, text);
    ChipEnded(status, std::nullopt, NotVerifiedCheck(text.section(QLatin1Char('\n'), 0, 0)));
  }

  // The chip is done with: logged with what was found, and the port closed once the board has heard
  // its last "C".
  void ChipEnded(int status, const std::optional<QList<ChipRows>>& table = std::nullopt,
                 const ChipCheck& check = {}) {
    phase_ = Phase::Closing;
    if (series_) status = WorseExit(status, series_->Log(chip_, options_.count, chipId_, table, check));
    status_ = WorseExit(status_, status);
    QTimer::singleShot(0, this, [this] {
      board_.Close();
      NextChip();
    });
  }

  void NextChip() {
    if (interrupted_) return Quit();
    if (chip_ >= options_.count) return EndSeries();
    phase_ = Phase::Waiting;
    Say(QStringLiteral("Put in chip %1 of %2 and press Enter\n").arg(chip_ + 1).arg(options_.count));
    lines_->Await([this](bool line) {
      if (interrupted_) return;
      if (!line) {
        Say(QStringLiteral("The input has ended after chip %1 of %2\n").arg(chip_).arg(options_.count));
        return EndSeries();
      }
      ++chip_;
      StartChip();
    });
  }

  void EndSeries() {
    if (series_) series_->SayEnd();
    Quit();
  }

  // A chip stopped before its table was whole is logged as such.
  void EndInterrupted() {
    if (series_ && (phase_ == Phase::Detecting || phase_ == Phase::Downloading))
      series_->Log(chip_, options_.count, chipId_, std::nullopt, NotVerifiedCheck(QStringLiteral("stopped")));
    phase_ = Phase::Closing;
    Quit();
  }

  void Quit() {
    // The download hears of it first and tells the board, while the port still takes bytes.
    QTimer::singleShot(0, this, [this] {
      board_.Close();
      QCoreApplication::exit(status_);
    });
  }

  TerminalOptions options_;
  AudioEngine audio_;
  SerialLink link_;
  TimerAlarm alarm_;
  BoardSession board_;
  FileRows rows_;
  EnginePlayer player_;
  Download download_;
  std::unique_ptr<AudioInput> input_;
  std::unique_ptr<VerifyRun> verify_;     // with a project, unless --no-verify
  std::optional<TerminalSeries> series_;  // with a project
  std::unique_ptr<InputLines> lines_;     // for a series of more than one chip
  const bool toTerminal_;
  QTimer progress_;
  QElapsedTimer clipTime_;
  QString clipName_;
  Phase phase_ = Phase::Detecting;
  int chip_ = 1;  // the one in the socket, from 1
  std::optional<std::uint8_t> chipId_;
  QList<std::optional<ChipRows>> recorded_;
  QList<ChipRows> table_;  // once the board has said finished
  int chipStatus_ = kExitDownloaded;
  double total_ = 0;
  bool interrupted_ = false;
  int status_ = kExitDownloaded;  // the worst of the chips so far
};

}  // namespace

int WorseExit(int a, int b) {
  static constexpr int kLeastFirst[] = {kExitDownloaded, kExitGapped, kExitFindings,   kExitRefused,
                                        kExitFailed,     kExitUsage,  kExitInterrupted};
  const auto rank = [](int code) {
    return std::distance(std::begin(kLeastFirst),
                         std::find(std::begin(kLeastFirst), std::end(kLeastFirst), code));
  };
  return rank(b) > rank(a) ? b : a;
}

bool IsTerminalDownload(int argc, char* argv[]) {
  return argc > 1 && qstrcmp(argv[1], "download") == 0;
}

int RunTerminalDownload(int argc, char* argv[], const QString& version) {
  int status = kExitUsage;
  std::optional<TerminalOptions> options = ReadTerminalOptions(argc, argv, version, status);
  if (!options) return status;
  std::optional<Project> project;
  if (!options->project.isEmpty()) {
    // A project whose clips are gone would fill every chip short of them.
    ProjectOpened opened = OpenProject(options->project);
    if (opened.outcome != ProjectOpened::Outcome::Opened) {
      SayError(msg::kError, opened.error);
      return kExitRefused;
    }
    if (opened.project.rows.isEmpty()) {
      SayError(msg::kWarning, QString::fromLatin1(msg::kTrackListEmpty));
      return kExitRefused;
    }
    for (const TrackRow& row : opened.project.rows) options->files << row.file;
    project = std::move(opened.project);
  }

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Sonabrik"));
  QCoreApplication::setApplicationVersion(version);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, interruptPipe) != 0) return kExitFailed;
  TerminalDownload download(*options, std::move(project));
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
