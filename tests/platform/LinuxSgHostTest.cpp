#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Clock.h"
#include "platform/LinuxSgHost.h"
#include "platform/SgOutcomeMap.h"
#include "TestPaths.h"

namespace fs = std::filesystem;
using platform::LinuxSgHost;

namespace {

// The captured tree: host2 (ahci: a disk sdb on 0:0 and a unit on channel 1)
// and host10 (vxo_spi, this_id 6: tape st0 on target 1, library sch0 on 2, an
// unclaimed drive on 4, a unit with garbage attributes on 5, target 300),
// plus an entry whose device is gone and junk names.
const std::string kTree = std::string(VXO_TEST_DATA_DIR) + "/sysfs-two-hosts";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vxo-sg-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A writable copy of the fixture (links kept as links).
std::string CopyTree(const TempDir& dir) {
  const std::string copy = dir.path() + "/sys";
  fs::copy(kTree, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return copy;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

uint32_t Page() { return static_cast<uint32_t>(::sysconf(_SC_PAGESIZE)); }

platform::ScsiRequest TestUnitReady(uint8_t port, uint8_t target) {
  platform::ScsiRequest r;
  r.port = port;
  r.target = target;
  r.cdbLength = 6;
  r.timeoutSeconds = 10;
  return r;
}

}  // namespace

TEST(LinuxSgHost, ListsHostsAndTargetsFromSysfs) {
  platform::VirtualClock clock;
  LinuxSgHost host(clock, kTree, "/nonexistent-dev");
  const auto ports = host.ports();
  ASSERT_EQ(ports.size(), 2u);  // "hostx" is not a host
  // Numeric order: host2 before host10.
  EXPECT_EQ(host.hostNumber(0), 2u);
  EXPECT_EQ(host.hostNumber(1), 10u);
  EXPECT_EQ(host.hostNumber(2), std::nullopt);

  EXPECT_EQ(ports[0].driver, "AHCI");
  EXPECT_EQ(ports[0].initiatorId, 7);  // no this_id
  ASSERT_EQ(ports[0].targets.size(), 1u);  // the channel 1 unit is left out
  const auto& disk = ports[0].targets[0];
  EXPECT_EQ(disk.target, 0);
  EXPECT_EQ(disk.vendor, "ATA     ");
  EXPECT_EQ(disk.product, "VXO-D1 DISK     ");
  EXPECT_EQ(disk.revision, "2.10");
  EXPECT_EQ(disk.peripheralType, 0);
  EXPECT_TRUE(disk.claimed);
  EXPECT_EQ(disk.deviceName, "sdb");

  EXPECT_EQ(ports[1].driver, "VXO_SPI");
  EXPECT_EQ(ports[1].initiatorId, 6);
  // Target 6 has no device directory and target 300 cannot be addressed.
  ASSERT_EQ(ports[1].targets.size(), 4u);
  const auto& tape = ports[1].targets[0];
  EXPECT_EQ(tape.target, 1);
  EXPECT_TRUE(tape.claimed);
  EXPECT_EQ(tape.deviceName, "st0");  // not nst0 or st0a
  const auto& changer = ports[1].targets[1];
  EXPECT_EQ(changer.target, 2);
  EXPECT_EQ(changer.vendor, "VARNHOLT");
  EXPECT_EQ(changer.product, "HV-LIB          ");
  EXPECT_EQ(changer.revision, "A1  ");
  EXPECT_EQ(changer.peripheralType, 8);
  EXPECT_TRUE(changer.claimed);
  EXPECT_EQ(changer.deviceName, "sch0");
  const auto& drive = ports[1].targets[2];
  EXPECT_EQ(drive.target, 4);
  EXPECT_EQ(drive.peripheralType, 7);
  EXPECT_FALSE(drive.claimed);
  EXPECT_EQ(drive.deviceName, "");
  const auto& odd = ports[1].targets[3];
  EXPECT_EQ(odd.target, 5);
  EXPECT_EQ(odd.vendor, "");         // empty file
  EXPECT_EQ(odd.product, "");        // missing file
  EXPECT_EQ(odd.revision, "x");
  EXPECT_EQ(odd.peripheralType, 0x1F);  // "seven"
  EXPECT_FALSE(odd.claimed);

  EXPECT_EQ(host.genericNode(1, 2, 0), "sg3");
  EXPECT_EQ(host.genericNode(1, 4, 0), "sg4");
  EXPECT_EQ(host.genericNode(1, 3, 0), "");
}

TEST(LinuxSgHost, FallsBackToTheBusViewAndSurvivesAnEmptyTree) {
  TempDir tmp;
  const std::string sys = CopyTree(tmp);
  fs::remove_all(sys + "/class/scsi_device");
  platform::VirtualClock clock;
  LinuxSgHost host(clock, sys);
  const auto ports = host.ports();
  ASSERT_EQ(ports.size(), 2u);
  ASSERT_EQ(ports[1].targets.size(), 4u);
  EXPECT_EQ(ports[1].targets[1].deviceName, "sch0");
  EXPECT_EQ(host.genericNode(1, 4, 0), "sg4");

  LinuxSgHost empty(clock, tmp.path() + "/nothing");
  EXPECT_TRUE(empty.ports().empty());
  EXPECT_EQ(empty.limits(0), std::nullopt);
  EXPECT_EQ(empty.rescan(0), ENODEV);
}

TEST(LinuxSgHost, LimitsComeFromTheQueueOrTheHost) {
  platform::VirtualClock clock;
  LinuxSgHost host(clock, kTree);
  host.ports();
  // host2: the disk's queue: min(32767 KiB, (168 - 1) pages), dma_alignment 3.
  const auto disk = host.limits(0);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->maxTransfer, std::min<uint32_t>(32767u * 1024, 167 * Page()));
  EXPECT_EQ(disk->alignmentMask, 3u);
  // host10 has no block queue: min(256 sectors, (129 - 1) pages), no alignment.
  const auto spi = host.limits(1);
  ASSERT_TRUE(spi.has_value());
  EXPECT_EQ(spi->maxTransfer, std::min<uint32_t>(256 * 512, 128 * Page()));
  EXPECT_EQ(spi->alignmentMask, 0u);
  EXPECT_EQ(host.limits(2), std::nullopt);
}

TEST(LinuxSgHost, LimitsWithOddQueueAndHostValues) {
  TempDir tmp;
  const std::string sys = CopyTree(tmp);
  const std::string queue =
      sys + "/devices/platform/vxo/host2/target2:0:0/2:0:0:0/block/sdb/queue";
  const std::string host10 = sys + "/devices/platform/vxo/host10/scsi_host/host10";
  WriteFile(queue + "/max_hw_sectors_kb", "garbage\n");  // falls back to max_sectors_kb
  WriteFile(queue + "/max_segments", "");                // no segment limit ...
  fs::remove(sys + "/devices/platform/vxo/host2/scsi_host/host2/sg_tablesize");  // ... anywhere
  WriteFile(queue + "/dma_alignment", "6\n");            // not a mask
  fs::remove(host10 + "/max_sectors");                   // table size only
  WriteFile(host10 + "/sg_tablesize", "4096\n");
  platform::VirtualClock clock;
  LinuxSgHost host(clock, sys);
  host.ports();
  const auto disk = host.limits(0);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->maxTransfer, 1280u * 1024);
  EXPECT_EQ(disk->alignmentMask, 0u);
  const auto spi = host.limits(1);
  ASSERT_TRUE(spi.has_value());
  EXPECT_EQ(spi->maxTransfer, std::min<uint32_t>(512 * 1024, 4095 * Page()));

  fs::remove(host10 + "/sg_tablesize");
  EXPECT_EQ(host.limits(1), std::nullopt);  // nothing left to read
}

TEST(LinuxSgHost, RescanWritesTheScanAttribute) {
  TempDir tmp;
  const std::string sys = CopyTree(tmp);
  platform::VirtualClock clock;
  LinuxSgHost host(clock, sys);
  host.ports();
  EXPECT_EQ(host.rescan(1), 0);
  EXPECT_EQ(ReadFile(sys + "/class/scsi_host/host10/scan"), "- - -");
  EXPECT_EQ(ReadFile(sys + "/class/scsi_host/host2/scan"), "");
  EXPECT_EQ(host.rescan(2), ENODEV);
  fs::remove(sys + "/devices/platform/vxo/host2/scsi_host/host2/scan");
  EXPECT_EQ(host.rescan(0), ENOENT);  // never creates the attribute
  EXPECT_FALSE(fs::exists(sys + "/devices/platform/vxo/host2/scsi_host/host2/scan"));
}

TEST(LinuxSgHost, ExecuteReportsWhatCouldNotBeReached) {
  TempDir dev;
  platform::VirtualClock clock;
  LinuxSgHost host(clock, kTree, dev.path());
  host.ports();

  // The unit's generic node is missing from the device folder.
  auto r = host.execute(TestUnitReady(1, 4));
  EXPECT_EQ(r.openErrno, ENOENT);
  EXPECT_EQ(r.devicePath, dev.path() + "/sg4");
  EXPECT_EQ(platform::ClassifySgFailure(r)->deviceStatus, 17u);

  // No such target on an existing host: a selection time-out.
  r = host.execute(TestUnitReady(1, 9));
  EXPECT_EQ(r.openErrno, 0);
  EXPECT_EQ(r.hostStatus, platform::sghost::kDidNoConnect);
  EXPECT_EQ(platform::ClassifySgFailure(r)->deviceStatus, 17u);
  EXPECT_EQ(host.execute(TestUnitReady(1, 6)).hostStatus, platform::sghost::kDidNoConnect);

  // No such port.
  r = host.execute(TestUnitReady(7, 0));
  EXPECT_EQ(r.openErrno, ENOENT);
  EXPECT_EQ(r.devicePath, "");

  // A class device by name; a name that would leave the device folder is refused.
  auto named = TestUnitReady(1, 2);
  named.deviceName = "sch0";
  r = host.execute(named);
  EXPECT_EQ(r.openErrno, ENOENT);
  EXPECT_EQ(r.devicePath, dev.path() + "/sch0");
  for (const char* bad : {"../sda", "..", "a/b"}) {
    named.deviceName = bad;
    r = host.execute(named);
    EXPECT_EQ(r.openErrno, EINVAL) << bad;
    EXPECT_EQ(r.devicePath, "") << bad;
  }
}

TEST(LinuxSgHost, ANodeWithoutSgIoIsAnUnsupportedRequest) {
  TempDir dev;
  WriteFile(dev.path() + "/sg4", "not a device");
  platform::VirtualClock clock;
  LinuxSgHost host(clock, kTree, dev.path());
  uint8_t data[36] = {};
  auto req = TestUnitReady(1, 4);
  req.cdb[0] = 0x12;
  req.cdb[4] = sizeof data;
  req.direction = platform::DataDirection::In;
  req.data = data;
  req.length = sizeof data;
  const auto r = host.execute(req);
  EXPECT_EQ(r.openErrno, 0);
  EXPECT_TRUE(r.ioctlErrno == ENOTTY || r.ioctlErrno == EINVAL) << r.ioctlErrno;
  EXPECT_EQ(r.devicePath, dev.path() + "/sg4");
  EXPECT_EQ(r.transferred, 0u);
  EXPECT_FALSE(r.closeFailed);
  const auto f = platform::ClassifySgFailure(r);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->deviceStatus, 128u);
}

TEST(LinuxSgHost, CloseRetriesOnTheClockSchedule) {
  TempDir dev;
  WriteFile(dev.path() + "/sg4", "");
  platform::VirtualClock clock;
  LinuxSgHost host(clock, kTree, dev.path());

  // Attempt times on the virtual clock; the descriptor is really closed on
  // the first call so that no test leaks it.
  std::vector<uint64_t> times;
  auto failing = [&](int failures, int finalResult) {
    return [&times, &clock, failures, finalResult, calls = 0](int fd) mutable {
      if (calls == 0) ::close(fd);
      times.push_back(clock.monotonicMs());
      return ++calls <= failures ? EINTR : finalResult;
    };
  };

  // Closed at the third attempt: pauses of 20 and 41 ms.
  host.setCloseFunction(failing(2, 0));
  auto r = host.execute(TestUnitReady(1, 4));
  EXPECT_FALSE(r.closeFailed);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[1] - times[0], 20u);
  EXPECT_EQ(times[2] - times[1], 41u);

  // Ten failures: pauses 20, 41, 62 ... 188 ms, no pause after the last.
  times.clear();
  host.setCloseFunction(failing(100, 0));
  const uint64_t start = clock.monotonicMs();
  r = host.execute(TestUnitReady(1, 4));
  EXPECT_TRUE(r.closeFailed);
  ASSERT_EQ(times.size(), 10u);
  for (size_t k = 1; k < times.size(); ++k)
    EXPECT_EQ(times[k] - times[k - 1], 21 * (k - 1) + 20) << "after attempt " << k - 1;
  EXPECT_EQ(clock.monotonicMs() - start, 936u);
  // The command's own result is still reported.
  EXPECT_EQ(platform::ClassifySgFailure(r)->deviceStatus, 128u);

  // A close that failed but released the descriptor is not repeated.
  times.clear();
  host.setCloseFunction(failing(0, -EIO));
  r = host.execute(TestUnitReady(1, 4));
  EXPECT_TRUE(r.closeFailed);
  EXPECT_EQ(times.size(), 1u);

  // The system close.
  host.setCloseFunction(nullptr);
  r = host.execute(TestUnitReady(1, 4));
  EXPECT_FALSE(r.closeFailed);
}
