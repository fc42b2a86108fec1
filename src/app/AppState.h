#pragma once
// The program-wide state: the selected device, the interface choice, the
// folders and the run log, the shared sense buffer, the flags through which
// workers hand work back to the user-interface thread, the three command sets
// and the SPTI object, the clock and the application.
//
// A front end (or a test) creates one AppState and passes it by reference;
// there are no static singletons, so two states can live in one process.
// Flags shared between threads are atomics; texts are guarded.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Configuration.h"
#include "app/RunLog.h"
#include "commands/ChangerCommandSet.h"
#include "commands/DriveCommandSet.h"
#include "commands/MoCommandSet.h"
#include "commands/TestPattern.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "device/Types.h"
#include "platform/Clock.h"
#include "platform/ScsiHost.h"
#include "ui/Application.h"
#include "ui/Form.h"

namespace app {

using device::StatusCode;

// Application title (caption of the log-file error box) and revision.
inline constexpr char kAppTitle[] = "VXO Drive Appication";
inline constexpr char kRevision[] = "UC03";
inline constexpr char kConfigFileName[] = "VXOapp.ini";
inline constexpr char kRunLogFileName[] = "VXOapp.Log";

// The folders under the working directory.
enum class Folder { Data, LibData, Logs, LibLogs, Firmware, Opc };

class AppState;

// The next size AllocateDataBuffer tries after an allocation failure: with
// SPTI the adapter's maximum transfer when the size was above it, else 0;
// with ASPI 512 KiB less while above 512 KiB, then 64 KiB less while above
// 64 KiB, else 0 (give up).
uint32_t NextDataBufferSize(uint32_t size, bool useSpti, uint32_t maxTransfer);

// Creates a dialog; the dialog units register theirs by class name
// ("TBPTestForm", "TSCSISenseDataShortForm" ...).
using DialogFactory = std::function<std::unique_ptr<ui::Form>(AppState&)>;

// A code posted by a worker, with what it reports as it was at that moment.
struct PostedReport {
  StatusCode code = 0;
  device::SenseBuffer sense{};
  uint32_t residual = 0;
  std::string runLogPath;
};

// One report the reporter made (for programs that tell the outcome).
struct ReportRecord {
  StatusCode code = 0;
  std::string message;
};
// A menu command that is not "open this dialog" ("ReadCapacity1" ...).
using MenuCommand = std::function<void(AppState&)>;

// Makes the working directory (an absolute path whose parent exists) and its
// folders when missing and checks each: a real folder, not a link, owned by
// the effective user and writable by nobody else. Returns "" or why the
// directory is refused ("cannot use the working directory <path>: <reason>",
// "cannot use the folder <path>: <reason>").
std::string PrepareWorkingDirectory(const std::string& workdir);

// What the main window offers the rest of the program. The main window
// attaches itself; without one (a dialog tested alone) AppState does the
// work itself on the application's loop.
class Shell {
 public:
  virtual ~Shell() = default;
  // Writes the status line; with the buffer size when asked and allowed.
  virtual void UpdateStatusBar(bool withBufferSize) = 0;
  // Arms the 100 ms error timer that reports postedStatus.
  virtual void StartErrTimer() = 0;
  // Arms the 100 ms timer that opens the basic performance dialog.
  virtual void StartBasicPerfTimer() = 0;
};

class AppState {
 public:
  // Constructs the drive, changer and MO command sets (the first that finds no
  // ASPI manager switches to SPTI), then the SPTI object (which enumerates the
  // ports); then sets SPTI on, creates the working directory's folders, reads
  // VXOapp.ini and asks the maximum transfer of the selected host adapter.
  AppState(ui::Application& application, platform::Clock& clock, platform::ScsiHost& host,
           const std::string& workdir, std::string aspiLibrary = "WNASPI32");
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- Services
  ui::Application& Application() { return application_; }
  platform::Clock& Clock() { return clock_; }
  platform::ScsiHost& Host() { return host_; }
  device::DeviceContext& Context() { return context_; }
  commands::DriveCommandSet& DriveSet() { return drive_; }
  commands::ChangerCommandSet& ChangerSet() { return changer_; }
  commands::MoCommandSet& MoSet() { return mo_; }
  device::Spti& Spti() { return spti_; }
  device::MessageSink& Messages();

  // ---- Program-wide flags (shared with workers)
  std::atomic<bool> useSpti{false};            // interface choice: true SPTI, false ASPI
  std::atomic<bool> showBufferSize{true};      // status bar shows the last buffer size
  // The devices are a simulated lab: the run log's event headers say so.
  std::atomic<bool> simulatedLab{false};
  std::atomic<bool> skipFlaggedDrives{false};  // read by the library functional test
  // The library map reads element status with volume tags (barcodes) too;
  // set for a run that lists them (vxo lib-map --barcodes).
  std::atomic<bool> libraryVolumeTags{false};
  std::atomic<int32_t> bpRunFlag{0};           // basic performance run request
  std::atomic<StatusCode> postedStatus{0};     // last code posted or reported
  std::atomic<uint32_t> maxTransfer{0};        // ceiling of AllocateDataBuffer (SPTI)
  std::atomic<void*> sharedBuffer{nullptr};    // last buffer of AllocateDataBuffer
  std::atomic<uint32_t> lastBufferSize{0};     // its size (0 after a failure)
  // The shared sense buffer of the main window and most dialogs.
  device::SenseBuffer senseBuffer{};
  uint8_t* Sense() { return senseBuffer.data(); }
  // The stream table of the test pattern generator (one run at a time).
  commands::TestPattern testPattern;

  // True when an ASPI manager was loaded at start (the ASPI interface can
  // work); false when the program switched to SPTI for want of one.
  bool AspiAvailable() const { return aspiAvailable_; }
  // What the operator should know about the start: VXOapp.ini chose ASPI but
  // no ASPI manager could be loaded, so the program runs on SPTI. Empty when
  // nothing happened.
  const std::string& StartNotice() const { return startNotice_; }

  // ---- Selected device
  device::DeviceAddress SelectedDevice() const;
  void SetSelectedDevice(device::DeviceAddress address);
  // Selects `address` for this run only (--device): VXOapp.ini keeps the
  // address it had, unless the selection is changed during the run or
  // KeepSelection() is called.
  void SelectForThisRun(device::DeviceAddress address);
  // Uses the SPTI (true) or ASPI interface for this run only (--interface):
  // VXOapp.ini keeps the interface it had, unless the interface is changed
  // during the run or KeepSelection() is called.
  void UseInterfaceForThisRun(bool spti);
  // The selection and the interface in force are the operator's choice: they
  // are written to VXOapp.ini at Quit even when they are the ones given for
  // this run.
  void KeepSelection();
  // Recomputes maxTransfer for the selected host adapter.
  void UpdateMaxTransfer();

  // ---- Folders and files
  // The working directory with a trailing "/".
  const std::string& WorkingDirectory() const { return workingDirectory_; }
  std::string FolderPath(Folder folder) const;
  // Workers may point a folder elsewhere for a run and restore it; the
  // firmware download dialogs keep the folder of the last image chosen.
  void SetFolderPath(Folder folder, std::string path);
  std::string ConfigurationPath() const { return workingDirectory_ + kConfigFileName; }
  std::string DefaultRunLogPath() const { return workingDirectory_ + kRunLogFileName; }
  // The file the run log writers append to.
  std::string RunLogPath() const;
  void SetRunLogPath(std::string path);

  // ---- Configuration
  // The settings as VXOapp.ini keeps them (the address of SelectForThisRun
  // left out).
  Configuration CurrentConfiguration() const;
  // Writes VXOapp.ini whole and atomically: the seven lines go to a temporary
  // file beside it, which then replaces it, so a failed write leaves the old
  // file as it was. False with `error` (which names the file and the reason)
  // when it could not be written; the reason is also kept for
  // ConfigurationSaveError().
  bool SaveConfiguration(std::string& error);
  bool SaveConfiguration();
  // Why the last SaveConfiguration failed; empty after a success or before
  // any.
  std::string ConfigurationSaveError() const;

  // ---- Run log (on the current run log file)
  RunLogFile OpenRunLog();
  // failure (when given): the file and the reason of a failed append.
  StatusCode AppendRunLog(std::string_view text, std::string* failure = nullptr);
  StatusCode LogEventHeader();
  StatusCode LogSenseData();

  // ---- Reporting
  // Looks up the message, logs the event (not for 0x800D), remembers it in
  // lastMessage and postedStatus, shows a topmost box, opens the short sense
  // dialog for 263 and tells of a failed log write.
  void ReportStatus(StatusCode code);
  // The same for a posted code, with the sense data, residual and run log of
  // the moment it was posted.
  void ReportStatus(const PostedReport& report);
  // From a worker: postedStatus = code, the error timer reports it. The
  // report keeps a copy of the sense data (the run's own buffer, or the
  // shared one), the residual and the run log path of this moment; several
  // posts before the timer fires are all reported, in order.
  void PostWorkerError(StatusCode code);
  void PostWorkerError(StatusCode code, const uint8_t* sense);
  // The error timer's work (UI thread): reports every posted code in order.
  void ReportPosted();
  size_t PendingReports() const;
  // Every report made since the program started (codes and messages).
  std::vector<ReportRecord> Reports() const;
  // Boxes of the device layer (transport failures) shown so far.
  uint64_t DeviceErrorBoxes() const { return deviceErrorBoxes_.load(); }
  // Log writes of the reporter that failed so far.
  uint64_t LogWriteFailures() const { return logWriteFailures_.load(); }
  // The sense data the sense dialogs show: a posted report's own while it is
  // reported, else the shared buffer.
  device::SenseBuffer DisplayedSense() const;
  // From a worker: kind 1 asks for the VXO basic performance dialog, 0 for
  // the MO one; the worker then waits until bpRunFlag is 0 again. Returns a
  // ticket for WaitBasicPerformanceRun.
  uint64_t RequestBasicPerformanceRun(int32_t kind);
  // From the requesting worker: waits (without moving virtual time) until
  // the requested run has ended and bpRunFlag is 0 again. Unlike polling the
  // flag, this cannot miss an MO run (kind 0) that has not started yet.
  // Returns false when the application terminated first.
  bool WaitBasicPerformanceRun(uint64_t ticket);
  // The basic performance timer's work (UI thread): postedStatus = 0, opens
  // the VXO dialog when bpRunFlag is set, else sets it and opens the MO
  // dialog; after the dialog and 1 s of waiting, bpRunFlag = 0.
  void RunRequestedBasicPerformance();
  std::string LastMessage() const;
  void SetLastMessage(std::string text);

  // ---- Transfer buffers
  // At least 64 KiB, reduced until the transport accepts it; 0 or 0x8003.
  StatusCode AllocateDataBuffer(void*& buffer, uint32_t& size);
  StatusCode FreeDataBuffer(void* buffer, uint32_t size);

  // ---- Dialog and menu registry
  void RegisterDialog(const std::string& className, DialogFactory factory);
  // A dialog class built from the program state alone.
  template <class Dialog>
  void RegisterForm(const std::string& className) {
    RegisterDialog(className, [](AppState& s) { return std::make_unique<Dialog>(s); });
  }
  bool HasDialog(const std::string& className) const;
  // A new dialog of that class, or null when none is registered (UI thread:
  // forms are built there).
  ui::FormPtr CreateDialog(const std::string& className);
  // Creates the dialog, shows it modally and destroys it (from any thread:
  // handed to the UI thread). False when no dialog of that class is
  // registered.
  bool ShowDialogModal(const std::string& className);
  void RegisterMenuCommand(const std::string& itemName, MenuCommand command);
  bool HasMenuCommand(const std::string& itemName) const;
  bool RunMenuCommand(const std::string& itemName);

  // ---- Main window
  void AttachShell(Shell* shell);
  Shell* AttachedShell() const;
  // Shows the status line through the attached main window.
  void UpdateStatusBar(bool withBufferSize);

 private:
  class BoxSink;
  // An event header on `log`; on the program's own run log of a simulated
  // lab it says so.
  StatusCode EventHeader(const std::string& log);

  ui::Application& application_;
  platform::Clock& clock_;
  platform::ScsiHost& host_;
  std::unique_ptr<BoxSink> sink_;
  device::DeviceContext context_;
  // Construction order: drive, changer, MO, then the SPTI object. The
  // executors keep a reference to the SPTI object but do not use it while
  // they are constructed.
  commands::DriveCommandSet drive_;
  commands::ChangerCommandSet changer_;
  commands::MoCommandSet mo_;
  device::Spti spti_;

  bool aspiAvailable_ = false;
  std::string startNotice_;
  // SelectForThisRun: the address given for the run and the one VXOapp.ini
  // had (guarded by textMutex_).
  std::optional<device::DeviceAddress> runDevice_;
  device::DeviceAddress configuredDevice_{};
  // UseInterfaceForThisRun: the same for the interface.
  std::optional<bool> runSpti_;
  bool configuredSpti_ = true;
  std::string configurationSaveError_;
  std::atomic<uint8_t> hostAdapter_{0};
  std::atomic<uint8_t> target_{0};
  std::atomic<uint8_t> lun_{0};

  std::string workingDirectory_;
  mutable std::mutex textMutex_;
  std::map<Folder, std::string> folders_;
  std::string runLogPath_;
  std::string lastMessage_;

  mutable std::mutex registryMutex_;
  std::map<std::string, DialogFactory> dialogs_;
  std::map<std::string, MenuCommand> menuCommands_;
  std::atomic<Shell*> shell_{nullptr};
  std::atomic<uint64_t> bpRequests_{0};
  std::atomic<uint64_t> bpRunsDone_{0};

  mutable std::mutex reportMutex_;
  std::deque<PostedReport> posted_;
  std::vector<ReportRecord> reports_;
  std::optional<device::SenseBuffer> displayedSense_;
  std::atomic<uint64_t> deviceErrorBoxes_{0};
  std::atomic<uint64_t> logWriteFailures_{0};
};

// Keeps the selected address for a worker's run and restores it at the end
// (a worker that addresses another device changes the selection meanwhile).
class SelectedDeviceScope {
 public:
  explicit SelectedDeviceScope(AppState& state)
      : state_(state), saved_(state.SelectedDevice()) {}
  SelectedDeviceScope(AppState& state, device::DeviceAddress use) : SelectedDeviceScope(state) {
    state.SetSelectedDevice(use);
  }
  ~SelectedDeviceScope() { state_.SetSelectedDevice(saved_); }
  SelectedDeviceScope(const SelectedDeviceScope&) = delete;
  SelectedDeviceScope& operator=(const SelectedDeviceScope&) = delete;
  device::DeviceAddress Saved() const { return saved_; }

 private:
  AppState& state_;
  device::DeviceAddress saved_;
};

// Points the run log at another file for a while and back at the end.
class RunLogScope {
 public:
  RunLogScope(AppState& state, std::string path) : state_(state), saved_(state.RunLogPath()) {
    state.SetRunLogPath(std::move(path));
  }
  ~RunLogScope() { state_.SetRunLogPath(saved_); }
  RunLogScope(const RunLogScope&) = delete;
  RunLogScope& operator=(const RunLogScope&) = delete;

 private:
  AppState& state_;
  std::string saved_;
};

}  // namespace app
