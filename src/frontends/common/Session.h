#pragma once
// What both programs do before their first window and after their last: the
// global options, the choice of devices (real SCSI generic devices or a
// simulated lab), the clock, the program state with every dialog registered,
// the main window, the simulated operator's hands, and at the end the saved
// lab and its released lock.
//
//   frontend::SessionOptions options;            // from ParseSessionOption
//   std::string error;
//   auto session = frontend::Session::Open(options, notice, error);
//   if (!session) fail(error);
//   ui::HeadlessApplication application(session->Clock());
//   if (!session->Start(application, error)) fail(error);
//   application.Run(session->MainWindow());      // Quit writes VXOapp.ini
//   session->Finish(error);                      // saves the lab, releases the lock
//
// The application must be built on the session's clock and outlive Finish().

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/DialogCommand.h"
#include "app/Optreadwrite.h"
#include "device/Types.h"
#include "frontends/common/AnswerScript.h"
#include "platform/Clock.h"
#include "platform/CombinedHost.h"
#include "platform/FileLock.h"
#include "platform/IscsiHost.h"
#include "platform/ScsiHost.h"
#include "ui/Application.h"

namespace sim {
class Lab;
class OperatorHands;
}  // namespace sim

namespace frontend {

// The interface forced by --interface for this run.
enum class InterfaceChoice { FromConfiguration, Spti, Aspi };

// What a run that names no devices (no --sim, --lab, --real or iSCSI portal)
// does on a machine without SCSI generic devices.
enum class WithoutDevices {
  BuiltinLab,  // runs on the built-in simulated lab (the desktop program)
  EmptyBus,    // runs on the machine's empty bus (listing what is there)
  Refuse,      // fails, naming --sim (commands for a device)
};

struct SessionOptions {
  std::string workdir;    // --workdir; empty: the current directory
  std::string labFile;    // --lab FILE
  bool sim = false;       // --sim: the built-in lab
  bool resetLab = false;  // --reset-lab: the lab starts from its initial state
  bool real = false;      // --real: the SCSI generic devices of this machine
  // --iscsi PORTAL (repeatable): iSCSI portals for this run, beside those of
  // the working directory's ports.json.
  std::vector<std::string> iscsiPortals;
  InterfaceChoice interface = InterfaceChoice::FromConfiguration;
  std::optional<device::DeviceAddress> device;  // --device H:T:L
  // Questions (programs without a person): --answer KEY=V, --answers, then
  // --yes / --no; a question none answers is unanswered (the run fails).
  std::vector<KeyedAnswer> keyedAnswers;
  std::vector<ScriptedAnswer> answers;
  std::optional<ui::ModalResult> fallbackAnswer;
  bool json = false;  // --json
  int verbose = 0;    // -v: command trace; -vv: with data bytes
  // The ASPI manager library name (see docs/aspi-manager.md).
  std::string aspiLibrary = "WNASPI32";
  WithoutDevices withoutDevices = WithoutDevices::BuiltinLab;
  // Where the SCSI generic devices are looked for (tests give a tree of their own).
  std::string sysfsRoot = "/sys";
};

// Which options a program takes: the command line's full set, or the
// desktop program's (without the answer policy and --json).
enum class OptionSet { Headless, Interactive };

enum class OptionParse { NotMine, Taken, Error };

// Parses the option at args[i] ("--workdir DIR" or "--workdir=DIR"); on
// Taken, i is left on the option's last word. Error: `error` says why.
OptionParse ParseSessionOption(const std::vector<std::string>& args, size_t& i,
                               SessionOptions& options, std::string& error,
                               OptionSet set = OptionSet::Headless);
// Checks the combination of options (--real with --sim, --yes with --no ...).
bool CheckSessionOptions(const SessionOptions& options, std::string& error);
// The lines of the usage text that describe these options.
std::string SessionOptionsHelp(OptionSet set = OptionSet::Headless);

// "H:T:L" in decimal within the selection's ranges (host adapter 0..7,
// target id 0..15, LUN 0..7).
bool ParseDeviceAddress(const std::string& text, device::DeviceAddress& address,
                        std::string& error);

enum class DeviceSource { Real, BuiltinLab, LabFile };

// A host adapter that is an iSCSI portal.
struct NetworkPort {
  uint8_t hostAdapter = 0;
  std::string portal;     // "iscsi://HOST:PORT"
  std::string lastError;  // what failed last on it; empty when nothing did
};

class Session {
 public:
  // Lines the operator should read (lab notes, what the simulated hands did),
  // called on the thread that has them.
  using Notice = std::function<void(const std::string& text)>;

  // Chooses and opens the devices. Without --lab, --sim or --real: real
  // hardware when a SCSI generic port has targets, else as withoutDevices
  // says (a refusal's error names --sim). A
  // simulated lab runs on a virtual clock starting at the current time, real
  // hardware on the real clock. iSCSI portals (--iscsi, ports.json of the
  // working directory; neither with a simulated lab) add one host adapter
  // each after the SCSI generic ports, which are there with --real or when
  // they have targets; the run is then on real hardware. Real hardware and
  // a lab alike hold the working directory's lock until Finish. nullptr with
  // `error` when the working directory or the lab cannot be used (a bad lab
  // file, the lock is held).
  static std::unique_ptr<Session> Open(const SessionOptions& options, Notice notice,
                                       std::string& error);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionOptions& Options() const { return options_; }
  platform::Clock& Clock() { return *clock_; }
  platform::ScsiHost& Host() { return *host_; }
  DeviceSource Source() const { return source_; }
  bool Simulated() const { return source_ != DeviceSource::Real; }
  // Runs on the machine's empty bus (WithoutDevices::EmptyBus): nothing
  // here can be chosen, so nothing is to be kept.
  bool EmptyBus() const { return emptyBus_; }
  // What a run on a simulated lab tells the operator first ("simulated:
  // running on the built-in simulated lab, not on a real device"); empty on
  // real devices.
  std::string SimulatedNotice() const;
  // The host adapters that are iSCSI portals, with their last failures.
  std::vector<NetworkPort> NetworkPorts() const;
  // The simulated lab; nullptr on real hardware.
  sim::Lab* Lab() { return lab_.get(); }
  // The working directory, absolute, without a trailing "/".
  const std::string& Workdir() const { return workdir_; }

  // Builds the program state on `application` (built on Clock()), registers
  // every dialog, applies --interface and --device (for this run only:
  // VXOapp.ini keeps its interface and address unless they change during
  // the run; a new working directory keeps the lab's default device), wires
  // the simulated hands to the answered questions and builds the main
  // window. On a simulated lab the main window's title and the run log's
  // event headers say so. The state's StartNotice (VXOapp.ini's ASPI
  // replaced by SPTI) goes to the notice. False with `error` when the
  // requested interface cannot be used.
  bool Start(ui::Application& application, std::string& error);
  app::AppState& State() { return *state_; }
  app::TOptReadWriteForm1& MainWindow() { return *mainWindow_; }
  bool Started() const { return state_ != nullptr; }

  // Says what failed on a portal since it was last said (a target that hung
  // or went away mid-run), drops the main window and the state, saves the
  // lab and releases its lock. False with `error` when the lab could not be
  // saved. Also done by the destructor.
  bool Finish(std::string& error);

 private:
  Session() = default;
  // Real devices: the working directory's lock, the one a simulated lab
  // takes, so that two programs never write its run log or record files at
  // once. False with `error` when another program holds it.
  bool LockWorkdir(std::string& error);
  // ports.json of the working directory plus --iscsi.
  bool OpenIscsiSettings(platform::IscsiSettings& settings, std::string& error);
  // The SCSI generic ports (with --real or when they have targets), then one
  // port per portal, on the real clock.
  void OpenNetwork(platform::IscsiSettings settings);
  void OnAnswered(const ui::MessageRecord& record);
  // Notices each portal's failure that differs from the one said before.
  void SayPortalErrors();

  SessionOptions options_;
  Notice notice_;
  std::string workdir_;
  DeviceSource source_ = DeviceSource::BuiltinLab;
  bool emptyBus_ = false;
  std::unique_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::ScsiHost> realHost_;
  std::unique_ptr<platform::IscsiHost> iscsiHost_;
  std::unique_ptr<platform::CombinedHost> combinedHost_;
  std::vector<std::string> portalErrorsSaid_;  // by portal, as last noticed
  std::unique_ptr<sim::Lab> lab_;
  platform::FileLock workdirLock_;  // on real devices (a lab holds its own)
  platform::ScsiHost* host_ = nullptr;
  std::unique_ptr<sim::OperatorHands> hands_;
  ui::Application* application_ = nullptr;
  int answerHook_ = 0;
  std::unique_ptr<app::AppState> state_;
  std::unique_ptr<app::TOptReadWriteForm1> mainWindow_;
};

// Registers every dialog the program has (the front ends call it through
// Session::Start; tests may call it on their own state).
void RegisterProgramDialogs(app::AppState& state);
// The commands that run the program's dialogs headless, as their units
// describe them next to their factories.
const app::CommandCatalog& ProgramCommands();

}  // namespace frontend
