/*
 * Holds the program's shared state: the selected device and interface, the working folders, the
 * configuration, the run log, status reports and the registries of dialogs and menu commands. The
 * constructor fixes the working directory, reads the configuration and switches to SPTI when ASPI
 * is chosen but no manager could be loaded. Worker threads queue reports with PostWorkerError, and
 * ReportPosted hands each one to ReportStatus, which logs, records and shows it. The text fields
 * sit behind textMutex_, the reports behind reportMutex_ and the registries behind registryMutex_.
 * A device or interface set for one run is replaced by the configured one when the configuration
 * is saved, until KeepSelection makes it permanent.
 */
#include "app/AppState.h"
#include "app/Prompts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/StatusMessages.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileLock.h"
#include "platform/WorkdirFile.h"

// The help page, relative to the program's folder (or absolute).
#ifndef VXO_HELP_FILE
#define VXO_HELP_FILE "../share/vxo/help.md"
#endif

namespace app {
namespace {

// AllocateDataBuffer raises any smaller request to this 64 KiB minimum.
constexpr uint32_t kMinDataBuffer = 0x10000;
// In ASPI mode NextDataBufferSize shrinks a failed size by 512 KiB while it is above 512 KiB, and
// by 64 KiB below that.
constexpr uint32_t kAspiLargeStep = 0x80000;
constexpr uint32_t kAspiSmallStep = 0x10000;
// Only this status from the executor makes AllocateDataBuffer retry with a smaller size.
constexpr StatusCode kAllocationFailed = 259;

struct FolderName {
  Folder folder;
  const char* name;
};
// The six subfolders of the working directory, used by both PrepareWorkingDirectory and the
// constructor.
constexpr FolderName kFolders[] = {
    {Folder::Data, "Data"},       {Folder::LibData, "LibData"},   {Folder::Logs, "Logs"},
    {Folder::LibLogs, "LibLogs"}, {Folder::Firmware, "Firmware"}, {Folder::Opc, "OPCfiles"},
};

// The working directory as an absolute path without a trailing "/".
std::string BaseDirectory(const std::string& workdir) {
  // Errors are collected in ec and ignored; if absolute() fails, the path is kept as given.
  std::error_code ec;
  std::filesystem::path p = workdir.empty() ? std::filesystem::path(".") : std::filesystem::path(workdir);
  std::filesystem::create_directories(p, ec);
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  std::string base = abs.lexically_normal().string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  return base;
}

}  // namespace

// Returns an empty string on success, otherwise the message for the first folder that fails; the
// working directory is checked first, then the subfolders in kFolders order, with the path used as
// given.
std::string PrepareWorkingDirectory(const std::string& workdir) {
  if (std::string why = platform::PrepareWorkdirFolder(workdir); !why.empty())
    return "cannot use the working directory " + workdir + ": " + why;
  for (const FolderName& f : kFolders) {
    const std::string path = workdir + "/" + f.name;
    if (std::string why = platform::PrepareWorkdirFolder(path); !why.empty())
      return "cannot use the folder " + path + ": " + why;
  }
  return {};
}

namespace {

// The help page next to an installed or built program: VXO_HELP_FILE taken
// from the running executable's folder.
std::string DefaultHelpFile() {
  // A relative help path is joined to the executable's folder; an absolute path, or an unknown
  // folder, returns the path unchanged.
  const std::filesystem::path file(VXO_HELP_FILE);
  const std::string dir = platform::DynamicLibrary::ExecutableDir();
  if (file.is_absolute() || dir.empty()) return file.string();
  return (std::filesystem::path(dir) / file).lexically_normal().string();
}

// The file a manager name stands for, as the operator would look for it.
std::string AspiLibraryFile(const std::string& name) {
  // A name containing '/' is taken as a path; otherwise "aspi" becomes "libaspi.so".
  return name.find('/') != std::string::npos ? name : "lib" + name + ".so";
}

}  // namespace

// Gives the next size to try after an allocation fails, with 0 meaning stop. With SPTI there is
// one retry at maxTransfer, only when the size is larger: 0x100000 with a maximum of 0x20000 gives
// 0x20000, then 0. With ASPI, 0x90000 gives 0x10000, then 0.
uint32_t NextDataBufferSize(uint32_t size, bool useSpti, uint32_t maxTransfer) {
  if (useSpti) return size > maxTransfer ? maxTransfer : 0;
  if (size > kAspiLargeStep) return size - kAspiLargeStep;
  if (size > kAspiSmallStep) return size - kAspiSmallStep;
  return 0;
}

// Device-layer boxes go to the application's message boxes.
class AppState::BoxSink final : public device::MessageSink {
 public:
  BoxSink(ui::Application& application, std::atomic<uint64_t>& count)
      : application_(application), count_(count) {}
  // Counts every box in the shared counter before showing it as an OK box tagged with the
  // device-error prompt kind.
  void ShowMessage(const std::string& text, const std::string& caption, bool topmost) override {
    count_.fetch_add(1);
    application_.MessageBox(ui::MessageRequest{text, caption, ui::MessageButtons::Ok, topmost,
                                               PromptKindName(Prompt::DeviceError)});
  }

 private:
  ui::Application& application_;
  std::atomic<uint64_t>& count_;
};

AppState::AppState(ui::Application& application, platform::Clock& clock,
                   platform::ScsiHost& host, const std::string& workdir, std::string aspiLibrary)
    : application_(application),
      clock_(clock),
      host_(host),
      sink_(std::make_unique<BoxSink>(application, deviceErrorBoxes_)),
      context_{host, clock, *sink_, useSpti, spti_, std::move(aspiLibrary)},
      drive_(context_),
      changer_(context_),
      mo_(context_),
      spti_(host, *sink_) {
  application_.SetTitle(kAppTitle);
  // A help file the application already has is kept.
  if (application_.HelpFile().empty()) application_.SetHelpFile(DefaultHelpFile());

  // The first executor switched to SPTI when no ASPI manager could be loaded.
  aspiAvailable_ = !useSpti.load();

  // The main window's starting values.
  useSpti.store(true);
  // A flag of 0 means no basic-performance run is pending; WaitBasicPerformanceRun waits for it to
  // return to 0.
  bpRunFlag.store(0);
  SetSelectedDevice({});

  const std::string base = BaseDirectory(workdir);
  // Always ends in "/"; for the root, the empty base makes it "/".
  workingDirectory_ = base + "/";
  for (const FolderName& f : kFolders) {
    const std::string path = base + "/" + f.name;
    platform::PrepareWorkdirFolder(path);  // failures show later, at the file
    // The path is stored even when preparing the folder failed.
    folders_[f.folder] = path;
  }
  runLogPath_ = DefaultRunLogPath();

  // The defaults come from the values just set, so any setting the file does not give keeps them;
  // the result of ReadConfiguration is not checked.
  Configuration config = CurrentConfiguration();
  ReadConfiguration(ConfigurationPath(), config);
  SetSelectedDevice({config.hostAdapter, config.target, config.lun});
  SetFolderPath(Folder::Firmware, config.firmwareFolder);
  useSpti.store(config.useSpti);
  if (!config.useSpti && !aspiAvailable_) {
    // Every ASPI command would fail without a manager: run on SPTI.
    useSpti.store(true);
    startNotice_ = "VXOapp.ini chooses the ASPI interface, but the ASPI manager " +
                   AspiLibraryFile(context_.aspiLibrary) +
                   " could not be loaded: SPTI is used instead.";
  }
  // Lines 6 and 7 are read but not kept.
  showBufferSize.store(true);
  skipFlaggedDrives.store(false);

  // Must follow the selection, because the maximum transfer is queried for the selected host
  // adapter.
  UpdateMaxTransfer();
}

AppState::~AppState() = default;

device::MessageSink& AppState::Messages() { return *sink_; }

// ---- Selected device ------------------------------------------------------

device::DeviceAddress AppState::SelectedDevice() const {
  return {hostAdapter_.load(), target_.load(), lun_.load()};
}

void AppState::SetSelectedDevice(device::DeviceAddress address) {
  hostAdapter_.store(address.hostAdapter);
  target_.store(address.target);
  lun_.store(address.lun);
}

// Only the first override of a run saves the configured device; later overrides replace the run
// device but keep that saved value.
void AppState::SelectForThisRun(device::DeviceAddress address) {
  {
    std::lock_guard lock(textMutex_);
    if (!runDevice_) configuredDevice_ = SelectedDevice();
    runDevice_ = address;
  }
  SetSelectedDevice(address);
}

void AppState::UseInterfaceForThisRun(bool spti) {
  {
    std::lock_guard lock(textMutex_);
    // As with the device, only the first override saves the configured interface.
    if (!runSpti_) configuredSpti_ = useSpti.load();
    runSpti_ = spti;
  }
  useSpti.store(spti);
}

// Drops both overrides, so the current device and interface are saved as they are.
void AppState::KeepSelection() {
  std::lock_guard lock(textMutex_);
  runDevice_.reset();
  runSpti_.reset();
}

void AppState::UpdateMaxTransfer() { maxTransfer.store(spti_.MaxTransfer(hostAdapter_.load())); }

// ---- Folders and files ----------------------------------------------------

std::string AppState::FolderPath(Folder folder) const {
  std::lock_guard lock(textMutex_);
  auto it = folders_.find(folder);
  // A folder that was never set gives an empty string.
  return it == folders_.end() ? std::string() : it->second;
}

void AppState::SetFolderPath(Folder folder, std::string path) {
  std::lock_guard lock(textMutex_);
  folders_[folder] = std::move(path);
}

std::string AppState::RunLogPath() const {
  std::lock_guard lock(textMutex_);
  return runLogPath_;
}

void AppState::SetRunLogPath(std::string path) {
  std::lock_guard lock(textMutex_);
  runLogPath_ = std::move(path);
}

std::string AppState::LastMessage() const {
  std::lock_guard lock(textMutex_);
  return lastMessage_;
}

void AppState::SetLastMessage(std::string text) {
  std::lock_guard lock(textMutex_);
  lastMessage_ = std::move(text);
}

// ---- Configuration --------------------------------------------------------

Configuration AppState::CurrentConfiguration() const {
  Configuration c;
  device::DeviceAddress a = SelectedDevice();
  bool spti = useSpti.load();
  {
    std::lock_guard lock(textMutex_);
    // The configured values are substituted only while the current values still equal the run's.
    // With 0:3:0 configured and a run on 1:2:0, 0:3:0 is saved; if the user then picks 2:0:0,
    // 2:0:0 is saved.
    if (runDevice_ && a == *runDevice_) a = configuredDevice_;
    if (runSpti_ && spti == *runSpti_) spti = configuredSpti_;
  }
  c.hostAdapter = a.hostAdapter;
  c.target = a.target;
  c.lun = a.lun;
  // Called after the lock is released, since FolderPath takes textMutex_ itself.
  c.firmwareFolder = FolderPath(Folder::Firmware);
  c.useSpti = spti;
  c.showBufferSize = showBufferSize.load();
  c.skipFlaggedDrives = skipFlaggedDrives.load();
  return c;
}

bool AppState::SaveConfiguration(std::string& error) {
  const std::string path = ConfigurationPath();
  const int err =
      platform::WriteFileAtomically(path, FormatConfiguration(CurrentConfiguration()));
  error = err == 0 ? std::string()
                   : "Cannot save the settings to " + path + ": " + platform::ErrorText(err);
  std::lock_guard lock(textMutex_);
  // Holds the result of the last save, empty after a success, for ConfigurationSaveError.
  configurationSaveError_ = error;
  return err == 0;
}

bool AppState::SaveConfiguration() {
  std::string error;
  return SaveConfiguration(error);
}

std::string AppState::ConfigurationSaveError() const {
  std::lock_guard lock(textMutex_);
  return configurationSaveError_;
}

// ---- Run log --------------------------------------------------------------

RunLogFile AppState::OpenRunLog() { return app::OpenRunLog(RunLogPath(), clock_); }

StatusCode AppState::AppendRunLog(std::string_view text, std::string* failure) {
  return app::AppendRunLog(RunLogPath(), clock_, text, failure);
}

StatusCode AppState::LogEventHeader() { return EventHeader(RunLogPath()); }

StatusCode AppState::EventHeader(const std::string& log) {
  // Test logs and map files keep their own format.
  return app::LogEventHeader(log, clock_, simulatedLab.load() && log == DefaultRunLogPath());
}

StatusCode AppState::LogSenseData() {
  return app::LogSenseData(RunLogPath(), clock_, senseBuffer.data(), senseBuffer.size());
}

// ---- Reporting ------------------------------------------------------------

void AppState::ReportStatus(StatusCode code) {
  // Captures the sense, the residual of the interface in use and the log path at the moment of the
  // call.
  PostedReport now;
  now.code = code;
  now.sense = senseBuffer;
  now.residual = useSpti.load() ? spti_.Residual() : drive_.Executor().Residual();
  now.runLogPath = RunLogPath();
  ReportStatus(now);
}

void AppState::ReportStatus(const PostedReport& report) {
  const StatusCode code = report.code;
  const StatusMessage message = MessageFor(code, useSpti.load(), report.residual);

  bool logFailed = false;
  if (message.logged) {
    const std::string& log = report.runLogPath;
    // The steps stop at the first failure; sense data is logged only for CHECK CONDITION.
    logFailed = EventHeader(log) != 0 ||
                app::AppendRunLog(log, clock_, message.text) != 0 ||
                app::AppendRunLog(log, clock_, "\r\n") != 0 ||
                (code == kCheckCondition &&
                 app::LogSenseData(log, clock_, report.sense.data(), report.sense.size()) != 0);
  }
  SetLastMessage(message.text);
  postedStatus.store(code);
  {
    std::lock_guard lock(reportMutex_);
    reports_.push_back({code, message.text});
  }
  if (logFailed) logWriteFailures_.fetch_add(1);

  application_.MessageBox(message.text, message.title, ui::MessageButtons::Ok, true);
  if (code == kCheckCondition) {
    {
      std::lock_guard lock(reportMutex_);
      // While the sense dialog is open, DisplayedSense returns this report's sense; after the
      // reset it falls back to the live senseBuffer.
      displayedSense_ = report.sense;
    }
    ShowDialogModal("TSCSISenseDataShortForm");
    std::lock_guard lock(reportMutex_);
    displayedSense_.reset();
  }
  if (logFailed)
    ShowErrorBox(application_, "Error with Log File", kAppTitle, true);
}

void AppState::PostWorkerError(StatusCode code) { PostWorkerError(code, senseBuffer.data()); }

void AppState::PostWorkerError(StatusCode code, const uint8_t* sense) {
  PostedReport report;
  report.code = code;
  // Copies a full SenseBuffer's length from sense, so a non-null pointer must reach that far; with
  // null, the report keeps the sense it was constructed with.
  if (sense != nullptr) std::copy(sense, sense + report.sense.size(), report.sense.begin());
  report.residual = useSpti.load() ? spti_.Residual() : drive_.Executor().Residual();
  report.runLogPath = RunLogPath();
  {
    std::lock_guard lock(reportMutex_);
    posted_.push_back(std::move(report));
  }
  postedStatus.store(code);
  // With a shell attached, its error timer is started; otherwise ReportPosted is posted to the
  // application.
  if (Shell* shell = shell_.load()) {
    shell->StartErrTimer();
  } else {
    application_.Post([this] { ReportPosted(); });
  }
}

// Takes one report at a time and releases the lock before ReportStatus, so reports posted
// meanwhile are shown in the same call.
void AppState::ReportPosted() {
  for (;;) {
    PostedReport report;
    {
      std::lock_guard lock(reportMutex_);
      if (posted_.empty()) return;
      report = std::move(posted_.front());
      posted_.pop_front();
    }
    ReportStatus(report);
  }
}

size_t AppState::PendingReports() const {
  std::lock_guard lock(reportMutex_);
  return posted_.size();
}

std::vector<ReportRecord> AppState::Reports() const {
  std::lock_guard lock(reportMutex_);
  return reports_;
}

device::SenseBuffer AppState::DisplayedSense() const {
  std::lock_guard lock(reportMutex_);
  return displayedSense_ ? *displayedSense_ : senseBuffer;
}

uint64_t AppState::RequestBasicPerformanceRun(int32_t kind) {
  // Tickets count from 1. The kind is stored in a single flag, so when requests overlap the last
  // kind wins.
  const uint64_t ticket = bpRequests_.fetch_add(1) + 1;
  bpRunFlag.store(kind);
  if (Shell* shell = shell_.load()) {
    shell->StartBasicPerfTimer();
  } else {
    application_.Post([this] { RunRequestedBasicPerformance(); });
  }
  return ticket;
}

bool AppState::WaitBasicPerformanceRun(uint64_t ticket) {
  // Returns what WaitUntil returns; it waits until completed runs reach the ticket and the flag is
  // back to 0.
  return application_.WaitUntil(
      [this, ticket] { return bpRunsDone_.load() >= ticket && bpRunFlag.load() == 0; });
}

void AppState::RunRequestedBasicPerformance() {
  // Read before the run, so requests that arrive during it are not counted as served.
  const uint64_t served = bpRequests_.load();
  postedStatus.store(0);
  // A nonzero flag runs TBPTestForm; when no kind was requested, the flag is set to 1 and
  // TMOBPTestForm is run.
  const bool vxo = bpRunFlag.load() != 0;
  if (!vxo) bpRunFlag.store(1);
  if (!ShowDialogModal(vxo ? "TBPTestForm" : "TMOBPTestForm")) {
    // A test that could not run must not read as passed.
    postedStatus.store(kTestEndedWithFailure);
    SetLastMessage(MessageFor(kTestEndedWithFailure, useSpti.load(), 0).text);
  }
  clock_.sleepMs(500);
  clock_.sleepMs(500);
  bpRunFlag.store(0);
  uint64_t done = bpRunsDone_.load();
  // Raises bpRunsDone_ to served but never lowers it; if another run already stored a higher
  // count, the loop ends.
  while (done < served && !bpRunsDone_.compare_exchange_weak(done, served)) {
  }
  // Wakes anything waiting on the clock, so waiters recheck their condition.
  clock_.notifyAll();
}

// ---- Transfer buffers -----------------------------------------------------

StatusCode AppState::AllocateDataBuffer(void*& buffer, uint32_t& size) {
  buffer = nullptr;
  size = std::max(size, kMinDataBuffer);
  const uint8_t hostAdapter = hostAdapter_.load();
  StatusCode status = kAllocationFailed;
  // Each kAllocationFailed shrinks the size by NextDataBufferSize; with ASPI, 0x100000 tries
  // 0x80000, then 0x10000, then stops. Any other status ends the loop at once.
  while (size > 0) {
    status = drive_.Executor().AllocTransferBuffer(hostAdapter, buffer, size, true);
    if (status != kAllocationFailed) break;
    size = NextDataBufferSize(size, useSpti.load(), maxTransfer.load());
  }
  // Any nonzero status or a null buffer becomes kBufferAllocationFailure, with both outputs and
  // the shared values cleared.
  if (status != 0 || buffer == nullptr) {
    buffer = nullptr;
    size = 0;
    sharedBuffer.store(nullptr);
    lastBufferSize.store(0);
    return kBufferAllocationFailure;
  }
  sharedBuffer.store(buffer);
  lastBufferSize.store(size);
  UpdateStatusBar(true);
  return 0;
}

StatusCode AppState::FreeDataBuffer(void* buffer, uint32_t size) {
  // A zero size or a null buffer returns 0 without freeing anything.
  if (size == 0 || buffer == nullptr) return 0;
  // The shared pointer must not outlive its buffer.
  void* expected = buffer;
  // Clears sharedBuffer only if it still points at this buffer.
  sharedBuffer.compare_exchange_strong(expected, nullptr);
  return drive_.Executor().FreeTransferBuffer(buffer, size);
}

// ---- Registry -------------------------------------------------------------

void AppState::RegisterDialog(const std::string& className, DialogFactory factory) {
  std::lock_guard lock(registryMutex_);
  // Registering an existing class name replaces its factory.
  dialogs_[className] = std::move(factory);
}

bool AppState::HasDialog(const std::string& className) const {
  std::lock_guard lock(registryMutex_);
  auto it = dialogs_.find(className);
  // A name registered with an empty factory counts as absent.
  return it != dialogs_.end() && it->second;
}

ui::FormPtr AppState::CreateDialog(const std::string& className) {
  DialogFactory factory;
  {
    std::lock_guard lock(registryMutex_);
    auto it = dialogs_.find(className);
    if (it == dialogs_.end()) return nullptr;
    // The factory is copied and called outside the lock, so a factory may use the registry itself.
    factory = it->second;
  }
  return factory ? ui::FormPtr(factory(*this).release()) : nullptr;
}

bool AppState::ShowDialogModal(const std::string& className) {
  if (!HasDialog(className)) return false;
  bool shown = false;
  const std::function<void()> show = [&] {
    ui::FormPtr form = CreateDialog(className);
    if (!form) return;
    application_.ShowModal(*form);
    shown = true;
  };
  if (application_.IsUiThread())
    show();
  else
    application_.Invoke(show);
  // Returns false when the class has no factory or its factory returned null.
  return shown;
}

void AppState::RegisterMenuCommand(const std::string& itemName, MenuCommand command) {
  std::lock_guard lock(registryMutex_);
  menuCommands_[itemName] = std::move(command);
}

bool AppState::HasMenuCommand(const std::string& itemName) const {
  std::lock_guard lock(registryMutex_);
  auto it = menuCommands_.find(itemName);
  return it != menuCommands_.end() && it->second;
}

// Looks the command up the same way as CreateDialog, returning false for an unknown name or an
// empty command.
bool AppState::RunMenuCommand(const std::string& itemName) {
  MenuCommand command;
  {
    std::lock_guard lock(registryMutex_);
    auto it = menuCommands_.find(itemName);
    if (it == menuCommands_.end()) return false;
    command = it->second;
  }
  if (!command) return false;
  command(*this);
  return true;
}

// ---- Main window ----------------------------------------------------------

void AppState::AttachShell(Shell* shell) { shell_.store(shell); }

Shell* AppState::AttachedShell() const { return shell_.load(); }

void AppState::UpdateStatusBar(bool withBufferSize) {
  // Does nothing while no shell is attached.
  if (Shell* shell = shell_.load()) shell->UpdateStatusBar(withBufferSize);
}

}  // namespace app
