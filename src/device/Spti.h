#pragma once
// The SPTI transport: the pass-through service of the operating system
// (platform::ScsiHost) with the adapter table that device selection shows, and
// one pass-through request record per executor.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/Types.h"
#include "platform/ScsiHost.h"

namespace device {

// One host adapter (port) of the adapter table; every array is indexed by
// target id.
struct HaAdapter {
  std::string driver;  // the port's driver name, upper case
  std::array<std::string, 16> vendor;
  std::array<std::string, 16> product;  // at the initiator id: the driver name
  std::array<std::string, 16> revision;
  std::array<std::string, 16> deviceName;  // class driver device name, may be empty
  std::array<uint8_t, 16> claimed{};       // 1: a class driver owns the target
  // The node of every logical unit a class driver owns, keyed by
  // target * 256 + LUN. The arrays above show one entry per target (the last
  // LUN found); commands go to the node of their own LUN.
  std::map<uint16_t, std::string> unitDeviceName;
};

// Pass-through data direction codes.
constexpr uint8_t kSptiDataOut = 0;
constexpr uint8_t kSptiDataIn = 1;
constexpr uint8_t kSptiUnspecified = 2;

// Outcome codes of Spti::PassThrough besides a status or error number.
constexpr int kSptiOutcomeGood = 1;
constexpr int kSptiOutcomeCheckCondition = 3;
constexpr int kSptiOutcomeUnlisted = -1;

constexpr size_t kSptiSenseSize = platform::kSenseCapture;  // 252

// One pass-through request and its results. The executor zeroes it before
// every command.
struct SptiRequest {
  uint8_t hostAdapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 0;
  uint8_t dataDirection = kSptiDataOut;
  std::string devicePath;  // the device node used by the last command
  std::string identifier;  // the adapter's driver name (AdapterLookup)
  uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  uint32_t timeout = 0;  // seconds
  std::array<uint8_t, kSptiSenseSize> sense{};
  uint32_t deviceStatus = 0;
  uint8_t initiatorId = 0;
  // What the pass-through call reported when it reached the target: the
  // target's status byte and the data bytes moved (at most dataLength).
  bool targetReached = false;
  uint8_t scsiStatus = 0;
  uint32_t transferred = 0;

  // Back to the zeroed state (keeps the strings' storage).
  void Reset();
};

class Spti {
 public:
  static constexpr size_t kAdapterCount = 16;
  static constexpr size_t kMaxPorts = 8;

  // Builds the adapter table (Enumerate).
  Spti(platform::ScsiHost& host, MessageSink& messages);
  Spti(const Spti&) = delete;
  Spti& operator=(const Spti&) = delete;

  // Rebuilds the adapter table from the host's ports 0..7; returns the number
  // of target entries found.
  int Enumerate();
  // Number of pass-through ports, at most 8.
  int PortCount();
  // Sends the request's command block; fills sense, deviceStatus and
  // devicePath. Returns kSptiOutcomeGood, kSptiOutcomeCheckCondition, a target
  // status, an outcome code of a failed call, an open error number or
  // kSptiOutcomeUnlisted.
  int PassThrough(SptiRequest& request);
  // A new request carrying the adapter's driver name and initiator id.
  std::unique_ptr<SptiRequest> AdapterLookup(uint8_t hostAdapter);
  // Rescans the port and enumerates again; returns the rescan's error number.
  uint16_t RescanPort(uint8_t hostAdapter);
  // Bytes one command may move on the port; 0 when the port cannot be asked.
  uint32_t MaxTransfer(uint8_t hostAdapter);
  // A buffer for the port: size is reduced to MaxTransfer when larger, the
  // address honours the port's alignment mask. Null (after a message box) when
  // nothing could be allocated. Release with FreeAligned.
  void* AllocAligned(uint8_t hostAdapter, uint32_t& size);
  static void FreeAligned(void* buffer);

  // Residual of the last short transfer.
  uint32_t Residual() const { return residual_.load(std::memory_order_relaxed); }
  // A copy of one adapter record (empty beyond the table).
  HaAdapter Adapter(uint8_t hostAdapter) const;

  platform::ScsiHost& Host() { return host_; }

 private:
  platform::ScsiHost& host_;
  MessageSink& messages_;
  std::atomic<uint32_t> residual_{0};
  mutable std::mutex tableMutex_;
  std::array<HaAdapter, kAdapterCount> adapters_;
};

}  // namespace device
