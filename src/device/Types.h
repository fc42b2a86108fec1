#pragma once
// Types shared by every device operation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace device {

// Result of every device operation and test step; 0 is success.
using StatusCode = uint16_t;

struct DeviceAddress {
  uint8_t hostAdapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

// A caller's sense buffer receives (sense byte 7 + 8) bytes after every
// command, at most 263.
constexpr size_t kSenseBufferSize = 263;
using SenseBuffer = std::array<uint8_t, kSenseBufferSize>;

// Data direction argument of Execute.
constexpr uint8_t kNoData = 0x00;
constexpr uint8_t kDataIn = 0x08;
constexpr uint8_t kDataOut = 0x10;

// Message boxes of the device layer (transport errors) go through this
// interface; the application provides it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(const std::string& text, const std::string& caption, bool topmost) = 0;
};

}  // namespace device
