// Building a lab on a SimHost, its saved state in a working directory, the
// lock and the reset. The devices are the small fake drives of
// LabTestSupport.h, so these tests follow only the lab's own mechanics.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LabTestSupport.h"
#include "platform/FileLock.h"
#include "sim/Lab.h"

namespace {

using labtest::FakeDrive;
using labtest::TempDir;

// Every open goes through here. An empty workdir means no saved state and no lock, and labSource
// prefixes errors from the lab text and its factories. reset discards any saved state.
class LabTest : public testing::Test {
 protected:
  sim::LabOpening Open(const std::string& workdir, bool reset = false,
                       const char* text = labtest::kFakeLab) {
    sim::LabOptions options;
    options.labText = text;
    options.labSource = "fake.json";
    options.workdir = workdir;
    options.reset = reset;
    options.registry = &registry;
    return sim::Lab::Open(clock, options);
  }

  // WRITE(10) of one block to a target; the fake drive counts it.
  static platform::ScsiResult Write(sim::Lab& lab, uint8_t port, uint8_t target) {
    platform::ScsiRequest request;
    request.port = port;
    request.target = target;
    request.cdb[0] = 0x2A;
    request.cdbLength = 10;
    return lab.Host().execute(request);
  }

  static FakeDrive& Drive(sim::Lab& lab, uint8_t port, uint8_t target) {
    return static_cast<FakeDrive&>(*lab.DeviceAt(port, target));
  }

  // A fatal assertion here only leaves this helper; the calling test goes on with the failure
  // recorded.
  static void WriteState(const TempDir& dir, const std::string& text) {
    ASSERT_EQ(platform::WriteFileAtomically(sim::LabStateFilePath(dir.path()), text), 0);
  }

  platform::VirtualClock clock;
  sim::LabRegistry registry = labtest::FakeRegistry();
};

// Ports and targets come back in file order with each port's driver and initiator id, and
// limits(0) is present for a configured port. The single write must reach the fake drive and move
// the virtual clock to 1 ms.
TEST_F(LabTest, HostListsThePortsAndDevicesOfTheLabFile) {
  sim::LabOpening opened = Open("");
  ASSERT_TRUE(opened.lab) << opened.error;
  EXPECT_TRUE(opened.notes.empty());
  std::vector<platform::PortInfo> ports = opened.lab->Host().ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].driver, "PORTA");
  EXPECT_EQ(ports[0].initiatorId, 7);
  ASSERT_EQ(ports[0].targets.size(), 2u);
  EXPECT_EQ(ports[0].targets[0].target, 1);
  EXPECT_EQ(ports[0].targets[0].product, "FAKE DRIVE");
  EXPECT_EQ(ports[0].targets[1].target, 2);
  EXPECT_EQ(ports[0].targets[1].product, "EMPTY DRIVE");
  EXPECT_EQ(ports[1].driver, "PORTB");
  EXPECT_EQ(ports[1].initiatorId, 6);
  ASSERT_EQ(ports[1].targets.size(), 1u);
  EXPECT_EQ(ports[1].targets[0].target, 0);
  std::optional<platform::PortLimits> limits = opened.lab->Host().limits(0);
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->maxTransfer, 65536u);
  EXPECT_EQ(limits->alignmentMask, 511u);
  // A command reaches the device and charges the clock.
  EXPECT_EQ(Write(*opened.lab, 0, 1).scsiStatus, 0);
  EXPECT_EQ(Drive(*opened.lab, 0, 1).writes, 1u);
  EXPECT_EQ(clock.monotonicMs(), 1u);
}

// Four ways to get no lab: a factory refusing a device key, a fakelib naming a drive at 0, 5 that
// does not exist, a missing working directory, and an unreadable labFile. Device faults carry the
// labSource prefix and the device's path.
TEST_F(LabTest, FactoryAndSetupFaultsGiveAMessageAndNoLab) {
  const char* badDevice =
      R"({"ports": [{"devices": [{"target": 1, "kind": "fake", "colour": "red"}]}]})";
  sim::LabOpening opened = Open("", false, badDevice);
  EXPECT_FALSE(opened.lab);
  EXPECT_EQ(opened.error, "fake.json: ports[0].devices[0].colour: unknown key");

  const char* badLink =
      R"({"ports": [{"devices": [{"target": 1, "kind": "fakelib", "drive": [0, 5]}]}]})";
  opened = Open("", false, badLink);
  EXPECT_FALSE(opened.lab);
  EXPECT_EQ(opened.error, "fake.json: ports[0].devices[0].drive: there is no drive there");

  opened = Open("/nonexistent/workdir");
  EXPECT_FALSE(opened.lab);
  EXPECT_EQ(opened.error,
            "The working directory /nonexistent/workdir of the simulated lab does not exist.");

  sim::LabOptions options;
  options.labFile = "/nonexistent/lab.json";
  options.registry = &registry;
  opened = sim::Lab::Open(clock, options);
  EXPECT_FALSE(opened.lab);
  EXPECT_EQ(opened.error, "Cannot read the lab file /nonexistent/lab.json: No such file or directory");
}

// In file order the library would come before the drive at 1, 4 it names, as in the badLink case
// above. The open succeeds, so the drive is built first.
TEST_F(LabTest, LinkedDevicesAreBuiltAfterTheDevicesTheyName) {
  // The library is listed first but links to a drive on the second port.
  const char* text = R"({"ports": [
      {"devices": [{"target": 0, "kind": "fakelib", "drive": [1, 4]}]},
      {"devices": [{"target": 4, "kind": "fake"}]}]})";
  sim::LabOpening opened = Open("", false, text);
  ASSERT_TRUE(opened.lab) << opened.error;
  EXPECT_EQ(opened.lab->Host().ports()[0].targets.at(0).product, "FAKE LIBRARY");
}

// The first program writes twice and moves RW-1 to the bench, saving on destruction at the block's
// end. The second starts with no notes, two writes counted, an empty drive at 1, 0, and RW-1 as
// the third bench disc with the drive it came from.
TEST_F(LabTest, StateCarriesOverToTheNextProgramInTheSameWorkdir) {
  TempDir dir;
  {
    sim::LabOpening first = Open(dir.path());
    ASSERT_TRUE(first.lab) << first.error;
    EXPECT_TRUE(first.notes.empty());
    Write(*first.lab, 0, 1);
    Write(*first.lab, 0, 1);
    std::string message;
    ASSERT_TRUE(first.lab->RemoveToBench(1, 0, message)) << message;
    // Saved when the lab goes away.
  }
  sim::LabOpening second = Open(dir.path());
  ASSERT_TRUE(second.lab) << second.error;
  EXPECT_TRUE(second.notes.empty());
  EXPECT_EQ(Drive(*second.lab, 0, 1).writes, 2u);
  EXPECT_TRUE(Drive(*second.lab, 1, 0).disc.is_null());
  std::vector<sim::BenchDisc> bench = second.lab->Bench();
  ASSERT_EQ(bench.size(), 3u);
  EXPECT_EQ(bench[2].info.serial, "RW-1");
  EXPECT_EQ(bench[2].fromPort, 1);
  EXPECT_EQ(bench[2].fromTarget, 0);

  // Close saves explicitly and reports; the state file is JSON with its tags.
  std::string error;
  // Close saves and reports failure through error. The format, version and lab tags let a later
  // open refuse foreign or unsupported states.
  EXPECT_TRUE(second.lab->Close(error)) << error;
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(sim::LabStateFilePath(dir.path()), text), 0);
  nlohmann::json state = nlohmann::json::parse(text);
  EXPECT_EQ(state["format"], "vxo-lab-state");
  EXPECT_EQ(state["version"], 1);
  EXPECT_EQ(state["lab"], second.lab->Plan().identity);
}

// One saved state that must be refused; problem must appear in the open's single note.
struct BadState {
  const char* name;
  const char* text;  // "@" stands for the lab's identity
  const char* problem;
};

// Each text replaces a real saved state, yet the lab still opens from its initial state. "device
// missing" lists only 0, 1, while the fake lab has devices at 0, 1, at 0, 2 and at 1, 0.
const BadState kBadStates[] = {
    {"truncated", "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"dev",
     "it is not valid JSON"},
    {"empty", "", "it is not valid JSON"},
    {"not a state", "[1, 2]", "it is not a lab state file"},
    {"other version", "{\"format\": \"vxo-lab-state\", \"version\": 9, \"lab\": \"@\"}",
     "its version is not supported"},
    {"foreign", "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"0123456789abcdef\"}",
     "it belongs to another lab"},
    {"no devices", "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"bench\": []}",
     "it lacks its devices or its bench"},
    {"device missing",
     "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"bench\": [], \"devices\": ["
     "{\"port\": 0, \"target\": 1, \"kind\": \"fake\", \"state\": {\"writes\": 5}}]}",
     "it lacks the state of some devices"},
    {"device of another kind",
     "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"bench\": [], \"devices\": ["
     "{\"port\": 0, \"target\": 1, \"kind\": \"mo\", \"state\": {}}]}",
     "its device at host adapter 0, target 1 is of another kind"},
    {"device the lab lacks",
     "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"bench\": [], \"devices\": ["
     "{\"port\": 3, \"target\": 1, \"kind\": \"fake\", \"state\": {}}]}",
     "it has a device at host adapter 3, target 1 that the lab does not have"},
    {"device state refused",
     "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"bench\": [], \"devices\": ["
     "{\"port\": 0, \"target\": 1, \"kind\": \"fake\", \"state\": {\"writes\": -1}}]}",
     "the device at host adapter 0, target 1: writes: must be a count"},
    {"bad bench disc",
     "{\"format\": \"vxo-lab-state\", \"version\": 1, \"lab\": \"@\", \"devices\": [], "
     "\"bench\": [{\"disc\": 5}]}",
     "bench[0].disc: a disc must be an object"},
};

// LabTest supplies the helpers and registry; WithParamInterface adds GetParam.
class LabBadStateTest : public LabTest, public testing::WithParamInterface<BadState> {};

// The first open saves a state with one write, so a refused state shows as the count falling back
// to 0.
TEST_P(LabBadStateTest, GivesAMessageAndTheInitialState) {
  const BadState& c = GetParam();
  TempDir dir;
  std::string identity;
  {
    sim::LabOpening opened = Open(dir.path());
    ASSERT_TRUE(opened.lab);
    identity = opened.lab->Plan().identity;
    Write(*opened.lab, 0, 1);
  }
  std::string text = c.text;
  // Only the first "@" is replaced; no case holds more than one.
  if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, identity);
  // Overwrites the good state the first open just saved.
  WriteState(dir, text);

  sim::LabOpening opened = Open(dir.path());
  ASSERT_TRUE(opened.lab) << opened.error;
  ASSERT_EQ(opened.notes.size(), 1u);
  const std::string& note = opened.notes[0];
  // The note names the state file SimLab.state in the working directory, followed by the problem.
  EXPECT_NE(note.find("The saved state of the simulated lab (" + dir.File("SimLab.state") +
                      ") cannot be used: " + c.problem),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("the lab starts from its initial state."), std::string::npos) << note;
  // The initial state, and the unusable file kept for inspection.
  EXPECT_EQ(Drive(*opened.lab, 0, 1).writes, 0u);
  EXPECT_EQ(Drive(*opened.lab, 1, 0).disc["serial"], "RW-1");
  EXPECT_EQ(opened.lab->Bench().size(), 2u);
  // The refused file is kept byte for byte as SimLab.state.bad.
  std::string kept;
  EXPECT_EQ(platform::ReadWholeFile(dir.File("SimLab.state.bad"), kept), 0);
  EXPECT_EQ(kept, text);
  // The next save is a good state again.
  std::string error;
  // Close writes the current lab's state, so the next open meets a good file and gives no note.
  ASSERT_TRUE(opened.lab->Close(error)) << error;
  opened = Open(dir.path());
  ASSERT_TRUE(opened.lab);
  EXPECT_TRUE(opened.notes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LabBadStateTest, testing::ValuesIn(kBadStates),
                         [](const testing::TestParamInfo<BadState>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Replaces the 11 characters of "EMPTY DRIVE" with "OTHER DRIVE". One changed product name gives a
// new identity, so the saved state is refused as another lab's and the count starts again at 0.
TEST_F(LabTest, AStateOfAnEditedLabFileIsForeign) {
  TempDir dir;
  {
    sim::LabOpening opened = Open(dir.path());
    ASSERT_TRUE(opened.lab);
    Write(*opened.lab, 0, 1);
  }
  std::string edited = labtest::kFakeLab;
  edited.replace(edited.find("EMPTY DRIVE"), 11, "OTHER DRIVE");
  sim::LabOpening opened = Open(dir.path(), false, edited.c_str());
  ASSERT_TRUE(opened.lab) << opened.error;
  ASSERT_EQ(opened.notes.size(), 1u);
  EXPECT_NE(opened.notes[0].find("it belongs to another lab"), std::string::npos);
  EXPECT_EQ(Drive(*opened.lab, 0, 1).writes, 0u);
}

// The second open in the same process is refused with this process's own pid and must leave the
// saved state alone. After the first lab writes once and is destroyed, the third open sees that
// one write.
TEST_F(LabTest, OneLabPerWorkdirInThisProcess) {
  TempDir dir;
  sim::LabOpening first = Open(dir.path());
  ASSERT_TRUE(first.lab) << first.error;
  sim::LabOpening second = Open(dir.path());
  EXPECT_FALSE(second.lab);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "The simulated lab in %s is already open in this program (pid %ld).",
                dir.path().c_str(), static_cast<long>(getpid()));
  EXPECT_EQ(second.error, expected);
  // The refused program did not touch the state: the first one's change stays.
  Write(*first.lab, 0, 1);
  // Destroying the lab saves its state and frees the working directory, so the third open
  // succeeds.
  first.lab.reset();
  sim::LabOpening third = Open(dir.path());
  ASSERT_TRUE(third.lab) << third.error;
  EXPECT_EQ(Drive(*third.lab, 0, 1).writes, 1u);
  // A lab without a working directory takes no lock.
  EXPECT_TRUE(Open("").lab);
}

// A forked child takes the lab's lock file and reports through the locked pipe; the parent's open
// must then be refused, naming the child's pid.
TEST_F(LabTest, AnotherProgramHoldingTheLockIsNamedByPid) {
  TempDir dir;
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  // fork returns -1 on failure, 0 in the child.
  ASSERT_GE(child, 0);
  // In the child, 'y' means TryLock returned 0. The read blocks until the parent closes
  // release[1], then returns 0 at end of file. Exit codes 2 and 3 mark pipe failures.
  if (child == 0) {
    // The other program: holds the lock until the test closes the release
    // pipe, then dies with it.
    close(locked[0]);
    close(release[1]);
    platform::FileLock lock;
    long holder = 0;
    char byte = lock.TryLock(sim::LabLockFilePath(dir.path()), holder) == 0 ? 'y' : 'n';
    if (write(locked[1], &byte, 1) != 1) _exit(2);
    if (read(release[0], &byte, 1) < 0) _exit(3);
    _exit(0);
  }
  // The parent closes the ends it does not use, so the child's read sees end of file as soon as
  // reaper closes release[1].
  close(locked[1]);
  close(release[0]);
  // Ends the other program whatever the test's outcome.
  struct Reaper {
    int fd;
    pid_t pid;
    int status = -1;
    // Closing the release pipe lets the child exit, and waitpid then collects its status. fd and
    // pid are reset, so the destructor's call after an explicit End does nothing. An early ASSERT
    // return still runs the destructor.
    void End() {
      if (fd >= 0) close(fd);
      fd = -1;
      if (pid > 0) waitpid(pid, &status, 0);
      pid = 0;
    }
    ~Reaper() { End(); }
  } reaper{release[1], child};

  char byte = 0;
  // Blocks until the child reports, so the lock is held before Open runs.
  EXPECT_EQ(read(locked[0], &byte, 1), 1);
  close(locked[0]);
  ASSERT_EQ(byte, 'y');
  sim::LabOpening refused = Open(dir.path());
  EXPECT_FALSE(refused.lab);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "The simulated lab in %s is in use by another program (pid %ld).",
                dir.path().c_str(), static_cast<long>(child));
  EXPECT_EQ(refused.error, expected);
  // The lock goes with the process.
  reaper.End();
  // A status of 0 means the child got past both pipe steps.
  EXPECT_TRUE(WIFEXITED(reaper.status) && WEXITSTATUS(reaper.status) == 0);
  EXPECT_TRUE(Open(dir.path()).lab);
}

// Reset inside an open lab returns devices and bench to the file's values at once: writes 0, WO-1
// back at 0, 1, and two bench discs.
TEST_F(LabTest, ResetReturnsToTheInitialStateAndKeepsIt) {
  TempDir dir;
  {
    sim::LabOpening opened = Open(dir.path());
    ASSERT_TRUE(opened.lab);
    Write(*opened.lab, 0, 1);
    std::string message;
    ASSERT_TRUE(opened.lab->RemoveToBench(0, 1, message));
    std::string error;
    ASSERT_TRUE(opened.lab->Reset(error)) << error;
    EXPECT_EQ(Drive(*opened.lab, 0, 1).writes, 0u);
    EXPECT_EQ(Drive(*opened.lab, 0, 1).disc["serial"], "WO-1");
    EXPECT_EQ(opened.lab->Bench().size(), 2u);
    // The host reaches the new devices.
    Write(*opened.lab, 0, 1);
    EXPECT_EQ(Drive(*opened.lab, 0, 1).writes, 1u);
  }
  // Reset as an option at start.
  sim::LabOpening again = Open(dir.path());
  ASSERT_TRUE(again.lab);
  EXPECT_EQ(Drive(*again.lab, 0, 1).writes, 1u);
  again.lab.reset();
  sim::LabOpening reset = Open(dir.path(), true);
  ASSERT_TRUE(reset.lab);
  EXPECT_EQ(Drive(*reset.lab, 0, 1).writes, 0u);
  // Kept at once: the saved file is already the initial state.
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(sim::LabStateFilePath(dir.path()), text), 0);
  // The saved text already shows a count of 0 before any close.
  EXPECT_NE(text.find("\"writes\": 0"), std::string::npos);
}

// Save reports failure through its return value and error text.
TEST_F(LabTest, SaveFailureIsReportedNotThrown) {
  TempDir dir;
  sim::LabOpening opened = Open(dir.path());
  ASSERT_TRUE(opened.lab);
  // A directory where the state file should be: the rename fails.
  ASSERT_EQ(mkdir(dir.File("SimLab.state").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("SimLab.state/x").c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(opened.lab->Save(error));
  // rfind from position 0 only matches at the start, so this checks the message begins with the
  // path; the system's reason after it is not fixed.
  EXPECT_EQ(error.rfind("Cannot save the state of the simulated lab to " + dir.File("SimLab.state"), 0),
            0u)
      << error;
}

}  // namespace
