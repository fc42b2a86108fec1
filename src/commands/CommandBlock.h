#pragma once
// What the three command sets share: a command block builder, the transfer of
// one command and the base { initStatus; executor } every set is made of.
//
// A command set is a table of builders: each operation names its opcode and
// block length, fills the fields of its arguments, names its direction,
// transfer length and time-out, and calls Execute once. Nothing is retried or
// interpreted here.

#include <array>
#include <cstdint>

#include "device/ScsiExecutor.h"
#include "device/Types.h"
#include "platform/BigEndian.h"

namespace commands {

// A zeroed 12-byte command block with its length; multi-byte fields are
// big-endian and take the low bytes of a wider value.
class Cdb {
 public:
  Cdb(uint8_t opcode, uint8_t length) : length_(length) { bytes_[0] = opcode; }

  Cdb& u8(size_t at, uint8_t v) {
    bytes_[at] = v;
    return *this;
  }
  // ORs mask into byte `at` when on is set.
  Cdb& flag(size_t at, bool on, uint8_t mask) {
    if (on) bytes_[at] = static_cast<uint8_t>(bytes_[at] | mask);
    return *this;
  }
  Cdb& u16(size_t at, uint32_t v) {
    platform::putU16(&bytes_[at], v);
    return *this;
  }
  Cdb& u24(size_t at, uint32_t v) {
    platform::putU24(&bytes_[at], v);
    return *this;
  }
  Cdb& u32(size_t at, uint32_t v) {
    platform::putU32(&bytes_[at], v);
    return *this;
  }
  Cdb& bytes(size_t at, const std::array<uint8_t, 4>& v) {
    for (size_t i = 0; i < v.size(); ++i) bytes_[at + i] = v[i];
    return *this;
  }

  uint8_t length() const { return length_; }
  uint8_t* data() { return bytes_.data(); }

 private:
  std::array<uint8_t, 12> bytes_{};
  uint8_t length_;
};

// Argument check of a transfer (shown with the drive set's text for codes of
// 512 and above): the transfer length does not fit its field in the block, or
// does not fit in 32 bits, or there is no buffer for it. Nothing is sent then.
constexpr device::StatusCode kBadTransferLength = 518;

// Largest values of the block's transfer length fields.
constexpr uint32_t kMaxField16 = 0xFFFF;
constexpr uint32_t kMaxField24 = 0xFFFFFF;

// Direction, length and buffer of one command's data phase.
struct Transfer {
  uint8_t direction = device::kNoData;
  uint32_t length = 0;
  void* data = nullptr;
};
// An argument check that failed: nothing was received.
inline device::StatusCode Refused(uint32_t* received) {
  if (received) *received = 0;
  return kBadTransferLength;
}

inline Transfer NoData() {
  return {};
}
inline Transfer DataIn(uint32_t length, void* data) {
  return {device::kDataIn, length, data};
}
inline Transfer DataOut(uint32_t length, const void* data) {
  // The executor's interface is not const; data-out buffers are only read.
  return {device::kDataOut, length, const_cast<void*>(data)};
}

// { initStatus; executor }: constructs its own executor on the program's
// device context and keeps the executor's set-up status.
class CommandSet {
 public:
  explicit CommandSet(device::DeviceContext& context)
      : executor_(context), initStatus_(executor_.InitStatus()) {}
  CommandSet(const CommandSet&) = delete;
  CommandSet& operator=(const CommandSet&) = delete;

  device::StatusCode InitStatus() const { return initStatus_; }
  device::ScsiExecutor& Executor() { return executor_; }

 protected:
  ~CommandSet() = default;

  // Sends one command block. `received` (optional) gets the number of bytes
  // the device moved. A transfer of one or more bytes without a buffer is
  // refused with kBadTransferLength (received gets 0).
  device::StatusCode Send(uint8_t hostAdapter, uint8_t target, uint8_t lun, Cdb cdb,
                          Transfer transfer, int32_t timeout, uint8_t* sense,
                          uint32_t* received = nullptr);
  // START STOP UNIT and READ CAPACITY(10), the same command blocks on every
  // drive; each command set gives its own time-out.
  device::StatusCode SendStartStopUnit(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                       bool immediate, bool loadEject, bool start,
                                       int32_t timeout, uint8_t* sense);
  device::StatusCode SendReadCapacity(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                      uint32_t length, void* buffer, int32_t timeout,
                                      uint8_t* sense, uint32_t* received);

 private:
  device::ScsiExecutor executor_;
  device::StatusCode initStatus_;
};

}  // namespace commands
