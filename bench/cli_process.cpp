// Whole-process cost of the command-line program: one `vxo inquiry` on the
// built-in simulated lab per iteration (start, lab state load, program
// state, the inquiry dialog, Quit, lab state save). The program is found as
// $VXO_CLI, else next to this benchmark or in the build's bin/.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

std::string VxoPath() {
  if (const char* path = std::getenv("VXO_CLI")) return path;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path sibling = self.parent_path() / "vxo";
  if (std::filesystem::exists(sibling, ec)) return sibling.string();
  return (self.parent_path().parent_path() / "bin" / "vxo").string();
}

// Runs vxo with its output thrown away; returns its exit code (-1: did not run).
int RunVxo(const std::string& vxo, const std::vector<std::string>& args) {
  std::vector<std::string> words = {vxo};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, vxo.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void BM_VxoInquiryProcess(benchmark::State& state) {
  const std::string vxo = VxoPath();
  std::string pattern = (std::filesystem::temp_directory_path() / "vxo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string workdir = pattern;
  const std::vector<std::string> args = {"--sim", "--workdir", workdir, "--device", "0:1:0",
                                         "inquiry"};
  if (RunVxo(vxo, args) != 0) {
    state.SkipWithError(("vxo inquiry failed: " + vxo).c_str());
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(RunVxo(vxo, args));
  }
  std::error_code ec;
  std::filesystem::remove_all(workdir, ec);
}
BENCHMARK(BM_VxoInquiryProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
