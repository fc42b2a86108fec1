// The run of "Clean & Get drive OPC" (LibOPCTest): set-up, the check of each
// drive with the library handling the discs, the return of the test discs
// and the summary.

#include <optional>
#include <string>
#include <vector>

#include "app/DialogKit.h"
#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/Sense.h"
#include "device/Status.h"
#include "drivetests/BpShared.h"
#include "drivetests/Getopc.h"
#include "library/LibOpc.h"
#include "platform/Format.h"
#include "ui/Worker.h"

namespace library {
namespace {

using device::StatusCode;

// 64 KiB work buffer. Setup rejects any smaller allocation, because ReadElements and ReadDrives
// both pass this size as the reply length.
constexpr uint32_t kBufferSize = 0x10000;
// Polls handed to LibraryDiscovery::WaitReady before the library is declared not ready.
constexpr int kLibraryReadyPolls = 120;
constexpr int kDriveReadyPolls = 60;
// kDriveReadyPolls tries, this many milliseconds apart through PollReady, while a drive loads the
// BP disc.
constexpr uint64_t kPollMs = 500;
// Questions the operator may answer Yes without doing what they ask (an
// empty IE port after "Put ... in IE", a full one after "REMOVE DISC"): the
// run gives up after this many in a row instead of asking for ever.
constexpr int kOperatorRetries = 20;
// A rewritable disc is written from ten blocks below its end on.
uint32_t LastBlocks(uint32_t lastLba, uint32_t) { return lastLba >= 9 ? lastLba - 9 : 0; }

// Order of each drive's record line as the steps build it: IdentifyDrive adds date, serial and FW,
// CheckDrive the disc serial, BasicPerformanceStage 0/1/2, readOpc the first reading, MoveTestDisc
// 1 or 0 after cleaning, readOpc the final reading.
constexpr char kRecordHeader[] = "DateTime,DriveSN,DriveFW,DiscSN,BP,OPC1,Clean,OPC2";

// Summary indexes its state names by these values, so 2 and 3 have empty names.
enum DriveState : uint8_t { kOffLine = 0, kAvailable = 1, kFailed = 4, kPassed = 5 };

// One per grid column, filled by Execute (use and host adapter), IdentifyDrives (address, SCSI id,
// serial) and TestDrive (outcome), then reported by Summary.
struct OpcDriveRecord {
  uint8_t state = kOffLine;
  uint8_t hostAdapter = 0;
  uint8_t scsiId = 0;
  // The drive's element address in the library; MoveTestDisc also takes its low three bits as the
  // drive number in messages.
  uint16_t address = 0;
  std::string serial;
  // For scripts: the drive's failure and its two readings.
  StatusCode code = 0;
  std::string message;
  // -1 means never read; Summary reports only values of 0 and above.
  int opcBefore = -1, opcAfter = -1;
  // The drive's own copy of its record line, reported as driveN.record.
  std::string record;
};

}  // namespace

// One instance per run, built by TLibGetOPCForm::Run. It tracks where the two test discs are
// (bpAt_, cleanAt_) across all drives, so the BP disc goes from one drive to the next through
// picker 1.
class LibOPCTest {
 public:
  // steps_ gets the run, the status hooks and the record file with its header; the drive steps it
  // performs later work on whatever drive UseDrive last selected.
  LibOPCTest(TLibGetOPCForm& form, app::RunScope& run)
      : form_(form),
        run_(run),
        s_(run.State()),
        library_(run.Address()),
        steps_(run, form.HooksFor(form.StatusST, true),
               s_.FolderPath(app::Folder::Opc) + "/LOPC_Clean.Txt", kRecordHeader) {}

  // Set-up, then the drives when set-up left at least one to test, then always the summary.
  void Execute();

 private:
  // ---- small helpers
  void Log(const std::string& text) { s_.AppendRunLog(text); }
  // Keeps the text in result_ for TestDrive and Summary to report, and passes the code through
  // unchanged. A code of 0 still returns 0.
  StatusCode Fail(StatusCode code, std::string text) {
    result_ = std::move(text);
    return code;
  }
  void Cell(size_t column, int row, const std::string& text) {
    form_.StatGrid.SetCell(static_cast<int>(column), row, text);
  }
  // The state row starts with 'A' for "Available" (set by Execute) and "Active" (set by
  // IdentifyDrives). IdentifyDrives and TestDrives use this to pick their columns.
  bool RowStartsWith(size_t column, int row, char c) const {
    const std::string text = form_.StatGrid.Cell(static_cast<int>(column), row);
    return !text.empty() && text[0] == c;
  }
  void Grid(ui::Color c) { form_.StatGrid.SetBackColor(c); }
  // Only an explicit Yes counts; any other result of Ask is taken as No.
  bool Yes(app::Prompt kind, const std::string& text, const std::string& caption) {
    return form_.Ask(kind, text, caption, true) == ui::ModalResult::Yes;
  }
  // The column's host adapter from the form, the SCSI id from element status and the library's
  // LUN.
  device::DeviceAddress DriveAt(const OpcDriveRecord& d) const {
    return {d.hostAdapter, d.scsiId, library_.lun};
  }
  StatusCode DriveReady(const device::DeviceAddress& a) {
    return s_.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, run_.Sense());
  }
  // MOVE MEDIUM (transport 0) at the library, whatever device is selected;
  // a move the library recovered is done (recovered set).
  StatusCode Move(uint16_t source, uint16_t destination, bool invert, bool* recovered = nullptr);
  StatusCode Door(bool open);
  // The library's element status of one type, with volume tags, at most count.
  StatusCode ReadElements(uint8_t type, uint16_t count, std::vector<commands::ElementDescriptor>& out,
                          bool volumeTags = true);

  // ---- set-up
  StatusCode Setup();
  StatusCode ClearPickers(const std::vector<commands::ElementDescriptor>& pickers);
  StatusCode IdentifyDrives();
  // A disc found in a drive: back to its slot or out through the IE port.
  // False when the operator keeps it there (the drive is left out).
  StatusCode ClearDrive(size_t column, const DriveDescriptor& d, bool& keep);
  void Summary(StatusCode code);

  // ---- the per-drive sequence
  StatusCode TestDrives();
  // The check of one drive; the disc-handling result (test failures stay
  // in testResult).
  StatusCode TestDrive(size_t column, StatusCode& testResult);
  StatusCode CheckDrive(size_t column, StatusCode& handling);
  // Parts of CheckDrive: nothing to go on, or the status CheckDrive ends with.
  std::optional<StatusCode> IdentifyDrive(size_t column);
  std::optional<StatusCode> BasicPerformanceStage(size_t column);
  StatusCode LoadTestDiscs(size_t column);
  StatusCode MoveTestDisc(uint16_t source, uint16_t destination);
  StatusCode WaitDriveReady(const device::DeviceAddress& a);
  StatusCode ReturnTestDiscs();
  StatusCode AppendRecord(size_t column, const std::string& text);

  TLibGetOPCForm& form_;
  app::RunScope& run_;
  app::AppState& s_;
  device::DeviceAddress library_;
  drivetests::OpcSteps steps_;
  std::array<OpcDriveRecord, kDriveColumns> drives_{};
  uint8_t* buffer_ = nullptr;
  commands::LibraryModelCode model_;
  uint16_t iePort_ = 0, picker0_ = 0, picker1_ = 0;
  uint16_t bpAt_ = 0, cleanAt_ = 0;
  size_t current_ = 0;  // the drive column being checked
  int toTest_ = 0;
  int handled_ = 0, failed_ = 0;
  std::string result_;
  std::string phase_;
  std::string page38File_;
};

// ---- helpers --------------------------------------------------------------------------

StatusCode LibOPCTest::Move(uint16_t source, uint16_t destination, bool invert, bool* recovered) {
  // The move is made through AfterUnitAttention with the run's sense data. It is always issued to
  // the library's address, whatever device is selected.
  const StatusCode s = AfterUnitAttention(run_.Sense(), [&] {
    return s_.ChangerSet().MoveMedium(library_.hostAdapter, library_.target, library_.lun, 0,
                                      source, destination, invert, run_.Sense());
  });
  // When CheckedWith accepts the status against the sense data with kRecoveredError, the move
  // counts as done and 0 is returned.
  const bool ok = device::CheckedWith(s, run_.Sense(), device::kRecoveredError);
  if (recovered) *recovered = ok;
  return ok ? 0 : s;
}

StatusCode LibOPCTest::Door(bool open) {
  // HV series libraries are not sent door commands; the door step simply succeeds.
  if (model_.IsHvSeries()) return 0;
  const StatusCode s = s_.ChangerSet().OpenCloseDoor(library_.hostAdapter, library_.target,
                                                     library_.lun, open, run_.Sense());
  return s == 0 ? 0 : Fail(s, open ? "Open Door Failed" : "Close Door Failed");
}

StatusCode LibOPCTest::ReadElements(uint8_t type, uint16_t count,
                                    std::vector<commands::ElementDescriptor>& out,
                                    bool volumeTags) {
  // Cleared first so that every failure leaves the caller an empty list.
  out.clear();
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(AfterUnitAttention(run_.Sense(), [&] {
    return s_.ChangerSet().ReadElementStatus(library_.hostAdapter, library_.target, library_.lun,
                                             type, 0, count, volumeTags, kBufferSize, buffer_,
                                             run_.Sense(), &received);
  }));
  if (s != 0) return s;
  // The received length is capped at the buffer size, so a larger reported length is never decoded
  // past the buffer.
  out = commands::DecodeElementStatus(buffer_, std::min(received, kBufferSize), volumeTags)
            .descriptors;
  // At most count descriptors are kept, even if the library returned more.
  if (out.size() > count) out.resize(count);
  return 0;
}

// ---- set-up -----------------------------------------------------------------------------

StatusCode LibOPCTest::Setup() {
  uint32_t size = kBufferSize;
  // AllocateBuffer may change size; anything below kBufferSize is refused.
  if (run_.AllocateBuffer(size) != 0 || size < kBufferSize)
    return Fail(app::kBufferAllocationFailure, "Failed Buffer Allocate");
  buffer_ = static_cast<uint8_t*>(run_.Buffer());
  LibraryDiscovery discovery(s_, run_.Sense(), form_);
  if (discovery.WaitReady(kLibraryReadyPolls) != 0)
    return Fail(app::kLibraryNotReady, "Library Not Ready");
  std::string serial;
  StatusCode s = discovery.Serial(serial);
  if (s != 0) return Fail(s, "Lib Inquiry Pg80 Failed");
  // The run log is named after the library serial made file-safe, and rotated before it is reused.
  const std::string log = s_.FolderPath(app::Folder::Opc) + "/LBPC_" +
                          app::SerialForFileName(serial) + ".log";
  app::RotateLogFile(log);
  run_.UseRunLog(log);
  s_.LogEventHeader();
  Log("\r\n*** Library BP/Clean/OPC Test ***");
  form_.LibSerialNoST.SetText(serial);
  Log(platform::Format("\r\nLibrary SN: %s, ", serial.c_str()));
  LibraryIdentity id;
  if ((s = discovery.Inquire(60, id)) != 0) return Fail(s, "Library Inquiry Failed");
  model_ = id.model;
  Log(platform::Format("FW Rev: %s,", id.revision.c_str()));
  Log(platform::Format(" Vendor: %s, Prod ID: %s", id.vendor.c_str(), id.product.c_str()));
  Log(platform::Format("\r\nProgram Rev: %s", app::kRevision));
  // An abort here returns 0; Execute and Summary then see the abort and report it.
  if (form_.Aborted()) return 0;

  steps_.Show("IE Element Status");
  std::vector<commands::ElementDescriptor> got;
  // Only the first IE element is used. Its address is also the home of both test discs: bpAt_ or
  // cleanAt_ equal to iePort_ means that disc is not inside the library.
  if ((s = ReadElements(commands::kElementIePort, 1, got)) != 0 || got.empty())
    return Fail(s != 0 ? s : app::kUnexpectedLibraryResponse, "IE ReadElemStatus Failed");
  iePort_ = bpAt_ = cleanAt_ = got[0].address;
  steps_.Show("Picker Element Status");
  if ((s = ReadElements(commands::kElementPicker, 2, got)) != 0)
    return Fail(s, "Picker ReadElemStatus Failed");
  // The BP disc waits in the second picker: a library with one cannot run.
  if (got.size() < 2) return Fail(app::kUnexpectedLibraryResponse, "Library has only one Picker");
  // Picker 0 holds the cleaning disc between uses and picker 1 the BP disc.
  picker0_ = got[0].address;
  picker1_ = got[1].address;
  // Pickers are cleared before the drive element status is read, so no stray disc blocks later
  // moves.
  if ((s = ClearPickers(got)) != 0 || form_.Aborted()) return s;
  return IdentifyDrives();
}

// For each full picker, the disc goes to its source slot if that slot is known, non-zero and
// confirmed. Otherwise it goes to the IE port once the operator confirms the port is empty; a No
// stops the run.
StatusCode LibOPCTest::ClearPickers(const std::vector<commands::ElementDescriptor>& pickers) {
  for (const commands::ElementDescriptor& p : pickers) {
    if (!p.full) continue;
    uint16_t destination = iePort_;
    bool invert = false;
    if (p.sourceValid && p.sourceAddress != 0 &&
        Yes(app::Prompt::Confirm,
            platform::Format("Move Disc in Picker to source Slot %d", p.sourceAddress),
            " DISC IN PICKER ")) {
      // A disc with media type 0 headed back to its slot stops the run instead of being moved.
      if (p.mediaType == 0) {
        steps_.Show("MO Disc in Picker");
        return Fail(app::kMoDiscInPicker, "MO Disc in Picker");
      }
      destination = p.sourceAddress;
      invert = p.invert;
    } else if (!Yes(app::Prompt::EmptyIePort, "Move Disc in Picker to IE port",
                    " MAKE SURE IE IS EMPTY ")) {
      return Fail(app::kTestAborted, "Cannot run test, Picker Full");
    }
    steps_.Show("Removing disc from picker");
    if (const StatusCode s = Move(p.address, destination, invert); s != 0)
      return Fail(s, platform::Format("Unload Picker %d to %d Failed", p.address, destination));
  }
  return 0;
}

StatusCode LibOPCTest::ClearDrive(size_t column, const DriveDescriptor& d, bool& keep) {
  const int number = static_cast<int>(column) + 1;
  uint16_t destination = iePort_;
  bool invert = false;
  keep = false;
  // Same choice as for pickers, except that declining the IE port keeps the disc in the drive.
  if (d.sourceValid && d.source != 0 &&
      Yes(app::Prompt::Confirm,
          platform::Format("Move Disc in Drive %d to Slot %d", number, d.source),
          " DISC IN DISC DRIVE ")) {
    destination = d.source;
    invert = d.invert;
  } else if (!Yes(app::Prompt::EmptyIePort,
                  platform::Format("Move Disc in Drive %d to IE port", number),
                  " MAKE SURE IE IS EMPTY ")) {
    // The operator keeps the disc: the drive is left out with status 0, so IdentifyDrives goes on
    // to the next column.
    drives_[column].state = kOffLine;
    Cell(column, kOpcRowStatus, "Pre-Loaded");
    Cell(column, kOpcRowState, "OffLine");
    keep = true;
    return 0;
  }
  steps_.Show("Removing disc from Drive");
  if (const StatusCode s = Move(d.address, destination, invert); s != 0) {
    // A failed unload marks the drive failed and its status stops set-up.
    drives_[column].state = kFailed;
    return Fail(s, platform::Format("Unload Drive %d to %u Failed", number, destination));
  }
  Cell(column, kOpcRowStatus, " Empty");
  return 0;
}

StatusCode LibOPCTest::IdentifyDrives() {
  steps_.Show("Read Drive Element Status");
  LibraryDiscovery discovery(s_, run_.Sense(), form_);
  std::vector<DriveDescriptor> read;
  size_t more = 0;
  if (const StatusCode s = discovery.ReadDrives(true, buffer_, kBufferSize, read, &more); s != 0)
    return Fail(s, "Drive ReadElemStatus Failed");
  // Drives past the grid's columns are only logged.
  if (more > 0)
    Log(platform::Format("\r\n%zu more Drives than %zu: not tested", more, kDriveColumns));
  // Columns match the element status order: column c is the c-th drive element.
  for (size_t c = 0; c < read.size() && c < kDriveColumns; ++c) {
    // Only columns the operator ticked (state "Available") are identified.
    if (!RowStartsWith(c, kOpcRowState, 'A')) continue;
    const DriveDescriptor& d = read[c];
    OpcDriveRecord& drive = drives_[c];
    drive.address = d.address;
    const char* status = nullptr;
    // The checks run in order and the first match names the drive's status. A column without a
    // SCSI id, with flags equal to 0x04, or with lastByte 0 is left out as "Failed RES".
    if (!d.idValid)
      status = "NO SCSI ID";
    else if (d.flags == 0x04)
      status = "Exception";
    else if (d.lastByte == 0)
      status = "  NOT VXO";
    if (status) {
      Cell(c, kOpcRowStatus, status);
      Cell(c, kOpcRowState, "Failed RES");
      drive.state = kOffLine;
      continue;
    }
    drive.scsiId = d.scsiId;
    if (d.full) {
      Cell(c, kOpcRowStatus, "  Full");
      bool keep = false;
      if (const StatusCode s = ClearDrive(c, d, keep); s != 0) return s;
      if (keep) continue;
    } else {
      Cell(c, kOpcRowStatus, " Empty");
    }
    const device::DeviceAddress a = DriveAt(drive);
    // The unit-ready attempts come before INQUIRY.
    app::TestUnitReadyTimes(s_.DriveSet(), a, run_.Sense());
    commands::InquiryRecord inquiry;
    StatusCode s = device::ShortReplyIsGood(commands::GetInquiryData(
        s_.DriveSet(), a.hostAdapter, a.target, a.lun, inquiry, run_.Sense()));
    // A drive that does not tell who it is stays out of the run.
    auto leaveOut = [&](const char* what, const char* row) {
      Log(DriveFailureLines(static_cast<int>(c) + 1, what, s, run_.Sense()));
      Cell(c, kOpcRowStatus, row);
      Cell(c, kOpcRowState, "Failed");
      drive.state = kOffLine;
    };
    if (s != 0) {
      leaveOut("Inquiry", "Inquiry Cmd");
      continue;
    }
    commands::UnitSerialRecord unit;
    s = commands::GetUnitSerialNumber(s_.DriveSet(), a.hostAdapter, a.target, a.lun, unit,
                                      run_.Sense());
    if (s != 0) {
      leaveOut("Inquiry P80", "Inq P80 Cmd");
      continue;
    }
    Cell(c, kOpcRowState, "Active");
    drive.serial = unit.serial;
    Cell(c, kOpcRowSerial, drive.serial);
    // toTest_ counts only drives that end set-up as "Active"; zero means Summary reports an abort.
    ++toTest_;
  }
  return 0;
}

// ---- the per-drive sequence -------------------------------------------------------------

StatusCode LibOPCTest::AppendRecord(size_t column, const std::string& text) {
  // The text goes both to the drive's record string and, through steps_, to the record file.
  drives_[column].record += text;
  return steps_.AppendRecord(text);
}

StatusCode LibOPCTest::WaitDriveReady(const device::DeviceAddress& a) {
  steps_.Show("Waiting for Drive to come Ready");
  StatusCode s = 0;
  // Sleeps through the form so an abort ends the wait. The last TEST UNIT READY status is kept in
  // s for the failure report.
  const app::PollResult r = app::PollReady(
      kDriveReadyPolls, kPollMs, true, [this](uint64_t ms) { return form_.Sleep(ms); },
      [&] { return (s = DriveReady(a)) == 0; });
  if (r == app::PollResult::Ready) return 0;
  if (r == app::PollResult::Cancelled) return Fail(app::kTestAborted, "Test Aborted");
  // When the polls run out, the last drive status is reported, or kDriveNotReady if that was 0.
  return Fail(s != 0 ? s : app::kDriveNotReady, "Drive Not Ready with BP disc");
}

// Two passes through the IE port for the first drive tested. Pass one puts the BP disc straight
// into the drive, pass two puts the cleaning disc into picker 0. Each pass opens the door, asks
// the operator, closes the door, checks the port is full and moves the disc.
StatusCode LibOPCTest::LoadTestDiscs(size_t column) {
  const OpcDriveRecord& drive = drives_[column];
  const int number = static_cast<int>(column) + 1;
  steps_.Show("Load Basic Perf Disc");
  Grid(ui::kAqua);
  bool bpLoaded = false;
  int emptyPort = 0;
  StatusCode s = 0;
  while (s == 0 && !form_.Aborted()) {
    if ((s = Door(true)) != 0) break;
    // The first question asks for the BP disc and the second for the cleaning disc. A No on either
    // ends the load as aborted.
    if (!bpLoaded ? !Yes(app::Prompt::LoadIePortVxo, "Put VXO Basic Perf Disc in IE ? ",
                         "BP TEST MEDIA LABEL SIDE UP")
                  : !Yes(app::Prompt::LoadIePortCleaning, "Put Cleaning Disc in IE ? ",
                         " CHECK BOXES AFTER USE")) {
      const char* text = bpLoaded ? "Cleaning Disc not Installed" : "BP Test Disc not Installed";
      steps_.Show("%s", text);
      s = Fail(app::kTestAborted, text);
      break;
    }
    if ((s = Door(false)) != 0) break;
    steps_.Show("IE Element Status");
    std::vector<commands::ElementDescriptor> port;
    if ((s = ReadElements(commands::kElementIePort, 1, port, false)) != 0 || port.empty()) {
      s = Fail(s != 0 ? s : app::kUnexpectedLibraryResponse, "IE Port RdElmStatus Failed");
      break;
    }
    // An empty port repeats the whole pass, door and question included. The 20th empty port in a
    // row aborts, and a full port resets the count.
    if (!port[0].full) {
      const char* text = bpLoaded ? "Cleaning Disc not in IE" : "Basic Perf Disc not in IE";
      steps_.Show("%s", text);
      if (++emptyPort >= kOperatorRetries) s = Fail(app::kTestAborted, text);
      continue;
    }
    emptyPort = 0;
    const uint16_t destination = bpLoaded ? picker0_ : drive.address;
    if (!bpLoaded)
      steps_.Show("Move form IE to Drive %d", number);
    else
      steps_.Show("Move form IE to Picker");
    bool recovered = false;
    if ((s = Move(iePort_, destination, false, &recovered)) != 0) {
      s = Fail(s, bpLoaded ? std::string("Move IE to Picker 0 Failed")
                           : platform::Format("Move IE to Drive %d Failed", number));
      break;
    }
    if (recovered)
      Log(bpLoaded ? std::string("\r\nRec Err: Move From IE, To Picker 0")
                   : platform::Format("\r\nRec Err: Move From IE, To Drive %d", number));
    // The cleaning disc has reached picker 0, so both discs are in place.
    if (bpLoaded) {
      cleanAt_ = picker0_;
      break;
    }
    bpAt_ = drive.address;
    bpLoaded = true;
    steps_.Show("Load Cleaning Disc");
  }
  // An abort that only ended the loop left s at 0, so it is turned into kTestAborted here.
  if (s == 0 && form_.Aborted()) s = Fail(app::kTestAborted, "Test Aborted");
  if (s == 0) Grid(ui::kLime);
  return s;
}

StatusCode LibOPCTest::MoveTestDisc(uint16_t source, uint16_t destination) {
  const OpcDriveRecord& drive = drives_[current_];
  // Element address 0x0102 gives drive 2 in the message.
  const unsigned n = drive.address & 0x07u;
  bool recovered = false;
  if (const StatusCode s = Move(source, destination, false, &recovered); s != 0) {
    std::string text;
    // The failure text is picked by which picker the move used: picker 1 for the BP disc, picker 0
    // for the cleaning disc.
    if (destination == picker1_)
      text = platform::Format("Move BP Drive %u to Picker Failed", n);
    else if (source == picker1_)
      text = platform::Format("Move BP Picker to Drive %u Failed", n);
    else if (destination == picker0_)
      text = platform::Format("Move Cln Drive %u to Picker Failed", n);
    else
      text = platform::Format("Move Cln Picker to Drive %u Failed", n);
    return Fail(s, text);
  }
  if (recovered) {
    result_ = platform::Format("\r\nRec Err: Move From %u to %u", source, destination);
    Log(result_);
  }
  // The disc is where it went, whatever the wait below gives: an abort or a
  // drive that never comes ready must not lose it for the return.
  if (bpAt_ == source) bpAt_ = destination;
  if (cleanAt_ == source) cleanAt_ = destination;
  // A move out of picker 1 puts the BP disc in a drive; the drive must come ready before the next
  // step.
  if (source == picker1_) return WaitDriveReady(DriveAt(drive));
  // A move out of picker 0 loads the cleaning disc; WaitForCleaning reports whether cleaning
  // happened, recorded as 1 or 0.
  if (source == picker0_) {
    steps_.Show("Waiting for Drive to Clean");
    bool cleaned = false;
    if (const StatusCode s = steps_.WaitForCleaning(false, cleaned); s != 0)
      return Fail(s, steps_.Message());
    drives_[current_].record += cleaned ? "1," : "0,";
  }
  return 0;
}

// The drive's logs saved, its identity read and the start of its record.
std::optional<StatusCode> LibOPCTest::IdentifyDrive(size_t column) {
  // A returned value ends CheckDrive with that status; nullopt means carry on.
  OpcDriveRecord& drive = drives_[column];
  const device::DeviceAddress a = DriveAt(drive);
  Cell(column, kOpcRowStatus, "Dumping Logs");
  StatusCode s = steps_.SaveLogPages();
  if (s != 0) return Fail(s, steps_.Message());
  // On an abort, 0 is returned and TestDrive reports the drive as aborted.
  if (form_.Aborted()) return StatusCode{0};
  Cell(column, kOpcRowStatus, "Test Setup");
  commands::InquiryRecord inquiry;
  s = device::ShortReplyIsGood(commands::GetInquiryData(s_.DriveSet(), a.hostAdapter, a.target,
                                                        a.lun, inquiry, run_.Sense()));
  if (s != 0) return Fail(s, "Inquiry Failed");
  commands::UnitSerialRecord unit;
  s = commands::GetUnitSerialNumber(s_.DriveSet(), a.hostAdapter, a.target, a.lun, unit,
                                    run_.Sense());
  if (s != 0) return Fail(s, "Inquiry Pg80 Failed");
  Log(platform::Format(" FW Rev=%s", inquiry.revision));
  const std::string date = drivetests::ShortDate(s_.Clock().wallNow());
  // The leading line break starts a new line in the record file for each drive.
  if ((s = AppendRecord(column, platform::Format("\r\n%s,%s,%s,", date.c_str(),
                                                 drive.serial.c_str(), inquiry.revision))) != 0)
    return Fail(s, steps_.Message());
  return std::nullopt;
}

// The basic performance run, or the one-block write that stands for it.
std::optional<StatusCode> LibOPCTest::BasicPerformanceStage(size_t column) {
  StatusCode s = 0;
  // With BP inhibited, the record gets "0," and a single ForceOpc write from LastBlocks replaces
  // the basic performance run.
  if (form_.inhibitBp_) {
    if ((s = AppendRecord(column, "0,")) != 0) return Fail(s, steps_.Message());
    Cell(column, kOpcRowStatus, "Initial Write");
    if ((s = steps_.ForceOpc(LastBlocks)) != 0) {
      Log("\r\nInitial Write Failed");
      Cell(column, kOpcRowStatus, "Failed Write");
      return Fail(s, steps_.Message());
    }
    Log("\r\nInitial Write Passed");
  } else {
    Cell(column, kOpcRowStatus, "Run BP Test");
    const StatusCode bp = steps_.RunBasicPerformance(form_, s_.RunLogPath(), 250);
    // An abort during the BP run ends the drive with 0, to be reported as aborted.
    if (bp == app::kTestAborted && form_.Aborted()) return StatusCode{0};
    if (bp != 0) {
      // A failed BP run still records "1,". Its status is kept only as result_ text (Fail's return
      // is not used), and the drive continues only if the operator says Yes.
      s = AppendRecord(column, "1,");
      Grid(ui::kYellow);
      Log("\r\nBasic Perf Test Failed");
      Cell(column, kOpcRowStatus, "Failed BP");
      steps_.Show("Failed BP Test");
      Fail(bp, steps_.Message());
      if (s != 0) return Fail(s, steps_.Message());
      // Yes: the drive is cleaned and read all the same, and still fails
      // with the basic performance run's posted status.
      if (!Yes(app::Prompt::ContinueAfterBpFailed,
               "Continue to clean this drive after BP error ?", " CONTINUE AFTER BP FAILED"))
        return bp;
    } else {
      Log("\r\nBasic Perf Test Passed");
      // "2," marks a passed BP run.
      if ((s = AppendRecord(column, "2,")) != 0) return Fail(s, steps_.Message());
    }
  }
  return std::nullopt;
}

// The steps of one drive after its set-up; a test failure is returned, a
// disc-handling failure goes to `handling`.
StatusCode LibOPCTest::CheckDrive(size_t column, StatusCode& handling) {
  OpcDriveRecord& drive = drives_[column];
  const device::DeviceAddress a = DriveAt(drive);
  const unsigned number = static_cast<unsigned>(column) + 1;
  // Marks a disc-handling failure. TestDrive then shows "Errored" and TestDrives stops testing
  // further drives.
  auto handle = [&](StatusCode s) {
    handling = s;
    return s;
  };
  if (const std::optional<StatusCode> end = IdentifyDrive(column)) return *end;
  StatusCode s = 0;

  // The first drive loads both discs through the IE port. Later drives take the BP disc from the
  // previous drive via picker 1; the second MoveTestDisc waits for this drive to come ready.
  if (bpAt_ == iePort_) {
    if ((s = LoadTestDiscs(column)) != 0 || (s = WaitDriveReady(a)) != 0) return handle(s);
  } else {
    Cell(column, kOpcRowStatus, "Unload BP");
    steps_.Show("Move BP from Drive to Picker");
    if ((s = MoveTestDisc(bpAt_, picker1_)) != 0) return handle(s);
    Cell(column, kOpcRowStatus, "Load BP Disc");
    steps_.Show("Move BP Disc to Drive %u", number);
    if ((s = MoveTestDisc(picker1_, drive.address)) != 0) return handle(s);
  }

  commands::MediaSerialRecord media;
  s = commands::GetMediaSerialNumber(s_.DriveSet(), a.hostAdapter, a.target, a.lun, media,
                                     run_.Sense());
  if (s != 0) return Fail(s, "Inquiry PC1 Failed");
  Log(platform::Format(" Disc SN: %s", media.text));
  if ((s = AppendRecord(column, platform::Format("%s,", media.text))) != 0)
    return Fail(s, steps_.Message());

  if (const std::optional<StatusCode> end = BasicPerformanceStage(column)) return *end;

  // A reading of page 38h, kept in the drive's record.
  auto readOpc = [&](bool first, int& raw) {
    Cell(column, kOpcRowStatus, first ? "Initial OPC" : "Final OPC");
    steps_.Show(first ? "Recording Initial OPC" : "Recording Final OPC");
    if (const StatusCode r = steps_.ReadOpc(first, page38File_, raw); r != 0)
      return Fail(r, steps_.Message());
    drive.record += platform::Format("%d,", raw);
    (first ? drive.opcBefore : drive.opcAfter) = raw;
    return StatusCode{0};
  };
  int raw = 0;
  if ((s = readOpc(true, raw)) != 0) return s;
  // The first reading is shown alone until the final one replaces it.
  Cell(column, kOpcRowOpc, platform::Format("%u", static_cast<unsigned>(raw)));

  // The flags pick the move's source and destination. Traced, the stages are: drive to picker 1
  // (BP out), picker 0 to drive (clean, waits for cleaning), cleanAt_ to picker 0 (clean out), and
  // picker 1 to drive (BP back, waits ready).
  struct Stage {
    const char* row;
    const char* phase;
    const char* status;
    bool toPicker1, fromPicker0, toPicker0, fromPicker1;
  };
  const Stage stages[] = {
      {"Unload BP", nullptr, "Move BP from Drive to Picker", true, false, false, false},
      {"Load Clean", "Drive %u Clean: ", "Move Clean from Picker to Drive", false, true, false, false},
      {"Unload Clean", nullptr, "Move Clean from Drive to Picker", false, false, true, false},
      {"Load BP", "Drive %u OPC: ", "Move OPC from Picker to Drive", false, false, false, true},
  };
  for (const Stage& stage : stages) {
    // An abort between moves returns 0 with the disc locations already tracked, so the discs can
    // still be returned.
    if (form_.Aborted()) return 0;
    Cell(column, kOpcRowStatus, stage.row);
    // Only the clean and BP-load stages change the phase prefix, for example "Drive 3 OPC: ",
    // which starts the drive's final status line.
    if (stage.phase) phase_ = platform::Format(stage.phase, number);
    steps_.Show("%s", stage.status);
    const uint16_t from = stage.toPicker1    ? drive.address
                          : stage.fromPicker0 ? picker0_
                          : stage.toPicker0   ? cleanAt_
                                              : picker1_;
    const uint16_t to = stage.toPicker1 ? picker1_ : stage.toPicker0 ? picker0_ : drive.address;
    if ((s = MoveTestDisc(from, to)) != 0) return handle(s);
  }
  if (form_.Aborted()) return 0;
  Cell(column, kOpcRowStatus, "Final Write");
  // A fresh write on the cleaned drive comes before the second OPC reading.
  if ((s = steps_.ForceOpc(LastBlocks)) != 0) return Fail(s, steps_.Message());
  int final = 0;
  if ((s = readOpc(false, final)) != 0) return s;
  // A reading of 7 before and 12 after shows "07   /   12".
  Cell(column, kOpcRowOpc, platform::Format("%02u   /   %02u", static_cast<unsigned>(raw),
                                            static_cast<unsigned>(final)));
  return 0;
}

StatusCode LibOPCTest::TestDrive(size_t column, StatusCode& test) {
  OpcDriveRecord& drive = drives_[column];
  current_ = column;
  const unsigned number = static_cast<unsigned>(column) + 1;
  Cell(column, kOpcRowState, "ACTIVE");
  const device::DeviceAddress a = DriveAt(drive);
  // The drive becomes the selected device for the drive steps; TestDrives reselects the library
  // afterwards.
  s_.SetSelectedDevice(a);
  steps_.UseDrive(a, buffer_);
  // Each drive gets its own folder, named from its serial.
  const std::string folder =
      s_.FolderPath(app::Folder::Opc) + "/" + drivetests::DriveFolderName(drive.serial);
  const std::string log = folder + "/" + drivetests::DriveFolderName(drive.serial) + ".Log";
  StatusCode handling = 0;
  phase_ = platform::Format("Drive %u Initial: ", number);
  test = steps_.UseDriveFolder(folder, drive.serial, {log, app::BackupName(log)});
  if (test != 0) {
    result_ = steps_.Message();
  } else {
    app::RotateLogFile(log);
    // While this drive is checked, the run log is the drive's own; TestDrives switches back to the
    // library log.
    run_.UseRunLog(log);
    Log(platform::Format("\r\n%s, *** Start Library BP/OPC Test ***",
                         drivetests::ShortDate(s_.Clock().wallNow()).c_str()));
    Log(platform::Format("\r\nDrive SN: %s,", drive.serial.c_str()));
    // Cleared so that the exchange below sees only a status posted during this drive's check.
    s_.postedStatus.store(0);
    test = CheckDrive(column, handling);
  }
  // The basic performance run's failure is the drive's, also when it went on.
  if (const StatusCode posted = s_.postedStatus.exchange(0); posted != 0 && handling == 0) {
    test = posted;
    result_ = s_.LastMessage();
  }
  Log("\r\n");
  // Outcomes are checked in order: aborted, errored, failed, passed. Aborted and errored drives
  // keep their earlier state, so Summary counts neither of them.
  if (form_.Aborted()) {
    Cell(column, kOpcRowState, " Aborted");
    result_ = "Test Aborted";
  } else if (handling != 0) {
    Cell(column, kOpcRowState, " Errored");
    Grid(ui::kRed);
  } else if (test != 0) {
    ++failed_;
    drive.state = kFailed;
    Cell(column, kOpcRowState, " Failed");
    Grid(ui::kYellow);
  } else {
    result_ = "Test Complete";
    drive.state = kPassed;
    Cell(column, kOpcRowStatus, "Tested");
    Cell(column, kOpcRowState, " Passed");
  }
  drive.code = handling != 0 ? handling : test;
  drive.message = result_;
  // The line is the phase prefix plus the result, for example "Drive 2 OPC: Test Complete".
  const std::string line = platform::Format("%s %s\r\n", phase_.c_str(), result_.c_str());
  form_.StatusST.SetText(line);
  Log(line);
  form_.NumTestedST.SetText(std::to_string(++handled_));
  form_.NumFailedST.SetText(std::to_string(failed_));
  form_.Sleep(200);
  // Only a disc-handling failure is returned, so a failed drive check lets the loop go on to the
  // next drive.
  return handling;
}

StatusCode LibOPCTest::TestDrives() {
  // The run log and the data and log folders are saved here and restored after the drives have
  // switched them.
  const std::string runLog = s_.RunLogPath();
  const std::string data = s_.FolderPath(app::Folder::Data);
  const std::string logs = s_.FolderPath(app::Folder::Logs);
  Grid(ui::kLime);
  StatusCode handling = 0;
  // The loop stops at the first disc-handling failure or abort.
  for (size_t c = 0; c < kDriveColumns && handling == 0 && !form_.Aborted(); ++c) {
    if (!RowStartsWith(c, kOpcRowState, 'A')) continue;
    StatusCode test = 0;
    handling = TestDrive(c, test);
  }
  s_.SetSelectedDevice(library_);
  // After a handling failure the discs are not returned here; Summary returns them when they are
  // not at the IE port.
  if (handling == 0) handling = ReturnTestDiscs();
  run_.UseRunLog(runLog);
  run_.UseFolder(app::Folder::Data, data);
  run_.UseFolder(app::Folder::Logs, logs);
  return handling;
}

// Each pass moves one disc to the IE port, the cleaning disc first. Example: cleaning disc in
// picker 0 and BP disc in a drive. Pass one moves the cleaning disc; pass two finds the port full
// and waits for the operator; a later pass moves the BP disc; the final pass sees both at the port
// and returns 0.
StatusCode LibOPCTest::ReturnTestDiscs() {
  // After an abort the discs still go back: the operator is asked first.
  ui::Worker::AbortShield shield;
  int fullPort = 0;
  for (;;) {
    // After an abort, the operator is asked again on every pass; a No ends the return.
    if (form_.Aborted() &&
        !Yes(app::Prompt::Confirm, " Unload Test Discs ? ", " TEST WAS ABBORTED"))
      return Fail(app::kTestAborted, "Unload Aborted");
    steps_.Show("Read IE Element Status");
    std::vector<commands::ElementDescriptor> port;
    StatusCode s = ReadElements(commands::kElementIePort, 1, port, false);
    if (s != 0 || port.empty())
      return Fail(s != 0 ? s : app::kUnexpectedLibraryResponse, "IE Port RdElmStatus Failed");
    // Each full port is one wait for the operator; 20 in a row end the return as aborted.
    if (port[0].full) {
      steps_.Show("REMOVE DISC FROM THE IE");
      form_.Tell(app::Prompt::EmptyIePort, "REMOVE DISC FROM THE IE",
                 "Waiting to Unload Test Discs");
      if (++fullPort >= kOperatorRetries)
        return Fail(app::kTestAborted, "Unload Aborted");
      continue;
    }
    fullPort = 0;
    const bool cleaning = cleanAt_ != iePort_;
    if (!cleaning && bpAt_ == iePort_) return 0;
    uint16_t& at = cleaning ? cleanAt_ : bpAt_;
    // The door is closed for the move and opened again so the operator can take the disc.
    if ((s = Door(false)) != 0) return s;
    steps_.Show(cleaning ? "Removing Cleaning Disc" : "Removing Basic Perf Disc");
    if ((s = Move(at, iePort_, false)) != 0)
      return Fail(s, platform::Format(cleaning ? "Unload Clean Disc from %d Failed"
                                               : "Unload BP Disc from %d Failed",
                                      at));
    if ((s = Door(true)) != 0) return s;
    at = iePort_;
  }
}

// Counts passed and failed drives, posts the run's result, returns any test disc still inside the
// library, then reports each identified drive.
void LibOPCTest::Summary(StatusCode code) {
  steps_.Show("Utility Ending");
  int failed = 0, passed = 0;
  for (const OpcDriveRecord& d : drives_) {
    failed += d.state == kFailed;
    passed += d.state == kPassed;
  }
  Log("\r\n");
  std::string result;
  // A set-up that failed says why, even when it left no drive to test.
  const bool setupFailed = code != 0 && code != app::kTestAborted && toTest_ == 0;
  // An abort, no drives to test, or an aborted status all end as kTestAborted.
  if (!setupFailed && (form_.Aborted() || toTest_ == 0 || code == app::kTestAborted)) {
    code = app::kTestAborted;
    Grid(ui::kGray);
    result = failed + passed > 0
                 ? platform::Format("Aborted: %d Failed, %d Passed", failed, passed)
                 : std::string("Aborted: No Drives to Test");
  } else if (code != 0) {
    Grid(ui::kRed);
    Log(result_);
    Log("\r\n");
    result = "Library BP/OPC Test Failed";
  } else if (failed > 0) {
    // Some drives failed but the run itself completed, so a failure code is posted.
    code = app::kTestEndedWithFailure;
    Grid(ui::kFuchsia);
    result = platform::Format("%d Drives Failed, %d Passed", failed, passed);
  } else {
    Grid(ui::kGreen);
    result = platform::Format("%d Drives Passed", passed);
  }
  form_.StatusST.SetText(result);
  Log(result);
  form_.SetResult("result", result);
  form_.SetResult("code", code);
  // The failure text is reported only for real failures, not for aborts.
  if (code != 0 && !result_.empty() && code != app::kTestAborted) form_.SetResult("failure", result_);
  form_.Post(run_, code);
  // True after set-up or disc-handling failures and after aborts, that is, whenever TestDrives did
  // not finish the return.
  if (bpAt_ != iePort_ || cleanAt_ != iePort_) {
    if (const StatusCode s = ReturnTestDiscs(); s != 0) {
      Grid(ui::kRed);
      form_.StatusST.SetText(result_);
      Log("\r\n" + result_);
      form_.SetResult("returnFailure", result_);
      form_.Post(run_, s);
    } else {
      form_.StatusST.SetText(result);  // the run's outcome stays in sight
    }
  }
  for (size_t c = 0; c < kDriveColumns; ++c) {
    const OpcDriveRecord& d = drives_[c];
    // Only columns that got a serial during set-up are reported.
    if (d.serial.empty()) continue;
    const std::string key = platform::Format("drive%zu.", c + 1);
    static constexpr const char* kStates[] = {"off-line", "available", "", "", "failed", "passed"};
    form_.SetResult(key + "state", d.state < 6 ? kStates[d.state] : "");
    form_.SetResult(key + "serial", d.serial);
    form_.SetResult(key + "code", d.code);
    form_.SetResult(key + "message", d.message);
    if (d.opcBefore >= 0) form_.SetResult(key + "opcBefore", d.opcBefore);
    if (d.opcAfter >= 0) form_.SetResult(key + "opcAfter", d.opcAfter);
    if (!d.record.empty()) form_.SetResult(key + "record", d.record);
  }
}

// Library data and logs go to the OPC folder for this run, and the grid and counters are reset
// from the columns chosen in the form.
void LibOPCTest::Execute() {
  const std::string opc = s_.FolderPath(app::Folder::Opc);
  run_.UseFolder(app::Folder::LibData, opc);
  run_.UseFolder(app::Folder::LibLogs, opc);
  page38File_ = opc + "/P38_OPC.log";
  steps_.Show("Test Setup");
  Grid(ui::kBtnFace);
  for (ui::Control* c : {&form_.NumDrivesST, &form_.NumTestedST, &form_.NumFailedST})
    c->SetText("  ");
  for (size_t c = 0; c < kDriveColumns; ++c) {
    Cell(c, kOpcRowOpc, "  ");
    Cell(c, kOpcRowStatus, "  ");
    // Columns not ticked are shown "OffLine" and are skipped by IdentifyDrives.
    drives_[c].state = form_.use_[c] ? kAvailable : kOffLine;
    drives_[c].hostAdapter = form_.hostAdapter_[c];
    Cell(c, kOpcRowState, form_.use_[c] ? "Available" : "OffLine");
  }
  StatusCode code = Setup();
  form_.NumDrivesST.SetText(std::to_string(toTest_));
  // The drive sequence runs only when set-up succeeded, no abort came and at least one drive is
  // active.
  if (code == 0 && !form_.Aborted() && toTest_ > 0) code = TestDrives();
  Summary(code);
}

void TLibGetOPCForm::Run(app::RunScope& run) {
  LibOPCTest test(*this, run);
  test.Execute();
}

}  // namespace library
