/*
 * Runs the device selection dialog. It fills a grid with one column block per host adapter and one
 * row per target id, read through SPTI or through the ASPI executor as state_.useSpti says, and it
 * sets the program's selected device and interface. Radio and grid clicks change AppState at once,
 * so FormShow saves the selection and interface first and CancelButtonClick restores them.
 * ExitButtonClick checks the three edit fields and keeps them. Every path that switches the
 * interface or rescans ends in FillGrid, which rebuilds columns, cells and the highlighted cell,
 * and the status line is rebuilt from the edit texts after each change.
 */
#include "app/Scsibusdevices.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "app/DeviceInfoCommands.h"
#include "app/Prompts.h"
#include "app/NumberInput.h"
#include "commands/CommandHelpers.h"

namespace app {
namespace {

// Rows 1..16 hold target ids 0..15 and row 0 holds the column headers, so target t sits in grid
// row t + 1.
constexpr int kTargetRows = 16;
constexpr int kRowHeight = 18;
// Pause after each ASPI bus rescan in RescanButtonClick; with three adapters the dialog waits 6 s
// in total.
constexpr uint32_t kAspiRescanWaitMs = 2000;

// One column of an adapter's block: its width and header.
struct GridColumn {
  int width;
  const char* header;  // nullptr: "Id (HA" + n + ")"
};
// Each SPTI adapter takes five columns, the last a 2-pixel spacer with an empty header, so adapter
// n's id column is 5 * n; ASPI blocks take four columns and have no spacer.
constexpr GridColumn kSptiColumns[] = {
    {48, nullptr}, {64, "Vendor"}, {126, "Product"}, {36, "Rev"}, {2, ""}};
constexpr GridColumn kAspiColumns[] = {
    {48, nullptr}, {64, "Vendor"}, {128, "Product"}, {36, "Rev"}};
// Block widths that FillGrid and SCSIBusDevicesGridSelectCell use to map between adapter number
// and grid column.
constexpr int kSptiBlock = static_cast<int>(std::size(kSptiColumns));
constexpr int kAspiBlock = static_cast<int>(std::size(kAspiColumns));

// Texts of a target that does not answer on ASPI.
constexpr char kNoVendor[] = "--------";
// Contains "----", which SCSIBusDevicesGridSelectCell looks for to refuse rows of targets that did
// not answer.
constexpr char kNoProduct[] = "----------------";
constexpr char kNoRevision[] = "----";

// Sets one block of columns per adapter and writes each column's width and header. A null header
// becomes that adapter's id header, so with two SPTI adapters there are 10 columns and column 5
// reads "Id (HA1)". Zero adapters leaves no columns.
template <size_t N>
void SetBlockColumns(ui::Control& grid, int adapters, const GridColumn (&columns)[N]) {
  const int block = static_cast<int>(N);
  grid.SetColCount(block * adapters);
  for (int ha = 0; ha < adapters; ++ha) {
    for (int i = 0; i < block; ++i) {
      const int col = ha * block + i;
      grid.SetColWidth(col, columns[i].width);
      if (columns[i].header) {
        grid.SetCell(col, 0, columns[i].header);
      } else {
        char id[24];
        std::snprintf(id, sizeof id, "Id (HA%d)", ha);
        grid.SetCell(col, 0, id);
      }
    }
  }
}

// A fixed-size text field up to its first NUL.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to the end without a NUL still yields all N characters.
  return std::string(field, strnlen(field, N));
}
template <size_t N>
std::string FieldText(const std::array<char, N>& field) {
  return std::string(field.data(), strnlen(field.data(), N));
}

// A caption label followed by the control it names.
ui::Control& Labelled(ui::Form& form, const char* caption, ui::Layout labelAt, ui::ControlKind kind,
                      const char* name, ui::Layout at) {
  // The label is added before its control, and the control's reference is returned so it can
  // initialize a member.
  form.Add(ui::ControlKind::Label, "", caption, std::move(labelAt));
  return form.Add(kind, name, "", std::move(at));
}

std::string Decimal(int value) {
  // 16 bytes hold any int in decimal with its sign and the NUL.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

}  // namespace

TSCSIBusDevicesForm::TSCSIBusDevicesForm(AppState& state)
    : ui::Form(state.Application(), "TSCSIBusDevicesForm", "Select Device Connection "),
      InterfaceGroup(Add(ui::ControlKind::Group, "InterfaceGroup", "Interface: ", {.row = 0})),
      SPTI_RB(Add(ui::ControlKind::RadioButton, "SPTI_RB", "SPTI", {.parent = "InterfaceGroup"})),
      ASPI_RB(Add(ui::ControlKind::RadioButton, "ASPI_RB", "ASPI",
                  {.parent = "InterfaceGroup", .col = 1})),
      IdsGroup(Add(ui::ControlKind::Group, "IdsGroup",
                   "SCSI Bus IDs: ", {.row = 0, .col = 1, .colSpan = 3})),
      HAEdit(Labelled(*this, "HA ID", {.parent = "IdsGroup"}, ui::ControlKind::Edit, "HAEdit",
                      {.parent = "IdsGroup", .col = 1, .width = 20})),
      HAUD(Add(ui::ControlKind::UpDown, "HAUD", "", {.parent = "IdsGroup", .col = 2})),
      SCSIEdit(Labelled(*this, "SCSI ID", {.parent = "IdsGroup", .col = 3}, ui::ControlKind::Edit,
                        "SCSIEdit", {.parent = "IdsGroup", .col = 4, .width = 20})),
      SCSIUD(Add(ui::ControlKind::UpDown, "SCSIUD", "", {.parent = "IdsGroup", .col = 5})),
      LUNEdit(Labelled(*this, "LUN", {.parent = "IdsGroup", .col = 6}, ui::ControlKind::Edit,
                       "LUNEdit", {.parent = "IdsGroup", .col = 7, .width = 20})),
      LUNUD(Add(ui::ControlKind::UpDown, "LUNUD", "", {.parent = "IdsGroup", .col = 8})),
      SCSIBusDevicesGrid(Add(ui::ControlKind::Grid, "SCSIBusDevicesGrid", "",
                             {.row = 1, .colSpan = 4, .width = 560, .height = 320})),
      Status_ST(Labelled(*this, "Connection selected:", {.row = 2}, ui::ControlKind::StaticText,
                         "Status_ST", {.row = 2, .col = 1, .colSpan = 3, .width = 440})),
      ScanCurButton(Add(ui::ControlKind::Button, "ScanCurButton", "Scan Current &Bus", {.row = 3})),
      CancelButton(Add(ui::ControlKind::Button, "CancelButton", "&Cancel", {.row = 3, .col = 1})),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Save && E&xit", {.row = 3, .col = 2})),
      RescanButton(
          Add(ui::ControlKind::Button, "RescanButton", "&Scan Busses", {.row = 3, .col = 3})),
      state_(state) {
  // The lengths match the widest values of the ranges below: one digit for HA 0..7 and LUN 0..7,
  // two for SCSI id 0..15.
  HAEdit.SetMaxLength(1);
  SCSIEdit.SetMaxLength(2);
  LUNEdit.SetMaxLength(1);
  const struct {
    ui::Control& updown;
    const char* edit;
    int max;
  } updowns[] = {{HAUD, "HAEdit", 7}, {SCSIUD, "SCSIEdit", 15}, {LUNUD, "LUNEdit", 7}};
  // With wrap set, stepping past the maximum returns to 0; SetAssociate ties each up-down to its
  // edit by control name.
  for (const auto& u : updowns) {
    u.updown.SetRange(0, u.max);
    u.updown.SetWrap(true);
    u.updown.SetAssociate(u.edit);
  }

  // The column count stays 0 here; FillGrid adds columns once the active interface's adapter count
  // is known.
  SCSIBusDevicesGrid.SetRowCount(1 + kTargetRows);
  SCSIBusDevicesGrid.SetColCount(0);
  SCSIBusDevicesGrid.SetFixed(0, 1);
  SCSIBusDevicesGrid.SetRowHeight(kRowHeight);

  Status_ST.SetAlignment(ui::Alignment::Center);
  Status_ST.SetBackColor(ui::kWhite);

  // The handlers capture this, so each control's events act on this form and its state_.
  SPTI_RB.OnClick = [this] { SPTI_RBClick(); };
  ASPI_RB.OnClick = [this] { ASPI_RBClick(); };
  HAEdit.OnChange = [this] { HAEditChange(); };
  SCSIEdit.OnChange = [this] { SCSIEditChange(); };
  LUNEdit.OnChange = [this] { LUNEditChange(); };
  SCSIBusDevicesGrid.OnSelectCell = [this](int col, int row) {
    return SCSIBusDevicesGridSelectCell(col, row);
  };
  ScanCurButton.OnClick = [this] { ScanCurButtonClick(); };
  RescanButton.OnClick = [this] { RescanButtonClick(); };
  CancelButton.OnClick = [this] { CancelButtonClick(); };
  ExitButton.OnClick = [this] { ExitButtonClick(); };
}

void TSCSIBusDevicesForm::FormShow() {
  // Kept so that CancelButtonClick can undo the changes that radio and grid clicks make to
  // AppState right away.
  saved_ = state_.SelectedDevice();
  savedSpti_ = state_.useSpti.load();
  SPTI_RB.SetChecked(savedSpti_);
  ASPI_RB.SetChecked(!savedSpti_);
  HAUD.SetPosition(saved_.hostAdapter);
  SCSIUD.SetPosition(saved_.target);
  LUNUD.SetPosition(saved_.lun);
  // The positions are clamped to the up-downs' ranges; the fields show the
  // selection itself.
  HAEdit.SetText(Decimal(saved_.hostAdapter));
  SCSIEdit.SetText(Decimal(saved_.target));
  LUNEdit.SetText(Decimal(saved_.lun));
  FillGrid();
  UpdateStatusLine();
  SetActiveControl(&CancelButton);
}

// ---- The grid -----------------------------------------------------------------

void TSCSIBusDevicesForm::FillGrid() {
  // Old texts are cleared first; SetBlockColumns then sets the column count for the active
  // interface.
  SCSIBusDevicesGrid.ClearCells();
  const bool spti = state_.useSpti.load();
  if (spti)
    FillSptiGrid();
  else
    FillAspiGrid();
  // The highlighted cell is the selected device's (its id cell).
  const device::DeviceAddress a = state_.SelectedDevice();
  // The selection's id column and row: HA 1, target 3 under SPTI gives column 5, row 4. The check
  // skips the highlight when the adapter has no block or the target lies past the last row.
  const int col = a.hostAdapter * (spti ? kSptiBlock : kAspiBlock);
  if (col < SCSIBusDevicesGrid.ColCount() && a.target + 1 < SCSIBusDevicesGrid.RowCount())
    SCSIBusDevicesGrid.SetSelection(col, a.target + 1);
}

void TSCSIBusDevicesForm::FillSptiGrid() {
  device::Spti& spti = state_.Spti();
  const int adapters = spti.PortCount();
  spti.Enumerate();
  ui::Control& grid = SCSIBusDevicesGrid;
  SetBlockColumns(grid, adapters, kSptiColumns);
  for (int ha = 0; ha < adapters; ++ha) {
    // The adapter's vendor, product and revision arrays are indexed by target id, and all 16 rows
    // are written for every port.
    const device::HaAdapter adapter = spti.Adapter(static_cast<uint8_t>(ha));
    const int col = ha * kSptiBlock;
    for (int id = 0; id < kTargetRows; ++id) {
      const size_t t = static_cast<size_t>(id);
      grid.SetCell(col, id + 1, Decimal(id));
      grid.SetCell(col + 1, id + 1, adapter.vendor[t]);
      grid.SetCell(col + 2, id + 1, adapter.product[t]);
      grid.SetCell(col + 3, id + 1, adapter.revision[t]);
    }
  }
}

void TSCSIBusDevicesForm::FillAspiGrid() {
  // Without an ASPI manager the executor reports no adapters and calls
  // nothing: the grid stays empty.
  device::ScsiExecutor& executor = state_.DriveSet().Executor();
  uint8_t managerStatus = 0;
  uint8_t count = 0;
  executor.HostAdapterCount(managerStatus, count);
  const int adapters = count;
  ui::Control& grid = SCSIBusDevicesGrid;
  SetBlockColumns(grid, adapters, kAspiColumns);
  for (int ha = 0; ha < adapters; ++ha) {
    device::HostAdapterInfo info;
    // A failed adapter inquiry shows its status text and leaves that block with headers only;
    // later adapters are still filled.
    const StatusCode status = executor.HostAdapterInquiry(static_cast<uint8_t>(ha), info);
    if (status != 0) {
      ShowErrorBox(app(), DriveStatusTextOf(state_, status), kAppTitle, true);
      continue;
    }
    // The row count comes from info.unique[3], capped at 16; rows past it stay empty and cannot be
    // picked.
    const int targets = std::min<int>(info.unique[3], kTargetRows);
    const int col = ha * kAspiBlock;
    for (int id = 0; id < targets; ++id) {
      std::vector<std::string> row = {Decimal(id), "", "", ""};
      // The adapter's own id gets its identifier under Product and an empty Vendor, so
      // SCSIBusDevicesGridSelectCell refuses that row.
      if (id == info.adapterScsiId) {
        row[2] = FieldText(info.identifier);
      } else {
        commands::InquiryRecord rec;
        const StatusCode inq =
            commands::GetInquiryData(state_.DriveSet(), static_cast<uint8_t>(ha),
                                     static_cast<uint8_t>(id), 0, rec, state_.Sense());
        // Any nonzero status fills the row with the dash texts.
        if (inq == 0) {
          row[1] = FieldText(rec.vendor);
          row[2] = FieldText(rec.product);
          row[3] = FieldText(rec.revision);
        } else {
          row[1] = kNoVendor;
          row[2] = kNoProduct;
          row[3] = kNoRevision;
        }
      }
      for (int i = 0; i < kAspiBlock; ++i)
        grid.SetCell(col + i, id + 1, row[static_cast<size_t>(i)]);
    }
  }
}

// Maps a clicked cell back to an address with ha = col / block, so column 7 under SPTI (block 5)
// is HA 1 and row 4 is target 3. Returning false refuses the click: the header row, rows lacking
// vendor or product text and, under ASPI, dash rows are refused.
bool TSCSIBusDevicesForm::SCSIBusDevicesGridSelectCell(int col, int row) {
  const bool spti = state_.useSpti.load();
  const int block = spti ? kSptiBlock : kAspiBlock;
  const int ha = col / block;
  const int target = row - 1;
  if (target < 0 || target >= kTargetRows) return false;
  const std::string vendor = SCSIBusDevicesGrid.Cell(ha * block + 1, row);
  const std::string product = SCSIBusDevicesGrid.Cell(ha * block + 2, row);
  if (vendor.empty() || product.empty()) return false;
  if (!spti && product.find("----") != std::string::npos) return false;

  // Starts from the current selection so its LUN carries over; only HA and target change.
  device::DeviceAddress a = state_.SelectedDevice();
  a.hostAdapter = static_cast<uint8_t>(ha);
  a.target = static_cast<uint8_t>(target);
  state_.SetSelectedDevice(a);
  HAUD.SetPosition(ha);
  SCSIUD.SetPosition(target);
  HAEdit.SetText(Decimal(ha));
  SCSIEdit.SetText(Decimal(target));
  UpdateStatusLine();
  return true;
}

// ---- Interface and fields ------------------------------------------------------

void TSCSIBusDevicesForm::SPTI_RBClick() {
  // The switch takes effect in AppState at once, and the grid is rebuilt for the new interface;
  // Cancel restores the saved one.
  state_.useSpti.store(true);
  FillGrid();
  UpdateStatusLine();
}

void TSCSIBusDevicesForm::ASPI_RBClick() {
  state_.useSpti.store(false);
  FillGrid();
  UpdateStatusLine();
}

void TSCSIBusDevicesForm::HAEditChange() {
  UpdateStatusLine();
}
void TSCSIBusDevicesForm::SCSIEditChange() {
  UpdateStatusLine();
}
void TSCSIBusDevicesForm::LUNEditChange() {
  UpdateStatusLine();
}

void TSCSIBusDevicesForm::UpdateStatusLine() {
  // Reads the radio button rather than state_.useSpti; the two agree because each radio click
  // stores its interface.
  const char* format = SPTI_RB.Checked()
                           ? "Host Adapter: %s   SCSI ID: %s   LUN %s   SCSI Interface: SPTI."
                           : "Host Adapter: %s   SCSI ID: %s   LUN %s   SCSI Interface: ASPI.";
  const std::string ha = HAEdit.Text();
  const std::string id = SCSIEdit.Text();
  const std::string lun = LUNEdit.Text();
  // Sized from the format plus the three texts; the three "%s" add six spare bytes. HA "1", id
  // "3", LUN "0" under SPTI gives "Host Adapter: 1   SCSI ID: 3   LUN 0   SCSI Interface: SPTI.".
  std::vector<char> line(std::strlen(format) + ha.size() + id.size() + lun.size() + 1);
  std::snprintf(line.data(), line.size(), format, ha.c_str(), id.c_str(), lun.c_str());
  Status_ST.SetText(line.data());
}

// ---- Rescans -------------------------------------------------------------------

void TSCSIBusDevicesForm::ScanCurButtonClick() {
  // The HA text must read as 0..255, or nothing is rescanned.
  const std::optional<int64_t> ha = ReadTypedNumber(app(), HAEdit.Text(), 0, 255);
  if (!ha) return;
  const uint8_t adapter = static_cast<uint8_t>(*ha);
  // Disabled while the rescan and grid refill run.
  ScanCurButton.SetEnabled(false);
  // Rescan errors are not shown; the grid shows what answers now.
  if (state_.useSpti.load())
    state_.Spti().RescanPort(adapter);
  else
    state_.DriveSet().Executor().RescanBus(adapter);
  FillGrid();
  ScanCurButton.SetEnabled(true);
  char text[48];
  std::snprintf(text, sizeof text, "Bus %d Rescan Complete", static_cast<int>(adapter));
  app().MessageBox(text, "Bus Rescan Status");
}

void TSCSIBusDevicesForm::RescanButtonClick() {
  RescanButton.SetEnabled(false);
  // SPTI rescans every port back to back; ASPI rescans each adapter the executor counts and waits
  // kAspiRescanWaitMs after each one.
  if (state_.useSpti.load()) {
    device::Spti& spti = state_.Spti();
    const int ports = spti.PortCount();
    for (int ha = 0; ha < ports; ++ha) spti.RescanPort(static_cast<uint8_t>(ha));
  } else {
    device::ScsiExecutor& executor = state_.DriveSet().Executor();
    uint8_t managerStatus = 0;
    uint8_t count = 0;
    executor.HostAdapterCount(managerStatus, count);
    for (int ha = 0; ha < count; ++ha) {
      executor.RescanBus(static_cast<uint8_t>(ha));
      state_.Clock().sleepMs(kAspiRescanWaitMs);
    }
  }
  FillGrid();
  RescanButton.SetEnabled(true);
  app().MessageBox("Bus Rescans Complete.", "Bus Rescan Status");
}

// ---- Closing -------------------------------------------------------------------

void TSCSIBusDevicesForm::CancelButtonClick() {
  // Undoes the immediate changes from grid and radio clicks; Close is called only while the form
  // is showing.
  state_.SetSelectedDevice(saved_);
  state_.useSpti.store(savedSpti_);
  SetModalResult(ui::ModalResult::Cancel);
  if (Showing()) Close();
}

void TSCSIBusDevicesForm::ExitButtonClick() {
  // The fields are read in order, and the first invalid one stops the save with nothing changed.
  // Each accepts 0..255, wider than the up-down ranges, so a typed HA of 12 is kept.
  const std::optional<int64_t> ha = ReadTypedNumber(app(), HAEdit.Text(), 0, 255);
  if (!ha) return;
  const std::optional<int64_t> id = ReadTypedNumber(app(), SCSIEdit.Text(), 0, 255);
  if (!id) return;
  const std::optional<int64_t> lun = ReadTypedNumber(app(), LUNEdit.Text(), 0, 255);
  if (!lun) return;
  // The interface comes from the radio button and the address from the three fields, not from the
  // last grid click.
  state_.useSpti.store(SPTI_RB.Checked());
  state_.SetSelectedDevice(
      {static_cast<uint8_t>(*ha), static_cast<uint8_t>(*id), static_cast<uint8_t>(*lun)});
  // Saved: VXOapp.ini keeps this choice, also when it is the device or the
  // interface given for this run only.
  state_.KeepSelection();
  SetModalResult(ui::ModalResult::Ok);
  if (Showing()) Close();
}

}  // namespace app
