/*
 * Turns a result code into message text, title and log flag. Device codes go to the device layer's
 * formatter, and other codes are looked up in a fixed table with a fallback entry.
 */
#include "app/StatusMessages.h"

#include <cstdio>

#include "device/StatusText.h"

namespace app {
namespace {

constexpr const char* kInformation = "Information";
constexpr const char* kError = "Error";

// One table row: the text is used as it stands unless withNumber asks for formatting.
struct MessageEntry {
  device::StatusCode code;
  const char* text;  // a printf format when withNumber is set
  const char* title;
  bool logged;
  bool withNumber;  // formatted with kMinSequentialBrokenMb
};

// The program's own result codes. 0x8010, 0x8018, 0x8019, 0x801C and 0x801D
// have no message of their own.
constexpr MessageEntry kMessages[] = {
    {0x0000, "Test completed without error.", kInformation, true, false},
    {0x8000, "Error opening file.", kError, true, false},
    {0x8001, "Test aborted by user.", kInformation, true, false},
    {0x8002, "Unknown Media Type.", kError, true, false},
    {0x8003, "Buffer Allocation Failure.", kError, true, false},
    {0x8004, "Requested transfer is too large.", kError, true, false},
    {0x8005, "Address Translation Error(s) occured.  See Log for details.", kError, true, false},
    {0x8006, "Invalid Header.", kError, true, false},
    {0x8007, "Bad buffer start/stop address(es).", kError, true, false},
    {0x8008, "Test Media not loaded.", kError, true, false},
    {0x8009, "Invaild LBA.", kError, true, false},
    {0x800A, "Disk full, no room to write.", kError, true, false},
    {0x800B, "Read data Miscompare.", kError, true, false},
    {0x800C, "Auto Recovery failed.", kError, true, false},
    {0x800D, "Test area for Sequential-Broken must be at least %d MB.", kError, false, true},
    {0x800E, "Disc was not written with the Sequential-Broken Algorithm", kError, true, false},
    {0x800F, "Bad Input.  Check your inputs and try again", kError, true, false},
    {0x8011, "Drive Not Ready.", kError, true, false},
    {0x8012, "Test Limit Exceeded.", kError, true, false},
    {0x8013, "Invalid number of Discs", kError, true, false},
    {0x8014, "Test Limit Exceeded", kError, true, false},
    {0x8015, "Library did not come Ready", kError, true, false},
    {0x8016, "Test Ended with a Failure", kError, true, false},
    {0x8017, "Device is Not a Library", kError, true, false},
    {0x801A, "Selected Firmware already loaded.", kError, true, false},
    {0x801B, "Invalid media serial number.", kError, true, false},
    {0x801E, "Disk is Write Protected", kError, true, false},
    {0x801F, "No Barcodes returned", kError, true, false},
    {0x8020, "Unexpected Library Response", kError, true, false},
};

// Used for any code that is neither in the device range nor in the table, such as 0x8018 or
// 0x0900.
constexpr MessageEntry kUnknown = {0xFFFF, "Unknown Error Code.", kError, true, false};

// Device codes whose text comes from the device layer.
constexpr device::StatusCode kFirstDeviceCode = 1;
constexpr device::StatusCode kLastDeviceCode = 0x8FF;

}  // namespace

StatusMessage MessageFor(device::StatusCode code, bool useSpti, uint32_t residual) {
  // The device range is checked first; 0 falls outside it and gets the table's completion message.
  if (code >= kFirstDeviceCode && code <= kLastDeviceCode)
    return {device::FormatStatusText(code, useSpti, residual), kError, true};
  const MessageEntry* entry = &kUnknown;
  // A linear scan that stops at the first matching code.
  for (const MessageEntry& e : kMessages) {
    if (e.code == code) {
      entry = &e;
      break;
    }
  }
  // snprintf cuts any text past 127 characters.
  char text[128];
  // 0x800D is the only formatted entry: it reads "at least 10 MB" and is not logged. Other texts
  // pass through "%s", so a percent sign in them is printed as it stands.
  if (entry->withNumber)
    std::snprintf(text, sizeof text, entry->text, kMinSequentialBrokenMb);
  else
    std::snprintf(text, sizeof text, "%s", entry->text);
  // The title points at a static string, so the returned message holds no pointer into this stack
  // frame.
  return {text, entry->title, entry->logged};
}

}  // namespace app
