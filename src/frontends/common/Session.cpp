/*
 * Turns the global command-line options into SessionOptions through one table, checks how they
 * combine, and prints their help from that same table. It then opens a Session in a fixed order:
 * Open chooses iSCSI, real or simulated devices and the clock, Start builds the program state and
 * main window on them, and Finish takes everything down in reverse. The working-directory lock is
 * taken on every real-hardware path; a simulated lab uses the same lock file through its own code.
 * Portal failures are tracked by index so each one is reported once.
 */
#include "frontends/common/Session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/DeviceInfoCommands.h"
#include "drivetests/DriveTests.h"
#include "firmware/Firmware.h"
#include "library/Library.h"
#include "platform/IscsiSettings.h"
#include "platform/LinuxSgHost.h"
#include "reports/Reports.h"
#include "sim/Lab.h"
#include "sim/LabState.h"
#include "sim/OperatorHands.h"
#include "utilities/Utilities.h"

namespace frontend {
namespace {

// ---- Options ------------------------------------------------------------------

using OptionHandler = bool (*)(SessionOptions& o, const std::string& value, std::string& error);

// One row of kOptions. The table order is both the lookup order and the order of the help text.
struct OptionSpec {
  const char* name;
  const char* valueName;  // nullptr: a flag
  // True for options that only the headless program takes. Under OptionSet::Interactive,
  // FindOption hides them, so they come back as NotMine.
  bool headlessOnly;
  // Receives the option's value, or an empty string for a flag. It returns false after filling
  // `error`, which ParseSessionOption reports as OptionParse::Error.
  OptionHandler handle;
  const char* help;
};

// Only the all-lowercase and all-uppercase spellings are accepted, so "Spti" is rejected.
bool SetInterface(SessionOptions& o, const std::string& v, std::string& error) {
  if (v == "spti" || v == "SPTI") {
    o.interface = InterfaceChoice::Spti;
  } else if (v == "aspi" || v == "ASPI") {
    o.interface = InterfaceChoice::Aspi;
  } else {
    error = "--interface takes spti or aspi, not \"" + v + "\"";
    return false;
  }
  return true;
}

bool SetDevice(SessionOptions& o, const std::string& v, std::string& error) {
  device::DeviceAddress a;
  if (!ParseDeviceAddress(v, a, error)) {
    error = "--device: " + error;
    return false;
  }
  o.device = a;
  return true;
}

// The URL is only checked here, so a bad portal fails while the command line is parsed. The text
// itself is stored and parsed again in OpenIscsiSettings.
bool AddIscsiPortal(SessionOptions& o, const std::string& v, std::string& error) {
  platform::IscsiPortal portal;
  if (!platform::ParsePortalUrl(v, portal, error)) {
    error = "--iscsi: " + error;
    return false;
  }
  o.iscsiPortals.push_back(v);
  return true;
}

// Flags have a null valueName, and their handlers ignore the value.
constexpr OptionSpec kOptions[] = {
    {"--workdir", "DIR", false,
     [](SessionOptions& o, const std::string& v, std::string&) {
       o.workdir = v;
       return true;
     },
     "working directory: VXOapp.ini, the run log, the data\n"
     "and log folders, the simulated lab's state (default:\n"
     "the current directory)"},
    {"--lab", "FILE", false,
     [](SessionOptions& o, const std::string& v, std::string&) {
       o.labFile = v;
       return true;
     },
     "use the simulated lab described in FILE"},
    {"--sim", nullptr, false,
     [](SessionOptions& o, const std::string&, std::string&) {
       o.sim = true;
       return true;
     },
     "use the built-in simulated lab"},
    {"--reset-lab", nullptr, false,
     [](SessionOptions& o, const std::string&, std::string&) {
       o.resetLab = true;
       return true;
     },
     "start the simulated lab from its initial state\n"
     "(discards the saved one)"},
    {"--real", nullptr, false,
     [](SessionOptions& o, const std::string&, std::string&) {
       o.real = true;
       return true;
     },
     "use the SCSI generic devices (/dev/sg*) of this machine"},
    {"--iscsi", "PORTAL", false, AddIscsiPortal,
     "also use the iSCSI portal iscsi://HOST[:PORT] for this\n"
     "run (repeatable; see also ports.json)"},
    {"--interface", "spti|aspi", false, SetInterface,
     "interface for this run (VXOapp.ini keeps its\n"
     "interface)"},
    {"--device", "H:T:L", false, SetDevice,
     "host adapter, target id and LUN for this run\n"
     "(VXOapp.ini keeps its selection)"},
    {"--yes", nullptr, true,
     [](SessionOptions& o, const std::string&, std::string&) {
       o.fallbackAnswer = ui::ModalResult::Yes;
       return true;
     },
     "answer Yes to the questions nothing else answers"},
    {"--no", nullptr, true,
     [](SessionOptions& o, const std::string&, std::string&) {
       o.fallbackAnswer = ui::ModalResult::No;
       return true;
     },
     "answer No to the questions nothing else answers\n"
     "(without --yes or --no such a question fails the run)"},
    {"--answer", "KEY=yes|no", true,
     [](SessionOptions& o, const std::string& v, std::string& error) {
       KeyedAnswer k;
       if (!ParseKeyedAnswer(v, k, error)) return false;
       o.keyedAnswers.push_back(std::move(k));
       return true;
     },
     "answer the questions of a prompt kind or caption\n"
     "(repeatable; e.g. \"remove-test-disc=yes\")"},
    {"--answers", "LIST", true,
     [](SessionOptions& o, const std::string& v, std::string& error) {
       return ParseAnswerList(v, o.answers, error);
     },
     "comma-separated yes/no/ok answers, consumed in order\n"
     "by the questions"},
    {"--json", nullptr, true,
     [](SessionOptions& o, const std::string&, std::string&) {
       o.json = true;
       return true;
     },
     "print one JSON document instead of lines"},
    {"--verbose", nullptr, true,
     [](SessionOptions& o, const std::string&, std::string&) {
       // The count rises each time the option is given, so two --verbose give level 2 (data
       // bytes).
       ++o.verbose;
       return true;
     },
     "-v: print every SCSI command to stderr; -vv: with\n"
     "the data bytes"},
};

// The search is a linear scan by exact name, so "--Workdir" finds nothing.
const OptionSpec* FindOption(const std::string& name, OptionSet set) {
  for (const OptionSpec& plan : kOptions) {
    if (name != plan.name) continue;
    if (plan.headlessOnly && set != OptionSet::Headless) return nullptr;
    return &plan;
  }
  return nullptr;
}

// At most three digits keeps `v` far from overflow, and `max` then limits the range. "016" with
// max 15 reads as 16 and fails; "7" with max 7 passes.
bool ParseNumber(const std::string& text, unsigned max, unsigned& value) {
  if (text.empty() || text.size() > 3) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  value = v;
  return true;
}

// The working directory as an absolute path without a trailing "/"; created
// with its folders when missing, and refused when it or a folder of it is a
// link, another user's or open to writes by others.
bool PrepareWorkdir(const std::string& given, std::string& workdir, std::string& error) {
  // An empty `given` means the current directory. `ec` is set only by current_path on that branch.
  std::error_code ec;
  std::filesystem::path p =
      given.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(given);
  if (ec) {
    error = "cannot find the current directory: " + ec.message();
    return false;
  }
  // For example, "runs/./a/" with the current directory "/srv" becomes "/srv/runs/a/", and the
  // loop below strips the trailing slash to give "/srv/runs/a". The size>1 test keeps a bare "/".
  std::filesystem::path abs = std::filesystem::absolute(p, ec).lexically_normal();
  std::string text = abs.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path parent = std::filesystem::path(text).parent_path();
  // Only the parent chain is created here, and the call is skipped when absolute() already failed.
  // Everything else about the directory is left to app::PrepareWorkingDirectory, whose non-empty
  // result is the error.
  if (!ec && !parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    error = "cannot use the working directory " + p.string() + ": " + ec.message();
    return false;
  }
  error = app::PrepareWorkingDirectory(text);
  if (!error.empty()) return false;
  workdir = text;
  return true;
}

// Real hardware is there when a SCSI generic port has a target.
bool RealDevicesPresent(platform::LinuxSgHost& host) {
  // A port with no targets does not count, so an adapter with nothing attached leaves the machine
  // treated as having no devices.
  for (const platform::PortInfo& port : host.ports())
    if (!port.targets.empty()) return true;
  return false;
}

}  // namespace

// Only words starting with "--" are looked up. Anything else, including a single-dash word, is
// NotMine and left for the caller.
OptionParse ParseSessionOption(const std::vector<std::string>& args, size_t& i,
                               SessionOptions& options, std::string& error, OptionSet set) {
  const std::string& arg = args[i];
  if (arg.rfind("--", 0) != 0) return OptionParse::NotMine;
  // The first '=' splits the word, so "--answer=eject=yes" gives the name "--answer" and the value
  // "eject=yes".
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  const OptionSpec* plan = FindOption(name, set);
  if (!plan) return OptionParse::NotMine;
  std::string value;
  if (plan->valueName) {
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = name + " needs a value (" + plan->valueName + ")";
      return OptionParse::Error;
    }
  } else if (eq != std::string::npos) {
    error = name + " takes no value";
    return OptionParse::Error;
  }
  return plan->handle(options, value, error) ? OptionParse::Taken : OptionParse::Error;
}

// --real with --iscsi is allowed: Open then runs both on one combined host. --iscsi, or --real,
// with any lab option is refused.
bool CheckSessionOptions(const SessionOptions& o, std::string& error) {
  if (o.real && (o.sim || !o.labFile.empty() || o.resetLab)) {
    error = "--real cannot be combined with --sim, --lab or --reset-lab";
    return false;
  }
  if (!o.iscsiPortals.empty() && (o.sim || !o.labFile.empty() || o.resetLab)) {
    error = "--iscsi cannot be combined with --sim, --lab or --reset-lab";
    return false;
  }
  if (o.sim && !o.labFile.empty()) {
    error = "--sim (the built-in lab) cannot be combined with --lab";
    return false;
  }
  return true;
}

// Option names that fit in 24 columns share a line with the first line of their description.
// Longer ones would take their own line with the description below, but every name in kOptions
// fits: "  --interface spti|aspi" is 23 characters.
std::string SessionOptionsHelp(OptionSet set) {
  std::string text;
  for (const OptionSpec& plan : kOptions) {
    if (plan.headlessOnly && set != OptionSet::Headless) continue;
    std::string head = std::string("  ") + plan.name;
    if (plan.valueName) head += std::string(" ") + plan.valueName;
    // The description starts in column 24; its further lines are indented.
    std::string help = plan.help;
    std::string indented;
    for (char c : help) {
      indented += c;
      if (c == '\n') indented += std::string(24, ' ');
    }
    char line[512];
    if (head.size() < 24)
      std::snprintf(line, sizeof line, "%-24s%s\n", head.c_str(), indented.c_str());
    else
      std::snprintf(line, sizeof line, "%s\n%24s%s\n", head.c_str(), "", indented.c_str());
    text += line;
  }
  return text;
}

// The text must contain exactly two colons, and each field is 1–3 decimal digits. "1:2:3" gives
// {1, 2, 3}. "0:16:0", "1:2" and "1:2:3:4" are all rejected with the same message.
bool ParseDeviceAddress(const std::string& text, device::DeviceAddress& address,
                        std::string& error) {
  const size_t c1 = text.find(':');
  // With no first colon, c2 stays npos, and the check below fails before any substr runs on an
  // npos position.
  const size_t c2 = c1 == std::string::npos ? std::string::npos : text.find(':', c1 + 1);
  unsigned ha = 0, target = 0, lun = 0;
  const bool ok = c2 != std::string::npos && text.find(':', c2 + 1) == std::string::npos &&
                  ParseNumber(text.substr(0, c1), 7, ha) &&
                  ParseNumber(text.substr(c1 + 1, c2 - c1 - 1), 15, target) &&
                  ParseNumber(text.substr(c2 + 1), 7, lun);
  if (!ok) {
    error = "\"" + text + "\" is not an address H:T:L (host adapter 0-7, target id 0-15, LUN 0-7)";
    return false;
  }
  address = {static_cast<uint8_t>(ha), static_cast<uint8_t>(target), static_cast<uint8_t>(lun)};
  return true;
}

// ---- Session --------------------------------------------------------------------

std::unique_ptr<Session> Session::Open(const SessionOptions& options, Notice notice,
                                       std::string& error) {
  // The order matters. Options are validated, then the working directory is prepared, then the
  // iSCSI settings are read from it, and only then are devices touched. Any early failure returns
  // nullptr without taking the lock.
  if (!CheckSessionOptions(options, error)) return nullptr;
  std::unique_ptr<Session> s(new Session());
  s->options_ = options;
  s->notice_ = std::move(notice);
  if (!PrepareWorkdir(options.workdir, s->workdir_, error)) return nullptr;

  const bool simulated = options.sim || !options.labFile.empty();
  platform::IscsiSettings iscsi;
  // A lab never loads ports.json, so `iscsi.portals` stays empty and the iSCSI branch cannot be
  // taken with a simulated lab.
  if (!simulated && !s->OpenIscsiSettings(iscsi, error)) return nullptr;
  // Any portal, from ports.json or --iscsi, sends the run to a combined real host and skips the
  // lab logic entirely.
  if (!iscsi.portals.empty()) {
    if (!s->LockWorkdir(error)) return nullptr;
    s->OpenNetwork(std::move(iscsi));
    return s;
  }

  bool real = options.real;
  std::unique_ptr<platform::LinuxSgHost> sgHost;
  std::unique_ptr<platform::RealClock> realClock;
  // With no device option at all, the SCSI generic ports are probed once. The host built here is
  // reused below when real devices are found, so the ports are not opened twice.
  if (!real && !simulated) {
    realClock = std::make_unique<platform::RealClock>();
    sgHost = std::make_unique<platform::LinuxSgHost>(*realClock, options.sysfsRoot);
    real = RealDevicesPresent(*sgHost);
    if (!real && options.withoutDevices == WithoutDevices::Refuse) {
      error = "no SCSI generic devices on this machine: --sim runs on the built-in simulated "
              "lab, --lab FILE on a lab of your own";
      return nullptr;
    }
    // EmptyBus runs as real hardware with no targets. BuiltinLab leaves `real` false and falls
    // through to the simulated lab with source BuiltinLab.
    if (!real && options.withoutDevices == WithoutDevices::EmptyBus) {
      real = true;
      s->emptyBus_ = true;
      if (s->notice_)
        s->notice_("No SCSI generic devices on this machine; --sim runs on the built-in "
                   "simulated lab.");
    }
  }

  if (real) {
    if (!s->LockWorkdir(error)) return nullptr;
    // Both objects may already exist from the probe above. With --real they are created here
    // instead.
    if (!realClock) realClock = std::make_unique<platform::RealClock>();
    if (!sgHost) sgHost = std::make_unique<platform::LinuxSgHost>(*realClock, options.sysfsRoot);
    s->source_ = DeviceSource::Real;
    s->clock_ = std::move(realClock);
    s->host_ = sgHost.get();
    s->realHost_ = std::move(sgHost);
    return s;
  }

  // A simulated lab: device operations cost their modelled time on a virtual
  // clock, so a scripted run does not wait; log lines carry today's date.
  s->clock_ = std::make_unique<platform::VirtualClock>(std::time(nullptr));
  // A lab file gives LabFile; the built-in lab is used when --sim is given or when the probe found
  // nothing under WithoutDevices::BuiltinLab.
  s->source_ = options.labFile.empty() ? DeviceSource::BuiltinLab : DeviceSource::LabFile;
  sim::LabOptions labOptions;
  labOptions.labFile = options.labFile;
  labOptions.workdir = s->workdir_;
  labOptions.reset = options.resetLab;
  // The lab reads and saves its state under the working directory. `reset` discards the saved
  // state.
  sim::LabOpening opened = sim::Lab::Open(*s->clock_, labOptions);
  if (!opened.lab) {
    error = opened.error;
    return nullptr;
  }
  // Lab notes are dropped when no Notice was given.
  for (const std::string& note : opened.notes)
    if (s->notice_) s->notice_(note);
  s->lab_ = std::move(opened.lab);
  s->host_ = &s->lab_->Host();
  return s;
}

bool Session::LockWorkdir(std::string& error) {
  long holder = 0;
  // The lab's lock-file path is used, so a real-hardware run and a lab run in the same directory
  // exclude each other.
  const int err = workdirLock_.TryLock(sim::LabLockFilePath(workdir_), holder);
  if (err == 0) return true;
  char line[1024];
  // A positive `holder` is the pid of the program holding the lock; without one, the message
  // leaves the pid out.
  if (err == EWOULDBLOCK && holder > 0)
    std::snprintf(line, sizeof line, "The working directory %s is in use by another program (pid %ld).",
                  workdir_.c_str(), holder);
  else if (err == EWOULDBLOCK)
    std::snprintf(line, sizeof line, "The working directory %s is in use by another program.",
                  workdir_.c_str());
  else
    std::snprintf(line, sizeof line, "Cannot lock the working directory %s: %s", workdir_.c_str(),
                  platform::ErrorText(err).c_str());
  error = line;
  return false;
}

bool Session::OpenIscsiSettings(platform::IscsiSettings& settings, std::string& error) {
  if (!platform::LoadIscsiSettings(workdir_ + "/" + platform::kIscsiSettingsFile, settings, error))
    return false;
  for (const std::string& text : options_.iscsiPortals) {
    platform::IscsiPortal portal;
    if (!platform::ParsePortalUrl(text, portal, error)) return false;
    bool known = false;
    // Portals are compared by their normalised Url(), so an --iscsi portal already listed in
    // ports.json is not added a second time.
    for (const platform::IscsiPortal& p : settings.portals) known = known || p.Url() == portal.Url();
    if (!known) settings.portals.push_back(portal);
  }
  // Without iSCSI support, configured portals fail the run rather than being silently skipped.
  if (!settings.portals.empty() && !platform::IscsiHost::Available()) {
    error = "iSCSI portals are configured, but this build has no iSCSI support "
            "(libiscsi was missing when it was built)";
    return false;
  }
  return true;
}

void Session::OpenNetwork(platform::IscsiSettings settings) {
  source_ = DeviceSource::Real;
  clock_ = std::make_unique<platform::RealClock>();
  auto sgHost = std::make_unique<platform::LinuxSgHost>(*clock_, options_.sysfsRoot);
  std::vector<platform::ScsiHost*> hosts;
  // The SCSI generic host joins only with --real or when it has targets. Otherwise it is destroyed
  // on return, and the portals are the only adapters.
  if (options_.real || RealDevicesPresent(*sgHost)) {
    hosts.push_back(sgHost.get());
    realHost_ = std::move(sgHost);
  }
  // The portals are added after the SG host, so their adapter numbers follow the SG ports.
  iscsiHost_ = std::make_unique<platform::IscsiHost>(*clock_, std::move(settings));
  hosts.push_back(iscsiHost_.get());
  combinedHost_ = std::make_unique<platform::CombinedHost>(std::move(hosts));
  host_ = combinedHost_.get();
  // ports() is called here only for its side effect: discovery runs now, so connection failures
  // are ready to be reported below.
  combinedHost_->ports();  // discovery: what failed is said now
  if (!notice_) return;
  for (const std::string& note : iscsiHost_->Notes()) notice_(note);
  SayPortalErrors();
}

void Session::SayPortalErrors() {
  const std::vector<NetworkPort> ports = NetworkPorts();
  // The vector only grows, so an index remembered for a portal is kept. It starts empty, so the
  // first call reports every non-empty error.
  portalErrorsSaid_.resize(std::max(portalErrorsSaid_.size(), ports.size()));
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string& error = ports[i].lastError;
    // The error is recorded even when no notice is given, so repeating the same failure stays
    // silent. A portal that recovers resets to empty, and a later failure is said again.
    if (!error.empty() && error != portalErrorsSaid_[i] && notice_) notice_(error);
    portalErrorsSaid_[i] = error;
  }
}

std::string Session::SimulatedNotice() const {
  switch (source_) {
    case DeviceSource::Real:
      break;
    case DeviceSource::BuiltinLab:
      return "simulated: running on the built-in simulated lab, not on a real device";
    case DeviceSource::LabFile:
      return "simulated: running on the simulated lab of " + options_.labFile +
             ", not on a real device";
  }
  return {};
}

// Each portal index is mapped to its adapter number in the combined host. Listing stops at the
// first index with no portal or no adapter.
std::vector<NetworkPort> Session::NetworkPorts() const {
  std::vector<NetworkPort> out;
  if (!iscsiHost_ || !combinedHost_) return out;
  for (uint8_t i = 0;; ++i) {
    const auto portal = iscsiHost_->Portal(i);
    if (!portal) break;
    const auto adapter = combinedHost_->PortOf(*iscsiHost_, i);
    if (!adapter) break;
    out.push_back({*adapter, portal->Url(), iscsiHost_->LastError(i)});
    // Stops before `i` wraps from 255 to 0, which would loop forever.
    if (i == UINT8_MAX) break;
  }
  return out;
}

// Finish runs even when the owner never called it. A Session returned by Open is destroyed this
// way too.
Session::~Session() {
  std::string error;
  Finish(error);
}

// `application` must be built on Clock(). AppState is constructed with that clock and with host_,
// which is the lab's host on a simulated run.
bool Session::Start(ui::Application& application, std::string& error) {
  application_ = &application;
  state_ =
      std::make_unique<app::AppState>(application, *clock_, *host_, workdir_, options_.aspiLibrary);
  app::AppState& state = *state_;
  state.simulatedLab.store(Simulated());
  RegisterProgramDialogs(state);

  switch (options_.interface) {
    case InterfaceChoice::FromConfiguration:
      // VXOapp.ini chose an interface that cannot work here.
      if (!state.StartNotice().empty() && notice_) notice_(state.StartNotice());
      break;
    case InterfaceChoice::Spti:
      state.UseInterfaceForThisRun(true);
      break;
    case InterfaceChoice::Aspi:
      if (!state.AspiAvailable()) {
        error = "--interface aspi: the ASPI manager lib" + options_.aspiLibrary +
                ".so could not be loaded (it is built next to the programs)";
        // Resetting here makes Started() false again after a failed start.
        state_.reset();
        return false;
      }
      state.UseInterfaceForThisRun(false);
      break;
  }
  if (lab_ && lab_->DefaultDevice()) {
    // A working directory without VXOapp.ini starts on the lab's own choice
    // of drive; VXOapp.ini keeps it from then on, also when this run is on
    // another device.
    std::error_code ec;
    // The lab's default drive is applied only when VXOapp.ini is absent and its existence could be
    // checked. A check that fails leaves the selection alone. The LUN is always 0.
    if (!std::filesystem::exists(state.ConfigurationPath(), ec) && !ec) {
      const auto [port, target] = *lab_->DefaultDevice();
      state.SetSelectedDevice({port, target, 0});
    }
  }
  // --device is applied after the lab default, so it wins for this run.
  if (options_.device) state.SelectForThisRun(*options_.device);
  // Runs after every selection change above, so it sees the device finally chosen.
  state.UpdateMaxTransfer();

  // The operator's hands, and the hook that feeds them answered dialogs, exist only on a simulated
  // lab.
  if (lab_) {
    hands_ = std::make_unique<sim::OperatorHands>(*lab_);
    answerHook_ =
        application.AddAnswerHook([this](const ui::MessageRecord& record) { OnAnswered(record); });
  }
  mainWindow_ = std::make_unique<app::TOptReadWriteForm1>(state);
  // Nothing of a simulated lab may pass for a real drive's: the title says it.
  if (Simulated()) mainWindow_->SetCaption(mainWindow_->Caption() + "[simulated lab]");
  mainWindow_->RefreshMenu();
  return true;
}

void Session::OnAnswered(const ui::MessageRecord& record) {
  if (!hands_ || !state_) return;
  // The dialog's device: workers select the device they work on for their run.
  const device::DeviceAddress a = state_->SelectedDevice();
  // An OK counts as yes, so acknowledging an OK box also triggers the hands' response.
  const bool yes = record.answer == ui::ModalResult::Yes || record.answer == ui::ModalResult::Ok;
  const sim::HandsOutcome outcome =
      hands_->OnQuestionAnswered(record.kind, yes, a.hostAdapter, a.target);
  if (!outcome.message.empty() && notice_) notice_(outcome.message);
}

// The teardown order matters. Portal errors are reported while the hosts still exist. The main
// window goes before the state it was built on. The answer hook is removed before the hands it
// calls. The state, which refers to host_, goes before the lab. The lab is saved before the lock
// is released.
bool Session::Finish(std::string& error) {
  SayPortalErrors();
  mainWindow_.reset();
  if (application_ && answerHook_ != 0) application_->RemoveAnswerHook(answerHook_);
  answerHook_ = 0;
  application_ = nullptr;
  hands_.reset();
  state_.reset();
  bool ok = true;
  // A second call finds lab_ empty, so it returns true without saving again.
  if (lab_) {
    ok = lab_->Close(error);
    lab_.reset();
  }
  workdirLock_.Unlock();
  return ok;
}

// Each unit adds its own dialogs to the state. The order follows the program's units.
void RegisterProgramDialogs(app::AppState& state) {
  app::RegisterDeviceInfoDialogs(state);
  drivetests::RegisterDriveTestDialogs(state);
  library::RegisterLibraryDialogs(state);
  reports::RegisterReportDialogs(state);
  firmware::RegisterFirmwareDialogs(state);
  utilities::RegisterUtilityDialogs(state);
}

const app::CommandCatalog& ProgramCommands() {
  // The catalog is built once, on the first call. Initialising a function-local static is
  // thread-safe in C++11, so concurrent first calls build it only once.
  static const app::CommandCatalog catalog = [] {
    app::CommandCatalog c;
    app::AddDeviceInfoCommands(c);
    drivetests::AddDriveTestCommands(c);
    library::AddLibraryCommands(c);
    reports::AddReportCommands(c);
    firmware::AddFirmwareCommands(c);
    utilities::AddUtilityCommands(c);
    return c;
  }();
  return catalog;
}

}  // namespace frontend
