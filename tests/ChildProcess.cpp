/*
 * Runs a program as a child over pipes, by fork and exec. Start returns only when exec has
 * succeeded or failed, told through a third pipe. The child's end is noticed when Running polls
 * for it; Wait, Signal and Stop go through that, and Reap then records the exit code and closes
 * the input. The output pipe and the bytes buffered from it outlive the child, so its last lines
 * can be read until the next Start or the destructor.
 */
#include "ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {
namespace {

using Clock = std::chrono::steady_clock;

// A child that has ended would kill the test with SIGPIPE at the next write; QProcess ignores it the
// same way, for the whole process.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
  });
}

// NULL-terminated, for exec; `strings` must outlive the result.
std::vector<char*> Pointers(std::vector<QByteArray>& strings) {
  std::vector<char*> pointers;
  for (QByteArray& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<QByteArray> Environment(const ChildProcess::Options& options) {
  std::vector<QByteArray> entries;
  for (char** e = environ; *e; ++e) {
    const QByteArray entry(*e);
    bool replaced = false;
    // The '=' is part of the match, so overriding A leaves AB=1 alone.
    for (const auto& [name, value] : options.environment) replaced |= entry.startsWith(name + '=');
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) entries.push_back(name + '=' + value);
  return entries;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// In the child, between fork and exec: async-signal-safe calls only. A pipe's end that already has the
// number only loses its close-on-exec.
void MoveFd(int fd, int target) {
  if (fd < 0) return;
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

}  // namespace

ChildProcess::~ChildProcess() {
  Stop();
  CloseOutput();
}

bool ChildProcess::Start(const QString& program, const QStringList& arguments, const Options& options) {
  Stop();
  CloseOutput();
  exitCode_ = -1;
  IgnoreSigpipe();

  // Everything the child needs is made before the fork: after it, in a threaded process, the child may
  // only make async-signal-safe calls until it has exec'd.
  std::vector<QByteArray> argStrings{QFile::encodeName(program)};
  for (const QString& argument : arguments) argStrings.push_back(argument.toLocal8Bit());
  std::vector<QByteArray> envStrings = Environment(options);
  const std::vector<char*> argv = Pointers(argStrings);
  const std::vector<char*> envp = Pointers(envStrings);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int failed[2] = {-1, -1};  // carries exec's errno; closed by a successful exec
  const auto closeAll = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &failed[0], &failed[1]}) CloseFd(*fd);
  };
  // Close-on-exec keeps the parent's ends out of the new program: a child holding the write end of
  // its own input would never see it end.
  if ((options.input && pipe2(in, O_CLOEXEC) != 0) || (options.output && pipe2(out, O_CLOEXEC) != 0) ||
      pipe2(failed, O_CLOEXEC) != 0) {
    closeAll();
    return false;
  }

  const bool endWithParent = options.endWithParent;
  const pid_t pid = fork();
  if (pid == 0) {
    if (endWithParent) prctl(PR_SET_PDEATHSIG, SIGTERM);
    MoveFd(in[0], STDIN_FILENO);
    MoveFd(out[1], STDOUT_FILENO);
    signal(SIGPIPE, SIG_DFL);  // an ignored signal stays ignored across exec
    execvpe(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t told = write(failed[1], &error, sizeof error);
    _exit(127);
  }
  // The parent drops the child's ends: with its own copies of the write ends open, reads of the
  // output and of exec's errno would never reach the end.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(failed[1]);
  if (pid < 0) {
    closeAll();
    return false;
  }
  int error = 0;
  ssize_t got;
  // Blocks until exec closes the pipe, which reads as 0 bytes, or the child writes its errno.
  do got = read(failed[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got > 0) {
    // The child is reaped here because pid_ was never set to it, so no later call would do it.
    waitpid(pid, nullptr, 0);
    closeAll();
    return false;
  }
  CloseFd(failed[0]);
  pid_ = pid;
  input_ = in[1];
  output_ = out[0];
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  // 0 means not ended yet; an interrupted call tells nothing, so the child counts as running and
  // the next call asks again.
  if (got == 0 || (got < 0 && errno == EINTR)) return true;
  Reap(got == pid_ ? status : -1);
  return false;
}

bool ChildProcess::Wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  // Running first reaps a child that has ended, so the signal cannot reach another process that
  // got its number.
  if (Running()) kill(pid_, signal);
}

void ChildProcess::Stop(int timeoutMs) {
  if (!Running()) return;
  kill(pid_, SIGTERM);
  if (Wait(timeoutMs)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reap(status);
}

void ChildProcess::Reap(int status) {
  // Only a normal exit has a code; a child ended by a signal, or one whose status was lost, gives
  // -1.
  exitCode_ = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  CloseFd(input_);
}

void ChildProcess::CloseOutput() {
  CloseFd(output_);
  buffered_.clear();
}

bool ChildProcess::Write(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    if (input_ < 0) return false;
    // A pipe may take only part of the bytes, so the rest is offered again; with SIGPIPE ignored,
    // a closed reader shows as an error here.
    const ssize_t put =
        write(input_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

// Buffered lines are handed out before the deadline is looked at, even with a timeout of 0. An
// empty result stands for an empty line, a timeout or the end alike, and an unfinished last line
// stays in the buffer.
QByteArray ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const qsizetype end = buffered_.indexOf('\n'); end >= 0) {
      const QByteArray line = buffered_.left(end);
      buffered_.remove(0, end + 1);
      return line;
    }
    // Rounded up, so 0.3 ms left polls for 1 ms; rounded down it would be 0 and give up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (output_ < 0 || left <= 0) return {};
    pollfd readable{output_, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};  // it closed its end: no more lines
    buffered_.append(chunk, got);
  }
}

bool RunProgram(const QString& program, const QStringList& arguments, int timeoutMs,
                const ChildProcess::Options& options) {
  // On a timeout the destructor stops the program, so it is not left running.
  ChildProcess child;
  return child.Start(program, arguments, options) && child.Wait(timeoutMs) && child.ExitCode() == 0;
}

}  // namespace fixtures
