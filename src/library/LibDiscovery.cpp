/*
 * Carries out what both library tests learn when their dialogs open: the opening sequence
 * (inquiry, serial number, readiness), the bus count from changer options page 20h, the drive
 * elements, and the host adapter of drives on another bus. Open runs Inquire, Serial and WaitReady
 * in that order and stops at the first failure, naming that step in `failure`. ProbeColumn works
 * from ReadDrives' descriptors and BusCount's number of buses. When column 2 is probed before
 * column 4, the adapter found for drive 3 is kept in foundForDriveThree_ and skipped for drive 5.
 * SwitchDriveFive's "on" call writes back the page22_ and driveFiveState_ saved by its earlier
 * "off" call.
 */
#include "library/LibDiscovery.h"

#include <algorithm>

#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "commands/LibraryPages.h"
#include "device/Status.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace library {
namespace {

constexpr uint64_t kReadyPollMs = 500;
constexpr uint8_t kOpticalMemoryDevice = 0x07;
constexpr uint8_t kDriveSetupLength = 34;
constexpr size_t kDriveFive = 4;  // position of drive 5 on page 22h
// A TEST UNIT READY probe tries six adapters, starting at 0, or at 2 under the pass-through.
constexpr uint8_t kTurCandidates = 6;
constexpr uint8_t kModernFirstAdapter = 2;
// Drive 5 gets up to ten TEST UNIT READY tries per adapter, 100 ms apart; drive 3 gets one.
constexpr int kColumnFourTries = 10;
constexpr uint64_t kColumnFourRetryMs = 100;
// Waits before the INQUIRY probes: 200 ms before drive 3's, 2 s before drive 5's.
constexpr uint64_t kInquiryProbeWaitMs = 200;
constexpr uint64_t kInquiryColumnFourWaitMs = 2000;
// Statuses above this end the retries of a probe at once.
constexpr StatusCode kLastTransportStatus = 19;

}  // namespace

// Cuts at the first NUL, then drops trailing bytes below '0'; e.g. "LIB     " becomes "LIB".
// Trailing '-', '.' and '/' are also below '0' and are cut.
std::string TrimmedField(const uint8_t* data, size_t received, size_t offset, size_t count) {
  std::string text = platform::ByteReader(data, received).text(offset, count);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  while (!text.empty() && static_cast<unsigned char>(text.back()) < '0') text.pop_back();
  return text;
}

std::string DriveFailureLines(int number, const char* what, StatusCode status,
                              const uint8_t* sense) {
  const device::Sense s = device::ReadSense(sense);
  // The reader covers only the sense length the drive reported (byte 7 plus 8), capped at the
  // buffer size; e.g. byte 7 = 10 gives 18 bytes, so bytes 18-21 fall outside it.
  const platform::ByteReader r(sense, std::min<size_t>(8u + sense[7], device::kSenseBufferSize));
  // E.g. drive 3, "Load", status 2 gives "\r\nDrive 3 Load Failed, 0x0002".
  return platform::Format("\r\nDrive %d %s Failed, 0x%04x", number, what, status) +
         platform::Format("\r\nSNS= %02x, %02x%02x, %02x%02x%02x%02x", s.key, s.asc, s.ascq,
                          r.u8(18), r.u8(19), r.u8(20), r.u8(21));
}

LibraryDiscovery::LibraryDiscovery(app::AppState& state, uint8_t* sense,
                                   DiscoveryObserver& observer)
    : state_(state), sense_(sense), observer_(observer), library_(state.SelectedDevice()) {}

StatusCode LibraryDiscovery::Inquire(uint8_t allocation, LibraryIdentity& out) {
  uint8_t data[255] = {};
  uint32_t received = 0;
  // A short reply still counts as success, so every field below is decoded only within the bytes
  // actually received.
  const StatusCode s = device::ShortReplyIsGood(state_.DriveSet().Inquiry(
      library_.hostAdapter, library_.target, library_.lun, false, 0, allocation, data, sense_,
      &received));
  if (s != 0) return s;
  const size_t got = std::min<size_t>(received, allocation);
  // The low five bits are the peripheral device type; IsLibrary accepts 08h, a medium changer.
  out.peripheralType = platform::ByteReader(data, got).u8(0) & 0x1F;
  out.model = commands::LibraryModelCode::FromInquiry(data, got);
  out.vendor = TrimmedField(data, got, 8, 8);
  out.product = TrimmedField(data, got, 16, 16);
  // Unlike vendor and product, the revision is cut only at a NUL; trailing blanks stay.
  out.revision = platform::ByteReader(data, got).text(32, 4);
  const size_t nul = out.revision.find('\0');
  if (nul != std::string::npos) out.revision.resize(nul);
  return 0;
}

StatusCode LibraryDiscovery::Serial(std::string& serial) {
  return commands::GetDeviceSerial(state_.DriveSet(), state_.ChangerSet(), library_, serial,
                                   sense_);
}

StatusCode LibraryDiscovery::WaitReady(int polls) {
  // A wait cut short by the observer also ends the polling; any result other than Ready gives
  // kLibraryNotReady.
  const app::PollResult r = app::PollReady(
      polls, kReadyPollMs, false, [this](uint64_t ms) { return observer_.Wait(ms); }, [this] {
        return state_.DriveSet().TestUnitReady(library_.hostAdapter, library_.target,
                                               library_.lun, sense_) == 0;
      });
  return r == app::PollResult::Ready ? 0 : app::kLibraryNotReady;
}

StatusCode LibraryDiscovery::Open(LibraryIdentity& id, std::string& serial, int readyPolls,
                                  std::string& failure) {
  // 56 bytes reach past byte 35, so the vendor, product and revision fields all fit.
  constexpr uint8_t kOpeningInquiry = 56;
  StatusCode s = Inquire(kOpeningInquiry, id);
  if (s != 0) {
    failure = "Failed Library Inquiry";
    return s;
  }
  // A device that answers but is not a medium changer stops here, before the serial number is
  // asked for.
  if (!id.IsLibrary()) {
    failure = "Invalid Inquiry Device Type";
    return app::kNotALibrary;
  }
  if ((s = Serial(serial)) != 0) {
    failure = "Failed Lib P80 Inquiry";
    return s;
  }
  observer_.Status("Wait for Library Ready");
  if (WaitReady(readyPolls) != 0) {
    failure = "Library Not Ready";
    return app::kLibraryNotReady;
  }
  return 0;
}

StatusCode LibraryDiscovery::BusCount(uint8_t& buses) {
  uint8_t page[commands::kOptionsPageLength] = {};
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(state_.DriveSet().ModeSense(
      library_.hostAdapter, library_.target, library_.lun, false, 0,
      commands::ChangerOptionsPage::kPageCode, sizeof page, page, sense_, &received));
  if (s != 0) return s;
  // The page is decoded only over the bytes received, at most the page length.
  buses = commands::ChangerOptionsPage::Read(page, std::min<size_t>(received, sizeof page))
              .busCount();
  return 0;
}

StatusCode LibraryDiscovery::ReadDrives(bool volumeTags, void* buffer, uint32_t size,
                                        std::vector<DriveDescriptor>& out, size_t* more) {
  // The output is cleared first, so after a failed command it is empty and `more` is 0.
  out.clear();
  if (more != nullptr) *more = 0;
  uint32_t received = 0;
  // Reads from element address 0, asking for up to twelve drive elements.
  const StatusCode s = device::ShortReplyIsGood(state_.ChangerSet().ReadElementStatus(
      library_.hostAdapter, library_.target, library_.lun, commands::kElementDrive, 0,
      kDriveColumns, volumeTags, size, buffer, sense_, &received));
  if (s != 0) return s;
  const commands::ElementStatusPage page = commands::DecodeElementStatus(
      static_cast<const uint8_t*>(buffer), std::min(received, size), volumeTags);
  for (const commands::ElementDescriptor& d : page.descriptors) {
    // Descriptors past the twelfth are not kept; they are only counted in `more`.
    if (out.size() == kDriveColumns) {
      if (more != nullptr) ++*more;
      continue;
    }
    out.push_back({.address = d.address,
                   .flags = d.flags,
                   .full = d.full,
                   .idValid = d.idValid,
                   .notBus = d.notBus,
                   .scsiId = d.scsiId,
                   .sourceValid = d.sourceValid,
                   .invert = d.invert,
                   .source = d.sourceAddress,
                   .lastByte = d.mediaType});
  }
  return 0;
}

std::vector<size_t> LibraryDiscovery::GroupOf(size_t column, uint8_t buses) {
  // Columns are 0-based: column 2 is drive 3, column 4 is drive 5. E.g. two buses give drive 3's
  // adapter to drives 3, 4, 7, 8, 11 and 12.
  if (column == 2 && buses == 2) return {2, 3, 6, 7, 10, 11};
  if (column == 2 && buses == 3) return {2, 3, 8, 9};
  // Column 4 has a group only with three buses; with other bus counts, and for any other column,
  // the list is empty.
  if (column == 4 && buses == 3) return {4, 5, 10, 11};
  if (column == 2) return {2, 3};
  return {};
}

std::vector<uint8_t> LibraryDiscovery::Candidates(BusProbe probe, int skipOther) const {
  std::vector<uint8_t> out;
  uint8_t first = 0, count = kTurCandidates;
  if (probe == BusProbe::TestUnitReady) {
    // Ports through the pass-through are numbered after the two built-in ones.
    if (state_.useSpti.load()) first = kModernFirstAdapter;
  } else {
    // An INQUIRY probe tries every adapter the driver reports, starting at 0.
    count = commands::GetAdapterCount(state_.DriveSet(), library_.hostAdapter);
  }
  // k is unsigned, so first + count cannot wrap, and k <= 0xFF keeps each value inside uint8_t.
  // The library's own adapter and skipOther are never tried.
  for (unsigned k = first; k < unsigned{first} + count && k <= 0xFF; ++k) {
    if (k == library_.hostAdapter || static_cast<int>(k) == skipOther) continue;
    out.push_back(static_cast<uint8_t>(k));
  }
  return out;
}

bool LibraryDiscovery::Answers(BusProbe probe, uint8_t hostAdapter, uint8_t target, int tries) {
  // The INQUIRY probe runs once, whatever `tries` is, and answers only for an optical memory
  // device.
  if (probe == BusProbe::Inquiry) {
    uint8_t data[56] = {};
    const StatusCode s = device::ShortReplyIsGood(state_.DriveSet().Inquiry(
        hostAdapter, target, library_.lun, false, 0, sizeof data, data, sense_));
    return s == 0 && (data[0] & 0x1F) == kOpticalMemoryDevice;
  }
  for (int i = 0; i < tries; ++i) {
    // The 100 ms pause comes only between tries; an aborted wait ends the probe without an answer.
    if (i > 0 && !observer_.Wait(kColumnFourRetryMs)) return false;
    const StatusCode s = state_.DriveSet().TestUnitReady(hostAdapter, target, library_.lun, sense_);
    if (s == 0 || s == device::kCheckCondition) return true;
    // A status above 19 ends the tries at once; lower nonzero statuses are retried.
    if (s > kLastTransportStatus) return false;
  }
  return false;
}

StatusCode LibraryDiscovery::SwitchDriveFive(bool off, std::string& failure) {
  if (off) {
    // Switching off reads page 22h into page22_ and keeps drive 5's state byte; switching on
    // reuses both, so it depends on an earlier "off".
    page22_.assign(kDriveSetupLength, 0);
    uint32_t received = 0;
    const StatusCode s = device::ShortReplyIsGood(state_.DriveSet().ModeSense(
        library_.hostAdapter, library_.target, library_.lun, false, 0,
        commands::DriveSetupPage::kPageCode, kDriveSetupLength, page22_.data(), sense_,
        &received));
    if (s != 0) {
      failure = "ModeSense Pg22 Failed";
      return s;
    }
    // Trims the saved page to the bytes received, so DriveSetupWrite builds only from what was
    // read.
    page22_.resize(std::min<size_t>(received, kDriveSetupLength));
    driveFiveState_ = commands::DriveSetupPage::Read(page22_.data(), page22_.size())
                          .state[kDriveFive];
  }
  const std::vector<uint8_t> page = commands::DriveSetupWrite(
      page22_.data(), page22_.size(), kDriveFive, off ? 0 : driveFiveState_);
  const StatusCode s = state_.DriveSet().ModeSelect(
      library_.hostAdapter, library_.target, library_.lun, true, false,
      static_cast<uint8_t>(page.size()), page.data(), sense_);
  // The two directions give different failure texts, so the log shows which write failed.
  if (s != 0) failure = off ? "Mode Sel Pg22 Failed" : "ModeSelect P22 Failed";
  return s;
}

StatusCode LibraryDiscovery::ProbeColumn(size_t column, const std::vector<DriveDescriptor>& drives,
                                         uint8_t buses, BusProbe probe,
                                         std::array<uint8_t, kDriveColumns>& hostAdapters,
                                         std::string& failure) {
  // Only columns 2 and 4 inside the drive list are probed; a drive on the library's bus, or one
  // without a valid id, keeps the library's adapter.
  if ((column != 2 && column != 4) || column >= drives.size()) return 0;
  const DriveDescriptor& d = drives[column];
  if (!d.idValid || !d.notBus || (column == 4 && buses != 3)) return 0;
  const bool inquiry = probe == BusProbe::Inquiry;
  if (column == 2) {
    const bool switchFive = buses == 3;
    if (switchFive) {
      // A failed switch-off ends the probe with its status before any adapter is tried.
      if (const StatusCode s = SwitchDriveFive(true, failure); s != 0) return s;
    }
    if (inquiry) observer_.Wait(kInquiryProbeWaitMs);
    // The first adapter that answers wins for the whole group; when none answers, hostAdapters is
    // left as it was and 0 is returned. E.g. three buses with drive 3 on adapter 4 put 4 into
    // columns 2, 3, 8 and 9.
    for (uint8_t ha : Candidates(probe, -1)) {
      if (!Answers(probe, ha, d.scsiId, 1)) continue;
      foundForDriveThree_ = ha;
      for (size_t c : GroupOf(2, buses)) hostAdapters[c] = ha;
      break;
    }
    // Drive 5 is switched back on whether an adapter answered or not; a failure here only reaches
    // the status line and does not change the result.
    if (switchFive) {
      std::string text;
      if (SwitchDriveFive(false, text) != 0) observer_.Status(text);
    }
    return 0;
  }
  if (inquiry) observer_.Wait(kInquiryColumnFourWaitMs);
  for (uint8_t ha : Candidates(probe, foundForDriveThree_)) {
    if (!Answers(probe, ha, d.scsiId, kColumnFourTries)) continue;
    for (size_t c : GroupOf(4, buses)) hostAdapters[c] = ha;
    break;
  }
  return 0;
}

}  // namespace library
