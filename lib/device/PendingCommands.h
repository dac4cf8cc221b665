#pragma once

#include "device/DeviceCode.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// The commands the board has not answered yet. The board answers each command once and in order, so a
// reply can only be the answer to the oldest of them: a reply is read against that one alone, and one
// that comes late, twice or unasked moves nothing on. Only the oldest is on its way to the board at any
// time: nothing marks where a reply ends, so an address and the answer right behind it could arrive
// close enough together to read as one number; the next command goes out once the last is done with.
// The one exception is a "C" that stops a playback (see TakeNextToSend).
namespace sonabrik {

class PendingCommands {
 public:
  using Clock = std::chrono::steady_clock;

  // How long the board may take over a command once it is that command's turn; the ones before it
  // answered first. A board answers in milliseconds; a USB adapter or a network bridge adds little.
  static constexpr std::chrono::milliseconds kAnswerLimit{3000};
  // The erase waits for the chip's global erase: the firmware gives it 18 s, the design guide's twelve
  // seconds for mending a damaged memory with room for a slow oscillator, and answers by then; this
  // leaves the answer its way over the line and a busy PC on top.
  static constexpr std::chrono::milliseconds kEraseAnswerLimit{20000};

  enum class Reading {
    Answer,   // the oldest command's answer: act on it
    Dropped,  // the oldest command's answer, but that command's download has ended: nothing to do
    Unasked,  // no command owes it: nothing to do (device id reports and a full chip are still news)
    Wrong,    // the oldest command, a download's, cannot have it: the board and we no longer agree
  };
  struct Match {
    Reading reading;
    char command = 0;    // the command it answers, or the oldest one it does not fit; 0 when none waits
    bool quiet = false;  // the command's sender expects no news from its answer
  };

  // `command` waits its turn to go out. A quiet one (a "C" sent because of a fault already told) is
  // answered or overdue without news of its own.
  void Add(char command, bool quiet = false);
  // A command that carries `argument` behind its letter and is answered only once its work is done,
  // which takes up to `limit`.
  void Add(char command, std::string argument, std::chrono::milliseconds limit);
  struct Outgoing {
    char command = 0;
    std::string argument;
  };
  // The command to write now: the oldest, when it has not gone out yet, or a "C" right behind a "P" on
  // its way. Its time starts at `now`.
  std::optional<Outgoing> TakeNextToSend(Clock::time_point now);
  // What `reply` is, the oldest command taken off when it answers it (or cannot, being another
  // command's answer). Codes of no kind, and device id reports that no "D" waits for, leave everything
  // as it was.
  Match Take(const DeviceReply& reply);
  // A malformed reply: the board answered the oldest command sent, wrongly, so that one is done with.
  // Unasked when nothing sent waits.
  Match TakeMalformed();
  // The download's commands ("E", "R", "S", "X", and the "P" that checks it) are done with: the
  // download was stopped or started again. Those not sent yet never go out, and the answers of those sent are
  // answered to nobody.
  void DropDownload();
  // Forgets every command: no answer can come any more, or none is believed.
  void Clear() { owed_.clear(); }
  // Takes `command` off when it waits, not yet sent; true when it did.
  bool TakeUnsent(char command);

  bool Empty() const { return owed_.empty(); }
  // When the oldest command's time is up; none when nothing is owed.
  std::optional<Clock::time_point> Deadline() const;
  struct Overdue {
    char command = 0;
    bool dropped;
    bool quiet;
  };
  // Takes off the oldest command once its time is up by `now`.
  std::optional<Overdue> TakeOverdue(Clock::time_point now);

  static bool IsDownloadCommand(char command);

 private:
  struct Owed {
    char command = 0;
    bool quiet = false;
    bool sent = false;
    bool dropped = false;
    Clock::time_point sentAt{};
    std::string argument;
    std::optional<std::chrono::milliseconds> limit;
  };

  std::deque<Owed> owed_;
};

}  // namespace sonabrik
