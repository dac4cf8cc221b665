#pragma once

#include <QString>

// `sonabrik download --port PORT [--output DEVICE] FILE...`: the whole download from the terminal, with no
// window and no display. It detects the chip, checks the total against its capacity, records every file,
// prints the address table on standard output as Copy rows copies it, and progress and errors on standard
// error.
namespace sonabrik {

// The exit codes the man page lists.
enum TerminalExit {
  kExitDownloaded = 0,     // the board said finished and every row has its addresses
  kExitFailed = 1,         // the port, the board, a clip or the chip's memory stopped it
  kExitUsage = 2,          // the command line was wrong
  kExitRefused = 3,        // nothing was sent to record: no chip, or the files do not fit it
  kExitGapped = 4,         // every row has its addresses, but the sound dropped out during a clip
  kExitInterrupted = 130,  // Ctrl+C: the board was told to stop
};

// True when `argv` asks for the terminal download (its first argument is "download").
bool IsTerminalDownload(int argc, char* argv[]);
// Runs it to the end; the process's exit code.
int RunTerminalDownload(int argc, char* argv[], const QString& version);

}  // namespace sonabrik
