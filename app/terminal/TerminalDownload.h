#pragma once

#include <QString>

// `sonabrik download --port PORT [--output DEVICE] FILE...`: the whole download from the terminal, with no
// window and no display. It detects the chip, checks the total against its capacity, records every file,
// prints the address table on standard output as Copy rows copies it, and progress and errors on standard
// error. With `--project FILE [--count N]` it fills N chips with the project's clips, one after another,
// plays each back to check it, and logs each in a ChipSeries.
namespace sonabrik {

// The exit codes the man page lists. A series ends with its worst chip's, in the order WorseExit gives.
enum TerminalExit {
  kExitDownloaded = 0,     // the board said finished and every row has its addresses
  kExitFailed = 1,         // the port, the board, a clip or the chip's memory stopped it
  kExitUsage = 2,          // the command line was wrong
  kExitRefused = 3,        // nothing was sent to record: no chip, or the files do not fit it
  kExitGapped = 4,         // every row has its addresses, but the sound dropped out during a clip
  kExitFindings = 5,       // a chip's table differs from the first chip's, or its check failed
  kExitInterrupted = 130,  // Ctrl+C: the board was told to stop
};

// The worse of two chips' exit codes: a chip left unwritten is worse than one written with a finding,
// which is worse than one with a gap; Ctrl+C outranks them all.
int WorseExit(int a, int b);

// True when `argv` asks for the terminal download (its first argument is "download").
bool IsTerminalDownload(int argc, char* argv[]);
// Runs it to the end; the process's exit code.
int RunTerminalDownload(int argc, char* argv[], const QString& version);

}  // namespace sonabrik
