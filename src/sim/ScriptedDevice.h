#pragma once
// A programmable device for transport tests: it records every command block it
// receives and answers with scripted replies (target status, sense bytes, bytes
// transferred, system errors, modelled delays).

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/SimDevice.h"

namespace sim {

struct ScriptedReply {
  uint8_t scsiStatus = 0x00;
  std::vector<uint8_t> sense;          // sense bytes returned with the reply
  std::vector<uint8_t> data;           // bytes returned for a data-in command
  std::optional<uint32_t> transferred; // default: the full length (data-in: min(length, data))
  int openErrno = 0;
  int ioctlErrno = 0;
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  uint64_t delayMs = 0;                // charged to the clock
  bool closeFailed = false;
};

struct RecordedCommand {
  platform::ScsiRequest request;       // data pointer as given
  std::vector<uint8_t> dataOut;        // copy of the bytes sent
  uint64_t atMs = 0;                   // clock time when it arrived
};

class ScriptedDevice final : public SimDevice {
 public:
  explicit ScriptedDevice(platform::TargetInfo identity = {}) : identity_(std::move(identity)) {}

  // Replies are used in order; when none is queued the default reply answers.
  void Queue(ScriptedReply reply);
  void SetDefault(ScriptedReply reply);
  std::vector<RecordedCommand> Commands() const;
  void ClearCommands();

  platform::TargetInfo Identity() const override { return identity_; }
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock& clock) override;

 private:
  platform::TargetInfo identity_;
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> queue_;
  ScriptedReply default_;
  std::vector<RecordedCommand> commands_;
};

}  // namespace sim
