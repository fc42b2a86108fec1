#include "iscsi/Tgtd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace iscsitest {
namespace {

constexpr const char* kTgtd = "/usr/sbin/tgtd";
constexpr const char* kTgtadm = "/usr/sbin/tgtadm";
constexpr const char* kIpcDir = "/var/run/tgtd";  // fixed in tgtd
constexpr int kStartAttempts = 5;
constexpr int kFirstPort = 20000;
constexpr int kLastPort = 32767;
constexpr int kPortDraws = 64;
constexpr auto kReadyDeadline = std::chrono::seconds(10);
constexpr auto kTermDeadline = std::chrono::milliseconds(300);
constexpr auto kPollStep = std::chrono::milliseconds(5);
// An initiator address nobody here has (TEST-NET-1).
constexpr const char* kForeignInitiator = "192.0.2.1";

// What tgtd writes when another process holds the TCP port: it keeps running
// without the portal, so this is looked for in its output.
constexpr const char* kPortalBindFailed = "failed to create/bind to portal";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binds (or connects) a fresh TCP socket to 127.0.0.1:port; true when it could.
bool OnLoopback(int port, bool connectToIt) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const sockaddr* address = reinterpret_cast<sockaddr*>(&a);
  const bool ok = (connectToIt ? connect(fd, address, sizeof a) : bind(fd, address, sizeof a)) == 0;
  close(fd);
  return ok;
}

bool Bindable(int port) {
  return OnLoopback(port, false);
}

// A TCP port on 127.0.0.1 that was free a moment ago (0 when none). tgtd
// takes control ports up to 32767 only, so the port is drawn below the
// kernel's ephemeral range and the same number serves as the control port:
// two fixtures that raced for one port also clash on the control lock, and
// the one that lost retries.
int FreePort() {
  static std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<int> range(kFirstPort, kLastPort);
  for (int i = 0; i < kPortDraws; ++i) {
    const int port = range(draw);
    if (Bindable(port)) return port;
  }
  return 0;
}

bool Accepts(int port) {
  return OnLoopback(port, true);
}

// Runs `words` with stdout and stderr appended to `log`; the child dies with
// the test process. Returns its pid (-1 when fork fails).
pid_t Spawn(std::vector<std::string> words, const std::string& log) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  execv(argv[0], argv.data());
  _exit(127);
}

// The exit status of a finished child, -1 while it runs.
int Reap(pid_t pid, bool block) {
  int status = 0;
  if (waitpid(pid, &status, block ? 0 : WNOHANG) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The changer's definition, one tgtadm --params each, in order.
std::vector<std::string> ChangerParams(const std::string& mediaHome) {
  std::vector<std::string> p = {
      "media_home=" + mediaHome,
      "element_type=1,start_address=" + std::to_string(Tgtd::kPicker) + ",quantity=1",
      "element_type=2,start_address=" + std::to_string(Tgtd::kFirstSlot) +
          ",quantity=" + std::to_string(Tgtd::kSlotCount),
      "element_type=3,start_address=" + std::to_string(Tgtd::kIePort) + ",quantity=1",
      "element_type=4,start_address=" + std::to_string(Tgtd::kFirstDrive) +
          ",quantity=" + std::to_string(Tgtd::kDriveCount),
  };
  for (const Tgtd::Medium& m : Tgtd::kMedia)
    p.push_back("element_type=2,address=" + std::to_string(m.slot) + ",barcode=" + m.barcode +
                ",sides=2");
  return p;
}

}  // namespace

Tgtd::Tgtd(Access access) : access_(access) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vxo-tgtd-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    fail("cannot create a temporary directory");
    return;
  }
  dir_ = pattern;
  // The disk is a sparse file; the changer's backing store a small one.
  std::ofstream(dir_ + "/disk.img").close();
  std::error_code ec;
  std::filesystem::resize_file(dir_ + "/disk.img", kDiskBytes, ec);
  std::ofstream(dir_ + "/smc", std::ios::binary) << std::string(1024, '\0');
  start(false);
}

Tgtd::~Tgtd() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string Tgtd::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}
std::string Tgtd::portal() const {
  return "iscsi://" + address();
}
std::string Tgtd::lunUrl(int lun) const {
  return portal() + "/" + kTargetIqn + "/" + std::to_string(lun);
}

void Tgtd::fail(const std::string& why) {
  failure_ = why;
  ADD_FAILURE() << "tgtd: " << why;
}

bool Tgtd::start(bool samePort) {
  failure_.clear();
  if (access(kTgtd, X_OK) != 0 || access(kTgtadm, X_OK) != 0) {
    fail(std::string(kTgtd) + " or " + kTgtadm + " is missing (Debian package tgt)");
    return false;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (!samePort) port_ = FreePort();
    controlPort_ = port_;
    if (port_ == 0) break;
    if (launch()) return configure();
    if (samePort) break;
  }
  fail(failure_.empty() ? "no free port" : failure_);
  return false;
}

bool Tgtd::launch() {
  const std::string log = dir_ + "/tgtd.log";
  std::filesystem::remove(log);
  pid_ = Spawn({kTgtd, "-f", "-C", std::to_string(controlPort_), "--iscsi", "portal=" + address()},
               log);
  if (pid_ < 0) {
    failure_ = "fork failed";
    return false;
  }
  // Ready once it answers on its control port: by then it has tried the portal.
  const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    const int code = Reap(pid_, false);
    if (code >= 0) {
      pid_ = -1;
      failure_ = "tgtd exited with " + std::to_string(code) + ": " + ReadText(log);
      return false;
    }
    const pid_t probe =
        Spawn({kTgtadm, "-C", std::to_string(controlPort_), "--op", "show", "--mode", "sys"},
              dir_ + "/probe.log");
    if (probe > 0 && Reap(probe, true) == 0) {
      if (ReadText(log).find(kPortalBindFailed) == std::string::npos && Accepts(port_)) return true;
      failure_ = "the portal " + address() + " is taken: " + ReadText(log);
      stop();
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  failure_ = "tgtd did not come up: " + ReadText(log);
  stop();
  return false;
}

bool Tgtd::tgtadm(const std::string& args) {
  std::vector<std::string> words = {kTgtadm, "-C", std::to_string(controlPort_), "--lld", "iscsi"};
  size_t from = 0;
  while (from <= args.size()) {
    const size_t space = args.find(' ', from);
    const size_t end = space == std::string::npos ? args.size() : space;
    if (end > from) words.push_back(args.substr(from, end - from));
    from = end + 1;
  }
  const std::string log = dir_ + "/tgtadm.log";
  std::filesystem::remove(log);
  const pid_t pid = Spawn(words, log);
  const int code = pid > 0 ? Reap(pid, true) : -1;
  if (code == 0) return true;
  fail("tgtadm " + args + " failed (" + std::to_string(code) + "): " + ReadText(log));
  return false;
}

bool Tgtd::configure() {
  const std::string lu = "--mode logicalunit --op ";
  const std::string t = " --tid 1 --lun ";
  std::vector<std::string> steps = {
      std::string("--mode target --op new --tid 1 -T ") + kTargetIqn,
      lu + "new" + t + std::to_string(kDiskLun) + " -b " + dir_ + "/disk.img --blocksize " +
          std::to_string(kDiskBlockBytes),
      lu + "new" + t + std::to_string(kChangerLun) + " -b " + dir_ + "/smc --device-type changer",
  };
  for (const std::string& p : ChangerParams(dir_))
    steps.push_back(lu + "update" + t + std::to_string(kChangerLun) + " --params " + p);
  steps.push_back(std::string("--mode target --op bind --tid 1 -I ") +
                  (access_ == Access::Open ? "ALL" : kForeignInitiator));
  for (const std::string& s : steps)
    if (!tgtadm(s)) {
      stop();
      return false;
    }
  return true;
}

void Tgtd::stop() {
  if (pid_ <= 0) return;
  // tgtd ignores SIGTERM while it has targets: a short grace, then SIGKILL.
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kTermDeadline;
  while (Reap(pid_, false) < 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      Reap(pid_, true);
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  pid_ = -1;
  // The control socket is ours alone (its lock was held by our tgtd).
  const std::string socket = std::string(kIpcDir) + "/socket." + std::to_string(controlPort_);
  std::error_code ec;
  std::filesystem::remove(socket, ec);
  std::filesystem::remove(socket + ".lock", ec);
}

void Tgtd::freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Tgtd::thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

bool Tgtd::restart() {
  stop();
  return start(true);
}

}  // namespace iscsitest
