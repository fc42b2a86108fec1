#pragma once
// The command trace: when a trace is installed on a DeviceContext, every
// Execute of the executors sharing that context reports one CommandRecord
// (the explicit REQUEST SENSE of a CHECK CONDITION is a command of its own and
// reports its own record, after the command it serves). The device layer
// prints nothing; a front end formats the records (FormatCommandTrace) and
// tests count or inspect them.
//
// Install with context.trace.Install(&trace) and remove with Install(nullptr).
// The trace object must outlive its installation, and OnCommand runs on the
// thread that sent the command, so a trace shared by several threads guards
// its own state. Without a trace Execute does no extra work (one atomic load).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/Sense.h"
#include "device/Types.h"

namespace device {

// Sense bytes a record keeps.
constexpr size_t kTraceSenseBytes = 32;

struct CommandRecord {
  DeviceAddress address;
  std::array<uint8_t, 16> cdb{};  // as sent (on the ASPI path with the LUN bits)
  uint8_t cdbLength = 0;
  uint8_t direction = kNoData;  // kNoData, kDataIn, kDataOut (or the caller's other value)
  uint32_t lengthAsked = 0;
  uint32_t lengthMoved = 0;
  StatusCode status = 0;
  // The target's status byte, when the command reached the target.
  bool hasScsiStatus = false;
  uint8_t scsiStatus = 0;
  // The sense bytes the command returned: kept for a CHECK CONDITION (263)
  // and whenever the transport captured sense data; senseCount is 0 otherwise.
  std::array<uint8_t, kTraceSenseBytes> sense{};
  uint8_t senseCount = 0;
  // Monotonic clock milliseconds (virtual time on the simulator).
  uint64_t startMs = 0;
  uint64_t durationMs = 0;
  // The bytes moved (dataCount = lengthMoved, 0 without a buffer). Valid only
  // during OnCommand.
  const uint8_t* data = nullptr;
  uint32_t dataCount = 0;
  bool spti = false;  // true: SPTI transport, false: ASPI
};

class CommandTrace {
 public:
  virtual ~CommandTrace() = default;
  virtual void OnCommand(const CommandRecord& record) = 0;
};

// The trace slot of a DeviceContext. Copying copies the installed pointer, so
// a context stays an aggregate that can be built and moved as before.
class CommandTraceSlot {
 public:
  CommandTraceSlot() = default;
  CommandTraceSlot(const CommandTraceSlot& other) : trace_(other.Installed()) {}
  CommandTraceSlot& operator=(const CommandTraceSlot& other) {
    Install(other.Installed());
    return *this;
  }

  void Install(CommandTrace* trace) { trace_.store(trace, std::memory_order_release); }
  CommandTrace* Installed() const { return trace_.load(std::memory_order_acquire); }

 private:
  std::atomic<CommandTrace*> trace_{nullptr};
};

// The name of an opcode as the command sets know it; "OPCODE 0xNN" for one
// they do not use. Never null.
const char* OpcodeName(uint8_t opcode);


// Bytes of a record's data shown by FormatCommandTrace with data.
constexpr uint32_t kTraceDumpLimit = 512;

// One line per command, without a line end:
//   0:1:0 INQUIRY [12 00 00 00 38 00] in 56/56 -> 0 (0 ms)
//   0:1:0 READ(10) [28 00 00 00 10 00 00 00 01 00] in 0/8192 -> 263 (12 ms) sense 3/11/00
// withData adds lines with the bytes moved, 16 a line, at most kTraceDumpLimit
// bytes, then a line naming how many more there were.
std::string FormatCommandTrace(const CommandRecord& record, bool withData);

}  // namespace device
