// The soak: `vxo lib-funtest`'s library exercise on the built-in lab's
// Hv-series library (the drives' basic performance tests left out) for one
// virtual hour and for 24 (or the hours given), each a whole process in a
// fresh working directory. While each runs, its open descriptors and
// resident set are sampled from /proc; at its end the peak resident set is
// taken from the kernel. The run fails (exit 1) when the long run's peak is
// more than 10 % above the short one's, or its descriptors are not constant:
// the number it holds throughout (the fewest of any sample, the start and
// the end left out) in its last quarter differs from that in its second, or
// a sample shows more than two above that (the log is opened for each write
// and closed again, so a sample may find it open). Wall times
// are printed, not judged.
//
//   build/bin/bench_lib_fun_soak [HOURS]
//
// The program is $VXO_CLI, else beside this benchmark or in the build's bin/.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VxoProcess.h"

namespace {

// Files opened for one write and closed again (a log, a temporary state file).
constexpr int kTransientDescriptors = 2;

struct SoakRun {
  double minutes = 0;
  int exitCode = -1;
  double wallSeconds = 0;
  double peakMb = 0;  // the kernel's peak resident set
  int fdMin = 0, fdMax = 0;
  int fdHeldEarly = 0, fdHeldLate = 0;  // held throughout the second and the last quarter
  std::vector<int> samples;
};

int OpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

SoakRun Soak(const std::string& vxo, double minutes) {
  SoakRun run;
  run.minutes = minutes;
  char dir[] = "/tmp/vxo-soak-XXXXXX";
  if (!mkdtemp(dir)) return run;
  char minutesText[32];
  std::snprintf(minutesText, sizeof minutesText, "%g", minutes);
  const std::vector<std::string> args = {
      "--sim",    "--workdir", dir,     "--device", "3:6:0",  "--answer",
      "load-ie-port-vxo=yes", "--answer", "load-ie-port-mo=yes", "--answer",
      "check-barcode=yes",    "lib-funtest", "--no-bp", "--cycle", "--minutes", minutesText};
  const auto start = std::chrono::steady_clock::now();
  testsupport::StartedChild child = testsupport::StartChild(vxo, args);
  if (child.pid < 0) return run;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t done = wait4(child.pid, &status, WNOHANG, &usage);
    if (done == child.pid) {
      run.wallSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
      break;
    }
    if (done < 0) break;
    const int fds = OpenDescriptors(child.pid);
    if (fds >= 0) run.samples.push_back(fds);
    usleep(20000);
  }
  if (!run.samples.empty()) {
    // The last two samples may see the program closing its files.
    const size_t n = run.samples.size(), quarter = n / 4;
    if (quarter >= 3) {
      run.fdHeldEarly = *std::min_element(run.samples.begin() + static_cast<long>(quarter),
                                          run.samples.begin() + static_cast<long>(2 * quarter));
      run.fdHeldLate = *std::min_element(run.samples.begin() + static_cast<long>(3 * quarter),
                                         run.samples.end() - 2);
    }
    run.fdMin = *std::min_element(run.samples.begin(), run.samples.end());
    run.fdMax = *std::max_element(run.samples.begin(), run.samples.end());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return run;
}

void Print(const SoakRun& r) {
  std::printf("%6.0f virtual minutes: exit %d, wall %.2f s, peak RSS %.1f MB, "
              "descriptors held %d then %d (%d..%d over %zu samples)\n",
              r.minutes, r.exitCode, r.wallSeconds, r.peakMb, r.fdHeldEarly, r.fdHeldLate,
              r.fdMin, r.fdMax, r.samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::strtod(argv[1], nullptr) : 24.0;
  if (!(hours >= 1.0) || hours > 24.0 * 365) {
    std::fprintf(stderr, "usage: %s [HOURS] (1 or more)\n", argv[0]);
    return 2;
  }
  const std::string vxo = bench::VxoPath();
  const SoakRun hour = Soak(vxo, 60);
  Print(hour);
  const SoakRun whole = Soak(vxo, hours * 60);
  Print(whole);
  bool ok = hour.exitCode == 0 && whole.exitCode == 0;
  const double growth = hour.peakMb > 0 ? whole.peakMb / hour.peakMb - 1.0 : 1.0;
  std::printf("peak RSS growth from 1 to %g virtual hours: %+.1f %% (limit 10 %%)\n", hours,
              growth * 100.0);
  if (growth > 0.10) ok = false;
  if (whole.samples.size() < 12 || whole.fdHeldLate != whole.fdHeldEarly ||
      whole.fdMax > whole.fdHeldEarly + kTransientDescriptors) {
    std::printf("descriptors not constant: held %d, then %d, at most %d\n", whole.fdHeldEarly,
                whole.fdHeldLate, whole.fdMax);
    ok = false;
  }
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}
