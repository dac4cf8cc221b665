// The conversation with the board under libFuzzer: the real BoardSession and Download, on a model of the
// line (the bytes the board sends are stamped on a clock that moves only when the input says so, and cut
// into replies by the real ReplyQueue) and a model of the board that answers as a board does unless the
// input says otherwise. The input also acts for the user: Start, Stop, Detect, ports opened and closed,
// clips heard to their end or cut off, rows added and removed.
//
// Input: a list of steps, each one byte choosing what happens (see Run::Step) and the bytes it needs.
//
// After every step, the things the user and the board would notice are checked (Require aborts):
// - rows: each recorded row ends at or after its start, follows the row before it of the same run
//   without overlap, and names the address the board's own "S" answer gave, when nothing else was on
//   the line; "Finished" only once every row of the run was filled that way, answering "X";
// - time: no command on its way is waited for past its limit, and "No answer" only once it passed with
//   no reply its command can have;
// - one command on its way: the board gets the next command only after a reply was read, or once the
//   last one's limit passed;
// - boxes: at most one per reply or user action, and one "No answer" per limit run out; a "Stopped"
//   only for a "C" the user asked for, a "D" or a download step the board gave up on, never for the
//   "C" sent because of a fault;
// - "C": every download ended by Stop, a fault or the port closing sends one while the port is open,
//   also past a command on its way as the port closes; Finished, a full chip and the board giving up
//   on a step send none.
// tests/tst_conversationfaults.cpp keeps the shortest inputs of what this found, as plain tests.

#include "device/BoardLine.h"
#include "device/BoardSession.h"
#include "device/DeviceCode.h"
#include "device/Download.h"
#include "device/PendingCommands.h"
#include "device/ReplyFramer.h"
#include "device/ReplyQueue.h"
#include "protocol/Protocol.h"
#include "time/Alarm.h"
#include "time/TimeSource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace sonabrik;
using namespace std::chrono_literals;
using Time = TimeSource::time_point;
using std::chrono::milliseconds;

// The line of the rule broken, for whoever reads the crash.
void Require(bool condition, unsigned line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_conversation.cpp:%u: broken\n", line);
  std::abort();
}

milliseconds Limit(char command) {
  return command == CMD_ERASE ? PendingCommands::kEraseAnswerLimit : PendingCommands::kAnswerLimit;
}

bool IsStep(char command) {
  return command == CMD_ERASE || command == CMD_RECORD || command == CMD_STOP || command == CMD_FINISH;
}

// What the board may answer `command` with, by the table of the line.
bool CanAnswer(const DeviceReply& reply, char command) {
  if (reply.kind == ReplyKind::Malformed) return true;
  if (reply.code == REPLY_STOPPED) return true;
  switch (command) {
    case CMD_DETECT:
      return reply.kind == ReplyKind::DeviceId;
    case CMD_ERASE:
      return reply.code == REPLY_ERASED;
    case CMD_RECORD:
      return reply.code == REPLY_RECORDING || reply.code == REPLY_MEMORY_FULL;
    case CMD_STOP:
      return reply.kind == ReplyKind::RowAddress || reply.code == REPLY_MEMORY_FULL;
    case CMD_FINISH:
      return reply.code == REPLY_FINISHED;
    default:
      return false;
  }
}

// The time a chip row holds, for the board model's chip to fill up.
constexpr milliseconds kRowTime{20};

// SONABRIK_FUZZ_TRACE=1 tells what happens, to read a crashing input by.
const bool kTrace = std::getenv("SONABRIK_FUZZ_TRACE") != nullptr;

template <typename... Args>
void Trace(const char* format, Args... args) {
  if (kTrace) std::fprintf(stderr, format, args...);
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class Run;

class Clock final : public TimeSource {
 public:
  time_point Now() const override { return now; }
  // An hour in, as a running system's steady clock is.
  time_point now{1h};
};

// Rings only when the run moves its clock past the point set.
class SteppedAlarm final : public Alarm {
 public:
  void Set(std::optional<TimeSource::time_point> at, std::function<void()> ring) override {
    at_ = at;
    ring_ = at ? std::move(ring) : std::function<void()>();
  }
  std::optional<Time> At() const { return at_; }
  bool Due(Time now) const { return at_ && *at_ <= now; }
  void Ring() {
    at_.reset();
    const std::function<void()> ring = std::exchange(ring_, {});
    ringing_ = true;
    ring();
    ringing_ = false;
  }
  // A command is on its way: the alarm waits for its answer, or rings for it now.
  bool Waiting() const { return at_ || ringing_; }

 private:
  std::optional<Time> at_;
  std::function<void()> ring_;
  bool ringing_ = false;
};

class Line final : public BoardLine {
 public:
  explicit Line(Run& run) : run_(run) {}
  QString Device() const override { return device_; }
  bool Open(const QString& device) override;
  QString ErrorText() const override { return error_; }
  void Close() override;
  bool Active() const override { return active_; }
  bool WaitingData() const override { return active_ && queue.Waiting(); }
  std::optional<QByteArray> Read() override;
  void Write(const QByteArray& bytes) override;

  ReplyQueue queue;

 private:
  Run& run_;
  QString device_;
  QString error_;
  bool active_ = false;
};

class Rows final : public DownloadRows {
 public:
  int RowCount() const override { return static_cast<int>(files.size()); }
  QString FileName(int row) const override { return row >= 0 && row < files.size() ? files[row] : QString(); }
  QStringList files;
};

// A clip plays until the input says it was heard or its output died; a "broken" file never plays.
class Player final : public ClipPlayer {
 public:
  bool PlayClip(const QString& file) override {
    if (file.isEmpty() || file.startsWith(QLatin1String("broken"))) return false;
    playing = file;
    return true;
  }
  void StopClip() override { playing.clear(); }
  void WakeOutput() override {}
  QString playing;
};

// How the board answers the next command it gets.
enum class Plan {
  Correct,      // the right answer, after a delay of the input's choosing
  Pieces,       // the right answer in two pieces, closer together than the silence that ends a reply
  NoiseBefore,  // a noise byte just before the right answer
  NoiseAfter,   // and just after it
  GiveUp,       // 3006, and the command is not done
  Late,         // the right answer, past the command's limit
  Doubled,      // the right answer twice
  Malformed,
  Missing,  // the command is done, its answer lost
  Full,     // 3007
  Wrong,    // some other reply
  Split,    // the right answer cut by a silence
  kCount
};

// Replies the board may send whatever it was asked; the last few are no number at all.
QByteArray OtherReply(std::uint8_t pick, std::uint8_t value) {
  switch (pick % 16) {
    case 0:
      return "3002";
    case 1:
      return "3003";
    case 2:
      return "3005";
    case 3:
      return "3006";
    case 4:
      return "3007";
    case 5:
      return QByteArray::number(FIRST_MESSAGE_ROW + value * 7 % (LAST_MESSAGE_ROW - FIRST_MESSAGE_ROW + 1));
    case 6:
      return QByteArray::number(REPLY_DEVICE_ID_FIRST +
                                value % (REPLY_DEVICE_ID_LAST - REPLY_DEVICE_ID_FIRST + 1));
    case 7:
      return "3004";
    case 8:
      return "x";
    case 9:
      return "\xFF\xFE";
    case 10:
      return "3x60";
    case 11:
      return "\xFF";
    case 12:
      return QByteArray(1, '\0');
    case 13:
      return QByteArray::number(FIRST_MESSAGE_ROW + value % 8);
    case 14:
      return "99999999999";
    default:
      return "3002\r\n";
  }
}

class Run {
 public:
  Run(const std::uint8_t* data, std::size_t size)
      : in_(data, size), line_(*this), session_(line_, clock_, alarm_), download_(session_, rows_, player_) {
    Watch();
  }

  void Go() {
    boardId_ = static_cast<std::uint8_t>(REPLY_DEVICE_ID_FIRST - REPLY_DEVICE_ID_BASE +
                                         in_.Byte() % (REPLY_DEVICE_ID_LAST - REPLY_DEVICE_ID_FIRST + 1));
    rows_.files = {QStringLiteral("clip0.wav"), QStringLiteral("clip1.wav")};
    // The usual start: a port open and the chip detected.
    UserAction([this] { session_.Open(QStringLiteral("port")); });
    UserAction([this] { Detect(); });
    Advance(clock_.now + 100ms);
    while (in_.More()) {
      Step();
      Check();
    }
    Drain();
  }

  // The line's side.
  void Opened() {
    Trace("%8lld ms  open\n", Ms());
    Forget();
  }
  // Our firmware announces itself once the opening's reset is over; a board without it never does, and
  // the session waits out the board's time to start.
  void Announce() {
    openedAt_ = clock_.now;
    heardSinceOpen_ = false;
    const std::uint8_t how = in_.Byte();
    if (how % 4 == 0) return;
    Send(milliseconds(50 + how * 8), QByteArray::number(REPLY_DEVICE_ID_BASE + boardId_), false);
  }
  void Closing() {
    Trace("%8lld ms  close\n", Ms());
    // Each download that ended while the port was open has told the board, also past a command still
    // on its way.
    Require(cWritten_ == cExpected_);
    closing_ = false;
    Forget();
  }
  void Reading(const std::optional<QByteArray>& text) {
    NewTrigger();
    ++readSeq_;
    reply_ = text ? ParseReply(*text) : DeviceReply{};
    if (reply_.kind == ReplyKind::DeviceId) heardSinceOpen_ = true;
    Trace("%8lld ms  read %s\n", Ms(), text ? text->toPercentEncoding().constData() : "(failed)");
    reads_.push_back({readSeq_, reply_});
    // The download chooses "R" or "X" on the answer to "E" or "S", by the rows it finds then.
    if (const Write* answered = Answered();
        answered && (answered->command == CMD_ERASE || answered->command == CMD_STOP))
      rowsAtChoice_ = rows_.RowCount();
    if (!line_.queue.Waiting() && !line_.queue.Due()) irregularInQueue_ = false;
  }
  void Written(const QByteArray& bytes) {
    Require(bytes.size() == 1);
    const char command = bytes[0];
    Trace("%8lld ms  write %c\n", Ms(), command);
    // Nothing goes out before the board has announced itself or its time to start has passed.
    Require(!session_.Starting() || (closing_ && command == CMD_CANCEL));
    Require(heardSinceOpen_ || clock_.now >= openedAt_ + BoardSession::kStartLimit ||
            (closing_ && command == CMD_CANCEL));
    // One command on its way: the last one was answered somehow, or its time is up.
    if (!writes_.empty()) {
      const Write& last = writes_.back();
      // A "C" as the port closes is the last word: no answer will be read that it could run into.
      Require(readSeq_ > last.readSeq || clock_.now >= last.at + Limit(last.command) ||
              (closing_ && command == CMD_CANCEL));
    }
    writes_.push_back({command, clock_.now, readSeq_});
    // The "C" as the port closes speaks for every stop still waiting to go out.
    if (command == CMD_CANCEL) {
      if (closing_) Require(cWritten_ < cExpected_);
      cWritten_ = closing_ ? cExpected_ : cWritten_ + 1;
      Require(cWritten_ <= cExpected_);
    }
    if (IsStep(command)) {
      // The download's steps go out only while it runs, in their order.
      Require(download_.Running() && runActive_);
      const char before = runWire_.isEmpty() ? 0 : runWire_.back();
      if (command == CMD_ERASE) Require(before == 0);
      if (command == CMD_RECORD || command == CMD_FINISH) Require(before == CMD_ERASE || before == CMD_STOP);
      if (command == CMD_STOP) Require(before == CMD_RECORD);
      runWire_ += command;
    }
    BoardReceives(command);
  }

 private:
  struct Write {
    char command;
    Time at;
    int readSeq;  // replies read before it
  };
  struct Read {
    int seq;
    DeviceReply reply;
  };
  struct Recorded {
    int row;
    int start;
    int end;
  };
  // What one reply, alarm or user action caused.
  struct Trigger {
    int boxes = 0;
    int noAnswers = 0;   // the time running out is a fault of its own, after the replies read with it
    int endedOpen = 0;   // downloads ended with the port open
    int endedQuiet = 0;  // of those, ended by a fault told already or by the board giving up
  };
  struct Arrival {
    QByteArray bytes;
    bool irregular;
  };

  void Watch() {
    QObject::connect(&session_, &BoardSession::Closing, &context_, [this] { closing_ = true; });
    QObject::connect(&session_, &BoardSession::ChipReported, &context_, [this](std::uint8_t) {
      detected_ = true;
      if (const Write* answered = Answered(); answered && answered->command == CMD_DETECT && dCredits_ > 0)
        --dCredits_;
    });
    QObject::connect(&session_, &BoardSession::ReadFailed, &context_, [this] { Box("read failed"); });
    QObject::connect(&session_, &BoardSession::WrongFormat, &context_, [this](char command) {
      Box("wrong format");
      Require(reply_.kind == ReplyKind::Malformed);
      if (command == CMD_DETECT && dCredits_ > 0) --dCredits_;
      if (IsStep(command)) Fault();
    });
    QObject::connect(&session_, &BoardSession::WrongAnswer, &context_, [this](char command) {
      Box("wrong answer");
      Require(IsStep(command) && !CanAnswer(reply_, command));
      Fault();
    });
    QObject::connect(&session_, &BoardSession::NoAnswer, &context_, [this](char command) {
      Box("no answer", true);
      NoAnswer(command);
      if (IsStep(command)) Fault();
    });
    QObject::connect(&download_, &Download::CannotPlay, &context_, [this](const QString& file) {
      Box("cannot play");
      Require(!file.isEmpty());
      Fault();
    });
    QObject::connect(&download_, &Download::RowRecorded, &context_,
                     [this](int row, int start, int end) { RowRecorded(row, start, end); });
    QObject::connect(&download_, &Download::Happened, &context_, [this](Download::Event event) {
      Trace("%8lld ms  download event %d\n", Ms(), static_cast<int>(event));
      switch (event) {
        case Download::Event::Finished:
          Box("finished");
          Finished();
          break;
        case Download::Event::MemoryFull:
          Box("memory full");
          Require(runActive_ && reply_.code == REPLY_MEMORY_FULL);
          runActive_ = false;
          break;
        case Download::Event::Stopped:
          Box("stopped");
          Stopped();
          break;
        case Download::Event::Ended:
          runActive_ = false;
          if (line_.Active()) {
            ++trigger_.endedOpen;
            ++cExpected_;
          }
          break;
        case Download::Event::Unexpected:
          // An address that is not past the row's start.
          Box("unexpected");
          Require(reply_.kind == ReplyKind::RowAddress &&
                  reply_.code <= (recorded_.empty() ? FIRST_MESSAGE_ROW : recorded_.back().end + 1));
          Fault();
          break;
      }
      // A "Stopped" for the user's Stop may come once a new download runs: that one goes on.
      Require(!download_.Running() || event == Download::Event::Stopped);
    });
  }

  // One step of the input.
  void Step() {
    const std::uint8_t op = in_.Byte();
    Trace("%8lld ms  step %d\n", Ms(), op % 16);
    switch (op % 16) {
      case 0:
        Advance(clock_.now + milliseconds(in_.Byte() + 1));
        break;
      case 1:
        Advance(clock_.now + milliseconds(in_.Byte() * 50));
        break;
      case 2: {
        // Around the point the alarm is set to: just before, at or just after it.
        const int off = in_.Byte() % 3 - 1;
        if (alarm_.At()) Advance(std::max(clock_.now, *alarm_.At() + milliseconds(off)));
        break;
      }
      case 3: {
        // The window is busy (a box, a long redraw): the port still reads, nothing else runs.
        busyUntil_ = clock_.now + milliseconds(in_.Byte() * 20);
        alarmFirst_ = in_.Byte() & 1;
        break;
      }
      case 4:
        plans_.push_back(
            {static_cast<Plan>(in_.Byte() % static_cast<int>(Plan::kCount)), in_.Byte(), in_.Byte()});
        break;
      case 5: {
        const std::uint8_t pick = in_.Byte();
        const std::uint8_t value = in_.Byte();
        Send(milliseconds(1 + value % 16), OtherReply(pick, value), true);
        break;
      }
      case 6:
        UserAction([this] { Start(); });
        break;
      case 7:
        UserAction([this] { download_.Stop(); });
        break;
      case 8:
        UserAction([this] { Detect(); });
        break;
      case 9: {
        const bool fails = in_.Byte() & 1;
        UserAction([this, fails] { session_.Open(fails ? QStringLiteral("gone") : QStringLiteral("port")); });
        break;
      }
      case 10:
        UserAction([this] { session_.Close(); });
        break;
      case 11:
      case 12: {
        const ClipEnd end = op % 16 == 11 ? ClipEnd::Whole : ClipEnd::Cut;
        // The player tells only of the clip it plays.
        UserAction([this, end] {
          if (!player_.playing.isEmpty()) download_.ClipEnded(end);
        });
        break;
      }
      case 13: {
        const std::uint8_t how = in_.Byte();
        const QString file = QStringLiteral("%1%2.wav")
                                 .arg(how & 1 ? QStringLiteral("broken") : QStringLiteral("clip"))
                                 .arg(rows_.files.size());
        UserAction([this, file] { rows_.files.append(file); });
        break;
      }
      case 14: {
        const std::uint8_t which = in_.Byte();
        UserAction([this, which] {
          if (!rows_.files.isEmpty()) rows_.files.removeAt(which % rows_.files.size());
        });
        break;
      }
      case 15:
        // Reading the port fails; what came before the failure is still read.
        if (line_.Active()) line_.queue.Fail();
        break;
    }
  }

  void UserAction(const std::function<void()>& act) {
    // A click waits for the window to be free.
    if (clock_.now < busyUntil_) Advance(busyUntil_);
    NewTrigger();
    act();
    NewTrigger();
  }

  void Start() {
    if (CheckStart(line_.Active(), rows_.RowCount(), detected_, rows_.RowCount(), 1e9)) return;
    runActive_ = true;
    runWire_.clear();
    recorded_.clear();
    rowsAtChoice_ = -1;
    runTainted_ = irregularPending_ > 0 || irregularInQueue_;
    download_.Start();
  }

  void Detect() {
    if (!line_.Active()) return;
    detected_ = false;
    ++dCredits_;
    session_.Send(CMD_DETECT);
  }

  // The board's side: a command arrives, and the answer its plan says is on its way.
  void BoardReceives(char command) {
    PlanStep step{Plan::Correct, 0, 0};
    if (!plans_.empty()) {
      step = plans_.front();
      plans_.pop_front();
    }
    const milliseconds delay(1 + step.a % 64);
    if (step.plan == Plan::GiveUp) return Send(delay, "3006", false);
    if (step.plan == Plan::Full) return Send(delay, "3007", true);
    if (step.plan == Plan::Wrong) return Send(delay, OtherReply(step.a, step.b), true);
    if (step.plan == Plan::Malformed) {
      static const char* const kMalformed[] = {"x", "3x60", "\xFF\xFE"};
      return Send(delay, kMalformed[step.b % 3], true);
    }
    const QByteArray answer = BoardDoes(command);
    if (answer.isEmpty()) return;
    const qsizetype cut = 1 + step.b % std::max<qsizetype>(1, answer.size() - 1);
    switch (step.plan) {
      case Plan::Correct:
        return Send(delay, answer, false);
      case Plan::Pieces:
        Send(delay, answer.first(cut), false);
        return Send(delay + milliseconds(1 + step.b % 19), answer.sliced(cut), false);
      case Plan::NoiseBefore:
        Send(delay, step.b & 1 ? QByteArray("\xFF") : QByteArray(1, '\0'), false);
        return Send(delay + 5ms, answer, false);
      case Plan::NoiseAfter:
        Send(delay, answer, false);
        return Send(delay + 5ms, step.b & 1 ? QByteArray("\xF0") : QByteArray(1, '\0'), false);
      case Plan::Late:
        return Send(Limit(command) + milliseconds(step.a * 10), answer, true);
      case Plan::Doubled:
        Send(delay, answer, true);
        return Send(delay + milliseconds(step.b), answer, true);
      case Plan::Split:
        Send(delay, answer.first(cut), true);
        return Send(delay + kReplyGap + milliseconds(step.b % 64), answer.sliced(cut), true);
      default:  // Missing
        if (runActive_) runTainted_ = true;
        return;
    }
  }

  // The chip's part of a command: what it does and the answer it owes.
  QByteArray BoardDoes(char command) {
    switch (command) {
      case CMD_DETECT:
        return QByteArray::number(REPLY_DEVICE_ID_BASE + boardId_);
      case CMD_ERASE:
        next_ = FIRST_MESSAGE_ROW;
        recording_ = false;
        sAnswers_.clear();
        return "3002";
      case CMD_RECORD:
        if (recording_ || next_ > LAST_MESSAGE_ROW) return "3007";
        recording_ = true;
        recordedFrom_ = clock_.now;
        return "3003";
      case CMD_STOP:
        if (recording_) {
          next_ += 1 + static_cast<int>((clock_.now - recordedFrom_) / kRowTime);
          recording_ = false;
        }
        if (next_ > LAST_MESSAGE_ROW) {
          next_ = LAST_MESSAGE_ROW + 1;
          return "3007";
        }
        sAnswers_.push_back(next_);
        return QByteArray::number(next_);
      case CMD_FINISH:
        return "3005";
      case CMD_CANCEL:
        recording_ = false;
        return "3006";
      default:
        return {};
    }
  }

  // Bytes the board sends, reaching the port after `delay`.
  void Send(milliseconds delay, const QByteArray& bytes, bool irregular) {
    if (!line_.Active()) return;
    arrivals_.emplace(clock_.now + delay, Arrival{bytes, irregular});
    if (irregular) ++irregularPending_;
  }

  // When the chip, recording with nobody stopping it, is full.
  std::optional<Time> FullAt() const {
    if (!recording_) return std::nullopt;
    return recordedFrom_ + kRowTime * (LAST_MESSAGE_ROW + 1 - next_);
  }

  // Moves the clock to `to`, letting everything that falls due on the way happen at its time.
  void Advance(Time to) {
    for (int guard = 0;; ++guard) {
      Require(guard < 100000);
      PortSide();
      UiSide();
      std::optional<Time> next;
      const auto consider = [&](std::optional<Time> at) {
        if (at && (!next || *at < *next)) next = at;
      };
      if (!arrivals_.empty()) consider(arrivals_.begin()->first);
      consider(line_.queue.Due());
      consider(FullAt());
      if (clock_.now < busyUntil_ && (alarm_.At() || line_.queue.Waiting())) consider(busyUntil_);
      if (clock_.now >= busyUntil_) consider(alarm_.At());
      if (!next || *next > to) break;
      Require(*next > clock_.now);
      clock_.now = *next;
    }
    clock_.now = std::max(clock_.now, to);
    PortSide();
    UiSide();
  }

  // The port's thread: bytes reach it, and replies end as the line falls silent.
  void PortSide() {
    if (const std::optional<Time> full = FullAt(); full && *full <= clock_.now) {
      // Full while recording: the board says so unasked.
      recording_ = false;
      next_ = LAST_MESSAGE_ROW + 1;
      Send(1ms, "3007", false);
    }
    while (!arrivals_.empty() && arrivals_.begin()->first <= clock_.now) {
      const auto first = arrivals_.begin();
      if (first->second.irregular) {
        --irregularPending_;
        irregularInQueue_ = true;
        if (runActive_) runTainted_ = true;
      }
      line_.queue.Receive(first->second.bytes, first->first);
      arrivals_.erase(first);
    }
    line_.queue.Elapse(clock_.now);
  }

  // The window's thread, when it is free: the alarm and the replies, in the order their events come.
  void UiSide() {
    if (clock_.now < busyUntil_) return;
    for (int guard = 0;; ++guard) {
      Require(guard < 1000);
      bool acted = false;
      if (alarmFirst_) acted = RingIfDue() || acted;
      if (line_.WaitingData()) {
        session_.ReadReplies();
        acted = true;
      }
      if (!alarmFirst_) acted = RingIfDue() || acted;
      if (!acted) break;
    }
    CheckTime();
  }

  bool RingIfDue() {
    if (!alarm_.Due(clock_.now)) return false;
    NewTrigger();
    alarm_.Ring();
    return true;
  }

  // Nothing owed waits past its limit: the alarm is set for the command on its way, at its limit.
  void CheckTime() {
    if (const std::optional<Time> at = alarm_.At(); at && session_.Starting()) {
      // While the board starts, the alarm is set for the end of its time to start.
      Require(*at > clock_.now && writes_.empty() && *at == openedAt_ + BoardSession::kStartLimit);
    } else if (at) {
      Require(*at > clock_.now && !writes_.empty());
      const Write& last = writes_.back();
      Require(*at == last.at + Limit(last.command));
      Require(line_.Active());
    } else if (!writes_.empty()) {
      const Write& last = writes_.back();
      Require(readSeq_ > last.readSeq || clock_.now >= last.at + Limit(last.command));
    }
  }

  // Once the input is done, the board answers everything and every limit runs out.
  void Drain() {
    plans_.clear();
    busyUntil_ = clock_.now;
    for (int i = 0; i < 8; ++i) {
      Advance(clock_.now + 11s);
      Check();
    }
    Require(!alarm_.At() && arrivals_.empty());
    if (line_.Active()) Require(cWritten_ == cExpected_);
  }

  void Check() {
    // Whatever fell due with the step (the window free again, say) happens first.
    Advance(clock_.now);
    Require(download_.Running() == runActive_);
    Require(cWritten_ <= cExpected_);
    if (clock_.now >= busyUntil_) CheckTime();
  }

  void NewTrigger() {
    // The others ended by Stop: their "C" is the user's, and its answer is news.
    Require(trigger_.endedOpen >= trigger_.endedQuiet);
    cCredits_ += trigger_.endedOpen - trigger_.endedQuiet;
    trigger_ = {};
  }

  void Box(const char* what, bool noAnswer = false) {
    Trace("%8lld ms  box %s\n", Ms(), what);
    Require(++(noAnswer ? trigger_.noAnswers : trigger_.boxes) <= 1);
  }

  long long Ms() const { return std::chrono::duration_cast<milliseconds>(clock_.now - Time(1h)).count(); }

  // A download step answered wrongly or not at all, or a clip that cannot play: the download ends here.
  void Fault() {
    Require(!download_.Running());
    if (!line_.Active()) return;
    Require(trigger_.endedOpen > trigger_.endedQuiet);
    ++trigger_.endedQuiet;
  }

  void Stopped() {
    Require(reply_.code == REPLY_STOPPED);
    const Write* answered = Answered();
    Require(answered);
    const char command = answered->command;
    if (IsStep(command)) {
      // The board gave up on a step: it has stopped, and hears no "C".
      Require(trigger_.endedOpen > trigger_.endedQuiet && !download_.Running());
      ++trigger_.endedQuiet;
      --cExpected_;
      return;
    }
    Require(command == CMD_CANCEL || command == CMD_DETECT);
    int& credits = command == CMD_CANCEL ? cCredits_ : dCredits_;
    Require(credits > 0);
    --credits;
  }

  void NoAnswer(char command) {
    // The command whose time ran out, and no reply it can have read since it went out.
    auto write = std::find_if(writes_.rbegin(), writes_.rend(), [&](const Write& w) {
      return w.command == command && clock_.now >= w.at + Limit(w.command);
    });
    Require(write != writes_.rend());
    for (const Read& read : reads_)
      if (read.seq > write->readSeq) Require(!CanAnswer(read.reply, command));
    if (command == CMD_CANCEL) {
      Require(cCredits_ > 0);
      --cCredits_;
    }
    if (command == CMD_DETECT && dCredits_ > 0) --dCredits_;
  }

  void RowRecorded(int row, int start, int end) {
    Require(runActive_ && download_.Running());
    Require(reply_.kind == ReplyKind::RowAddress && end + 1 == reply_.code);
    Require(row == static_cast<int>(recorded_.size()));
    Require(start == (recorded_.empty() ? FIRST_MESSAGE_ROW : recorded_.back().end + 1));
    Require(end >= start);
    for (const Recorded& other : recorded_) Require(end < other.start || start > other.end);
    if (!runTainted_) Require(row < static_cast<int>(sAnswers_.size()) && sAnswers_[row] == end + 1);
    recorded_.push_back({row, start, end});
  }

  void Finished() {
    Require(runActive_ && reply_.code == REPLY_FINISHED);
    Require(runWire_.endsWith(CMD_FINISH) && rowsAtChoice_ >= 0);
    Require(static_cast<int>(recorded_.size()) >= rowsAtChoice_);
    if (!runTainted_) {
      // Every row from the board's own answers: the last one's only missing when its row went away.
      const int missing = static_cast<int>(sAnswers_.size()) - static_cast<int>(recorded_.size());
      Require(missing == 0 || missing == 1);
      Require(runWire_.count(CMD_STOP) == static_cast<qsizetype>(sAnswers_.size()));
    }
    runActive_ = false;
  }

  // The command the reply being read answers: the last one written before it (the session writes the
  // next one before it tells of the answer).
  const Write* Answered() const {
    for (auto write = writes_.rbegin(); write != writes_.rend(); ++write)
      if (write->readSeq < readSeq_) return &*write;
    return nullptr;
  }

  // The port closes or opens: nothing owed or written before counts any more.
  void Forget() {
    writes_.clear();
    reads_.clear();
    cWritten_ = cExpected_ = 0;
    cCredits_ = dCredits_ = 0;
    trigger_.endedOpen = trigger_.endedQuiet = 0;
    detected_ = false;
    irregularPending_ = 0;
    irregularInQueue_ = false;
    arrivals_.clear();
  }

  Input in_;
  Clock clock_;
  SteppedAlarm alarm_;
  Line line_;
  Rows rows_;
  Player player_;
  BoardSession session_;
  Download download_;
  QObject context_;

  // The board.
  std::uint8_t boardId_ = 0;
  int next_ = FIRST_MESSAGE_ROW;
  bool recording_ = false;
  Time recordedFrom_{};
  std::vector<int> sAnswers_;  // the addresses answered to "S" since the last erase
  struct PlanStep {
    Plan plan;
    std::uint8_t a;
    std::uint8_t b;
  };
  std::deque<PlanStep> plans_;
  std::multimap<Time, Arrival> arrivals_;
  int irregularPending_ = 0;
  bool irregularInQueue_ = false;

  // The window.
  Time busyUntil_{};
  bool alarmFirst_ = false;
  bool detected_ = false;

  // What was seen.
  int readSeq_ = 0;
  DeviceReply reply_;
  std::vector<Read> reads_;
  std::vector<Write> writes_;
  Trigger trigger_;
  int cWritten_ = 0;
  int cExpected_ = 0;
  int cCredits_ = 0;  // "C"s the user asked for, not answered yet
  int dCredits_ = 0;
  bool runActive_ = false;
  bool runTainted_ = false;  // something else than the board's own answers was on the line
  QByteArray runWire_;
  std::vector<Recorded> recorded_;
  bool closing_ = false;  // the port is closing: a last "C" may go out
  Time openedAt_{};
  bool heardSinceOpen_ = false;  // a device id report was read since the port opened
  int rowsAtChoice_ = -1;
};

bool Line::Open(const QString& device) {
  run_.Opened();
  device_ = device;
  queue.Clear();
  active_ = device != QLatin1String("gone");
  error_ = active_ ? QString() : QStringLiteral("no such port");
  if (active_) run_.Announce();
  return active_;
}

void Line::Close() {
  if (active_) run_.Closing();
  active_ = false;
  queue.Clear();
}

std::optional<QByteArray> Line::Read() {
  if (!active_) return std::nullopt;
  std::optional<QByteArray> text = queue.Take();
  run_.Reading(text);
  return text;
}

void Line::Write(const QByteArray& bytes) {
  if (active_) run_.Written(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size).Go();
  return 0;
}
