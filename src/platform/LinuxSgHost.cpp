/*
 * Implements ScsiHost over Linux SCSI generic devices: ports and units are found by reading a
 * sysfs tree, and each command is sent as one SG_IO ioctl on a freshly opened node. readHosts
 * turns the scsi_host class into a sorted list whose index is the port number. ports() stores that
 * list as hostMap_ under mutex_, and hostNumber, genericNode, execute, limits and rescan all
 * translate a port through it. readUnits and unitDir find a unit's sysfs directory, from which its
 * generic node, attributes and block queue limits are read. Descriptors are closed through a
 * replaceable close function, with a bounded retry schedule timed by the injected Clock.
 */
#include "platform/LinuxSgHost.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/SgOutcomeMap.h"
#include "platform/SysfsTree.h"

namespace platform {

namespace {

// Port indices are uint8_t, so at most 256 hosts can be addressed; readHosts drops the rest.
constexpr size_t kMaxPorts = 256;
constexpr uint8_t kDefaultInitiatorId = 7;
constexpr uint8_t kUnknownPeripheralType = 0x1F;
constexpr uint64_t kMidlayerDefaultMaxBytes = 1024 * 512;  // 1024 sectors
// Counts are capped here before being multiplied by a page size, 1024 or 512, so the products
// cannot overflow uint64_t. limits() then caps its final result to fit a uint32_t.
constexpr uint64_t kLimitCap = UINT32_MAX;

std::string UpperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keeps a requested device name to a single entry directly under devRoot_: no separator, no "." or
// ".." entry, and no embedded NUL that would cut the path short at open.
bool IsPlainNodeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Follows the CloseFunction contract of 0 for closed and a negative value for released with an
// error. It never returns a positive value, so closeNode never retries the real close.
int SystemClose(int fd) {
  if (::close(fd) == 0) return 0;
  const int err = errno;
  // Linux has released the descriptor whatever close() reported.
  return err == EINTR ? 0 : -err;
}

uint64_t PageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  // A failed sysconf falls back to a 4096-byte page.
  return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

// Bytes a scatter-gather table of `segments` entries carries for a buffer at
// any address: one entry is kept for the page an unaligned start spills into.
std::optional<uint64_t> SegmentBytes(std::optional<uint64_t> segments) {
  if (!segments || *segments == 0) return std::nullopt;
  // Example: max_segments 128 with 4096-byte pages gives 127 x 4096 = 520192 bytes. A table of one
  // segment still counts as one page rather than zero.
  const uint64_t usable = std::max<uint64_t>(*segments - 1, 1);
  return std::min(usable, kLimitCap) * PageSize();
}

std::optional<uint64_t> KibBytes(std::optional<uint64_t> kib) {
  // A value of zero and an unreadable value both mean no limit; 512 KiB gives 524288 bytes.
  if (!kib || *kib == 0) return std::nullopt;
  return std::min(*kib, kLimitCap) * 1024;
}

// The class device a class driver created for the unit, if any.
std::string ClassDeviceName(const std::string& dir) {
  // The first class with a child wins, checked in the order block, scsi_changer, scsi_tape.
  for (const char* cls : {"block", "scsi_changer", "scsi_tape"}) {
    const auto names = sysfs::ClassChildren(dir, cls);
    if (!names.empty()) return names.front();
  }
  return {};
}

std::string GenericNodeOf(const std::string& dir) {
  const auto names = sysfs::ClassChildren(dir, "scsi_generic");
  if (!names.empty()) return names.front();
  // When no scsi_generic class child is listed, the name the unit's generic link points to is
  // used; the result is empty when neither exists.
  return sysfs::LinkName(dir + "/generic").value_or("");
}

TargetInfo ReadTarget(const std::string& dir, uint8_t target, uint8_t lun) {
  TargetInfo t;
  t.target = target;
  t.lun = lun;
  t.vendor = sysfs::ReadText(dir + "/vendor").value_or("");
  t.product = sysfs::ReadText(dir + "/model").value_or("");
  t.revision = sysfs::ReadText(dir + "/rev").value_or("");
  const auto type = sysfs::ReadInteger(dir + "/type");
  // An unreadable type or one outside the five-bit range 0..31 becomes 1Fh.
  t.peripheralType = (type && *type >= 0 && *type <= 31) ? static_cast<uint8_t>(*type)
                                                          : kUnknownPeripheralType;
  t.deviceName = ClassDeviceName(dir);
  bool driverBound = false;
  // A link naming sg is not counted as a class driver.
  if (const auto driver = sysfs::LinkName(dir + "/driver"))
    driverBound = !driver->empty() && *driver != "sg";
  else
    driverBound = sysfs::Exists(dir + "/driver");  // a copied tree without links
  t.claimed = driverBound || !t.deviceName.empty();
  return t;
}

}  // namespace

LinuxSgHost::LinuxSgHost(Clock& clock, std::string sysfsRoot, std::string devRoot)
    : clock_(clock),
      sysfsRoot_(std::move(sysfsRoot)),
      devRoot_(std::move(devRoot)),
      close_(SystemClose) {}

void LinuxSgHost::setCloseFunction(CloseFunction close) {
  std::lock_guard lock(mutex_);
  // A null function restores close(2), so close_ is never empty when closeNode copies it.
  close_ = close ? std::move(close) : CloseFunction(SystemClose);
}

std::string LinuxSgHost::hostDir(uint32_t host) const {
  return sysfsRoot_ + "/class/scsi_host/host" + std::to_string(host);
}

std::vector<uint32_t> LinuxSgHost::readHosts() const {
  std::vector<uint32_t> hosts;
  // Example: host0, host2 and host5 become ports 0, 1 and 2.
  for (const std::string& name : sysfs::ListDir(sysfsRoot_ + "/class/scsi_host")) {
    uint32_t n = 0;
    if (sysfs::ParseHostName(name, n)) hosts.push_back(n);
  }
  std::sort(hosts.begin(), hosts.end());
  // Sorting and then dropping repeats makes the index order ascending, with each host appearing
  // once.
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  if (hosts.size() > kMaxPorts) hosts.resize(kMaxPorts);
  return hosts;
}

std::string LinuxSgHost::unitDir(uint32_t host, uint32_t channel, uint32_t target,
                                 uint64_t lun) const {
  const std::string name = std::to_string(host) + ":" + std::to_string(channel) + ":" +
                           std::to_string(target) + ":" + std::to_string(lun);
  // The scsi_device class path is preferred, the bus path is the fallback, and empty means neither
  // directory exists.
  const std::string viaClass = sysfsRoot_ + "/class/scsi_device/" + name + "/device";
  if (sysfs::IsDirectory(viaClass)) return viaClass;
  const std::string viaBus = sysfsRoot_ + "/bus/scsi/devices/" + name;
  if (sysfs::IsDirectory(viaBus)) return viaBus;
  return {};
}

std::vector<LinuxSgHost::Unit> LinuxSgHost::readUnits(uint32_t host) const {
  const std::string classDir = sysfsRoot_ + "/class/scsi_device";
  const bool useClass = sysfs::IsDirectory(classDir);
  const auto names = sysfs::ListDir(useClass ? classDir : sysfsRoot_ + "/bus/scsi/devices");
  std::vector<Unit> units;
  for (const std::string& name : names) {
    sysfs::Hctl a;
    // Skips names that are not H:C:T:L and units that belong to another host.
    if (!sysfs::ParseHctl(name, a) || a.host != host) continue;
    const std::string dir = unitDir(a.host, a.channel, a.target, a.lun);
    if (dir.empty()) continue;  // unreadable entry
    units.push_back(Unit{a.host, a.channel, a.target, a.lun, dir});
  }
  // Every unit here has the same host, so channel, target and LUN fix the order.
  std::sort(units.begin(), units.end(), [](const Unit& x, const Unit& y) {
    if (x.channel != y.channel) return x.channel < y.channel;
    if (x.target != y.target) return x.target < y.target;
    return x.lun < y.lun;
  });
  return units;
}

std::vector<PortInfo> LinuxSgHost::ports() {
  const std::vector<uint32_t> hosts = readHosts();
  {
    std::lock_guard lock(mutex_);
    // The map is replaced before the attributes are read, so indices in the returned list match
    // what hostNumber resolves until the next ports() call. readHosts itself runs without the
    // lock.
    hostMap_ = hosts;
    hostMapRead_ = true;
  }
  std::vector<PortInfo> out;
  out.reserve(hosts.size());
  for (const uint32_t host : hosts) {
    const std::string dir = hostDir(host);
    PortInfo port;
    port.driver = UpperCased(sysfs::ReadText(dir + "/proc_name").value_or(""));
    const auto thisId = sysfs::ReadInteger(dir + "/this_id");
    port.initiatorId = (thisId && *thisId >= 0 && *thisId <= 15) ? static_cast<uint8_t>(*thisId)
                                                                  : kDefaultInitiatorId;
    for (const Unit& u : readUnits(host)) {
      // Units on another channel, or with a target or LUN above 255, cannot be addressed and are
      // skipped, which also makes the casts below lossless.
      if (u.channel != 0 || u.target > 255 || u.lun > 255) continue;
      port.targets.push_back(
          ReadTarget(u.dir, static_cast<uint8_t>(u.target), static_cast<uint8_t>(u.lun)));
    }
    out.push_back(std::move(port));
  }
  return out;
}

std::optional<uint32_t> LinuxSgHost::hostNumber(uint8_t port) {
  std::lock_guard lock(mutex_);
  // Before any listing, the map is read once on demand and then kept until ports() replaces it.
  if (!hostMapRead_) {
    hostMap_ = readHosts();
    hostMapRead_ = true;
  }
  if (port >= hostMap_.size()) return std::nullopt;
  return hostMap_[port];
}

std::string LinuxSgHost::genericNode(uint8_t port, uint8_t target, uint8_t lun) {
  const auto host = hostNumber(port);
  if (!host) return {};
  const std::string dir = unitDir(*host, 0, target, lun);
  return dir.empty() ? std::string() : GenericNodeOf(dir);
}

bool LinuxSgHost::closeNode(int fd) {
  // The function is copied under the lock and called without it, so a slow close does not hold up
  // setCloseFunction or hostNumber.
  CloseFunction close;
  {
    std::lock_guard lock(mutex_);
    close = close_;
  }
  for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
    const int rc = close(fd);
    if (rc == 0) return true;
    if (rc < 0) return false;  // released with an error: never close the number again
    // Sleeps follow failed attempts 0 to 8 only: 20, 41, 62 ... 188 ms, 936 ms in all before the
    // tenth and last try.
    if (attempt + 1 < kCloseAttempts)
      clock_.sleepMs(kCloseDelayStepMs * static_cast<uint64_t>(attempt) + kCloseDelayBaseMs);
  }
  return false;
}

ScsiResult LinuxSgHost::execute(const ScsiRequest& request) {
  ScsiResult result;
  std::string node;
  if (!request.deviceName.empty()) {
    // A named device bypasses the port map entirely, and an unsafe name fails before any path is
    // built.
    if (!IsPlainNodeName(request.deviceName)) {
      result.openErrno = EINVAL;
      return result;
    }
    node = request.deviceName;
  } else {
    const auto host = hostNumber(request.port);
    if (!host) {
      result.openErrno = ENOENT;
      return result;
    }
    const std::string dir = unitDir(*host, 0, request.target, request.lun);
    if (dir.empty()) {
      // A missing unit directory is reported through the host status, not an open error.
      result.hostStatus = sghost::kDidNoConnect;
      return result;
    }
    node = GenericNodeOf(dir);
    if (node.empty()) {
      result.openErrno = ENOENT;
      return result;
    }
  }
  result.devicePath = devRoot_ + "/" + node;

  // O_NONBLOCK keeps the open from blocking on the device, and O_CLOEXEC keeps the descriptor out
  // of child processes.
  const int fd = ::open(result.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.openErrno = errno;
    return result;
  }

  // A null buffer, a zero length or direction None all mean no data phase, so the header never
  // points the kernel at a missing buffer.
  const bool hasData = request.data != nullptr && request.length > 0 &&
                       request.direction != DataDirection::None;
  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = !hasData                                  ? SG_DXFER_NONE
                       : request.direction == DataDirection::In ? SG_DXFER_FROM_DEV
                                                                 : SG_DXFER_TO_DEV;
  io.cmd_len = static_cast<unsigned char>(
      std::min<size_t>(request.cdbLength, request.cdb.size()));
  io.cmdp = const_cast<unsigned char*>(request.cdb.data());
  io.mx_sb_len = static_cast<unsigned char>(kSenseCapture);
  io.sbp = result.sense.data();
  io.dxfer_len = hasData ? request.length : 0;
  io.dxferp = hasData ? request.data : nullptr;
  // The multiplication is done in 64 bits, then the milliseconds are capped at UINT_MAX.
  io.timeout = static_cast<unsigned int>(
      std::min<uint64_t>(static_cast<uint64_t>(request.timeoutSeconds) * 1000, UINT_MAX));

  if (::ioctl(fd, SG_IO, &io) < 0) {
    result.ioctlErrno = errno;
    // Zeroing the sense buffer means no bytes the kernel may have written are read as sense.
    result.sense.fill(0);
  } else {
    result.scsiStatus = static_cast<uint8_t>(io.status & 0xFE);
    result.hostStatus = io.host_status;
    result.driverStatus = io.driver_status;
    // resid may be negative or larger than dxfer_len, so clamping keeps transferred within
    // 0..dxfer_len; for example, 4096 with resid 512 gives 3584.
    const int64_t moved = static_cast<int64_t>(io.dxfer_len) - io.resid;
    result.transferred =
        static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, static_cast<int64_t>(io.dxfer_len)));
    result.senseLength =
        static_cast<uint8_t>(std::min<size_t>(io.sb_len_wr, kSenseCapture));
  }
  // The close outcome is recorded alongside the command's result and does not replace it.
  result.closeFailed = !closeNode(fd);
  return result;
}

std::optional<PortLimits> LinuxSgHost::limits(uint8_t port) {
  const auto host = hostNumber(port);
  if (!host) return std::nullopt;

  std::optional<uint64_t> sectorBytes;
  std::optional<uint64_t> segmentBytes;
  uint32_t mask = 0;
  // Units are tried in channel, target, LUN order. The first whose block queue gives a sector or
  // segment limit decides.
  for (const Unit& u : readUnits(*host)) {
    std::string queue;
    for (const std::string& disk : sysfs::ClassChildren(u.dir, "block")) {
      // Both queue layouts are accepted: a block/NAME folder and a block:NAME folder.
      for (const std::string& candidate :
           {u.dir + "/block/" + disk + "/queue", u.dir + "/block:" + disk + "/queue"}) {
        if (sysfs::IsDirectory(candidate)) {
          queue = candidate;
          break;
        }
      }
      if (!queue.empty()) break;
    }
    if (queue.empty()) continue;
    sectorBytes = KibBytes(sysfs::ReadUnsigned(queue + "/max_hw_sectors_kb"));
    if (!sectorBytes) sectorBytes = KibBytes(sysfs::ReadUnsigned(queue + "/max_sectors_kb"));
    segmentBytes = SegmentBytes(sysfs::ReadUnsigned(queue + "/max_segments"));
    const auto align = sysfs::ReadUnsigned(queue + "/dma_alignment");
    // Only masks of the form 2^n - 1 pass: 511 does (511 & 512 is 0), 510 does not, and 0 passes
    // as no alignment.
    if (align && *align < kLimitCap && (*align & (*align + 1)) == 0)
      mask = static_cast<uint32_t>(*align);
    if (sectorBytes || segmentBytes) break;
    // Clearing the mask keeps an alignment from a queue that had no limits from sticking to a
    // later unit or to the host fallback.
    mask = 0;  // a queue without limits: look further
  }

  const std::string dir = hostDir(*host);
  if (!sectorBytes) {
    const auto sectors = sysfs::ReadUnsigned(dir + "/max_sectors");
    // Example: max_sectors 1024 gives 524288 bytes.
    if (sectors && *sectors > 0) sectorBytes = std::min(*sectors, kLimitCap) * 512;
  }
  if (!segmentBytes) segmentBytes = SegmentBytes(sysfs::ReadUnsigned(dir + "/sg_tablesize"));
  if (!sectorBytes && !segmentBytes) return std::nullopt;

  // When only a segment limit is known, 512 KiB caps it: sg_tablesize 2048 gives 2047 x 4096 =
  // 8384512 bytes, which is cut to 524288.
  uint64_t maxTransfer = sectorBytes.value_or(kMidlayerDefaultMaxBytes);
  if (segmentBytes) maxTransfer = std::min(maxTransfer, *segmentBytes);
  return PortLimits{static_cast<uint32_t>(std::min(maxTransfer, kLimitCap)), mask};
}

int LinuxSgHost::rescan(uint8_t port) {
  const auto host = hostNumber(port);
  if (!host) return ENODEV;
  // WriteText's result is returned unchanged.
  return sysfs::WriteText(hostDir(*host) + "/scan", "- - -");
}

}  // namespace platform
