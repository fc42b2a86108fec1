#pragma once
// The reporter's messages: one {code, text, title, logged} table for the
// program's own result codes; device codes (1..0x8FF) take the device layer's
// status texts.

#include <cstdint>
#include <string>

#include "device/Status.h"
#include "device/Types.h"

namespace app {

// Program result codes.
constexpr device::StatusCode kStatusOk = 0;
constexpr device::StatusCode kErrorOpeningFile = 0x8000;
constexpr device::StatusCode kTestAborted = 0x8001;
constexpr device::StatusCode kUnknownMediaType = 0x8002;
constexpr device::StatusCode kBufferAllocationFailure = 0x8003;
constexpr device::StatusCode kTransferTooLarge = 0x8004;
constexpr device::StatusCode kAddressTranslationErrors = 0x8005;
constexpr device::StatusCode kInvalidHeader = 0x8006;
constexpr device::StatusCode kBadBufferAddresses = 0x8007;
constexpr device::StatusCode kTestMediaNotLoaded = 0x8008;
constexpr device::StatusCode kInvalidLba = 0x8009;
constexpr device::StatusCode kDiskFull = 0x800A;
constexpr device::StatusCode kReadMiscompare = 0x800B;
constexpr device::StatusCode kAutoRecoveryFailed = 0x800C;
constexpr device::StatusCode kTestAreaTooSmall = 0x800D;
constexpr device::StatusCode kNotSequentialBroken = 0x800E;
constexpr device::StatusCode kBadInput = 0x800F;
constexpr device::StatusCode kDriveNotReady = 0x8011;
constexpr device::StatusCode kTestLimitExceeded = 0x8012;
constexpr device::StatusCode kInvalidNumberOfDiscs = 0x8013;
constexpr device::StatusCode kTestLimitExceeded2 = 0x8014;
constexpr device::StatusCode kLibraryNotReady = 0x8015;
constexpr device::StatusCode kTestEndedWithFailure = 0x8016;
constexpr device::StatusCode kNotALibrary = 0x8017;
// An MO disc in a picker that was to go back to its slot (no message text).
constexpr device::StatusCode kMoDiscInPicker = 0x8018;
constexpr device::StatusCode kFirmwareAlreadyLoaded = 0x801A;
constexpr device::StatusCode kInvalidMediaSerial = 0x801B;
constexpr device::StatusCode kWriteProtected = 0x801E;
constexpr device::StatusCode kNoBarcodes = 0x801F;
constexpr device::StatusCode kUnexpectedLibraryResponse = 0x8020;

// The CHECK CONDITION code: sense data waits in the shared sense buffer.
using device::kCheckCondition;

// Smallest test area of the sequential-broken algorithm, in MB (shown by 0x800D).
constexpr int kMinSequentialBrokenMb = 10;

struct StatusMessage {
  std::string text;   // at most 83 characters
  const char* title;  // "Information" or "Error"
  bool logged;        // written to the run log
};

// The message for a code. Codes 1..0x8FF take the device status text with
// the interface in force (useSpti) and the residual of that interface.
StatusMessage MessageFor(device::StatusCode code, bool useSpti, uint32_t residual);

}  // namespace app
