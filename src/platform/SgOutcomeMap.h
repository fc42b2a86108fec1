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

struct SgFailure {
  uint32_t deviceStatus = 0;  // code the executor takes as the StatusCode
  SgNotice notice = SgNotice::None;
  int systemError = 0;        // errno (or host status) named in the notice
};

// nullopt when the command reached the target and completed: then the target
// status, the sense bytes and the transferred count decide the outcome.
std::optional<SgFailure> ClassifySgFailure(const ScsiResult& result);

}  // namespace platform
