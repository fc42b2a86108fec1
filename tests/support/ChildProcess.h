#pragma once
// Runs a program as a child process, as a shell would: standard input from
// /dev/null, standard output and error to files (or /dev/null, or a pipe
// whose reader is already gone, or one the caller reads), SIGPIPE at its
// default action and no signal blocked. Gives the exit code and what the
// child cost; a child may also be started, read and signalled while it
// runs. Used by the tests and the benchmarks that run the command-line
// program whole.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct ChildOptions {
  std::string stdoutPath = "/dev/null";
  std::string stderrPath = "/dev/null";
  // Standard output is a pipe nobody reads any more (vxo ... | head -1).
  bool stdoutClosedPipe = false;
  // Standard output is a pipe the caller reads (StartChild only).
  bool stdoutPipe = false;
};

struct ChildOutcome {
  int exitCode = -1;      // -1: it did not run or did not end normally
  double cpuSeconds = 0;  // user + system
  double peakMb = 0;      // peak resident set
};

// A child started and not yet waited for.
struct StartedChild {
  pid_t pid = -1;  // -1: it did not start
  int stdoutFd = -1;  // the read end of its standard output with ChildOptions::stdoutPipe
};

inline StartedChild StartChild(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options = {}) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  StartedChild child;
  if ((options.stdoutClosedPipe || options.stdoutPipe) && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    if (options.stdoutClosedPipe) {
      close(pipeEnds[0]);  // the reader is gone before the program writes
    } else {
      child.stdoutFd = pipeEnds[0];
    }
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (spawned != 0) {
    if (child.stdoutFd >= 0) close(child.stdoutFd);
    return {};
  }
  child.pid = pid;
  return child;
}

// Reads the child's standard output (stdoutPipe) until `line` has been
// written as a whole line, or to its end; returns what it read.
inline std::string ReadChildUntilLine(const StartedChild& child, const std::string& line) {
  std::string text;
  size_t lineStart = 0;
  char c = 0;
  while (read(child.stdoutFd, &c, 1) == 1) {
    text += c;
    if (c != '\n') continue;
    if (text.compare(lineStart, text.size() - 1 - lineStart, line) == 0) break;
    lineStart = text.size();
  }
  return text;
}

// Reads the child's standard output (stdoutPipe) to its end.
inline std::string ReadChildToEnd(const StartedChild& child) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(child.stdoutFd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

inline ChildOutcome WaitChild(StartedChild& child) {
  ChildOutcome outcome;
  if (child.pid < 0) return outcome;
  int status = 0;
  rusage r{};
  const bool waited = wait4(child.pid, &status, 0, &r) == child.pid;
  child.pid = -1;
  if (child.stdoutFd >= 0) close(child.stdoutFd);
  child.stdoutFd = -1;
  if (!waited || !WIFEXITED(status)) return outcome;
  outcome.exitCode = WEXITSTATUS(status);
  outcome.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  outcome.peakMb = static_cast<double>(r.ru_maxrss) / 1024.0;
  return outcome;
}

inline ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& args,
                             const ChildOptions& options = {}) {
  StartedChild child = StartChild(program, args, options);
  return WaitChild(child);
}

}  // namespace testsupport
