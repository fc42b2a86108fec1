#include "platform/SgOutcomeMap.h"

#include <cerrno>
#include <climits>

namespace platform {

namespace {

// The failure is looked up at the first stage that did not succeed, in this
// order: opening the node, the SG_IO call, the host status, the driver status.
// Codes are chosen from those the transport texts know (8 busy, 11 adapter
// time-out, 14 bus reset, 15 parity, 17 selection time-out, 24 reservation
// conflict, 34 command terminated, 128 invalid command, 233 no resources,
// 513 error was reported, 514 I/O device error).
constexpr int kAny = INT_MIN;

struct OutcomeRow {
  SgSource source;
  int value;              // errno, host status or driver code; kAny ends a source
  bool completed;         // the command reached the target: no failure
  uint32_t deviceStatus;
  SgNotice notice;
};

constexpr SgNotice kNone = SgNotice::None;

constexpr OutcomeRow kOutcomeRows[] = {
    // Opening the node: every failed open shows its box with the system's
    // text; a node that is missing or gone reads as a selection time-out.
    {SgSource::Open, ENOENT, false, 17, SgNotice::OpenError},  // no node: device gone, sg not loaded
    {SgSource::Open, ENXIO, false, 17, SgNotice::OpenError},   // node without a device behind it
    {SgSource::Open, ENODEV, false, 17, SgNotice::OpenError},  // device removed
    {SgSource::Open, kAny, false, 513, SgNotice::OpenError},   // EACCES, EPERM, EBUSY ...

    // The SG_IO call itself.
    {SgSource::Ioctl, ENODEV, false, 17, kNone},    // device removed while open
    {SgSource::Ioctl, ENXIO, false, 17, kNone},     // no such target behind the node
    {SgSource::Ioctl, EIO, false, 514, kNone},      // I/O error
    {SgSource::Ioctl, ENOMEM, false, 233, kNone},   // no kernel memory for the request
    {SgSource::Ioctl, ENOBUFS, false, 233, kNone},  // no buffer space
    {SgSource::Ioctl, EAGAIN, false, 233, kNone},   // resources temporarily unavailable
    {SgSource::Ioctl, ENOTTY, false, 128, kNone},   // the node does not know SG_IO
    {SgSource::Ioctl, EINVAL, false, 128, kNone},   // SG_IO refused the request as invalid
    {SgSource::Ioctl, ENOSYS, false, 128, kNone},   // not implemented
    {SgSource::Ioctl, ETIMEDOUT, false, 11, kNone}, // the command timed out
    {SgSource::Ioctl, EBUSY, false, 8, kNone},      // the node is busy
    {SgSource::Ioctl, kAny, false, 513, SgNotice::UnlistedError},  // EPERM (filtered), EFAULT ...

    // Host status: the adapter did not complete the command.
    {SgSource::Host, sghost::kDidNoConnect, false, 17, kNone},         // selection time-out
    {SgSource::Host, sghost::kDidBusBusy, false, 8, kNone},            // bus busy
    {SgSource::Host, sghost::kDidTimeOut, false, 11, kNone},           // command timed out
    {SgSource::Host, sghost::kDidBadTarget, false, 17, kNone},         // no such target
    {SgSource::Host, sghost::kDidAbort, false, 34, kNone},             // aborted: command terminated
    {SgSource::Host, sghost::kDidParity, false, 15, kNone},            // parity error
    {SgSource::Host, sghost::kDidError, false, 514, kNone},            // adapter internal error
    {SgSource::Host, sghost::kDidReset, false, 14, kNone},             // bus reset
    {SgSource::Host, sghost::kDidSoftError, false, 8, kNone},          // transient, try again
    {SgSource::Host, sghost::kDidImmRetry, false, 8, kNone},           // transient, try again
    {SgSource::Host, sghost::kDidRequeue, false, 8, kNone},            // transient, try again
    {SgSource::Host, sghost::kDidTransportDisrupted, false, 8, kNone}, // transport disrupted, try again
    {SgSource::Host, sghost::kDidTransportFailfast, false, 17, kNone}, // path to the device lost
    {SgSource::Host, sghost::kDidTargetFailure, false, 514, kNone},    // permanent target failure
    {SgSource::Host, sghost::kDidNexusFailure, false, 24, kNone},      // reservation conflict
    {SgSource::Host, sghost::kDidMediumError, false, 514, kNone},      // medium error
    {SgSource::Host, kAny, false, 513, SgNotice::UnlistedError},

    // Driver status (low four bits).
    {SgSource::Driver, sgdriver::kDriverOk, true, 0, kNone},
    {SgSource::Driver, sgdriver::kDriverSense, true, 0, kNone},  // sense data came with the status
    {SgSource::Driver, sgdriver::kDriverBusy, false, 8, kNone},
    {SgSource::Driver, sgdriver::kDriverMedia, false, 514, kNone},
    {SgSource::Driver, sgdriver::kDriverError, false, 514, kNone},
    {SgSource::Driver, sgdriver::kDriverTimeout, false, 11, kNone},
    {SgSource::Driver, sgdriver::kDriverHard, false, 514, kNone},
    {SgSource::Driver, kAny, false, 513, SgNotice::UnlistedError},
};

struct StatusName {
  SgSource source;
  int value;
  const char* name;
};

constexpr StatusName kStatusNames[] = {
    {SgSource::Host, sghost::kDidOk, "DID_OK"},
    {SgSource::Host, sghost::kDidNoConnect, "DID_NO_CONNECT"},
    {SgSource::Host, sghost::kDidBusBusy, "DID_BUS_BUSY"},
    {SgSource::Host, sghost::kDidTimeOut, "DID_TIME_OUT"},
    {SgSource::Host, sghost::kDidBadTarget, "DID_BAD_TARGET"},
    {SgSource::Host, sghost::kDidAbort, "DID_ABORT"},
    {SgSource::Host, sghost::kDidParity, "DID_PARITY"},
    {SgSource::Host, sghost::kDidError, "DID_ERROR"},
    {SgSource::Host, sghost::kDidReset, "DID_RESET"},
    {SgSource::Host, sghost::kDidBadIntr, "DID_BAD_INTR"},
    {SgSource::Host, sghost::kDidPassthrough, "DID_PASSTHROUGH"},
    {SgSource::Host, sghost::kDidSoftError, "DID_SOFT_ERROR"},
    {SgSource::Host, sghost::kDidImmRetry, "DID_IMM_RETRY"},
    {SgSource::Host, sghost::kDidRequeue, "DID_REQUEUE"},
    {SgSource::Host, sghost::kDidTransportDisrupted, "DID_TRANSPORT_DISRUPTED"},
    {SgSource::Host, sghost::kDidTransportFailfast, "DID_TRANSPORT_FAILFAST"},
    {SgSource::Host, sghost::kDidTargetFailure, "DID_TARGET_FAILURE"},
    {SgSource::Host, sghost::kDidNexusFailure, "DID_NEXUS_FAILURE"},
    {SgSource::Host, sghost::kDidAllocFailure, "DID_ALLOC_FAILURE"},
    {SgSource::Host, sghost::kDidMediumError, "DID_MEDIUM_ERROR"},
    {SgSource::Host, sghost::kDidTransportMarginal, "DID_TRANSPORT_MARGINAL"},
    {SgSource::Driver, sgdriver::kDriverOk, "DRIVER_OK"},
    {SgSource::Driver, sgdriver::kDriverBusy, "DRIVER_BUSY"},
    {SgSource::Driver, sgdriver::kDriverSoft, "DRIVER_SOFT"},
    {SgSource::Driver, sgdriver::kDriverMedia, "DRIVER_MEDIA"},
    {SgSource::Driver, sgdriver::kDriverError, "DRIVER_ERROR"},
    {SgSource::Driver, sgdriver::kDriverInvalid, "DRIVER_INVALID"},
    {SgSource::Driver, sgdriver::kDriverTimeout, "DRIVER_TIMEOUT"},
    {SgSource::Driver, sgdriver::kDriverHard, "DRIVER_HARD"},
    {SgSource::Driver, sgdriver::kDriverSense, "DRIVER_SENSE"},
};

}  // namespace

std::optional<SgFailure> ClassifySgFailure(const ScsiResult& result) {
  SgSource source;
  int value;
  if (result.openErrno != 0) {
    source = SgSource::Open;
    value = result.openErrno;
  } else if (result.ioctlErrno != 0) {
    source = SgSource::Ioctl;
    value = result.ioctlErrno;
  } else if (result.hostStatus != sghost::kDidOk) {
    source = SgSource::Host;
    value = result.hostStatus;
  } else {
    source = SgSource::Driver;
    value = result.driverStatus & sgdriver::kDriverMask;
  }
  for (const OutcomeRow& row : kOutcomeRows) {
    if (row.source != source || (row.value != kAny && row.value != value)) continue;
    if (row.completed) return std::nullopt;
    return SgFailure{row.deviceStatus, row.notice, value, source};
  }
  return std::nullopt;  // unreachable: every source ends in a kAny row
}

const char* SgStatusName(SgSource source, int value) {
  for (const StatusName& entry : kStatusNames)
    if (entry.source == source && entry.value == value) return entry.name;
  return nullptr;
}

}  // namespace platform
