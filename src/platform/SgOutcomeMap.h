#pragma once
// Maps a pass-through that did not complete normally (open or ioctl errno, SG
// host or driver status) to the outcome codes the SPTI transport hands to the
// executor. The mapping is one data table in SgOutcomeMap.cpp.

#include <cstdint>
#include <optional>

#include "platform/ScsiHost.h"

namespace platform {

// How the failure is shown to the operator besides its code.
enum class SgNotice : uint8_t {
  None,         // code only
  OpenError,    // the node could not be opened: "SPTI Error" box with the system text
  UnlistedError // an unlisted failure: "SPTI GetLastError = 0x%X" box with the system text
};

// Which stage of the pass-through failed, and so what systemError holds.
enum class SgSource : uint8_t {
  None,
  Open,    // opening the node: systemError is the errno
  Ioctl,   // the SG_IO call: systemError is the errno
  Host,    // SG host_status (DID_*): systemError is that status
  Driver   // SG driver_status (DRIVER_*, low four bits): systemError is that status
};

struct SgFailure {
  uint32_t deviceStatus = 0;  // code the executor takes as the StatusCode
  SgNotice notice = SgNotice::None;
  int systemError = 0;        // errno (or host status) named in the notice
  SgSource source = SgSource::None;
};

// SG host_status values (the host byte of the midlayer's result).
namespace sghost {
constexpr uint16_t kDidOk = 0x00;
constexpr uint16_t kDidNoConnect = 0x01;
constexpr uint16_t kDidBusBusy = 0x02;
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint16_t kDidBadTarget = 0x04;
constexpr uint16_t kDidAbort = 0x05;
constexpr uint16_t kDidParity = 0x06;
constexpr uint16_t kDidError = 0x07;
constexpr uint16_t kDidReset = 0x08;
constexpr uint16_t kDidBadIntr = 0x09;
constexpr uint16_t kDidPassthrough = 0x0A;
constexpr uint16_t kDidSoftError = 0x0B;
constexpr uint16_t kDidImmRetry = 0x0C;
constexpr uint16_t kDidRequeue = 0x0D;
constexpr uint16_t kDidTransportDisrupted = 0x0E;
constexpr uint16_t kDidTransportFailfast = 0x0F;
constexpr uint16_t kDidTargetFailure = 0x10;
constexpr uint16_t kDidNexusFailure = 0x11;
constexpr uint16_t kDidAllocFailure = 0x12;
constexpr uint16_t kDidMediumError = 0x13;
constexpr uint16_t kDidTransportMarginal = 0x14;
}  // namespace sghost

// SG driver_status values. Only the low four bits name the driver code; older
// kernels put "suggest" hints into the high bits, which the mapping ignores.
namespace sgdriver {
constexpr uint16_t kDriverOk = 0x00;
constexpr uint16_t kDriverBusy = 0x01;
constexpr uint16_t kDriverSoft = 0x02;
constexpr uint16_t kDriverMedia = 0x03;
constexpr uint16_t kDriverError = 0x04;
constexpr uint16_t kDriverInvalid = 0x05;
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverHard = 0x07;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDriverMask = 0x0F;
}  // namespace sgdriver

// nullopt when the command reached the target and completed: then the target
// status, the sense bytes and the transferred count decide the outcome.
std::optional<SgFailure> ClassifySgFailure(const ScsiResult& result);

// The symbolic name of a host or driver status ("DID_TIME_OUT",
// "DRIVER_SENSE"), for messages that name an SG status rather than an errno;
// nullptr for other sources and unknown values.
const char* SgStatusName(SgSource source, int value);

}  // namespace platform
