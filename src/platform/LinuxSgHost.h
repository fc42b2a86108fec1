#pragma once
// The pass-through service on Linux: SCSI generic (SG_IO) for commands, sysfs
// for the ports and their targets. Both roots are parameters so that a
// captured sysfs tree and a scratch device folder can stand in for /sys and
// /dev.
//
// Ports. Every SCSI host in class/scsi_host (hostN) is one port, in ascending
// host number; the index in ports() is the host adapter number and the host
// numbers need not be contiguous. The index-to-host mapping is taken when
// ports() runs and kept until the next call, so addresses stay stable between
// listings (before the first listing it is read on demand).
//   driver       proc_name, upper-cased ("" when missing)
//   initiatorId  this_id when present and 0..15, else 7
// Targets. Every logical unit of the host in class/scsi_device (or, when that
// class is missing, bus/scsi/devices) on channel 0 with target and LUN below
// 256, sorted by target and LUN. Units on other channels cannot be addressed
// by (port, target, lun) and are left out.
//   vendor, product, revision  the vendor, model and rev attributes as stored
//                              (only the trailing newline removed)
//   peripheralType             the type attribute; 1Fh when missing or not 0..31
//   claimed                    a class driver is bound (a driver link other
//                              than "sg") or the unit has a block, scsi_changer
//                              or scsi_tape class device
//   deviceName                 that class device's name (block first, then
//                              changer, then tape; the plain node, "st0" not "nst0")
// An entry whose device directory cannot be found is skipped; missing, empty
// or malformed attributes fall back as above and never fail the listing.
//
// execute(). The node is devRoot/deviceName when the request names one (a
// plain name only: a name with '/' or "."/".." gives openErrno EINVAL), else
// the unit's generic node devRoot/sgN. A port index with no host gives
// openErrno ENOENT; a target that does not exist on the host gives host status
// DID_NO_CONNECT (as a selection time-out would); a unit without a generic
// node gives openErrno ENOENT. In these three cases devicePath stays empty.
// The node is opened O_RDWR | O_NONBLOCK and closed again after the command.
// status is the SCSI status byte (sg's status with the reserved bit 0
// cleared, i.e. masked_status << 1); transferred = length - resid, clamped to
// 0..length; up to 252 sense bytes are captured.
//
// limits(port). Taken from the first unit of the host that has a block queue:
//   maxTransfer = min(max_hw_sectors_kb x 1024 (else max_sectors_kb x 1024),
//                     (max_segments - 1) x page size)
//   alignmentMask = the queue's dma_alignment when present and of the form
//                   2^n - 1, else 0.
// Without a block queue, the host's max_sectors x 512 and (sg_tablesize - 1)
// x page size stand in; when the host gives only its table size, the
// midlayer's default of 1024 sectors (512 KiB) caps the result. One segment
// is kept back because a buffer that does not start on a page boundary spans
// one page more than its length. nullopt when the port has no host or no
// limit can be read.
//
// rescan(port) writes "- - -" to class/scsi_host/hostN/scan (all channels,
// targets and LUNs) and returns 0 or the errno (ENODEV for an unknown port).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ScsiHost.h"

namespace platform {

class LinuxSgHost : public ScsiHost {
 public:
  // Closes a descriptor once. Returns 0 when it is closed; a positive errno
  // when it is still open and may be closed again after a pause; a negative
  // errno when the close failed but the descriptor is released anyway (no
  // retry: on Linux a second close() of the same number could close a
  // descriptor another thread has opened meanwhile).
  using CloseFunction = std::function<int(int fd)>;

  // At most this many close attempts per command; after failed attempt k
  // (k = 0..8) the host sleeps kCloseDelayStepMs * k + kCloseDelayBaseMs.
  static constexpr int kCloseAttempts = 10;
  static constexpr uint64_t kCloseDelayBaseMs = 20;
  static constexpr uint64_t kCloseDelayStepMs = 21;

  explicit LinuxSgHost(Clock& clock, std::string sysfsRoot = "/sys", std::string devRoot = "/dev");

  std::vector<PortInfo> ports() override;
  ScsiResult execute(const ScsiRequest& request) override;
  std::optional<PortLimits> limits(uint8_t port) override;
  int rescan(uint8_t port) override;

  // The Linux host number behind a port index; nullopt when there is none.
  std::optional<uint32_t> hostNumber(uint8_t port);
  // The generic node ("sg3") of a unit on channel 0; empty when it has none.
  std::string genericNode(uint8_t port, uint8_t target, uint8_t lun);

  // Replaces the close call (the default is close(2), which Linux always
  // releases: EINTR counts as closed, other errors as released with an error).
  void setCloseFunction(CloseFunction close);

  const std::string& sysfsRoot() const { return sysfsRoot_; }
  const std::string& devRoot() const { return devRoot_; }

 private:
  struct Unit {
    uint32_t host = 0;
    uint32_t channel = 0;
    uint32_t target = 0;
    uint64_t lun = 0;
    std::string dir;  // the SCSI device's sysfs directory
  };

  std::vector<uint32_t> readHosts() const;
  std::vector<Unit> readUnits(uint32_t host) const;
  std::string unitDir(uint32_t host, uint32_t channel, uint32_t target, uint64_t lun) const;
  std::string hostDir(uint32_t host) const;
  // Closes with the retry schedule; true when the descriptor was closed cleanly.
  bool closeNode(int fd);

  Clock& clock_;
  std::string sysfsRoot_;
  std::string devRoot_;
  std::mutex mutex_;
  std::vector<uint32_t> hostMap_;  // port index -> Linux host number
  bool hostMapRead_ = false;
  CloseFunction close_;
};

}  // namespace platform
