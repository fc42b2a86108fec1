/*
 * Builds the "Clean & Get drive OPC" dialog and registers it together with its command-line entry.
 * The constructor lays out a Use box and a host adapter edit per drive column above a status grid.
 * FormShow allocates a buffer, finds the library's VXO drives through Discover and ShowDrive,
 * frees the buffer, and leaves Start enabled only on success. PrepareRun copies the column choices
 * and the Inhibit BP box into the run's fields before a run. The control names built here are the
 * ones the command's option binding refers to, so the two must stay in step.
 */
#include "library/LibOpc.h"

#include <memory>
#include <string>
#include <vector>

#include "app/DialogKit.h"
#include "app/Informationdialog.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "library/LibDriveGrid.h"
#include "library/LibRunOptions.h"
#include "platform/Format.h"

namespace library {
namespace {

// Size handed by reference to the data buffer allocator; the same variable is passed back to
// FreeDataBuffer.
constexpr uint32_t kBufferSize = 0x10000;
// Readiness polls passed to the discovery's Open.
constexpr int kLibraryReadyPolls = 180;
// Rows 1 and 2 hold the column controls; the counts row and the buttons row follow at kGridRow + 1
// and kGridRow + 2.
constexpr int kGridRow = 3;  // the grid's place in the form

// Names the control from format and the column index (UseDrive%dCB gives UseDrive0CB for column 0)
// and places it one grid column to the right, because column 0 holds the row labels.
ui::Control& AddColumnControl(ui::Form& form, ui::ControlKind kind, const char* format, size_t c,
                              std::string_view text, int row) {
  return form.Add(kind, platform::Format(format, static_cast<int>(c)), text,
                  {.row = row, .col = static_cast<int>(c) + 1});
}

}  // namespace

// The labelled controls take their rows from kGridRow, so moving the grid moves the rows below it
// with it.
TLibGetOPCForm::TLibGetOPCForm(app::AppState& state)
    : WorkerDialog(state, "TLibGetOPCForm", "Clean & Get drive OPC"),
      LibSerialNoST(app::AddLabelled(*this, "Library SN: ", ui::ControlKind::StaticText,
                                     "LibSerialNoST", "", 0, 0, 0, 4)),
      StatusST(Add(ui::ControlKind::StaticText, "StatusST", "", {.row = 0, .col = 6, .colSpan = 7})),
      StatGrid(Add(ui::ControlKind::Grid, "StatGrid", "",
                   {.row = kGridRow, .col = 1, .colSpan = static_cast<int>(kDriveColumns)})),
      NumDrivesST(app::AddLabelled(*this, "VXO Drives: ", ui::ControlKind::StaticText,
                                   "NumDrivesST", "", kGridRow + 1, 0)),
      NumTestedST(app::AddLabelled(*this, "Drives Tested: ", ui::ControlKind::StaticText,
                                   "NumTestedST", "", kGridRow + 1, 2)),
      NumFailedST(app::AddLabelled(*this, "Drives Failed:", ui::ControlKind::StaticText,
                                   "NumFailedST", "", kGridRow + 1, 4)),
      InhBPCB(Add(ui::ControlKind::CheckBox, "InhBPCB", "Inhibit BP Test",
                  {.row = kGridRow + 1, .col = 6, .colSpan = 2})),
      StartButton(app::AddRunButton(*this, app::RunButton::Start, kGridRow + 2, 1)),
      AbortButton(app::AddRunButton(*this, app::RunButton::Abort, kGridRow + 2, 2)),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "E&xit", {.row = kGridRow + 2, .col = 3})) {
  Add(ui::ControlKind::Label, "UseLabel", "", {.row = 1});
  Add(ui::ControlKind::Label, "BusLabel", "Drive/Bus:", {.row = 2});
  for (size_t c = 0; c < kDriveColumns; ++c) {
    // The check box and the edit of a column belong together.
    UseDriveCB[c] = &AddColumnControl(*this, ui::ControlKind::CheckBox, "UseDrive%dCB", c,
                                      platform::Format("Use %d", static_cast<int>(c) + 1), 1);
    HAEdit[c] = &AddColumnControl(*this, ui::ControlKind::Edit, "HA%dEdit", c, "0", 2);
    // The first six columns start checked and the rest start unchecked.
    UseDriveCB[c]->SetChecked(c < 6);
  }
  // The four label lines match the grid's four rows.
  Add(ui::ControlKind::Label, "GridRowsLabel", "Drive SN:\nOPC\nStatus:\nState:", {.row = kGridRow});
  StatGrid.SetColCount(static_cast<int>(kDriveColumns));
  StatGrid.SetRowCount(4);
  SetRunControls(&StartButton, &AbortButton, &ExitButton, &StatusST);
}

// EndRuns is called in the destructor body, so it runs before any member control is destroyed.
TLibGetOPCForm::~TLibGetOPCForm() { EndRuns(); }

// The form acts as the discovery's observer (see Discover), so discovery waits land here. During a
// run they go through the form's Sleep and return its result; otherwise the clock sleeps and the
// wait reports true.
bool TLibGetOPCForm::Wait(uint64_t ms) {
  if (Running()) return Sleep(ms);
  State().Clock().sleepMs(ms);
  return true;
}

// The grid, the check boxes and the counts as before any discovery.
void TLibGetOPCForm::ShowIdle(const device::DeviceAddress& library) {
  // Every column is reset to OffLine and Not Initialized, and the column controls are reset to the
  // library's host adapter, so each showing starts from the same state.
  StatGrid.SetBackColor(ui::kBtnFace);
  StatusST.SetText("Performing Setup");
  for (size_t c = 0; c < kDriveColumns; ++c) {
    StatGrid.SetCell(static_cast<int>(c), kOpcRowSerial, "  ");
    StatGrid.SetCell(static_cast<int>(c), kOpcRowOpc, "  ");
    StatGrid.SetCell(static_cast<int>(c), kOpcRowStatus, "Not Initialized");
    StatGrid.SetCell(static_cast<int>(c), kOpcRowState, "OffLine");
  }
  DriveColumns{UseDriveCB, HAEdit}.Reset(library.hostAdapter);
  for (ui::Control* c : {&NumDrivesST, &NumTestedST, &NumFailedST}) c->SetText("  ");
  StartButton.SetEnabled(true);
  ExitButton.SetEnabled(true);
  AbortButton.SetEnabled(false);
}

// Whether the drive of column c answers as one the run can test; its grid
// cells say what was found.
bool TLibGetOPCForm::ShowDrive(size_t c, const DriveDescriptor& d,
                               const device::DeviceAddress& library) {
  app::AppState& s = State();
  const int col = static_cast<int>(c);
  // A zero last descriptor byte marks an MO drive; it is labelled, but not probed or counted.
  if (d.lastByte == 0) {
    StatGrid.SetCell(col, kOpcRowStatus, "  MO DRIVE");
    return false;
  }
  const DriveColumns columns{UseDriveCB, HAEdit};
  // The address combines the column's bus setting, the descriptor's SCSI ID and the library.
  const device::DeviceAddress a = columns.Address(c, d.scsiId, library);
  app::TestUnitReadyTimes(s.DriveSet(), a, s.Sense());
  commands::InquiryRecord inquiry;
  if (!device::EndedGood(commands::GetInquiryData(s.DriveSet(), a.hostAdapter, a.target,
                                                  a.lun, inquiry, s.Sense()))) {
    StatGrid.SetCell(col, kOpcRowStatus, "Inquiry Failed");
    return false;
  }
  commands::UnitSerialRecord unit;
  if (commands::GetUnitSerialNumber(s.DriveSet(), a.hostAdapter, a.target, a.lun, unit,
                                    s.Sense()) != 0) {
    StatGrid.SetCell(col, kOpcRowStatus, "Inq P80 Failed");
    return false;
  }
  StatGrid.SetCell(col, kOpcRowSerial, unit.serial);
  StatGrid.SetCell(col, kOpcRowStatus, "Idle");
  StatGrid.SetCell(col, kOpcRowState, "Available");
  // Only a drive that answered both INQUIRY and the unit serial page is offered through
  // columns.Offer and counted by the caller.
  columns.Offer(c);
  return true;
}

// The library's VXO drives that answer (counted in `drives`), and the bus
// each sits on. Returns 0, or the failing status with its text in
// `failure`. The information box shows the steps.
StatusCode TLibGetOPCForm::Discover(app::TInformationDLG& info, void* buffer, uint32_t size,
                                    int& drives, std::string& failure) {
  // Steps stop at the first failure, and each sets its own failure text except Open, which fills
  // failure itself. The serial is shown even when Open fails, as long as it was read.
  app::AppState& s = State();
  const device::DeviceAddress library = s.SelectedDevice();
  LibraryDiscovery discovery(s, s.Sense(), *this);
  LibraryIdentity id;
  std::string serial;
  StatusCode code = discovery.Open(id, serial, kLibraryReadyPolls, failure);
  if (!serial.empty()) LibSerialNoST.SetText(serial);
  if (code != 0) return code;
  info.ShowText("Reading Element Status");
  Wait(100);
  StatusST.SetText("Mode Sense Pg 20");
  uint8_t buses = 0;
  if ((code = discovery.BusCount(buses)) != 0) {
    failure = "Failed ModeSense Pg 20";
    return code;
  }
  std::vector<DriveDescriptor> read;
  // Drive descriptors are read without volume tags.
  if ((code = discovery.ReadDrives(false, buffer, size, read)) != 0) {
    failure = "Drv ReadElemStatus Failed";
    return code;
  }
  info.ShowText("Disc Drive Setup");
  Wait(50);
  // The predicate passes only descriptors with a nonzero last byte; each drive that ShowDrive
  // accepts adds one to drives.
  return WalkDriveColumns(
      discovery, read, buses, BusProbe::Inquiry, DriveColumns{UseDriveCB, HAEdit}, failure,
      [](const DriveDescriptor& d) { return d.lastByte != 0; },
      [&](size_t c, const DriveDescriptor& d) { drives += ShowDrive(c, d, library) ? 1 : 0; });
}

// A null buffer counts as an allocation failure even when the allocator returned 0. The buffer is
// freed right after discovery, and the information box is closed at the end of the block, before
// the result is shown. On failure Start is disabled and the error is posted with the current sense
// data.
void TLibGetOPCForm::FormShow() {
  app::AppState& s = State();
  ShowIdle(s.SelectedDevice());
  int drives = 0;
  std::string failure;
  StatusCode code = 0;
  {
    app::TInformationDLG info(s.Application());
    info.ShowText("Initializing the Library");
    Wait(100);
    void* buffer = nullptr;
    uint32_t size = kBufferSize;
    if (s.AllocateDataBuffer(buffer, size) != 0 || buffer == nullptr) {
      code = app::kBufferAllocationFailure;
      failure = "Failed Buffer Allocate";
    } else {
      code = Discover(info, buffer, size, drives, failure);
      s.FreeDataBuffer(buffer, size);
    }
    info.CloseBox();
  }
  StatusST.SetText(code == 0 ? std::string("Idle") : failure);
  NumDrivesST.SetText(std::to_string(drives));
  StatGrid.SetSelection(0, StatGrid.RowCount() - 1);
  if (code != 0) {
    StartButton.SetEnabled(false);
    s.PostWorkerError(code, s.Sense());
  }
}

// The reader checks each host adapter edit against 0..255; the return value is reader.Done().
bool TLibGetOPCForm::PrepareRun() {
  app::FieldReader reader(State());
  for (size_t c = 0; c < kDriveColumns; ++c) {
    use_[c] = UseDriveCB[c]->Checked();
    reader.Read(*HAEdit[c], 0, 255, hostAdapter_[c]);
  }
  inhibitBp_ = InhBPCB.Checked();
  return reader.Done();
}

// ---- registration -----------------------------------------------------------------------

void RegisterLibOpcDialog(app::AppState& state) {
  state.RegisterForm<TLibGetOPCForm>("TLibGetOPCForm");
}

// Options bind to controls by name: --inhibit-bp to InhBPCB, and the drive options through the
// same UseDrive%dCB and HA%dEdit formats the constructor uses, so renaming a control means
// changing both places.
void AddLibOpcCommand(app::CommandCatalog& catalog) {
  using Kind = app::CommandOption::Kind;
  app::DialogCommand c;
  c.name = "lib-opc";
  c.summary = "the BP, clean and OPC check of every VXO drive of the selected library";
  c.details =
      "\"Clean & Get drive OPC\": finds the library's VXO drives, clears discs left in its\n"
      "pickers and drives, and checks one drive after the other: its log pages are saved,\n"
      "the BP disc comes from the IE port (or picker 1) into the drive, an unattended\n"
      "basic performance run (or one block with --inhibit-bp) is followed by the OPC\n"
      "reading, the cleaning disc comes from picker 0 and goes back, and a block written\n"
      "with the BP disc gives the second reading. Both discs go back to the IE port.\n"
      "Records go to OPCfiles/LOPC_Clean.Txt, the run log to OPCfiles/LBPC_<serial>.log.\n"
      "Questions: load-ie-port-vxo, load-ie-port-cleaning, empty-ie-port, confirm (a disc\n"
      "back to its slot, unload the test discs after an abort), continue-after-bp-failed,\n"
      "and those of the basic performance run. With --json the results give per drive\n"
      "its state, serial, code, message, OPC readings and record line.";
  c.menuItem = "LibraryBPReportCleanOPC1";
  c.dialog = "TLibGetOPCForm";
  c.subject = "library";
  c.options = DriveOptions();
  c.options.push_back({"--inhibit-bp", "", "write one block instead of the basic performance run",
                       Kind::CheckBox, "InhBPCB"});
  c.bindOptions = [](const app::CommandArguments& args,
                     std::map<std::string, std::string>& controls, std::string& error) {
    return BindDriveOptions(args, {"UseDrive%dCB", "HA%dEdit"}, controls, error);
  };
  catalog.push_back(app::WorkerCommand(std::move(c)));
}

}  // namespace library
