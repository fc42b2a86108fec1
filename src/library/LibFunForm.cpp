/*
 * Builds the Library Functional Test dialog and does its set-up as it opens. The constructor
 * places every control on a row and column layout, including one check box and one host adapter
 * edit per drive column, and sizes the status grid. FormShow clears every cell and counter, then
 * runs an Opening. The Opening probes the adapter numbering, initializes the library, reads slot
 * and drive element status and fills the grid column by column through WalkDriveColumns. A failed
 * set-up leaves Start disabled and posts the status, while Run hands the test itself to
 * LibFunTest.
 */
#include "library/LibFunForm.h"

#include "app/DialogKit.h"
#include "app/Informationdialog.h"
#include "app/StatusMessages.h"
#include "commands/ChangerCommandSet.h"
#include "commands/CommandHelpers.h"
#include "library/LibDriveGrid.h"
#include "library/LibFunTest.h"
#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

// Length of the inquiry reply read by the numbering probe in Opening::Run.
constexpr uint8_t kInquiryLength = 56;
// Number of Test Unit Ready tries each drive gets while the dialog opens.
constexpr int kDriveReadyTries = 3;
constexpr uint8_t kDirectAccessTypes = 4;

// Captions of the grid's first column, indexed by FunGridRow from kRowSerial through kRowState.
const char* const kRowCaptions[] = {"Drive SN:", "Type: ", "SCSI ID: ", "Barcode:", "Status:",
                                    "State:"};

// A labelled static text 60 wide that shows kFunBlank until the run or the opening sets it.
ui::Control& Counter(ui::Form& f, const char* name, const char* caption, int row, int col) {
  return app::AddLabelled(f, caption, ui::ControlKind::StaticText, name, kFunBlank, row, col, 60);
}

ui::Control& Button(ui::Form& f, const char* name, const char* text, int row, int col) {
  return f.Add(ui::ControlKind::Button, name, text, {.row = row, .col = col});
}

}  // namespace

// The discovery as the dialog opens (UI thread): the information box shows
// its steps, the waits are the clock's.
class TLibFunForm::Opening : public DiscoveryObserver {
 public:
  // The members are built in declaration order, so info_ exists before discovery_. The discovery
  // gets *this as its observer, so its status texts and waits come back through this class.
  explicit Opening(TLibFunForm& form)
      : form_(form), state_(form.State()), info_(state_.Application()),
        discovery_(state_, state_.Sense(), *this) {}
  // The information box that Run and Library open is closed on every way out, early failures
  // included.
  ~Opening() override { info_.CloseBox(); }

  StatusCode Run();
  void Status(const std::string& text) override { form_.StatusST.SetText(text); }
  // This always returns true, so a discovery wait is never cut short from here.
  bool Wait(uint64_t ms) override {
    state_.Clock().sleepMs(ms);
    return true;
  }
  // Drive counts per kind. FormShow reads them after Run, whether or not Run succeeded.
  int vxoDrives = 0, moDrives = 0;

 private:
  // Shows the failure text in the dialog's status line and passes the code on unchanged.
  StatusCode Fail(StatusCode code, const char* text) {
    Status(text);
    return code;
  }
  StatusCode Library(void* buffer, uint32_t size);
  void Drive(size_t column, const DriveDescriptor& d);

  TLibFunForm& form_;
  app::AppState& state_;
  app::TInformationDLG info_;
  LibraryDiscovery discovery_;
  // Bound to the form's arrays. The form outlives the Opening, which FormShow keeps in a local
  // scope.
  DriveColumns columns_{form_.UseDriveCB, form_.HANEdit};
  std::vector<DriveDescriptor> drives_;
  uint8_t buses_ = 0;
};

StatusCode TLibFunForm::Opening::Run() {
  // The numbering probe: a direct-access device answering at 0:0:0 says the
  // pass-through numbers the adapters after the built-in ones.
  uint8_t probe[kInquiryLength] = {};
  const StatusCode p = device::ShortReplyIsGood(
      state_.DriveSet().Inquiry(0, 0, 0, false, 0, sizeof probe, probe, state_.Sense()));
  // The low five bits of the first inquiry byte are the SCSI peripheral device type. A type below
  // kDirectAccessTypes switches useSpti on, and a failed probe leaves the flag as it was.
  if (p == 0 && (probe[0] & 0x1F) < kDirectAccessTypes) state_.useSpti.store(true);

  info_.ShowText("Initializing the Library");
  Wait(100);
  void* buffer = nullptr;
  // The size is passed by reference to the allocation, and the same variable goes on to Library
  // and FreeDataBuffer.
  uint32_t size = kFunBufferSize;
  if (state_.AllocateDataBuffer(buffer, size) != 0 || buffer == nullptr)
    return Fail(app::kBufferAllocationFailure, "Failed Buffer Allocate");
  // The result is held so that the buffer is freed on every path before Run returns.
  const StatusCode s = Library(buffer, size);
  state_.FreeDataBuffer(buffer, size);
  return s;
}

StatusCode TLibFunForm::Opening::Library(void* buffer, uint32_t size) {
  LibraryIdentity id;
  std::string serial, failure;
  StatusCode s = discovery_.Open(id, serial, kFunReadyPolls, failure);
  // The serial is shown as soon as Open reports one, even if Open then fails. It replaces the
  // FunTest.Log default that FormShow put in the log file edit with FUN_<serial>.Log in the data
  // folder.
  if (!serial.empty()) {
    form_.LibSerialNoST.SetText(serial);
    form_.LogFileEdit.SetText(Format("%s/FUN_%s.Log", state_.FolderPath(app::Folder::Data).c_str(),
                                     app::SerialForFileName(serial).c_str()));
  }
  if (s != 0) return Fail(s, failure.c_str());
  const device::DeviceAddress lib = discovery_.Library();
  // Models whose SlowInitialisation is true are initialized with kInitializeWithMediaType.
  s = state_.ChangerSet().InitializeElementStatus(
      lib.hostAdapter, lib.target, lib.lun,
      id.model.SlowInitialisation() ? commands::kInitializeWithMediaType
                                    : commands::kInitializeNormal,
      state_.Sense());
  // A check condition whose sense is a recovered error still counts as a successful
  // initialization.
  if (s != 0 && !device::CheckedWith(s, state_.Sense(), device::kRecoveredError))
    return Fail(s, "Init Elem Status Failed");

  info_.ShowText("Reading Element Status");
  Wait(100);
  SlotCount slots;
  if ((s = ReadSlots(state_, state_.Sense(), false, buffer, size, nullptr, slots)) != 0)
    return Fail(s, "Slot ReadElemStatus Failed");
  form_.NumSlotsST.SetText(Format("%u", slots.slots));
  // The full slot count is the sum of the VXO and MO discs ReadSlots found.
  form_.FullSlotsST.SetText(Format("%u", slots.vxo + slots.mo));
  form_.VXOdiscsST.SetText(Format("%u", slots.vxo));
  form_.MOdiscsST.SetText(Format("%u", slots.mo));
  // buses_ is needed by WalkDriveColumns, so the bus count has to be read before the drive walk.
  if ((s = discovery_.BusCount(buses_)) != 0) return Fail(s, "Failed ModeSense Pg 20");
  if ((s = discovery_.ReadDrives(false, buffer, size, drives_)) != 0)
    return Fail(s, "Drv ReadElemStatus Failed");
  info_.ShowText("Disc Drive Setup");
  Wait(50);
  // The empty `probed` function lets every drive with a valid SCSI id go through host adapter
  // discovery before Drive fills its column.
  s = WalkDriveColumns(discovery_, drives_, buses_, BusProbe::TestUnitReady, columns_, failure, {},
                       [this](size_t c, const DriveDescriptor& d) { Drive(c, d); });
  return s == 0 ? 0 : Fail(s, failure.c_str());
}

void TLibFunForm::Opening::Drive(size_t c, const DriveDescriptor& d) {
  // A nonzero lastByte marks a VXO drive. Every other drive is counted and labelled as MO.
  const bool vxo = d.lastByte != 0;
  form_.Cell(c, kRowType, vxo ? "   VXO" : "   MO");
  ++(vxo ? vxoDrives : moDrives);
  form_.Cell(c, kRowId, Format("%u", d.scsiId));
  form_.Cell(c, kRowState, "Active");
  // The address comes from the column's edit, which the discovery step above may have rewritten.
  const device::DeviceAddress a = columns_.Address(c, d.scsiId, discovery_.Library());
  const StatusCode t =
      app::TestUnitReadyTimes(state_.DriveSet(), a, state_.Sense(), kDriveReadyTries);
  // A status of 0 shows "Loaded", a check condition shows "Empty", and any other status shows "No
  // Response". None of the three stops the column from being offered.
  form_.Cell(c, kRowStatus, t == 0 ? "Loaded" : t == device::kCheckCondition ? "Empty" : "No Response");
  // Only VXO drives are asked for a unit serial. When that fails, the function returns before
  // Offer, so the column stays unticked and disabled.
  if (vxo) {
    commands::UnitSerialRecord serial;
    if (commands::GetUnitSerialNumber(state_.DriveSet(), a.hostAdapter, a.target, a.lun, serial,
                                      state_.Sense()) != 0) {
      form_.Cell(c, kRowStatus, "Inq P80 Failed");
      return;
    }
    form_.Cell(c, kRowSerial, serial.serial);
  } else {
    form_.Cell(c, kRowSerial, "N/A");
  }
  columns_.Offer(c);
}

// ---- the dialog ----------------------------------------------------------------------

TLibFunForm::TLibFunForm(app::AppState& state)
    : WorkerDialog(state, "TLibFunForm", "Library Functional Test"),
      LibSerialNoST(app::AddLabelled(*this, "Library SN: ", ui::ControlKind::StaticText,
                                     "LibSerialNoST", "", 0, 0, 120)),
      LogFileEdit(app::AddLabelled(*this, "Log File:", ui::ControlKind::Edit, "LogFileEdit", "", 0,
                                   2, 300, 6)),
      StatusST(app::AddLabelled(*this, "Status: ", ui::ControlKind::StaticText, "StatusST", "Idle",
                                1, 0, 400, 8)),
      StatGrid((
          [this] {
            // Check boxes go on row 2 and edits on row 3, in layout column c+1, so column 0 stays
            // free for the captions. UseDriveCB and HANEdit are declared before StatGrid, so they
            // are already initialized when this lambda fills them ahead of the grid's own Add.
            for (size_t c = 0; c < kDriveColumns; ++c) {
              const int col = static_cast<int>(c) + 1;
              // The names UseDrive<c>CB and HAN<c>Edit match the kFunControls patterns the command
              // binds its options to.
              UseDriveCB[c] = &Add(ui::ControlKind::CheckBox, Format("UseDrive%zuCB", c),
                                   "Use Drive", {.row = 2, .col = col});
              // The boxes start ticked here, but FormShow's Reset clears them before the drive
              // walk offers them again.
              UseDriveCB[c]->SetChecked(true);
              HANEdit[c] = &Add(ui::ControlKind::Edit, Format("HAN%zuEdit", c), "0",
                                {.row = 3, .col = col, .width = 30});
            }
            Add(ui::ControlKind::Label, "", "SCSI Bus:", {.row = 3, .col = 0});
          }(),
          Add(ui::ControlKind::Grid, "StatGrid", "",
              {.row = 4, .col = 0, .colSpan = 13, .width = 900, .height = 170}))),
      VXOdrivesST(Counter(*this, "VXOdrivesST", "VXO drives: ", 5, 0)),
      MOdrivesST(Counter(*this, "MOdrivesST", "MO drives: ", 5, 2)),
      NumSlotsST(Counter(*this, "NumSlotsST", "Number Slots: ", 5, 4)),
      FullSlotsST(Counter(*this, "FullSlotsST", "Num Full Slots:", 5, 6)),
      VXOdiscsST(Counter(*this, "VXOdiscsST", "VXO discs: ", 6, 0)),
      MOdiscsST(Counter(*this, "MOdiscsST", "MO discs: ", 6, 2)),
      MoveCntST(Counter(*this, "MoveCntST", "Moves Completed:", 6, 4)),
      RecErrST(Counter(*this, "RecErrST", "Recovered Errors:", 6, 6)),
      CyclesEdit((Add(ui::ControlKind::Label, "", "Library Test:", {.row = 7, .col = 0}),
                  app::AddLabelled(*this, "Cycle:", ui::ControlKind::Edit, "CyclesEdit", "1", 7, 1,
                                   40))),
      MinutesEdit(
          app::AddLabelled(*this, "Minutes:", ui::ControlKind::Edit, "MinutesEdit", "3", 7, 3, 40)),
      CycleST(Counter(*this, "CycleST", "Cycle:", 8, 1)),
      MinST(Counter(*this, "MinST", "Minutes:", 8, 3)),
      StartButton(Button(*this, "StartButton", "Start", 9, 0)),
      AbortButton(Button(*this, "AbortButton", "Abort", 9, 1)),
      ExitButton(Button(*this, "ExitButton", "E&xit", 9, 2)) {
  // One grid column per drive column plus the caption column, and kGridRows rows.
  StatGrid.SetColCount(static_cast<int>(kDriveColumns) + 1);
  StatGrid.SetRowCount(kGridRows);
  StatGrid.SetFixed(1, 0);
  // Only rows up to kRowState get captions, so the last row stays empty.
  for (int r = 0; r <= kRowState; ++r) StatGrid.SetCell(0, r, kRowCaptions[r]);
  StatGrid.SetBackColor(ui::kBtnFace);
  // The controls handed to the WorkerDialog for the run.
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
}

TLibFunForm::~TLibFunForm() = default;

void TLibFunForm::BindDriveControls() {
  // Check box c and edit c belong to drive column c (their names say so).
}

void TLibFunForm::FormShow() {
  StatGrid.SetBackColor(ui::kBtnFace);
  BindDriveControls();
  StatusST.SetText("Performing Setup");
  for (size_t c = 0; c < kDriveColumns; ++c) {
    // Each drive column starts with blank text rows and the "Not Initialized" and "OffLine" marks,
    // until the Opening finds its drive.
    for (int r : {kRowSerial, kRowType, kRowId, kRowBarcode}) Cell(c, r, kFunBlank);
    Cell(c, kRowStatus, "Not Initialized");
    Cell(c, kRowState, "OffLine");
  }
  // The selected device is the library, so every edit starts out with the library's host adapter.
  DriveColumns{UseDriveCB, HANEdit}.Reset(State().SelectedDevice().hostAdapter);
  for (ui::Control* c : {&MinST, &CycleST, &VXOdrivesST, &MOdrivesST, &NumSlotsST, &FullSlotsST,
                         &VXOdiscsST, &MOdiscsST, &MoveCntST, &RecErrST})
    c->SetText(kFunBlank);
  // This placeholder log name stays only if the Opening never learns the library serial.
  LogFileEdit.SetText(Format("%s/FunTest.Log", State().FolderPath(app::Folder::Data).c_str()));
  StartButton.SetEnabled(true);
  ExitButton.SetEnabled(true);
  AbortButton.SetEnabled(false);

  StatusCode s = 0;
  {
    // The inner scope ends the Opening, closing its information box, before the grid selection is
    // set and any error is posted. The drive counters are read while it still exists.
    Opening opening(*this);
    s = opening.Run();
    MOdrivesST.SetText(Format("%d", opening.moDrives));
    VXOdrivesST.SetText(Format("%d", opening.vxoDrives));
  }
  // The selection is parked on the last grid row, the empty one.
  StatGrid.SetSelection(0, kGridRows - 1);
  if (s == 0) {
    StatusST.SetText("Idle");
    return;
  }
  // After a failed set-up, Start stays disabled and the failing status goes to the worker error
  // report.
  StartButton.SetEnabled(false);
  State().PostWorkerError(s);
}

// Each run gets a new LibFunTest over this dialog and the run scope.
void TLibFunForm::Run(app::RunScope& run) { LibFunTest(*this, run).Execute(); }

}  // namespace library
