#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <utility>

namespace fixtures {

// A program the tests start, with plain fork and exec.
//
// Not QProcess: Qt 6.4 starts a child with clone(CLONE_VM|CLONE_VFORK), and ThreadSanitizer then does its
// after-fork bookkeeping in the child on memory it shares with the parent. From then on it loses track of
// some of the threads' lock hand-offs: it reports races that are none and can miss real ones. glibc's
// posix_spawn clones the same way. A test that starts a program while an engine's threads run does it
// through this.
//
// Its standard error is the test's; its standard input and output are pipes when asked for, else the
// test's too.
class ChildProcess {
 public:
  struct Options {
    bool input = false;   // Write reaches the child's standard input
    bool output = false;  // ReadLine and OutputFd read its standard output
    // Set in the child's environment, over what the test has.
    QList<std::pair<QByteArray, QByteArray>> environment = {};
    // The child is sent SIGTERM when the thread that started it ends, so a test that crashes does not
    // leave it behind.
    bool endWithParent = false;
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (looked up on PATH) once an earlier one has been stopped; false when it could not be
  // run at all.
  bool Start(const QString& program, const QStringList& arguments, const Options& options);
  // False once it has ended (and it is reaped then).
  bool Running();
  // Waits up to `timeoutMs` for it to end; true when it has.
  bool Wait(int timeoutMs);
  // Ends it: SIGTERM, SIGKILL after `timeoutMs`. What it wrote stays readable until the next Start.
  void Stop(int timeoutMs = 10000);
  // Sends `signal` (SIGINT: Ctrl+C at its terminal) without waiting for it to end.
  void Signal(int signal);
  // How it ended: its exit code, or -1 when a signal ended it or it has not ended.
  int ExitCode() const { return exitCode_; }

  bool Write(const QByteArray& bytes);
  // The next line it writes, without its line end; empty when none came within `timeoutMs`.
  QByteArray ReadLine(int timeoutMs);
  // For a reader of its own, in place of ReadLine: the pipe's end, open until the next Start.
  int OutputFd() const { return output_; }

 private:
  void Reap(int status);
  void CloseOutput();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int exitCode_ = -1;
  QByteArray buffered_;  // read past the last line ReadLine gave
};

// Runs `program` to its end: true when it exited with 0 within `timeoutMs` (else it is killed).
bool RunProgram(const QString& program, const QStringList& arguments, int timeoutMs,
                const ChildProcess::Options& options = {});

}  // namespace fixtures
