/*
 * Tests the mapping from a SCSI generic command result to a failure outcome, and the names given
 * to host and driver codes. A table of rows is turned into ScsiResult values holding the open
 * errno, ioctl errno, host status and driver status. ClassifySgFailure must return the expected
 * device status, notice, system error and source for each row. A second test checks that completed
 * commands give no outcome at all, and a third checks SgStatusName.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/SgOutcomeMap.h"

using platform::ClassifySgFailure;
using platform::ScsiResult;
using platform::SgNotice;
using platform::SgSource;

namespace {

// One table row: the four failure stages given as input, followed by the four fields expected in
// the outcome.
struct Case {
  const char* name;
  int openErrno;
  int ioctlErrno;
  uint16_t host;
  uint16_t driver;
  uint32_t deviceStatus;
  SgNotice notice;
  int systemError;
  SgSource source;
};

// Only the four stage fields are copied; scsiStatus and sense length keep ScsiResult's defaults,
// so every row is decided by its failing stage alone.
ScsiResult Make(const Case& c) {
  ScsiResult r;
  r.openErrno = c.openErrno;
  r.ioctlErrno = c.ioctlErrno;
  r.hostStatus = c.host;
  r.driverStatus = c.driver;
  return r;
}

// Short aliases keep each table row on one line.
constexpr SgNotice kNone = SgNotice::None;
constexpr SgNotice kOpen = SgNotice::OpenError;
constexpr SgNotice kUnlisted = SgNotice::UnlistedError;

}  // namespace

TEST(SgOutcomeMap, MapsEachFailureToItsOutcome) {
  // The expected values show the rules: open failures always carry the OpenError notice, and
  // stages are checked in the order open, ioctl, host, driver. Driver codes keep only their low
  // four bits, so 0x27 becomes 0x07 while 0x0F stays 0x0F. Codes without their own meaning get
  // UnlistedError, except at open, and negative errnos pass through unchanged.
  const Case cases[] = {
      // The device is gone or there is no such target.
      {"open ENOENT", ENOENT, 0, 0, 0, 17, kOpen, ENOENT, SgSource::Open},
      {"open ENXIO", ENXIO, 0, 0, 0, 17, kOpen, ENXIO, SgSource::Open},
      {"open ENODEV", ENODEV, 0, 0, 0, 17, kOpen, ENODEV, SgSource::Open},
      {"ioctl ENODEV", 0, ENODEV, 0, 0, 17, kNone, ENODEV, SgSource::Ioctl},
      {"ioctl ENXIO", 0, ENXIO, 0, 0, 17, kNone, ENXIO, SgSource::Ioctl},
      {"DID_NO_CONNECT", 0, 0, 0x01, 0, 17, kNone, 0x01, SgSource::Host},
      {"DID_BAD_TARGET", 0, 0, 0x04, 0, 17, kNone, 0x04, SgSource::Host},
      {"DID_TRANSPORT_FAILFAST", 0, 0, 0x0F, 0, 17, kNone, 0x0F, SgSource::Host},
      // I/O error, resources, unsupported request.
      {"ioctl EIO", 0, EIO, 0, 0, 514, kNone, EIO, SgSource::Ioctl},
      {"ioctl ENOMEM", 0, ENOMEM, 0, 0, 233, kNone, ENOMEM, SgSource::Ioctl},
      {"ioctl ENOBUFS", 0, ENOBUFS, 0, 0, 233, kNone, ENOBUFS, SgSource::Ioctl},
      {"ioctl EAGAIN", 0, EAGAIN, 0, 0, 233, kNone, EAGAIN, SgSource::Ioctl},
      {"ioctl ENOTTY", 0, ENOTTY, 0, 0, 128, kNone, ENOTTY, SgSource::Ioctl},
      {"ioctl EINVAL", 0, EINVAL, 0, 0, 128, kNone, EINVAL, SgSource::Ioctl},
      {"ioctl ENOSYS", 0, ENOSYS, 0, 0, 128, kNone, ENOSYS, SgSource::Ioctl},
      {"ioctl EBUSY", 0, EBUSY, 0, 0, 8, kNone, EBUSY, SgSource::Ioctl},
      // Time-outs.
      {"ioctl ETIMEDOUT", 0, ETIMEDOUT, 0, 0, 11, kNone, ETIMEDOUT, SgSource::Ioctl},
      {"DID_TIME_OUT", 0, 0, 0x03, 0, 11, kNone, 0x03, SgSource::Host},
      {"DRIVER_TIMEOUT", 0, 0, 0, 0x06, 11, kNone, 0x06, SgSource::Driver},
      // Other host and driver codes with a meaning of their own.
      {"DID_BUS_BUSY", 0, 0, 0x02, 0, 8, kNone, 0x02, SgSource::Host},
      {"DID_SOFT_ERROR", 0, 0, 0x0B, 0, 8, kNone, 0x0B, SgSource::Host},
      {"DID_ABORT", 0, 0, 0x05, 0, 34, kNone, 0x05, SgSource::Host},
      {"DID_PARITY", 0, 0, 0x06, 0, 15, kNone, 0x06, SgSource::Host},
      {"DID_ERROR", 0, 0, 0x07, 0, 514, kNone, 0x07, SgSource::Host},
      {"DID_RESET", 0, 0, 0x08, 0, 14, kNone, 0x08, SgSource::Host},
      {"DID_NEXUS_FAILURE", 0, 0, 0x11, 0, 24, kNone, 0x11, SgSource::Host},
      {"DRIVER_BUSY", 0, 0, 0, 0x01, 8, kNone, 0x01, SgSource::Driver},
      {"DRIVER_HARD with suggest bits", 0, 0, 0, 0x27, 514, kNone, 0x07, SgSource::Driver},
      // Everything else is shown with its number.
      {"open EACCES", EACCES, 0, 0, 0, 513, kOpen, EACCES, SgSource::Open},
      {"open EPERM", EPERM, 0, 0, 0, 513, kOpen, EPERM, SgSource::Open},
      {"open EBUSY", EBUSY, 0, 0, 0, 513, kOpen, EBUSY, SgSource::Open},
      {"open negative", -5, 0, 0, 0, 513, kOpen, -5, SgSource::Open},
      {"ioctl EPERM", 0, EPERM, 0, 0, 513, kUnlisted, EPERM, SgSource::Ioctl},
      {"ioctl EFAULT", 0, EFAULT, 0, 0, 513, kUnlisted, EFAULT, SgSource::Ioctl},
      {"DID_BAD_INTR", 0, 0, 0x09, 0, 513, kUnlisted, 0x09, SgSource::Host},
      {"host 7Fh", 0, 0, 0x7F, 0, 513, kUnlisted, 0x7F, SgSource::Host},
      {"host FFFFh", 0, 0, 0xFFFF, 0x08, 513, kUnlisted, 0xFFFF, SgSource::Host},
      {"DRIVER_INVALID", 0, 0, 0, 0x05, 513, kUnlisted, 0x05, SgSource::Driver},
      {"driver 0Fh", 0, 0, 0, 0x0F, 513, kUnlisted, 0x0F, SgSource::Driver},
      // The first failing stage decides.
      {"open before host", ENOENT, EIO, 0x03, 0x06, 17, kOpen, ENOENT, SgSource::Open},
      {"ioctl before host", 0, EIO, 0x01, 0, 514, kNone, EIO, SgSource::Ioctl},
      {"host before driver", 0, 0, 0x03, 0x01, 11, kNone, 0x03, SgSource::Host},
  };
  // SCOPED_TRACE adds the row's name to any failure reported inside this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = ClassifySgFailure(Make(c));
    // ASSERT_TRUE ends the whole test on the first row with no outcome, so f is never dereferenced
    // when it is empty.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->deviceStatus, c.deviceStatus);
    EXPECT_EQ(f->notice, c.notice);
    EXPECT_EQ(f->systemError, c.systemError);
    EXPECT_EQ(f->source, c.source);
  }
}

// The driver values cover both forms of DRIVER_SENSE seen through the low four bits (0x08 and
// 0x18) and 0x80, whose low bits are zero.
TEST(SgOutcomeMap, CompletedCommandsAreLeftToTheTargetStatus) {
  // driver 0 or DRIVER_SENSE (with or without old suggest bits), host DID_OK:
  // whatever the target said, the command completed.
  const uint16_t drivers[] = {0x00, 0x08, 0x18, 0x80};
  // Nonzero target statuses still count as completion here, because judging them is left to the
  // target status.
  const uint8_t statuses[] = {0x00, 0x02, 0x08, 0x18};
  for (uint16_t d : drivers)
    for (uint8_t s : statuses) {
      ScsiResult r;
      r.driverStatus = d;
      r.scsiStatus = s;
      r.senseLength = 18;
      EXPECT_FALSE(ClassifySgFailure(r).has_value()) << "driver " << d << " status " << int(s);
    }
}

// Names exist only for host and driver sources: an unknown host code and any ioctl errno both give
// nullptr.
TEST(SgOutcomeMap, NamesHostAndDriverCodes) {
  EXPECT_STREQ(platform::SgStatusName(SgSource::Host, 0x03), "DID_TIME_OUT");
  EXPECT_STREQ(platform::SgStatusName(SgSource::Driver, 0x08), "DRIVER_SENSE");
  EXPECT_EQ(platform::SgStatusName(SgSource::Host, 0x7F), nullptr);
  EXPECT_EQ(platform::SgStatusName(SgSource::Ioctl, EIO), nullptr);
}
