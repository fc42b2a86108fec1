/*
 * Records each command a simulated transport sends and answers it from a first-in, first-out queue
 * of scripted replies, using the default reply when the queue is empty. Queue, SetDefault,
 * Commands and ClearCommands share one mutex with Execute. Execute records the command and picks
 * the reply under that lock, then sleeps and fills the result without it.
 */
#include "sim/ScriptedDevice.h"

#include <algorithm>
#include <cstring>

namespace sim {

void ScriptedDevice::Queue(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void ScriptedDevice::SetDefault(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

std::vector<RecordedCommand> ScriptedDevice::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void ScriptedDevice::ClearCommands() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

void ScriptedDevice::Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
                             platform::Clock& clock) {
  ScriptedReply reply;
  {
    std::lock_guard lock(mutex_);
    // For data-out commands with a buffer, the sent bytes are copied so the record outlives the
    // caller's buffer. The request itself keeps its pointer as given.
    RecordedCommand rec{request, {}, clock.monotonicMs()};
    if (request.direction == platform::DataDirection::Out && request.data)
      rec.dataOut.assign(request.data, request.data + request.length);
    commands_.push_back(std::move(rec));
    // Each queued reply answers one command; the default is copied, so it answers any number of
    // commands.
    if (!queue_.empty()) {
      reply = std::move(queue_.front());
      queue_.pop_front();
    } else {
      reply = default_;
    }
  }
  // The delay runs after the lock is released, so other threads can queue replies or read commands
  // meanwhile.
  if (reply.delayMs) clock.sleepMs(reply.delayMs);
  result.openErrno = reply.openErrno;
  result.ioctlErrno = reply.ioctlErrno;
  result.hostStatus = reply.hostStatus;
  result.driverStatus = reply.driverStatus;
  result.scsiStatus = reply.scsiStatus;
  result.closeFailed = reply.closeFailed;
  // An open error ends the command here: no data is moved, and transferred and sense keep the
  // values result already had.
  if (reply.openErrno) return;

  uint32_t moved = request.length;
  if (request.direction == platform::DataDirection::In && request.data) {
    // Example: a 512-byte data-in with 100 scripted bytes copies 100 bytes and moves 100. With no
    // data and no transferred value, moved is the full 512 and the buffer is untouched.
    moved = static_cast<uint32_t>(std::min<size_t>(request.length, reply.data.size()));
    if (!reply.transferred && reply.data.empty()) moved = request.length;
    if (!reply.data.empty())
      std::memcpy(request.data, reply.data.data(), std::min<size_t>(moved, reply.data.size()));
  }
  // An explicit transferred value is capped at the request length: 600 on a 512-byte request gives
  // 512.
  result.transferred = std::min(reply.transferred.value_or(moved), request.length);
  const size_t n = std::min(reply.sense.size(), result.sense.size());
  std::copy_n(reply.sense.begin(), n, result.sense.begin());
  result.senseLength = static_cast<uint8_t>(n);
  // Sense bytes with a zero driver status get 08h, the sense-present flag SetCheckCondition also
  // sets.
  if (n && reply.driverStatus == 0) result.driverStatus = 0x08;
}

}  // namespace sim
