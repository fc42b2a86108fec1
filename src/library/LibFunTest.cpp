/*
 * Runs the library functional test for its dialog: Execute resets the form, SetUp readies the
 * library and takes stock of it, Sequences runs the stages for each drive kind, and Summary
 * reports. SetUp's steps run in a fixed order: buffer, readiness, identity, error checking on,
 * slots, IE port, pickers, drive kinds, drives. Each failure returns through Fail, which keeps its
 * text in result_ for Summary. The slot table, the picker and drive arrays and the disc counters
 * are state that set-up fills and the stages read and update. Move and Position wrap the changer
 * commands so that a recovered error counts as success and raises the recovered counter.
 */
#include "library/LibFunTest.h"

#include <algorithm>
#include <cstring>

#include "app/DialogKit.h"
#include "app/Prompts.h"
#include "app/RunLog.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "commands/LibraryPages.h"
#include "device/Sense.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

// Bytes asked of a drive's standard INQUIRY in Identify; they cover the vendor (offset 8), product
// (offset 16) and firmware revision (offset 32, 4 bytes) fields read there.
constexpr uint8_t kDriveInquiryLength = 36;
// Length passed to the discovery's library INQUIRY in ReadLibrary.
constexpr uint8_t kLibraryInquiryLength = 60;
// Bytes of mode page 22h read by ReadDriveKinds; the drive state codes start at byte 6, with two
// bytes per column.
constexpr uint8_t kDriveSetupLength = 32;
// Descriptor flags value that marks a drive in exception; PreLoadedDrive compares for equality, so
// a flags byte of 05h does not match.
constexpr uint8_t kExceptionFlags = 0x04;

}  // namespace

// Asks for kFunSlots slot descriptors starting at element 0 and decodes only the bytes actually
// received, capped at size. count is reset only after the command succeeds, so on failure it keeps
// its old contents. Each descriptor fills the next table entry; a full one is counted as VXO when
// its media type is nonzero, otherwise as MO. Example: 642 descriptors give slots 640 and more 2.
StatusCode ReadSlots(app::AppState& state, uint8_t* sense, bool volumeTags, void* buffer,
                     uint32_t size, std::array<FunSlot, kFunSlots>* table, SlotCount& count) {
  const device::DeviceAddress lib = state.SelectedDevice();
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(state.ChangerSet().ReadElementStatus(
      lib.hostAdapter, lib.target, lib.lun, commands::kElementSlot, 0, kFunSlots, volumeTags, size,
      buffer, sense, &received));
  if (s != 0) return s;
  const commands::ElementStatusPage page = commands::DecodeElementStatus(
      static_cast<const uint8_t*>(buffer), std::min(received, size), volumeTags);
  count = {};
  for (const commands::ElementDescriptor& d : page.descriptors) {
    // Once the table is full, later descriptors are only counted in more; they neither fill
    // entries nor count discs.
    if (count.slots == kFunSlots) {
      ++count.more;
      continue;
    }
    // Without a table only the counts are produced. For an empty descriptor only the entry's
    // address is written; its state and media keep their earlier values.
    if (table != nullptr) {
      FunSlot& slot = (*table)[count.slots];
      slot.address = d.address;
      if (d.full) {
        slot.state = 2;
        slot.media = d.mediaType;
      }
    }
    ++count.slots;
    if (d.full) ++(d.mediaType != 0 ? count.vxo : count.mo);
  }
  return 0;
}

// Only references are kept to the form and the run, so both must outlive the test.
LibFunTest::LibFunTest(TLibFunForm& form, app::RunScope& run)
    : form_(form), run_(run), state_(run.State()), sense_(run.Sense()), lib_(run.Address()) {}

void LibFunTest::Execute() {
  logFile_ = form_.LogFileEdit.Text();
  app::RotateLogFile(logFile_);
  run_.UseRunLog(logFile_);
  state_.LogEventHeader();
  Log("\r\n***  Library Functional Test  ***");
  form_.MinST.SetText(kFunBlank);
  form_.CycleST.SetText(kFunBlank);
  Status("Test Setup");
  form_.StatGrid.SetBackColor(ui::kBtnFace);
  for (ui::Control* c : {&form_.VXOdrivesST, &form_.MOdrivesST, &form_.NumSlotsST,
                         &form_.FullSlotsST, &form_.VXOdiscsST, &form_.MOdiscsST,
                         &form_.MoveCntST, &form_.RecErrST})
    c->SetText(kFunBlank);
  // The state cells are set from the Use check boxes here, before SetUp, because ReadDrives and
  // TakesPart only handle columns whose state cell starts with 'A'.
  for (size_t c = 0; c < kDriveColumns; ++c) {
    Drive& d = drives_[c];
    // An edit that is not a number within 0..255 falls back to the library's own host adapter.
    d.hostAdapter = static_cast<uint8_t>(app::FieldNumber(*form_.HANEdit[c], 0, 255).value_or(lib_.hostAdapter));
    form_.Cell(c, kRowBarcode, kFunBlank);
    form_.Cell(c, kRowStatus, kFunBlank);
    form_.Cell(c, kRowState, form_.UseDriveCB[c]->Checked() ? "Available" : "OffLine");
  }
  // Sequences runs only when set-up succeeded and no abort came; Summary runs in every case, an
  // abort included, to report and post the result.
  StatusCode s = SetUp();
  if (s == 0 && !form_.Aborted()) {
    form_.StatGrid.SetBackColor(ui::kLime);
    s = Sequences();
  }
  Summary(s);
}

// The dialog's status line and the run's waits, for the shared discovery.
class WorkerObserver : public DiscoveryObserver {
 public:
  explicit WorkerObserver(TLibFunForm& form) : form_(form) {}
  // Routes the shared discovery's progress text to the dialog's status line and its waits to the
  // form's Sleep, returning Sleep's result unchanged.
  void Status(const std::string& text) override { form_.StatusST.SetText(text); }
  bool Wait(uint64_t ms) override { return form_.Sleep(ms); }

 private:
  TLibFunForm& form_;
};

// The IE port is read before the pickers because UnloadPicker may send a disc to iePort_, and
// drive kinds are read before the drives because PreLoadedDrive writes the type cell from
// drive.kind. An abort during set-up returns 0; Execute then skips the sequences and Summary
// reports the abort.
StatusCode LibFunTest::SetUp() {
  uint32_t size = kFunBufferSize;
  if (run_.AllocateBuffer(size) != 0) return Fail(app::kBufferAllocationFailure, "Failed Buffer Allocate");
  WorkerObserver observer(form_);
  // Polls readiness up to kFunReadyPolls times; any nonzero result is reported as Library Not
  // Ready.
  if (LibraryDiscovery(state_, sense_, observer).WaitReady(kFunReadyPolls) != 0)
    return Fail(app::kLibraryNotReady, "Library Not Ready");
  StatusCode s = ReadLibrary();
  if (s == 0) s = ErrorChecking(true);
  if (s != 0) return s;
  Status("Read Slot Element Status");
  SlotCount count;
  // The slot read sets the disc counters from scratch; MarkSlotFull later adds the discs put back
  // from pickers and drives.
  s = ReadSlots(state_, sense_, true, run_.Buffer(), run_.BufferSize(), &slots_, count);
  if (s != 0) return Fail(s, "Slot Read Elem Status Failed");
  numSlots_ = count.slots;
  fullSlots_ = count.vxo + count.mo;
  vxoDiscs_ = count.vxo;
  moDiscs_ = count.mo;
  // Example: a library reporting 700 slots logs 700 and the test uses 640.
  if (count.more != 0)
    Log(Format("\r\nThe library reports %u slots, the test uses the first %u",
               static_cast<unsigned>(count.slots + count.more), numSlots_));
  form_.NumSlotsST.SetText(Format("%u", numSlots_));
  ShowCounts();
  if (form_.Aborted()) return 0;
  Status("IE Element Status");
  uint32_t received = 0;
  s = device::ShortReplyIsGood(state_.ChangerSet().ReadElementStatus(
      lib_.hostAdapter, lib_.target, lib_.lun, commands::kElementIePort, 0, 1, true,
      run_.BufferSize(), run_.Buffer(), sense_, &received));
  if (s != 0) return Fail(s, "IE Port RdElmStatus Failed");
  const commands::ElementStatusPage iePage = commands::DecodeElementStatus(
      static_cast<const uint8_t*>(run_.Buffer()), std::min(received, run_.BufferSize()), true);
  // Only the first IE descriptor is kept; with none, iePort_ stays 0.
  if (!iePage.descriptors.empty()) iePort_ = iePage.descriptors[0].address;
  if ((s = ReadPickers()) != 0) return s;
  if (form_.Aborted()) return 0;
  if ((s = ReadDriveKinds()) != 0) return s;
  return ReadDrives();
}

// The library serial is read first, then the identity; either failure stops set-up with its own
// text. The identity's model is kept in model_.
StatusCode LibFunTest::ReadLibrary() {
  WorkerObserver observer(form_);
  LibraryDiscovery discovery(state_, sense_, observer);
  std::string serial;
  StatusCode s = discovery.Serial(serial);
  if (s != 0) return Fail(s, "Lib Inquiry Pg80 Failed");
  form_.LibSerialNoST.SetText(serial);
  Log(Format("\r\nLibrary SN: %s, ", serial.c_str()));
  LibraryIdentity id;
  if ((s = discovery.Inquire(kLibraryInquiryLength, id)) != 0)
    return Fail(s, "Library Inquiry Failed");
  model_ = id.model;
  Log(Format("FW Rev: %s,", id.revision.c_str()));
  Log(Format(" Vendor: %s, Prod ID: %s", id.vendor.c_str(), id.product.c_str()));
  Log(Format("\r\nProgram Rev: %s", app::kRevision));
  return 0;
}

// Sends the error-checking options page with MODE SELECT wrapped by AfterUnitAttention; the on and
// off cases fail with different texts so the log tells which one failed.
StatusCode LibFunTest::ErrorChecking(bool on) {
  Status(on ? "Enabling Error Checking" : "Disabling Error Checking");
  const commands::OptionsPageBytes page = commands::ChangerOptionsErrorChecking(on);
  const StatusCode s = AfterUnitAttention(sense_, [&] {
    return state_.DriveSet().ModeSelect(lib_.hostAdapter, lib_.target, lib_.lun, true, false,
                                        static_cast<uint8_t>(page.size()), page.data(), sense_);
  });
  if (s != 0) return Fail(s, on ? "Mode Sel Pg20 Failed" : "Mode Select Pg20 Failed");
  return 0;
}

// A disc can go back to its source only when the descriptor flags the source as valid and the
// address is not above the number of slots the test counts.
bool LibFunTest::SourceSlot(bool sourceValid, uint16_t source) const {
  return sourceValid && source <= numSlots_;
}

// Updates the table and counters when a disc is put back into a slot; addresses outside
// 1..numSlots_ are ignored. A nonzero media type counts as VXO and zero as MO, the same rule
// ReadSlots uses.
void LibFunTest::MarkSlotFull(uint16_t address, uint8_t media) {
  if (address == 0 || address > numSlots_) return;
  FunSlot& slot = slots_[address - 1u];
  slot.state = 2;
  slot.media = media;
  ++fullSlots_;
  ++(media != 0 ? vxoDiscs_ : moDiscs_);
}

void LibFunTest::ShowCounts() {
  form_.FullSlotsST.SetText(Format("%u", fullSlots_));
  form_.VXOdiscsST.SetText(Format("%u", vxoDiscs_));
  form_.MOdiscsST.SetText(Format("%u", moDiscs_));
}

// Asks for two picker elements, matching the two entries of pickers_; each full picker is emptied
// in order, and the first failure ends the read.
StatusCode LibFunTest::ReadPickers() {
  Status("Picker Element Status");
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(state_.ChangerSet().ReadElementStatus(
      lib_.hostAdapter, lib_.target, lib_.lun, commands::kElementPicker, 0, 2, true,
      run_.BufferSize(), run_.Buffer(), sense_, &received));
  if (s != 0) return Fail(s, "Picker ReadElementStatus Failed");
  const commands::ElementStatusPage page = commands::DecodeElementStatus(
      static_cast<const uint8_t*>(run_.Buffer()), std::min(received, run_.BufferSize()), true);
  for (size_t i = 0; i < page.descriptors.size() && i < pickers_.size(); ++i) {
    pickers_[i].address = page.descriptors[i].address;
    if (!page.descriptors[i].full) continue;
    if (const StatusCode u = UnloadPicker(page.descriptors[i], i); u != 0) return u;
  }
  return 0;
}

// Offers the disc's source slot first. If the operator declines or the source is unusable, the IE
// port is offered, and declining that too ends the test as aborted. Choosing the slot marks it
// full before the move, so the counts shown include the disc. A media value of 0xFF marks the
// picker as empty.
StatusCode LibFunTest::UnloadPicker(const commands::ElementDescriptor& d, size_t index) {
  pickers_[index].media = d.mediaType;
  uint16_t destination = iePort_;
  bool invert = false;
  if (SourceSlot(d.sourceValid, d.sourceAddress) &&
      form_.Ask(app::Prompt::DiscInPicker, Format("Move Disc in Picker to source Slot %d", d.sourceAddress),
                " DISC IN PICKER ", true) == ui::ModalResult::Yes) {
    destination = d.sourceAddress;
    invert = d.invert;
    MarkSlotFull(destination, d.mediaType);
    pickers_[index].media = 0xFF;
  } else if (form_.Ask(app::Prompt::EmptyIePort, "Move Disc in Picker to IE port",
                       " MAKE SURE IE IS EMPTY ", true) != ui::ModalResult::Yes) {
    return Fail(app::kTestAborted, "Cannot run test, Picker Full");
  }
  Status("Removing disc from picker");
  const StatusCode s =
      Move(0, d.address, destination, invert,
           Format("\r\nRec Err: From %04x, To %04x, %d", d.address, destination, invert ? 1 : 0),
           Format("Unload Picker %d to %d Failed", d.address, destination));
  if (s == 0) pickers_[index].media = 0xFF;
  ShowCounts();
  return s;
}

StatusCode LibFunTest::ReadDriveKinds() {
  Status("Mode Sense page 22");
  uint8_t* page = static_cast<uint8_t*>(run_.Buffer());
  std::memset(page, 0xFF, kDriveSetupLength);
  const StatusCode s = device::ShortReplyIsGood(state_.DriveSet().ModeSense(
      lib_.hostAdapter, lib_.target, lib_.lun, false, 0, commands::DriveSetupPage::kPageCode,
      kDriveSetupLength, page, sense_));
  if (s != 0) return Fail(s, "ModeSense Pg 22 Error");
  // A drive's state code is read as its kind (1 VXO, 0 MO) whatever the
  // series; 0 (off), unknown codes and bytes the library did not send (FFh)
  // stay as they are.
  for (size_t c = 0; c < kDriveColumns; ++c) {
    // Column c's state code is byte 6 + 2c; for example, column 2 reads byte 10.
    const uint8_t code = page[6 + 2 * c];
    const std::optional<commands::MediaTypeCode> kind = commands::DriveKindOfState(code);
    drives_[c].kind = kind ? static_cast<uint8_t>(*kind) : code;
  }
  return 0;
}

// Only columns whose state cell starts with 'A' (a checked Use box) are examined, and the loop
// stops at the first failing step. The drive counts shown afterwards come from Identify.
StatusCode LibFunTest::ReadDrives() {
  Status("Read Drive Element Status");
  WorkerObserver observer(form_);
  LibraryDiscovery discovery(state_, sense_, observer);
  std::vector<DriveDescriptor> got;
  size_t more = 0;
  StatusCode s = discovery.ReadDrives(true, run_.Buffer(), run_.BufferSize(), got, &more);
  if (s != 0) return Fail(s, "Drive Read Elm Status Failed");
  if (more != 0)
    Log(Format("\r\nThe library reports %u drives, the test uses the first %u",
               static_cast<unsigned>(got.size() + more), static_cast<unsigned>(got.size())));
  for (size_t c = 0; c < got.size() && s == 0; ++c) {
    if (form_.CellText(c, kRowState).rfind('A', 0) != 0) continue;
    s = PreLoadedDrive(c, got[c]);
  }
  form_.VXOdrivesST.SetText(Format("%u", vxoDrives_));
  form_.MOdrivesST.SetText(Format("%u", moDrives_));
  ShowCounts();
  return s;
}

// Problems that affect one drive (no SCSI ID, exception, operator keeping a pre-loaded disc)
// return 0 so set-up continues. The first two record drive.failure, which Summary counts; the
// third only takes the drive offline.
StatusCode LibFunTest::PreLoadedDrive(size_t c, const DriveDescriptor& d) {
  Drive& drive = drives_[c];
  drive.address = d.address;
  if (!d.idValid) {
    drive.failure = app::kTestEndedWithFailure;
    form_.Cell(c, kRowStatus, "NO SCSI ID");
    form_.Cell(c, kRowState, "Failed RES");
    return 0;
  }
  drive.scsiId = d.scsiId;
  form_.Cell(c, kRowId, Format("%u", d.scsiId));
  form_.Cell(c, kRowStatus, "Empty");
  form_.Cell(c, kRowType, drive.kind != 0 ? "   VXO" : "    MO");
  if (d.flags == kExceptionFlags) {
    drive.failure = app::kTestEndedWithFailure;
    form_.Cell(c, kRowStatus, "Exception");
    form_.Cell(c, kRowState, "Failed RES");
    return 0;
  }
  if (d.full) {
    // A loaded drive takes its kind from the disc's media type instead of the page 22h state.
    drive.kind = d.lastByte;
    const int number = static_cast<int>(c) + 1;
    uint16_t destination = iePort_;
    bool invert = false;
    if (SourceSlot(d.sourceValid, d.source) &&
        form_.Ask(app::Prompt::DiscInDrive, Format("Move Disc in Drive %d to Slot %d", number, d.source),
                  " DISC IN DISC DRIVE ", true) == ui::ModalResult::Yes) {
      destination = d.source;
      invert = d.invert;
      MarkSlotFull(destination, d.lastByte);
    } else if (form_.Ask(app::Prompt::EmptyIePort, Format("Move Disc in Drive %d to IE port", number),
                         " MAKE SURE IE IS EMPTY ", true) != ui::ModalResult::Yes) {
      form_.Cell(c, kRowStatus, "Pre-Loaded");
      form_.Cell(c, kRowState, "OffLine");
      return 0;
    }
    Status("Removing disc from Drive");
    const StatusCode s =
        Move(0, d.address, destination, invert,
             Format("\r\nRec Err: From %04x, To %04x, %d", d.address, destination, invert ? 1 : 0),
             Format("Unload Drive %d to %u Failed", number, destination));
    ShowCounts();
    if (s != 0) return s;
  }
  Identify(c);
  return 0;
}

// Drive commands go to the column's host adapter and the SCSI ID from its element descriptor. A
// drive of kind 1 must also answer the unit serial page; any other drive uses its element address
// in decimal as its serial. The drive counters rise only on success, so Sequences skips a kind
// whose drives all failed.
void LibFunTest::Identify(size_t c) {
  Drive& drive = drives_[c];
  const int number = static_cast<int>(c) + 1;
  const device::DeviceAddress a = DriveAddress(c);
  app::TestUnitReadyTimes(state_.DriveSet(), a, sense_);
  uint8_t inquiry[kDriveInquiryLength] = {};
  uint32_t received = 0;
  StatusCode s = device::ShortReplyIsGood(state_.DriveSet().Inquiry(
      a.hostAdapter, a.target, a.lun, false, 0, sizeof inquiry, inquiry, sense_, &received));
  if (s != 0) {
    Log(DriveFailureLines(number, "Inquiry", s, sense_));
    drive.failure = s;
    form_.Cell(c, kRowStatus, "Inquiry Cmd");
    form_.Cell(c, kRowState, "Failed Inq");
    return;
  }
  if (drive.kind == 1) {
    commands::UnitSerialRecord serial;
    s = commands::GetUnitSerialNumber(state_.DriveSet(), a.hostAdapter, a.target, a.lun, serial,
                                      sense_);
    if (s != 0) {
      Log(DriveFailureLines(number, "Inquiry P80", s, sense_));
      drive.failure = s;
      form_.Cell(c, kRowStatus, "Inq P80 Cmd");
      form_.Cell(c, kRowState, "Failed");
      return;
    }
    drive.serial = serial.serial;
    ++vxoDrives_;
  } else {
    drive.serial = Format("%d", drive.address);
    ++moDrives_;
  }
  // Text fields are read only from bytes the drive actually returned, clamped to the buffer size.
  const size_t got = std::min<size_t>(received, sizeof inquiry);
  form_.Cell(c, kRowSerial, drive.serial);
  Log(Format("\r\nDrive %d, SN: %s, FW Rev: %s,", number, drive.serial.c_str(),
             platform::ByteReader(inquiry, got).text(32, 4).c_str()));
  Log(Format(" Vend: %s, Prod: %s", TrimmedField(inquiry, got, 8, 8).c_str(),
             TrimmedField(inquiry, got, 16, 16).c_str()));
  form_.Cell(c, kRowState, "Active");
}

// VXO drives are handled before MO ones. Each kind with at least one identified drive gets the
// test disc inserted, then the enabled stages, then the disc returned. Error checking is turned
// off only when every kind finished without a failure or an abort.
StatusCode LibFunTest::Sequences() {
  StatusCode s = 0;
  for (DriveKind kind : {DriveKind::Vxo, DriveKind::Mo}) {
    if ((kind == DriveKind::Vxo ? vxoDrives_ : moDrives_) == 0) continue;
    s = InsertTestDisc(kind);
    if (s == 0 && (bpStage_ || cycleStage_) && !form_.Aborted()) {
      if (bpStage_) s = RunDriveBasicPerformance(kind);
      if (s == 0 && cycleStage_ && !form_.Aborted()) s = RunCycleExercise(kind);
      if (s == 0 && !form_.Aborted()) s = ReturnTestDisc();
    }
    if (s != 0 || form_.Aborted()) return s;
  }
  return ErrorChecking(false);
}

// Result keys number the columns from 1; for example, column 0 gives drives.1.state.
void LibFunTest::ShowDriveResults() {
  for (size_t c = 0; c < kDriveColumns; ++c) {
    const std::string key = Format("drives.%zu.", c + 1);
    form_.SetResult(key + "state", form_.CellText(c, kRowState));
    form_.SetResult(key + "status", form_.CellText(c, kRowStatus));
    form_.SetResult(key + "serial", drives_[c].serial);
    form_.SetResult(key + "failureCode", drives_[c].failure);
    form_.SetResult(key + "message", drives_[c].message);
  }
  form_.SetResult("moves", moves_);
  form_.SetResult("recoveredErrors", recovered_);
}

// Precedence is abort, then a failing code, then failed drives, then pass. The result text is
// result_ only for a failing code with no failed drive; otherwise it is the final log line. For
// example, a set-up failure together with one failed drive gives "Functional Test Failed".
void LibFunTest::Summary(StatusCode code) {
  if (recovered_ != 0) Log(Format("\r\nNumber of Recovered Errors,%u", recovered_));
  int failed = 0;
  for (const Drive& d : drives_) failed += d.failure != 0 ? 1 : 0;
  Log("\r\n");
  std::string last;
  if (form_.Aborted() || code == app::kTestAborted) {
    code = app::kTestAborted;
    form_.StatGrid.SetBackColor(ui::kGray);
    Status("Test Aborted");
    last = "Functional Test was Aborted";
  } else if (code != 0) {
    Status(result_);
    Log(result_);
    form_.StatGrid.SetBackColor(ui::kRed);
    last = "\r\nFunctional Test Failed";
  } else if (failed != 0) {
    code = app::kTestEndedWithFailure;
    form_.StatGrid.SetBackColor(ui::kFuchsia);
    last = failed == 1 ? std::string("One Drive Failed") : Format("%d Drives Failed", failed);
    Status(last);
  } else {
    form_.StatGrid.SetBackColor(ui::kGreen);
    Status("Test Passed");
    last = "  Functional Test Passed";
  }
  Log(last);
  ShowDriveResults();
  form_.SetResult("result", code != 0 && code != app::kTestAborted && failed == 0 ? result_ : last);
  form_.Post(run_, code);
  form_.Sleep(500);
}

// ---- shared steps ----------------------------------------------------------------------

StatusCode LibFunTest::Move(uint16_t transport, uint16_t source, uint16_t destination, bool invert,
                            const std::string& recovered, const std::string& failure) {
  // The move uses transport element 0. A recovered error counts as a completed move; any other
  // failure sets the result text and returns without counting.
  const StatusCode s = AfterUnitAttention(sense_, [&] {
    return state_.ChangerSet().MoveMedium(lib_.hostAdapter, lib_.target, lib_.lun, transport,
                                          source, destination, invert, sense_);
  });
  if (device::CheckedWith(s, sense_, device::kRecoveredError)) {
    ++recovered_;
    form_.RecErrST.SetText(Format("%u", recovered_));
    Log(recovered);
  } else if (s != 0) {
    return Fail(s, failure);
  }
  ++moves_;
  form_.MoveCntST.SetText(Format("%u", moves_));
  return 0;
}

// A recovered positioning is counted, logged and treated as success. ILLEGAL REQUEST with ASC 24h
// is also accepted, but without a count. text prefixes both the recovered log line and the failure
// text.
StatusCode LibFunTest::Position(const std::string& text, uint16_t slot, bool invert) {
  const StatusCode s = AfterUnitAttention(sense_, [&] {
    return state_.ChangerSet().PositionToElement(lib_.hostAdapter, lib_.target, lib_.lun, slot,
                                                 invert, sense_);
  });
  if (device::CheckedWith(s, sense_, device::kRecoveredError)) {
    ++recovered_;
    form_.RecErrST.SetText(Format("%u", recovered_));
    Log(Format("\r\nRec Err: %sPosition To %u", text.c_str(), slot));
    return 0;
  }
  const device::Sense sense = device::ReadSense(sense_);
  if (s == 0 || (device::CheckedWith(s, sense_, device::kIllegalRequest) && sense.asc == 0x24))
    return 0;
  return Fail(s, Format("%sPosition to %u Failed", text.c_str(), slot));
}

// A column takes part only when its state cell starts with 'A'. VXO runs accept any kind other
// than 0 and MO runs any kind other than 1, so a kind still at FFh takes part in both.
bool LibFunTest::TakesPart(size_t c, DriveKind kind) const {
  if (form_.CellText(c, kRowState).rfind('A', 0) != 0) return false;
  return kind == DriveKind::Vxo ? drives_[c].kind != 0 : drives_[c].kind != 1;
}

}  // namespace library
