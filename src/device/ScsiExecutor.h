#pragma once
// The one path to a device: Execute sends a finished command block through the
// SPTI transport (the pass-through service) or the ASPI transport (our ASPI
// manager library), captures sense data and composes the StatusCode.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/CommandTrace.h"
#include "device/Types.h"
#include "platform/Clock.h"
#include "platform/ScsiHost.h"

namespace platform::aspi {
struct EntryPoints;
}

namespace device {

class Spti;
struct SptiRequest;

// What the executors of one program share: the pass-through service, the
// clock, the message boxes, the interface choice, the SPTI object and the
// command trace.
struct DeviceContext {
  platform::ScsiHost& host;
  platform::Clock& clock;
  MessageSink& messages;
  std::atomic<bool>& useSpti;  // true: SPTI path, false: ASPI path
  Spti& spti;
  // Name or path of the ASPI manager library loaded at construction.
  std::string aspiLibrary = "WNASPI32";
  // Receives one record per Execute when installed (CommandTrace.h).
  CommandTraceSlot trace{};
};

struct HostAdapterInfo {
  uint8_t adapterCount = 0;
  uint8_t adapterScsiId = 0;
  std::array<char, 16> managerId{};
  std::array<char, 16> identifier{};
  std::array<uint8_t, 16> unique{};
};

class ScsiExecutor {
 public:
  explicit ScsiExecutor(DeviceContext& context);
  // Uses the given ASPI manager entry points instead of loading the library
  // (an in-process manager). Null entry points count as absent.
  ScsiExecutor(DeviceContext& context, const platform::aspi::EntryPoints& manager);
  ~ScsiExecutor();
  ScsiExecutor(const ScsiExecutor&) = delete;
  ScsiExecutor& operator=(const ScsiExecutor&) = delete;

  StatusCode InitStatus() const;
  void SetAutoSenseLength(uint8_t n);
  void SetRequestSenseLength(uint8_t n);
  uint8_t AutoSenseLength() const;
  uint8_t RequestSenseLength() const;
  // Residual of the last ASPI over/under-run (the SPTI residual is the SPTI object's).
  uint32_t Residual() const;

  // cdb must be a 12-byte scratch array of the caller (the executor may write
  // the LUN bits or a REQUEST SENSE into it); sense must hold 263 bytes.
  // length is the number of bytes to move on entry and the number of bytes
  // the device actually moved on return, on both transports (0 when the
  // command was not sent). A short transfer still returns 18 and leaves its
  // residual where Residual() and the SPTI object report it.
  StatusCode Execute(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t direction,
                     uint32_t& length, void* data, uint8_t cdbLength, uint8_t* cdb, uint8_t* sense,
                     int32_t timeout);

  StatusCode HostAdapterInquiry(uint8_t hostAdapter, HostAdapterInfo& info);
  void HostAdapterCount(uint8_t& managerStatus, uint8_t& count);
  StatusCode RescanBus(uint8_t hostAdapter);
  // The buffer is sized and aligned for the given host adapter's port.
  StatusCode AllocTransferBuffer(uint8_t hostAdapter, void*& buffer, uint32_t size, bool zeroFill);
  StatusCode FreeTransferBuffer(void* buffer, uint32_t size);

  DeviceContext& Context() { return context_; }
  // The pass-through request record in use (the newest one).
  const SptiRequest& CurrentSptiRequest() const;

 private:
  struct Impl;
  // What one transport did with a command.
  struct Outcome;
  void InitManager(const platform::aspi::EntryPoints& manager);
  Outcome ExecuteSpti(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t direction,
                      uint32_t& length, void* data, uint8_t cdbLength, uint8_t* cdb, uint8_t* sense,
                      int32_t timeout);
  Outcome ExecuteAspi(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t direction,
                      uint32_t& length, void* data, uint8_t cdbLength, uint8_t* cdb, uint8_t* sense,
                      int32_t timeout);
  StatusCode SetAdapterTimeout(uint8_t hostAdapter, uint8_t target, uint8_t lun, int32_t& timeout);
  void ExplicitSense(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* cdb, uint8_t* sense,
                     bool& inProgress);

  DeviceContext& context_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace device
