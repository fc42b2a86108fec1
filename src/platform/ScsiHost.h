#pragma once
// The operating system's SCSI pass-through service: the ports (host adapters)
// and what answers on each target, one command block at a time, a port's
// transfer limits and a bus rescan. Implemented by LinuxSgHost (SG_IO, sysfs)
// and by sim::SimHost. Results are reported in Linux terms (errno, SG host and
// driver status); SgOutcomeMap turns them into the transport's outcome codes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class DataDirection : uint8_t { None, In, Out };

// One logical unit that answered on a port.
struct TargetInfo {
  uint8_t target = 0;
  uint8_t lun = 0;
  uint8_t peripheralType = 0;  // inquiry byte 0, low 5 bits
  std::string vendor;          // inquiry bytes 8..15
  std::string product;         // inquiry bytes 16..31
  std::string revision;        // inquiry bytes 32..35
  bool claimed = false;        // a class driver (disk, cd, changer ...) owns it
  std::string deviceName;      // the class driver's device name ("sch0", "sr1"); may be empty
};

// One host adapter port; the index in ports() is the host adapter number.
struct PortInfo {
  std::string driver;        // the port's driver name (proc_name), upper case
  uint8_t initiatorId = 7;   // the adapter's own SCSI id on bus 0
  std::vector<TargetInfo> targets;
};

struct PortLimits {
  uint32_t maxTransfer = 0;    // bytes one command may move
  uint32_t alignmentMask = 0;  // buffer address alignment - 1 (0 = none)
};

struct ScsiRequest {
  uint8_t port = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 0;
  DataDirection direction = DataDirection::None;
  uint8_t* data = nullptr;  // may be null when length is 0
  uint32_t length = 0;
  uint32_t timeoutSeconds = 0;
  // Open this class device instead of the target's generic node (a target
  // claimed by a class driver). Empty: the generic node.
  std::string deviceName;
};

constexpr size_t kSenseCapture = 252;

struct ScsiResult {
  int openErrno = 0;         // errno of opening the device node; 0 = opened
  int ioctlErrno = 0;        // errno of the pass-through call; 0 = it returned
  uint16_t hostStatus = 0;   // SG host_status (0 = DID_OK)
  uint16_t driverStatus = 0; // SG driver_status (0 = DRIVER_OK; 08h = DRIVER_SENSE)
  uint8_t scsiStatus = 0;    // target status byte (00h good, 02h check condition, 08h busy ...)
  uint32_t transferred = 0;  // data bytes actually moved
  uint8_t senseLength = 0;   // sense bytes written into `sense`
  std::array<uint8_t, kSenseCapture> sense{};
  bool closeFailed = false;  // the node could not be closed after every retry
  std::string devicePath;    // the node that was opened (or tried)
};

class ScsiHost {
 public:
  virtual ~ScsiHost() = default;

  // The ports in order, each with the targets that answer on it. Reads the
  // current state (sysfs or the simulated lab) on every call.
  virtual std::vector<PortInfo> ports() = 0;
  // Sends one command block and waits for it.
  virtual ScsiResult execute(const ScsiRequest& request) = 0;
  // Transfer limits of a port; nullopt when the port cannot be asked.
  virtual std::optional<PortLimits> limits(uint8_t port) = 0;
  // Rescans a port's bus. Returns 0 or an errno.
  virtual int rescan(uint8_t port) = 0;
};

}  // namespace platform
