/*
 * Builds the main window from a fixed menu table and sends each click on a leaf item to one of
 * three places in order: a command registered in AppState under the item's name, one of the
 * window's own commands, then the item's registered dialog. The status bar shows the selected
 * device and interface. When asked for it and enabled, it also shows the buffer size, and StlTimer
 * brings back the plain line after 15 seconds. ErrTimer and BasicPerfTimer each stop on their
 * first tick and then have AppState report the posted status or run the requested basic
 * performance test. The first activation checks the drive's init status and sets the sense
 * lengths; closing the window saves the configuration.
 */
#include "app/Optreadwrite.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/StatusMessages.h"
#include "app/Prompts.h"
#include "commands/CommandHelpers.h"
#include "device/StatusText.h"

namespace app {
namespace {

// How long the buffer size stays in the status bar before StlTimerTimer redraws the plain line.
constexpr uint32_t kStatusBarBufferMs = 15000;
// Interval of the two one-shot timers; each handler stops its timer first, so the work runs once,
// about 100 ms after the request.
constexpr uint32_t kHandOverMs = 100;

// A parent entry must come before its children, because the constructor looks up each parent with
// FindMenuItem while it adds the items in table order.
std::vector<MenuEntry> BuildMenu() {
  std::vector<MenuEntry> m = {
      {nullptr, "Tests1", "&Tests", "", nullptr},
      {"Tests1", "MapMedia1", "Ma&p Media", "", "TMapMediaForm"},
      {"Tests1", "Basic1", "&VXO Basic Performance", "", "TBPTestForm"},
      {"Tests1", "MOBasicPerf1", "&MO Basic Performance", "", "TMOBPTestForm"},
      {"Tests1", "DriveBPCleanReportOPC1", "Drive BP Clean-Report OPC", "", "TOPCForm"},
      {"Tests1", "LibraryBPReportCleanOPC1", "Library BP Report-Clean OPC", "", "TLibGetOPCForm"},
      {"Tests1", "LibFunTest1", "Library Functional Test", "", "TLibFunForm"},
      {nullptr, "DeviceInfo1", "&Device Info", "", nullptr},
      {"DeviceInfo1", "Inquiry1", "Inquiry", "Ctrl+I", "TInquiryForm"},
      {"DeviceInfo1", "HAInquiry1", "&HA Inquiry", "", "THAInqForm"},
      {"DeviceInfo1", "ReadCapacity1", "Read Capacity", "Ctrl+C", nullptr},
      {"DeviceInfo1", "RequestSense1", "Request Sense", "Ctrl+R", nullptr},
      {"DeviceInfo1", "TestUnitReady1", "Test Unit Ready", "Ctrl+T", nullptr},
      {"DeviceInfo1", "ReCalLibrary1", "Recal H Library", "Ctrl+H", nullptr},
      {"DeviceInfo1", "InitializeLibrary1", "Initialize Library", "Ctrl+Z", nullptr},
      {"DeviceInfo1", "MapLibrary1", "Move Media", "Ctrl+L", "TMapForm"},
      {"DeviceInfo1", "MidRangeLogging1", "Enable Hv Logs", "Ctrl+X", nullptr},
      {nullptr, "Setup1", "&Setup", "", "TSCSIBusDevicesForm"},
      {nullptr, "Utilities1", "&Utilities", "", nullptr},
      {"Utilities1", "DownloadFirmware1", "Do&wnload VXO Firmware", "", "TDownloadFirmwareForm"},
      {"Utilities1", "DownloadMOFW1", "Dow&nload MO Firmware", "", "TMODownloadFWForm"},
      {"Utilities1", "ClearSenseLogs", "Clear &Sense Logs", "", "TClrLogSnsForm"},
      {"Utilities1", "ReportDrvLogSns", "Report VXO L&og Sense", "", "TDriveLogSnsForm"},
      {"Utilities1", "ReportRdDefectList", "Report VXO Rd &Defect List", "", "TRdDefectListForm"},
      {"Utilities1", "DownloadHLibFW", "Download H Library &FW", "", "TLoadLibFWForm"},
      {"Utilities1", "ReportLibraryErrorLog1", "Enterprise-H Log Download", "", "TDumpHlibForm"},
      {"Utilities1", "ReportHvLogSense1", "Report Hv Log Sense", "", "TDumpHvForm"},
      {"Utilities1", "SetDriveCache1", "Set Drive Cache", "", "TSetCacheForm"},
      {"Utilities1", "GetDrvXfrRate", "Get Drive SCSI Rate", "", "TXfrRateForm"},
  };
  // Caption-less spacers without action between "&Utilities" and the two
  // hidden service items.
  static const std::vector<std::string> spacerNames = [] {
    std::vector<std::string> names;
    for (int i = 1; i <= 24; ++i) names.push_back("Spacer" + std::to_string(i));
    return names;
  }();
  // name.c_str() points into the static spacerNames, which outlives every copy of the menu, so
  // these MenuEntry pointers stay valid after BuildMenu returns.
  for (const std::string& name : spacerNames) m.push_back({nullptr, name.c_str(), "", "", nullptr});
  // The hidden items have no caption but do have a dialog, so RefreshMenu does not skip them as
  // spacers and enables them once their dialog is registered.
  m.push_back({nullptr, "LibSN_Hide", "", "", "TSetSNForm"});
  m.push_back({nullptr, "LibCfg_Hide", "", "", "TSetLibCfgForm"});
  m.push_back({nullptr, "Help", "&Help", "", nullptr});
  m.push_back({nullptr, "Quit1", "&Quit", "", nullptr});
  return m;
}

using OwnCommand = void (TOptReadWriteForm1::*)();
struct OwnCommandEntry {
  const char* name;
  OwnCommand command;
};
// Items served by the window itself, found by name and called as member function pointers on this
// window.
constexpr OwnCommandEntry kOwnCommands[] = {
    {"ReadCapacity1", &TOptReadWriteForm1::ReadCapacity1Click},
    {"RequestSense1", &TOptReadWriteForm1::RequestSense1Click},
    {"TestUnitReady1", &TOptReadWriteForm1::TestUnitReady1Click},
    {"Help", &TOptReadWriteForm1::HelpClick},
    {"Quit1", &TOptReadWriteForm1::Quit1Click},
};

const OwnCommandEntry* FindOwnCommand(const std::string& name) {
  for (const OwnCommandEntry& e : kOwnCommands)
    if (name == e.name) return &e;
  return nullptr;
}

// An entry named as parent by any other entry is a submenu: it gets no click handler, and
// RefreshMenu leaves it alone.
bool HasChildren(const std::vector<MenuEntry>& menu, const char* name) {
  for (const MenuEntry& e : menu)
    if (e.parent && std::strcmp(e.parent, name) == 0) return true;
  return false;
}

// "%5s" pads a shorter revision to five characters on the left; snprintf cuts the caption at 79
// characters.
std::string MainCaption() {
  char caption[80];
  std::snprintf(caption, sizeof caption, "Varnholt Drive/Library Applications - Version %5s ",
                kRevision);
  return caption;
}

}  // namespace

// Built once, on the first call, and never changed afterwards; the click handlers keep references
// to its entries, so those entries must stay where they are.
const std::vector<MenuEntry>& MainMenuEntries() {
  static const std::vector<MenuEntry> menu = BuildMenu();
  return menu;
}

std::string StatusBarText(device::DeviceAddress address, bool useSpti, uint32_t bufferSize) {
  char line[160];
  std::snprintf(line, sizeof line, "Host Adapter:  %u      SCSI Id:  %u      LUN:  %u%s",
                unsigned{address.hostAdapter}, unsigned{address.target}, unsigned{address.lun},
                useSpti ? "         SCSI Interface:  SPTI" : "         SCSI Interface:  ASPI");
  std::string text = line;
  // A bufferSize of 0 leaves out the buffer part altogether; UpdateStatusBar passes 0 when the
  // size is to be hidden.
  if (bufferSize != 0) {
    std::snprintf(line, sizeof line, "          Buffer Allocated: 0x%X bytes.", bufferSize);
    text += line;
  }
  return text;
}

TOptReadWriteForm1::TOptReadWriteForm1(AppState& state)
    : ui::Form(state.Application(), "TOptReadWriteForm1", MainCaption()),
      Bevel1(Add(ui::ControlKind::Panel, "Bevel1", "", {.row = 0, .height = 2})),
      Image1(Add(ui::ControlKind::Image, "Image1", "", {.row = 1, .width = 279, .height = 193})),
      StatusBar1(Add(ui::ControlKind::StatusBar, "StatusBar1", "", {.row = 2, .height = 20})),
      StlTimer(AddTimer("StlTimer")),
      ErrTimer(AddTimer("ErrTimer")),
      BasicPerfTimer(AddTimer("BasicPerfTimer")),
      state_(state) {
  SetClientSize(592, 414);
  SetBackColor(ui::kSkyBlue);
  Image1.SetImageName(kMainImageName);

  const std::vector<MenuEntry>& menu = MainMenuEntries();
  for (const MenuEntry& entry : menu) {
    // Top-level entries go on the menu bar; a child is added under the item its parent entry
    // already created.
    ui::MenuItem* parent = &Menu();
    if (entry.parent) parent = FindMenuItem(entry.parent);
    ui::MenuItem& item = parent->Add(entry.name, entry.caption, entry.shortcut);
    // Only leaves get a handler; the captured entry lives in the static menu vector, so the
    // reference stays valid for as long as the window lives.
    if (!HasChildren(menu, entry.name)) item.OnClick = [this, &entry] { MenuClick(entry); };
  }
  // Items whose dialog or command is not registered in state_ yet start disabled.
  RefreshMenu();

  StlTimer.OnTimer = [this] { StlTimerTimer(); };
  ErrTimer.OnTimer = [this] { ErrTimerTimer(); };
  BasicPerfTimer.OnTimer = [this] { BasicPerfTimerTimer(); };

  // Lets AppState reach the status bar and timers through the Shell interface; the destructor
  // detaches only while this window is still the one attached, so it never detaches a later shell.
  state_.AttachShell(this);
}

TOptReadWriteForm1::~TOptReadWriteForm1() {
  if (state_.AttachedShell() == this) state_.AttachShell(nullptr);
}

void TOptReadWriteForm1::RefreshMenu() {
  const std::vector<MenuEntry>& menu = MainMenuEntries();
  for (const MenuEntry& entry : menu) {
    // Menus with items and the spacers stay as they are.
    if (HasChildren(menu, entry.name) || (!entry.dialog && entry.caption[0] == '\0')) continue;
    // For example, "Quit1" is enabled through FindOwnCommand even when AppState holds no command
    // and no dialog by that name.
    const bool available = state_.HasMenuCommand(entry.name) || FindOwnCommand(entry.name) ||
                           (entry.dialog && state_.HasDialog(entry.dialog));
    if (ui::MenuItem* item = FindMenuItem(entry.name)) item->SetEnabled(available);
  }
}

void TOptReadWriteForm1::MenuClick(const MenuEntry& entry) {
  const std::string name = entry.name;
  // A command AppState registers under an item's name takes precedence over the window's own
  // command and over the dialog for that item.
  if (state_.RunMenuCommand(name)) return;
  if (OwnCommand(name)) return;
  if (!entry.dialog || !state_.ShowDialogModal(entry.dialog)) return;
  // After the setup dialog, the status bar and the maximum transfer are recomputed from what the
  // dialog left in state_.
  if (name == "Setup1") {
    UpdateStatusBar(false);
    state_.UpdateMaxTransfer();
  }
}

bool TOptReadWriteForm1::OwnCommand(const std::string& name) {
  const OwnCommandEntry* e = FindOwnCommand(name);
  if (!e) return false;
  (this->*(e->command))();
  return true;
}

// ---- Shell -------------------------------------------------------------------

void TOptReadWriteForm1::UpdateStatusBar(bool withBufferSize) {
  const uint32_t size = state_.lastBufferSize.load();
  // With withBufferSize true, showBufferSize set and a size of 0x10000, the size is shown and
  // StlTimer is armed; a size of 0 hides it and arms nothing.
  const bool showSize = withBufferSize && state_.showBufferSize.load() && size != 0;
  StatusBar1.SetText(
      StatusBarText(state_.SelectedDevice(), state_.useSpti.load(), showSize ? size : 0));
  if (showSize) StlTimer.SetInterval(kStatusBarBufferMs);
}

void TOptReadWriteForm1::StartErrTimer() { ErrTimer.SetInterval(kHandOverMs); }

void TOptReadWriteForm1::StartBasicPerfTimer() { BasicPerfTimer.SetInterval(kHandOverMs); }

// ---- Timers ------------------------------------------------------------------

void TOptReadWriteForm1::StlTimerTimer() {
  // Stopping first makes the timer one-shot; UpdateStatusBar(false) does not arm it again.
  StlTimer.Stop();
  UpdateStatusBar(false);
}

void TOptReadWriteForm1::ErrTimerTimer() {
  ErrTimer.Stop();
  state_.ReportPosted();
}

void TOptReadWriteForm1::BasicPerfTimerTimer() {
  BasicPerfTimer.Stop();
  state_.RunRequestedBasicPerformance();
}

// ---- Lifecycle ---------------------------------------------------------------

void TOptReadWriteForm1::FormActivate() {
  // Only the first activation checks the device; every later one just redraws the status bar.
  if (!activated_) {
    activated_ = true;
    commands::DriveCommandSet& drive = state_.DriveSet();
    ui::Application& app = state_.Application();
    const StatusCode init = drive.InitStatus();
    // A nonzero init status shows its text, then the termination box, then ends the application
    // without touching the status bar.
    if (init != 0) {
      const bool spti = state_.useSpti.load();
      // The residual comes from whichever interface is in use: SPTI or the drive's executor.
      const uint32_t residual = spti ? state_.Spti().Residual() : drive.Executor().Residual();
      ShowErrorBox(app, device::DriveStatusText(init, spti, residual), kAppTitle);
      ShowErrorBox(app, "Application Terminating !!!", kAppTitle);
      app.Terminate();
      return;
    }
    device::HostAdapterInfo info;
    const StatusCode status =
        drive.Executor().HostAdapterInquiry(state_.SelectedDevice().hostAdapter, info);
    // An identifier that begins with "BUS" switches auto sense off and asks for 255 bytes by
    // request sense; any other identifier does the reverse. Both the drive executor and the
    // changer executor get the same setting.
    const bool bus = std::strncmp(info.identifier.data(), "BUS", 3) == 0;
    for (device::ScsiExecutor* executor :
         {&drive.Executor(), &state_.ChangerSet().Executor()}) {
      executor->SetAutoSenseLength(bus ? 0 : 255);
      executor->SetRequestSenseLength(bus ? 255 : 0);
    }
    // The status is reported only after both executors are set, so a failed inquiry still leaves
    // them configured from whatever info holds.
    if (status != 0) state_.ReportStatus(status);
  }
  UpdateStatusBar(false);
}

void TOptReadWriteForm1::FormClose() {
  // Quit and the close box both keep the settings. A file that cannot be
  // written is left as it was, and the operator is told; the program still
  // ends (front ends read ConfigurationSaveError for their exit code).
  std::string error;
  // The error box is shown topmost (last argument true).
  if (!state_.SaveConfiguration(error)) ShowErrorBox(state_.Application(), error, kAppTitle, true);
}

// ---- Own menu commands -------------------------------------------------------

void TOptReadWriteForm1::ReadCapacity1Click() {
  const device::DeviceAddress a = state_.SelectedDevice();
  uint32_t lastLba = 0;
  uint32_t blockLength = 0;
  const StatusCode status = commands::GetCapacity(state_.DriveSet(), a.hostAdapter, a.target,
                                                  a.lun, lastLba, blockLength, state_.Sense());
  if (status != 0) {
    state_.ReportStatus(status);
    return;
  }
  char text[96];
  // Both values are shown in hex, for example "Max LBA: 0x3ffff   Block Length: 0x800".
  std::snprintf(text, sizeof text, "Max LBA: 0x%x   Block Length: 0x%x", lastLba, blockLength);
  state_.Application().MessageBox(text, "Read Capacity Info");
}

void TOptReadWriteForm1::RequestSense1Click() {
  constexpr uint8_t kAllocation = 255;
  const device::DeviceAddress a = state_.SelectedDevice();
  // Zeroed here so that the 255 bytes copied into state_.Sense() below have known values past what
  // the device returns.
  uint8_t reply[kAllocation] = {};
  StatusCode status = state_.DriveSet().RequestSense(a.hostAdapter, a.target, a.lun,
                                                     kAllocation, reply, state_.Sense());
  status = device::ShortReplyIsGood(status);  // a short reply is normal
  if (status != 0) {
    state_.ReportStatus(status);
    return;
  }
  // Bytes the device did not send are 0 in reply.
  std::memcpy(state_.Sense(), reply, sizeof reply);
  state_.ShowDialogModal("TSCSISenseDataShortForm");
}

void TOptReadWriteForm1::TestUnitReady1Click() {
  const device::DeviceAddress a = state_.SelectedDevice();
  const StatusCode status =
      state_.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, state_.Sense());
  // Any nonzero status, CHECK CONDITION included, goes to ReportStatus instead of the ready box.
  if (status != 0) {
    state_.ReportStatus(status);
    return;
  }
  state_.Application().MessageBox("Device is ready.", "Drive Status");
}

void TOptReadWriteForm1::HelpClick() { state_.Application().ShowHelp(); }

void TOptReadWriteForm1::Quit1Click() { Close(); }

}  // namespace app
