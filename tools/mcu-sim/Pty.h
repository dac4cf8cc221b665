#pragma once

#include <string>

// The pseudo-terminal the PC side opens as its serial port, under a name of our choosing.
namespace mcusim {

class Pty {
 public:
  Pty() = default;
  ~Pty() { Close(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Opens both ends and links `link` to the terminal; an empty string or what went wrong.
  std::string Open(const std::string& link);
  // Closes both ends, which hangs up the line, and removes the link while it still names our terminal.
  void Close();

  int Master() const { return master_; }
  // Readable when the PC side has opened the terminal; TakeOpenings says how often.
  int OpenWatch() const { return watch_; }
  // How often the PC side opened the terminal since the last call.
  int TakeOpenings();

 private:
  std::string Link(const std::string& link);

  int master_ = -1;
  // Held open so the master never reads EIO while the PC side closes and reopens the port, and so the
  // terminal keeps the raw mode set here: nothing echoed, no line editing, CR and LF left alone.
  int slave_ = -1;
  // An inotify watch on the terminal's device file: it sees every open(2) of it, by the link or by its
  // own name, while the master sees nothing of an opening as long as our own descriptor keeps the slave
  // open. Set up after that descriptor, so it sees only the PC's.
  int watch_ = -1;
  std::string slaveName_;
  std::string link_;
};

}  // namespace mcusim
