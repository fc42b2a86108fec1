#pragma once
// Runs a program as a child process, as a shell would: standard input from
// /dev/null, standard output and error to files (or /dev/null, or a pipe
// whose reader is already gone), SIGPIPE at its default action. Gives the
// exit code and what the child cost. Used by the tests and the benchmarks
// that run the command-line program whole.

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
};

struct ChildOutcome {
  int exitCode = -1;      // -1: it did not run or did not end normally
  double cpuSeconds = 0;  // user + system
  double peakMb = 0;      // peak resident set
};

inline ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& args,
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
  if (options.stdoutClosedPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    close(pipeEnds[0]);  // the reader is gone before the program writes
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);

  ChildOutcome outcome;
  if (spawned != 0) return outcome;
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status)) return outcome;
  outcome.exitCode = WEXITSTATUS(status);
  outcome.cpuSeconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  outcome.peakMb = static_cast<double>(r.ru_maxrss) / 1024.0;
  return outcome;
}

}  // namespace testsupport
