// The stages of one sequence of the library functional test: the test disc
// from the IE port, the drive stage, the cycle exercise and the way back.

#include <algorithm>
#include <cstdlib>

#include "app/DialogKit.h"
#include "app/Prompts.h"
#include "app/StatusMessages.h"
#include "commands/ElementStatus.h"
#include "device/Sense.h"
#include "library/LibFunTest.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

// Reply length asked of the IE port and picker element status reads. The decoding uses the lesser
// of this and the byte count received.
constexpr uint32_t kShortRead = 128;
// 240 polls every 500 ms give a drive up to 120 seconds to become ready.
constexpr int kDriveReadyPolls = 240;
constexpr uint64_t kPollMs = 500;
// Test pattern stream that DrawSlot draws from. RunCycleExercise restarts it at each exercise.
constexpr int kCycleStream = 27;
// Upper limit on the bytes TagText takes from one barcode field.
constexpr size_t kBarcodeChars = 15;

// One library size: its slot count and four test slot indices, with kNoTestSlot where a size has
// fewer positions.
struct TestSlotRow {
  unsigned slots;
  std::array<uint16_t, 4> testSlots;
};

constexpr uint16_t kNo = kNoTestSlot;
// Rows are matched only by an exact slot count. A library whose count is not listed ends the
// exercise with "Unknown Library Model".
constexpr TestSlotRow kTestSlotTable[] = {
    {10, {0, 9, kNo, kNo}},      {24, {0, 23, kNo, kNo}},    {32, {0, 31, kNo, kNo}},
    {64, {2, 63, 0, 62}},        {72, {0, 71, 23, 27}},      {80, {0, 79, 23, 27}},
    {104, {2, 103, 0, 102}},     {134, {0, 61, 133, 62}},    {164, {2, 163, 0, 162}},
    {166, {0, 157, 165, 65}},    {174, {0, 131, 61, 65}},    {238, {3, 237, 0, 235}},
    {438, {2, 237, 342, 437}},   {638, {542, 637, 342, 437}},
};

// The test slot positions of one cycle, in visit order.
constexpr int kVisitOrder[] = {0, 1, 2, 3, 0, 2, 0, 3, 1, 3, 2, 1};

// Text of a drive kind for the exercise's log lines: "VXO" or "MO".
std::string KindText(DriveKind kind) { return kind == DriveKind::Vxo ? "VXO" : "MO"; }

// Up to 15 bytes of a descriptor as text, ending at a NUL.
std::string TagText(const platform::ByteReader& r, size_t offset) {
  // Bytes below 0x20 or from 0x7F up become '.', so the text is always printable. The field ends
  // at the first NUL or after kBarcodeChars bytes, whichever comes first.
  std::string text;
  for (size_t i = 0; i < kBarcodeChars; ++i) {
    const uint8_t c = r.u8(offset + i);
    if (c == 0) break;
    text.push_back(c < 0x20 || c >= 0x7F ? '.' : static_cast<char>(c));
  }
  return text;
}

}  // namespace

// Linear search by slot count. When nothing matches, row is left untouched and the result is
// false.
bool TestSlotTable(unsigned slots, std::array<uint16_t, 4>& row) {
  for (const TestSlotRow& r : kTestSlotTable) {
    if (r.slots != slots) continue;
    row = r.testSlots;
    return true;
  }
  return false;
}

void PickerBarcodes(const uint8_t* reply, size_t received, std::string& primary,
                    std::string& secondary) {
  const platform::ByteReader page(reply, received);
  // The 16-bit field at byte 10 of the reply is taken as the descriptor length. The first
  // descriptor is read from byte 16 on.
  const size_t length = page.u16(10);
  // Only the first descriptor, and only what of it was received.
  const platform::ByteReader d(received > 16 ? reply + 16 : nullptr,
                               received > 16 ? std::min(length, received - 16) : 0);
  // The callers spot "No Barcode" by its leading 'N'.
  primary = secondary = "No Barcode";
  // A zero at descriptor byte 16, or a length of 20 or less, leaves "No Barcode". For example,
  // length 64 takes separate tags from offsets 12 and 48, length 52 takes the one tag at 12 for
  // both, and length 36 takes the one tag at 18.
  if (d.u8(16) == 0 || length <= 20) return;
  if (length > 60) {
    primary = TagText(d, 12);
    secondary = TagText(d, 48);
  } else if (length > 40) {
    primary = secondary = TagText(d, 12);
  } else {
    primary = secondary = TagText(d, 18);
  }
}

// ---- the test disc ----------------------------------------------------------------------

StatusCode LibFunTest::Door(bool open, const char* failure) {
  // Models without DoorAroundInsertion get no door commands and always succeed here.
  if (!model_.DoorAroundInsertion()) return 0;
  // The operator's last use of the IE port leaves a unit attention on the
  // H-series library; the door command is sent once more after it.
  const StatusCode s = AfterUnitAttention(sense_, [&] {
    return state_.ChangerSet().OpenCloseDoor(lib_.hostAdapter, lib_.target, lib_.lun, open, sense_);
  });
  // On failure, the caller's text becomes the result through Fail.
  return s == 0 ? 0 : Fail(s, failure);
}

StatusCode LibFunTest::InsertTestDisc(DriveKind kind) {
  const bool vxo = kind == DriveKind::Vxo;
  const char* bpQuestion =
      vxo ? "Run VXO Drive Basic Performance Tests ? " : "Run MO Drive Basic Performance Tests ? ";
  Status(bpQuestion);
  // Both questions are asked before any disc is handled. bpStage_ and cycleStage_ keep the answers
  // for the drive stage and the exercise.
  bpStage_ = form_.Ask(app::Prompt::RunDriveTests, bpQuestion, vxo ? "  VXO DRIVE TEST" : "  MO DRIVE TEST",
                       true) == ui::ModalResult::Yes;
  const char* cycleQuestion =
      vxo ? "Run VXO Library Functional Test ? " : "Run MO Library Functional Test ? ";
  Status(cycleQuestion);
  cycleStage_ = form_.Ask(app::Prompt::RunLibraryTest, cycleQuestion,
                          vxo ? "  VXO LIBRARY TEST" : "  MO LIBRARY TEST",
                          true) == ui::ModalResult::Yes;
  // When both answers are No, this sequence needs no test disc and returns success without
  // touching the IE port.
  if (!bpStage_ && !cycleStage_) return 0;
  // The prompt kind tells the VXO load question from the MO one, so each can have its own default
  // answer.
  const app::Prompt prompt = vxo ? app::Prompt::LoadIePortVxo : app::Prompt::LoadIePortMo;
  // Each pass opens the door, asks for the disc, closes the door and reads the IE port. The loop
  // goes round again while the port reports no descriptor or an empty element, and an abort ends
  // it with 0 and no disc taken.
  while (!form_.Aborted()) {
    StatusCode s = Door(true, "Open Door Failed");
    if (s != 0) return s;
    // The prompt's wording depends on whether the basic performance stage will run.
    const bool yes =
        bpStage_ ? form_.Ask(prompt, vxo ? "Put VXO TEST Disc in IE ? " : "Put MO TEST Disc in IE ? ",
                             "TEST MEDIA SIDE UP & CHECK DISC BARCODE", true) == ui::ModalResult::Yes
                 : form_.Ask(prompt, vxo ? "Put VXO Disc in IE ? " : "Put MO Disc in IE ? ",
                             " CHECK DISC BARCODE ", true) == ui::ModalResult::Yes;
    // Any answer but Yes ends the test as aborted.
    if (!yes) {
      Status("Test Disc not Installed");
      return Fail(app::kTestAborted, "Test Disc not Installed");
    }
    if ((s = Door(false, "Close Door Failed")) != 0) return s;
    Status("IE Element Status");
    uint32_t received = 0;
    // Reads the status of one IE port element. The read is sent again after a unit attention.
    s = device::ShortReplyIsGood(AfterUnitAttention(sense_, [&] {
      return state_.ChangerSet().ReadElementStatus(lib_.hostAdapter, lib_.target, lib_.lun,
                                                   commands::kElementIePort, 0, 1, false,
                                                   kShortRead, run_.Buffer(), sense_, &received);
    }));
    if (s != 0) return Fail(s, "IE Port RdElmStatus Failed");
    const commands::ElementStatusPage ie = commands::DecodeElementStatus(
        static_cast<const uint8_t*>(run_.Buffer()), std::min(received, kShortRead), false);
    if (ie.descriptors.empty()) continue;
    // The port address is kept even when the port is empty, because TakeTestDisc and
    // ReturnTestDisc both move through it.
    iePort_ = ie.descriptors[0].address;
    if (!ie.descriptors[0].full) continue;
    return TakeTestDisc(kind);
  }
  return 0;
}

StatusCode LibFunTest::TakeTestDisc(DriveKind kind) {
  const bool vxo = kind == DriveKind::Vxo;
  const uint16_t picker0 = pickers_[0].address;
  Status("Move form IE to Picker");
  // Moves the disc from the IE port into picker 0.
  StatusCode s = Move(picker0, iePort_, picker0, false, "\r\nRec Err: Move From IE, To Picker 0",
                      "Move IE to Picker 0 Failed");
  if (s != 0) return s;
  Status("Picker Element Status");
  uint32_t received = 0;
  // Reads picker status with the flag set that the decoding below also uses. That decoding
  // supplies the media type and barcode bytes.
  s = device::ShortReplyIsGood(AfterUnitAttention(sense_, [&] {
    return state_.ChangerSet().ReadElementStatus(lib_.hostAdapter, lib_.target, lib_.lun,
                                                 commands::kElementPicker, 0, 1, true, kShortRead,
                                                 run_.Buffer(), sense_, &received);
  }));
  if (s != 0) return Fail(s, "Picker ReadElementStatus Failed");
  const uint8_t* reply = static_cast<const uint8_t*>(run_.Buffer());
  received = std::min(received, kShortRead);
  const commands::ElementStatusPage page = commands::DecodeElementStatus(reply, received, true);
  if (page.descriptors.empty() || !page.descriptors[0].full)
    return Fail(app::kTestEndedWithFailure, "Picker Reports Not Full");
  const uint8_t media = page.descriptors[0].mediaType;
  // Media type 0 is refused for the VXO sequence and 1 for the MO sequence. Any other value passes
  // for either kind.
  if ((vxo && media == 0) || (!vxo && media == 1))
    return Fail(app::kTestEndedWithFailure, "Picker Reports Wrong disc type");
  PickerBarcodes(reply, received, primary_, secondary_);
  // With no barcode, the operator is only told. Otherwise the barcode must be confirmed, and any
  // answer but Yes fails the test.
  if (primary_.rfind('N', 0) == 0) {
    form_.Tell(app::Prompt::None, "No Barcode Reported", " BARCODE CHECK ", true);
  } else if (form_.Ask(app::Prompt::CheckBarcode, Format("Is %s the correct Barcode ?", primary_.c_str()),
                       " CHECK BARCODE") != ui::ModalResult::Yes) {
    return Fail(app::kTestEndedWithFailure,
                Format(vxo ? "VXO disc Barcode %s Incorrect" : "MO disc Barcode %s Incorrect",
                       primary_.c_str()));
  }
  return 0;
}

StatusCode LibFunTest::ReturnTestDisc() {
  Status("Move form Picker to IE");
  // The door opens only after the disc is back in the IE port, and it closes after the operator
  // has been told to remove it.
  StatusCode s = Move(0, pickers_[0].address, iePort_, false, "\r\nRec Err: Move From Picker 0 to IE",
                      "Move from Picker 0 to IE Failed");
  if (s == 0) s = Door(true, "Open Door Error");
  if (s != 0) return s;
  form_.Tell(app::Prompt::EmptyIePort, "Please remove disc from IE slot", " REMOVE TEST DISC ", true);
  return Door(false, "Close Door Error");
}

// ---- the drive stage --------------------------------------------------------------------

StatusCode LibFunTest::WaitDriveReady(size_t c) {
  form_.Cell(c, kRowStatus, "Spinning UP");
  Status("Waiting for Drive Ready");
  const device::DeviceAddress a = DriveAddress(c);
  StatusCode s = 0;
  // form_.Sleep does the waiting, so an abort can cancel the poll. s keeps the status of the last
  // Test Unit Ready, which the failure below reports.
  const app::PollResult r = app::PollReady(
      kDriveReadyPolls, kPollMs, false, [this](uint64_t ms) { return form_.Sleep(ms); }, [&] {
        return (s = state_.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, sense_)) == 0;
      });
  // After the drive reports ready, it gets one more half second before the caller goes on.
  if (r == app::PollResult::Ready) {
    form_.Sleep(kPollMs);
    return 0;
  }
  if (r == app::PollResult::Cancelled) return app::kTestAborted;
  // The failure is stored on the drive, and its text gives the 1-based drive number and the
  // serial.
  drives_[c].failure = s;
  form_.Cell(c, kRowStatus, "Load Failed");
  return Fail(s, Format("Drive %d, SN=%s did not come Ready", static_cast<int>(c) + 1,
                        drives_[c].serial.c_str()));
}

StatusCode LibFunTest::RunDriveBasicPerformance(DriveKind kind) {
  StatusCode s = 0;
  // The loop stops at the first failing drive or at an abort, and only drives taking part in this
  // kind's sequence run.
  for (size_t c = 0; c < kDriveColumns && s == 0 && !form_.Aborted(); ++c)
    if (TakesPart(c, kind)) s = DriveBasicPerformance(kind, c);
  // The library is selected again however the loop ended.
  state_.SetSelectedDevice(lib_);
  return s;
}

StatusCode LibFunTest::DriveBasicPerformance(DriveKind kind, size_t c) {
  const int number = static_cast<int>(c) + 1;
  const uint16_t picker0 = pickers_[0].address;
  Drive& drive = drives_[c];
  form_.Cell(c, kRowStatus, "Loading");
  Status("Loading Selected Drive");
  StatusCode s = Move(picker0, picker0, drive.address, false,
                      Format("\r\nRec Err: From Picker 0 to Drive %d", number),
                      Format("Move From Picker 0 to Drive %d Failed", number));
  if (s != 0) return s;
  // The cell shows the barcode confirmed when the disc came in.
  form_.Cell(c, kRowBarcode, primary_);
  if ((s = WaitDriveReady(c)) != 0) return s;
  Log(Format("\r\nDrive %d, SN: %s BP test ", number, drive.serial.c_str()));
  const device::DeviceAddress a = DriveAddress(c);
  // The drive is made the selected device for the basic performance run. It is set back to the
  // library once the run ends.
  state_.SetSelectedDevice(a);
  form_.Cell(c, kRowStatus, "Base Perf");
  if (primary_.rfind('N', 0) != 0) Log(Format(" Barcode: %s", primary_.c_str()));
  if (kind == DriveKind::Vxo) {
    uint8_t page[12] = {};
    uint32_t received = 0;
    s = device::ShortReplyIsGood(state_.DriveSet().Inquiry(a.hostAdapter, a.target, a.lun, true,
                                                           0xC1, sizeof page, page, sense_,
                                                           &received));
    if (s != 0) return Fail(s, "Inquiry PgC1 Failed");
    const platform::ByteReader r(page, std::min<size_t>(received, sizeof page));
    // Bytes 7 to 10 become two-digit uppercase hex, then a space and byte 11 in lowercase hex. For
    // example, bytes 01 02 0A 0B 0C give "01020A0B c".
    discSerial_ = Format("%02X%02X%02X%02X %x", r.u8(7), r.u8(8), r.u8(9), r.u8(10), r.u8(11));
    Log(Format(" Disc SN: %s ", discSerial_.c_str()));
  }
  Status("Starting Basic Performance Test");
  // The run is requested with 1 for a VXO drive and 0 for an MO drive, and the ticket identifies
  // it for the wait.
  const uint64_t ticket = state_.RequestBasicPerformanceRun(kind == DriveKind::Vxo ? 1 : 0);
  form_.Sleep(1000);
  const bool ended = state_.WaitBasicPerformanceRun(ticket);
  form_.Sleep(500);
  // The run log is set back to this test's log file after the basic performance run.
  run_.UseRunLog(logFile_);
  state_.SetSelectedDevice(lib_);
  state_.Application().Repaint(form_);
  form_.Sleep(250);
  // A run that did not end returns kTestAborted before the unload, so the disc is still in the
  // drive.
  if (!ended) return app::kTestAborted;
  // A failed run is recorded on the drive and logged, but the disc is still unloaded and the
  // result is 0, so the remaining drives still run.
  if (const StatusCode posted = state_.postedStatus.load(); posted != 0) {
    drive.failure = posted;
    drive.message = state_.LastMessage();
    form_.Cell(c, kRowStatus, "Failed BP");
    Log(Format("\r\nDrive %d Failed Basic Perf Test", number));
    Log(Format("\r\nERROR: %s", drive.message.c_str()));
  } else {
    Log(Format("\r\nDrive %d BP Test Passed", number));
    form_.Cell(c, kRowStatus, "Unloading");
  }
  Status("Unloading Selected Drive");
  s = Move(picker0, drive.address, picker0, false,
           Format("\r\nRec Err: From Drive %d to Picker 0", number),
           Format("Move From Drive %d to Picker 0 Failed", number));
  if (s != 0) return s;
  // A failed drive keeps "Failed BP". Only a drive with no recorded failure shows "BP Passed".
  if (drive.failure == 0) form_.Cell(c, kRowStatus, "BP Passed");
  return 0;
}

// ---- the cycle exercise -----------------------------------------------------------------

uint16_t LibFunTest::DrawSlot() {
  uint16_t p = 0;
  while (p == 0) p = static_cast<uint16_t>(pattern_.Next(kCycleStream) * numSlots_);
  return p;
}

bool LibFunTest::TimeUp() {
  // Elapsed minutes are counted from whole seconds, so 150 s shows as 2.50.
  const uint64_t seconds = state_.Clock().monotonicMs() / 1000 - startSeconds_;
  elapsed_ = static_cast<double>(seconds) / 60.0;
  form_.MinST.SetText(Format("%.2f", elapsed_));
  form_.CycleST.SetText(Format("%u", cycle_));
  // Both limits must be met: the cycle count must pass cycles_ and the minutes must reach
  // minutes_. With 1 cycle and 3 minutes, the exercise keeps cycling until three minutes have
  // gone.
  return cycle_ > cycles_ && elapsed_ >= minutes_;
}

StatusCode LibFunTest::RunCycleExercise(DriveKind kind) {
  // The streams start over at every exercise, so each exercise draws the same slot sequence.
  pattern_.InitStreams();
  // The program's table starts stream 27 again too; the other streams keep
  // their state for the tests that draw from them later.
  state_.testPattern.SetState(kCycleStream, commands::TestPattern::StartValue(kCycleStream));
  const std::string kindText = KindText(kind);
  // Text that does not parse gives 0. With 0 cycles the count is passed from the first cycle on,
  // so the minutes alone decide.
  cycles_ = static_cast<unsigned>(std::strtoul(form_.CyclesEdit.Text().c_str(), nullptr, 10));
  minutes_ = std::strtod(form_.MinutesEdit.Text().c_str(), nullptr);
  form_.MinST.SetText("  ");
  form_.CycleST.SetText("  ");
  if (!TestSlotTable(numSlots_, testSlots_))
    return Fail(app::kUnexpectedLibraryResponse, Format("Unknown Library Model, %u Slots", numSlots_));
  startSeconds_ = state_.Clock().monotonicMs() / 1000;
  cycle_ = 0;
  // Each cycle pauses 100 ms, counts itself and checks the limits before logging. The first cycle
  // logs the targets and later ones log their progress.
  while (!form_.Aborted()) {
    form_.Sleep(100);
    ++cycle_;
    if (TimeUp()) break;
    Log(cycle_ == 1 ? Format("\r\n%s Library Test: Number Cycles %u, Minutes %.2f", kindText.c_str(),
                             cycles_, minutes_)
                    : Format("\r\n%s Library Test: Cycle %u, Minutes %.2f", kindText.c_str(),
                             cycle_, elapsed_));
    bool timeUp = false;
    for (int position : kVisitOrder) {
      if (form_.Aborted()) break;
      const uint16_t s = testSlots_[static_cast<size_t>(position)];
      // Positions whose index is not below numSlots_, or whose slot address is above numSlots_,
      // are skipped.
      if (s >= numSlots_ || slots_[s].address > numSlots_) continue;
      if ((timeUp = TimeUp())) break;
      if (const StatusCode r = SlotVisit(s); r != 0) return r;
    }
    // Drive visits come after the slot visits. Running out of time during the slots skips all of
    // them.
    for (size_t c = 0; c < kDriveColumns && !timeUp && !form_.Aborted(); ++c) {
      form_.Sleep(100);
      if ((timeUp = TimeUp())) break;
      if (!TakesPart(c, kind)) continue;
      if (const StatusCode r = DriveVisit(c); r != 0) return r;
    }
  }
  // After an abort, the last cycle and minute figures stay on screen.
  if (!form_.Aborted()) {
    form_.MinST.SetText("  ");
    form_.CycleST.SetText("  ");
  }
  return 0;
}

// A user disc out of its slot into picker 1 and back turned over, or the
// test disc from picker 0 into the empty test slot and back turned over;
// twice. A positioning the library fails still brings the disc back before
// the failure ends the exercise. An abort does not end a user disc's visit
// after one pass: the second turns the disc back as its owner left it.
StatusCode LibFunTest::SlotVisit(uint16_t index) {
  const uint16_t slot = slots_[index].address;
  // A slot whose state is 2 holds a user disc.
  const bool user = slots_[index].state == 2;
  const uint16_t picker0 = pickers_[0].address, picker1 = pickers_[1].address;
  for (int pass = 0; pass < 2 && (user || !form_.Aborted()); ++pass) {
    std::string text = "Norm ";
    // A slot is drawn on every pass but is used only for the test disc's positioning.
    const uint16_t p = DrawSlot();
    const uint16_t from = user ? slot : picker0, to = user ? picker1 : slot;
    Tell(Format(user ? "%smove User Disc from Slot %u to Picker 1"
                     : "%smove Test Disc from Picker 0 to Slot %u",
                text.c_str(), slot));
    StatusCode s = Move(0, from, to, false, Format("\r\nRec Err: %sFrom %u, To %u", text.c_str(), from, to),
                        Format("%sMove From %u To %u Failed", text.c_str(), from, to));
    if (s != 0) return s;
    // A positioning failure is kept until the disc has been moved back. The return move's own
    // failure comes first.
    StatusCode positioned = 0;
    if (!user) {
      Tell(Format("%sPositioning to Slot %u", text.c_str(), p));
      positioned = Position(text, p, false);
    }
    text = "Flip ";
    Tell(Format(user ? "%smove User Disc from Picker 1 to Slot %u"
                     : "%smove Test Disc from Slot %u To Picker 0",
                text.c_str(), slot));
    s = Move(0, to, from, true, Format("\r\nRec Err: %sFrom %u, To %u", text.c_str(), to, from),
             Format("%sMove From %u To %u Failed", text.c_str(), to, from));
    if (s != 0) return s;
    if (positioned != 0) return positioned;  // its text is the result
  }
  return 0;
}

// The test disc into a drive, turned over inside it, and back into picker 0
// turned again. A failed positioning unloads the disc before it ends the
// exercise.
StatusCode LibFunTest::DriveVisit(size_t c) {
  const int number = static_cast<int>(c) + 1;
  const uint16_t picker0 = pickers_[0].address, drive = drives_[c].address;
  const std::string unloadFailure = Format("Move From Drive %d to Picker 0 Failed", number);
  Log("\r\n");
  std::string text = "Norm ";
  Tell(Format("%smove Disc from Picker 0 to Drive %u", text.c_str(), static_cast<unsigned>(number)));
  form_.Cell(c, kRowStatus, "Loading");
  StatusCode s = Move(picker0, picker0, drive, false, Format("\r\nRec Err: From Picker 0 to Drive %d", number),
                      Format("Move From Picker 0 to Drive %d Failed", number));
  if (s != 0) return s;
  form_.Cell(c, kRowBarcode, primary_);
  uint16_t p = DrawSlot();
  Tell(Format("%sPositioning to Slot %u", text.c_str(), p));
  // The failure text is copied from result_ before the unload move, and it is handed back through
  // Fail. The unload's own result is ignored here.
  if (const StatusCode positioned = Position(text, p, false); positioned != 0) {
    const std::string failure = result_;
    Move(picker0, drive, picker0, false, Format("\r\nRec Err: From Drive %d to Picker 0", number),
         unloadFailure);
    return Fail(positioned, failure);
  }
  if ((s = WaitDriveReady(c)) != 0) return s;
  Log("\r\n");
  text = "Flip ";
  Tell(Format("%smove Disc from Drive %d to Drive %d", text.c_str(), number, number));
  form_.Cell(c, kRowStatus, "Flipping");
  s = Move(0, drive, drive, true, Format("\r\nRec Err: From Drive %d to Drive %d", number, number),
           Format("%sMove From Drive %d to Drive %d Failed", text.c_str(), number, number));
  if (s != 0) return s;
  // Once the disc is turned over, the drive's cell shows the second barcode.
  form_.Cell(c, kRowBarcode, secondary_);
  p = DrawSlot();
  Tell(Format("%sPositioning to Slot %u", text.c_str(), p));
  const StatusCode positioned = Position(text, p, true);
  // The drive is waited on only when the second positioning succeeded. The unload below runs
  // either way.
  if (positioned == 0 && (s = WaitDriveReady(c)) != 0) return s;
  const std::string failure = result_;
  Log("\r\n");
  Tell(Format("%smove Disc from Drive %d Picker 0", text.c_str(), number));
  form_.Cell(c, kRowStatus, "Unloading");
  s = Move(picker0, drive, picker0, true, Format("\r\nRec Err: From Drive %d to Picker 0", number),
           unloadFailure);
  if (s != 0) return s;
  // A positioning failure is returned only after the disc is back in picker 0.
  if (positioned != 0) return Fail(positioned, failure);
  // After a clean visit, the column shows an empty drive and a blank barcode.
  form_.Cell(c, kRowStatus, "Empty");
  form_.Cell(c, kRowBarcode, "   ");
  return 0;
}

}  // namespace library
