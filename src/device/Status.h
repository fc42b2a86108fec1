#pragma once
// The StatusCodes the dialogs decide on, named once. A command's status is
// the transport's code (the executor maps SCSI status and host errors onto
// it); 263 means the device answered CHECK CONDITION and its sense data wait
// in the caller's sense buffer (device/Sense.h reads them).

#include "device/Types.h"

namespace device {

inline constexpr StatusCode kGood = 0;
inline constexpr StatusCode kBusy = 8;
inline constexpr StatusCode kAdapterTimeout = 11;
inline constexpr StatusCode kSelectionTimeout = 17;
// The device moved fewer (or more) bytes than asked: a short reply.
inline constexpr StatusCode kOverUnderRun = 18;
inline constexpr StatusCode kReservationConflict = 24;
inline constexpr StatusCode kCheckCondition = 263;

// GOOD, or GOOD with a short reply: the command did what it was asked and
// the bytes it returned are in the buffer.
constexpr bool EndedGood(StatusCode status) {
  return status == kGood || status == kOverUnderRun;
}

// The status with a short reply counted as good.
constexpr StatusCode ShortReplyIsGood(StatusCode status) {
  return status == kOverUnderRun ? kGood : status;
}

}  // namespace device
