#include "platform/IscsiHost.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>

#include "platform/SgOutcomeMap.h"
#include "platform/WorkdirFile.h"

#ifdef VXO_HAVE_ISCSI
extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}
#endif

namespace platform {

struct IscsiHost::Target {
  std::string iqn;
  std::string path;  // "portal/iqn/", the start of every command's device path
  uint8_t id = 0;
  std::vector<TargetInfo> units;
  std::mutex mutex;  // the session: one command at a time
#ifdef VXO_HAVE_ISCSI
  iscsi_context* session = nullptr;
#endif
  bool loginRefused = false;
  uint64_t refusedAtMs = 0;
  // The logical units this session has already met (see execute()).
  std::bitset<256> attended;
};

struct IscsiHost::Port {
  IscsiPortal portal;
  bool listed = false;
  bool unreachable = false;  // the last discovery could not connect
  std::vector<std::shared_ptr<Target>> targets;
  std::string lastError;
  std::vector<std::string> notes;
  uint32_t logins = 0;
};

namespace {

constexpr uint8_t kDriverSense = 0x08;
constexpr int kReportLunsLength = 8 + 256 * 8;
constexpr int kInquiryLength = 96;

}  // namespace

#ifdef VXO_HAVE_ISCSI
namespace {

enum class LoginFailure { None, Connect, Refused };

// The library's text on one line, without its trailing line end.
std::string LibraryError(iscsi_context* ctx) {
  const char* text = iscsi_get_error(ctx);
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c)
    out += (static_cast<unsigned char>(*c) < 0x20) ? ' ' : *c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void Drop(iscsi_context*& session) {
  if (!session) return;
  iscsi_destroy_context(session);  // closes the connection
  session = nullptr;
}

// A connected, logged-in session: a discovery session when `iqn` is empty.
iscsi_context* Login(const IscsiSettings& settings, const IscsiPortal& portal,
                     const std::string& iqn, LoginFailure& failure, std::string& error) {
  const std::string initiator =
      settings.initiatorName.empty() ? kDefaultInitiatorName : settings.initiatorName;
  iscsi_context* ctx = iscsi_create_context(initiator.c_str());
  if (!ctx) {
    failure = LoginFailure::Connect;
    error = portal.Url() + ": cannot start an iSCSI session";
    return nullptr;
  }
  iscsi_set_session_type(ctx, iqn.empty() ? ISCSI_SESSION_DISCOVERY : ISCSI_SESSION_NORMAL);
  if (!iqn.empty()) iscsi_set_targetname(ctx, iqn.c_str());
  iscsi_set_header_digest(ctx, ISCSI_HEADER_DIGEST_NONE_CRC32C);
  iscsi_set_noautoreconnect(ctx, 1);
  iscsi_set_timeout(ctx, IscsiHost::kConnectTimeoutSeconds);
  if (settings.chap) {
    std::string secret;
    if (!ReadChapSecret(settings.chap->secretFile, secret, error)) {
      iscsi_destroy_context(ctx);
      failure = LoginFailure::Refused;
      error = portal.Url() + ": " + error;
      return nullptr;
    }
    iscsi_set_initiator_username_pwd(ctx, settings.chap->user.c_str(), secret.c_str());
    ::explicit_bzero(secret.data(), secret.size());
  }
  const std::string what = iqn.empty() ? std::string("discovery") : "target " + iqn;
  if (iscsi_connect_sync(ctx, portal.Address().c_str()) != 0) {
    failure = LoginFailure::Connect;
    error = portal.Url() + ": cannot connect (refused, or no answer)";
    iscsi_destroy_context(ctx);
    return nullptr;
  }
  if (iscsi_login_sync(ctx) != 0) {
    failure = LoginFailure::Refused;
    error = portal.Url() + ": login to " + what + " refused (" + LibraryError(ctx) + ")";
    iscsi_destroy_context(ctx);
    return nullptr;
  }
  failure = LoginFailure::None;
  return ctx;
}

bool TransportFailed(int status) {
  return status == SCSI_STATUS_CANCELLED || status == SCSI_STATUS_ERROR ||
         status == SCSI_STATUS_TIMEOUT || (status & ~0xFF) != 0;
}

std::string Field(const scsi_task* task, int from, int to) {
  const int end = std::min(to, task->datain.size);
  if (from >= end) return {};
  return std::string(reinterpret_cast<const char*>(task->datain.data) + from,
                     static_cast<size_t>(end - from));
}

// The logical units below 256 a target reports (LUN 0 when it cannot say).
std::vector<uint8_t> ReportLuns(iscsi_context* ctx) {
  std::vector<uint8_t> luns;
  scsi_task* task = iscsi_reportluns_sync(ctx, 0, kReportLunsLength);
  if (task && task->status == SCSI_STATUS_GOOD && task->datain.size >= 8) {
    const unsigned char* d = task->datain.data;
    const uint32_t listBytes = static_cast<uint32_t>(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3];
    const size_t end = std::min<size_t>(8 + listBytes, static_cast<size_t>(task->datain.size));
    for (size_t at = 8; at + 8 <= end; at += 8) {
      const uint32_t lun = static_cast<uint32_t>(d[at] & 0x3F) << 8 | d[at + 1];
      if (lun < 256) luns.push_back(static_cast<uint8_t>(lun));
    }
  }
  if (task) scsi_free_scsi_task(task);
  if (luns.empty()) luns.push_back(0);
  std::sort(luns.begin(), luns.end());
  luns.erase(std::unique(luns.begin(), luns.end()), luns.end());
  return luns;
}

std::optional<TargetInfo> Inquire(iscsi_context* ctx, uint8_t id, uint8_t lun) {
  scsi_task* task = iscsi_inquiry_sync(ctx, lun, 0, 0, kInquiryLength);
  std::optional<TargetInfo> info;
  if (task && task->status == SCSI_STATUS_GOOD && task->datain.size >= 1) {
    TargetInfo t;
    t.target = id;
    t.lun = lun;
    t.peripheralType = task->datain.data[0] & 0x1F;
    t.vendor = Field(task, 8, 16);
    t.product = Field(task, 16, 32);
    t.revision = Field(task, 32, 36);
    info = t;
  }
  if (task) scsi_free_scsi_task(task);
  return info;
}

// The sense data of a CHECK CONDITION follow their two-byte length.
const unsigned char* SenseOf(const scsi_task* task, size_t& length) {
  length = 0;
  if (task->status != SCSI_STATUS_CHECK_CONDITION || task->datain.size <= 2) return nullptr;
  const size_t stated = static_cast<size_t>(task->datain.data[0]) << 8 | task->datain.data[1];
  length = std::min(stated, static_cast<size_t>(task->datain.size - 2));
  return task->datain.data + 2;
}

// UNIT ATTENTION, power on, reset or bus device reset (ASC 29h), in fixed or
// descriptor format.
bool ResetAttention(const scsi_task* task) {
  size_t n = 0;
  const unsigned char* sense = SenseOf(task, n);
  if (!sense || n < 3) return false;
  const uint8_t format = sense[0] & 0x7F;
  if (format == 0x72 || format == 0x73) return (sense[1] & 0x0F) == 0x06 && sense[2] == 0x29;
  return n >= 13 && (sense[2] & 0x0F) == 0x06 && sense[12] == 0x29;
}

// Commands a target answers without reporting a pending unit attention:
// INQUIRY, REQUEST SENSE, REPORT LUNS.
bool AnsweredThroughAttention(uint8_t opcode) {
  return opcode == 0x12 || opcode == 0x03 || opcode == 0xA0;
}

// One command on a session: the finished task (the caller frees it), or
// nullptr with the reason when the transport failed.
scsi_task* SendOnce(iscsi_context* session, const ScsiRequest& request, std::string& why) {
  unsigned char cdb[16] = {};
  const int cdbLength = std::min<int>(request.cdbLength, 16);
  std::memcpy(cdb, request.cdb.data(), static_cast<size_t>(cdbLength));
  const bool hasData =
      request.data && request.length > 0 && request.direction != DataDirection::None;
  const int direction = !hasData                                 ? SCSI_XFER_NONE
                        : request.direction == DataDirection::In ? SCSI_XFER_READ
                                                                 : SCSI_XFER_WRITE;
  scsi_task* task =
      scsi_create_task(cdbLength, cdb, direction, hasData ? static_cast<int>(request.length) : 0);
  // Data in goes straight into the caller's buffer: the library never writes
  // past the length it was given, and a second copy would cost more than our
  // whole layer on a large read.
  if (!task || (direction == SCSI_XFER_READ &&
                scsi_task_add_data_in_buffer(task, static_cast<int>(request.length),
                                             static_cast<unsigned char*>(request.data)) != 0)) {
    if (task) scsi_free_scsi_task(task);
    why = "out of memory for a command";
    return nullptr;
  }
  iscsi_data out{};
  if (direction == SCSI_XFER_WRITE) {
    out.size = request.length;
    out.data = request.data;
  }
  scsi_task* done = iscsi_scsi_command_sync(session, request.lun, task,
                                            direction == SCSI_XFER_WRITE ? &out : nullptr);
  if (!done || TransportFailed(task->status)) {
    why = !done ? LibraryError(session)
          : task->status == SCSI_STATUS_TIMEOUT
              ? "no answer within " + std::to_string(request.timeoutSeconds) + " s"
              : "connection lost";
    scsi_free_scsi_task(task);
    return nullptr;
  }
  return task;
}

}  // namespace

bool IscsiHost::Available() {
  return true;
}

IscsiHost::~IscsiHost() {
  for (auto& port : ports_)
    for (auto& target : port->targets) Drop(target->session);
}

void IscsiHost::discover(Port& port) {
  for (auto& target : port.targets) {
    std::lock_guard lock(target->mutex);
    Drop(target->session);
  }
  port.targets.clear();
  port.notes.clear();
  port.listed = true;
  port.unreachable = false;

  LoginFailure failure = LoginFailure::None;
  std::string error;
  iscsi_context* discovery = Login(settings_, port.portal, "", failure, error);
  note(port, error, true);
  if (!discovery) {
    port.unreachable = failure == LoginFailure::Connect;
    return;
  }
  std::vector<std::string> names;
  if (iscsi_discovery_address* found = iscsi_discovery_sync(discovery)) {
    for (const iscsi_discovery_address* a = found; a; a = a->next)
      if (a->target_name) names.emplace_back(a->target_name);
    iscsi_free_discovery_data(discovery, found);
  } else {
    note(port, port.portal.Url() + ": discovery failed (" + LibraryError(discovery) + ")", false);
  }
  iscsi_logout_sync(discovery);
  iscsi_destroy_context(discovery);

  uint8_t id = 0;
  for (const std::string& name : names) {
    if (id == kInitiatorId) ++id;
    if (port.targets.size() == kMaxTargets) {
      // Target names come from the network: one line, no control bytes.
      port.notes.push_back(PrintableText(port.portal.Url() + ": target " + name +
                                         " is left out (at most 15 targets per portal)"));
      continue;
    }
    auto target = std::make_shared<Target>();
    target->iqn = name;
    target->path = port.portal.Url() + "/" + name + "/";
    target->id = id++;
    target->session = Login(settings_, port.portal, name, failure, error);
    if (!target->session)
      note(port, error, true);
    else
      note(port, {}, true, false);
    if (!target->session) {
      target->loginRefused = failure == LoginFailure::Refused;
      target->refusedAtMs = clock_.monotonicMs();
    } else {
      iscsi_set_timeout(target->session, kConnectTimeoutSeconds);
      for (uint8_t lun : ReportLuns(target->session))
        if (auto info = Inquire(target->session, target->id, lun)) target->units.push_back(*info);
    }
    port.targets.push_back(std::move(target));
  }
}

namespace {

// The target's answer to a command: its status, its sense data, and the
// bytes it moved.
void TakeAnswer(const scsi_task& task, const ScsiRequest& request, ScsiResult& result) {
  result.hostStatus = sghost::kDidOk;
  result.scsiStatus = static_cast<uint8_t>(task.status);
  size_t senseLength = 0;
  if (const unsigned char* sense = SenseOf(&task, senseLength)) {
    const size_t n = std::min(senseLength, kSenseCapture);
    std::memcpy(result.sense.data(), sense, n);
    result.senseLength = static_cast<uint8_t>(n);
    if (n > 0) result.driverStatus = kDriverSense;
  } else if ((task.status == SCSI_STATUS_GOOD || task.status == SCSI_STATUS_CONDITION_MET) &&
             request.data && request.length > 0 && request.direction != DataDirection::None) {
    // What the target moved is the length less the residual it reports, as
    // the kernel's own initiator counts it for SG_IO. A command that ended
    // otherwise (busy, a reservation conflict) moved nothing.
    const size_t short_ = task.residual_status == SCSI_RESIDUAL_UNDERFLOW
                              ? std::min<size_t>(task.residual, request.length)
                              : 0;
    result.transferred = request.length - static_cast<uint32_t>(short_);
  }
}

}  // namespace

ScsiResult IscsiHost::execute(const ScsiRequest& request) {
  ScsiResult result;
  result.hostStatus = sghost::kDidNoConnect;
  std::shared_ptr<Target> target;
  {
    std::lock_guard lock(mutex_);
    Port* port = request.port < ports_.size() ? ports_[request.port].get() : nullptr;
    if (!port) return result;
    // A portal that was down when it was listed is asked again: it may be back.
    if (!port->listed || (port->unreachable && port->targets.empty())) discover(*port);
    for (const auto& t : port->targets)
      if (t->id == request.target) target = t;
  }
  if (!target) return result;
  result.devicePath.reserve(target->path.size() + 3);
  result.devicePath.append(target->path).append(std::to_string(request.lun));

  Port& port = *ports_[request.port];  // ports and their portals are fixed at construction
  const IscsiPortal& portal = port.portal;
  auto noteError = [&](const std::string& error, bool login) { note(port, error, login); };

  std::lock_guard session(target->mutex);
  if (!target->session) {
    if (target->loginRefused && clock_.monotonicMs() - target->refusedAtMs < kLoginRetryMs)
      return result;  // no retry storm: the refusal stands until a rescan or the back-off
    LoginFailure failure = LoginFailure::None;
    std::string error;
    target->session = Login(settings_, portal, target->iqn, failure, error);
    noteError(error, true);
    if (!target->session) {
      target->loginRefused = failure == LoginFailure::Refused;
      target->refusedAtMs = clock_.monotonicMs();
      return result;
    }
    target->loginRefused = false;
    target->attended.reset();
  }

  iscsi_set_timeout(target->session,
                    static_cast<int>(std::min<uint32_t>(request.timeoutSeconds, 1u << 30)));
  // Every new session is a new nexus, and a target greets it with a unit
  // attention (power on, reset) on the first command to each logical unit;
  // the command was not performed. The kernel's initiator takes that
  // attention at its scan; here the command is sent again, so that a run does
  // not begin with it. An attention later in the session reaches the caller.
  std::string why;
  scsi_task* task = nullptr;
  for (int attempt = 0;; ++attempt) {
    task = SendOnce(target->session, request, why);
    if (!task) {
      noteError(portal.Url() + ": target " + target->iqn + ": " + why, false);
      Drop(target->session);  // the next command connects again
      return result;
    }
    if (target->attended.test(request.lun)) break;
    if (ResetAttention(task) && attempt < kGreetingRetries) {
      scsi_free_scsi_task(task);
      continue;
    }
    if (!AnsweredThroughAttention(request.cdb[0])) target->attended.set(request.lun);
    break;
  }

  TakeAnswer(*task, request, result);
  scsi_free_scsi_task(task);
  return result;
}

#else  // without the iSCSI library: every port stays empty and says why

bool IscsiHost::Available() {
  return false;
}

IscsiHost::~IscsiHost() = default;

void IscsiHost::discover(Port& port) {
  port.listed = true;
  note(port, port.portal.Url() + ": this build has no iSCSI support", false);
}

ScsiResult IscsiHost::execute(const ScsiRequest&) {
  ScsiResult result;
  result.hostStatus = sghost::kDidNoConnect;
  return result;
}

#endif

IscsiHost::IscsiHost(Clock& clock, IscsiSettings settings)
    : clock_(clock), settings_(std::move(settings)) {
  for (const IscsiPortal& portal : settings_.portals) {
    auto port = std::make_unique<Port>();
    port->portal = portal;
    ports_.push_back(std::move(port));
  }
}

IscsiHost::Port* IscsiHost::findPort(uint8_t port) const {
  return port < ports_.size() ? ports_[port].get() : nullptr;
}

std::vector<PortInfo> IscsiHost::ports() {
  std::lock_guard lock(mutex_);
  std::vector<PortInfo> out;
  for (auto& port : ports_) {
    if (!port->listed) discover(*port);
    PortInfo info;
    info.driver = "ISCSI";
    info.initiatorId = kInitiatorId;
    for (const auto& target : port->targets)
      info.targets.insert(info.targets.end(), target->units.begin(), target->units.end());
    out.push_back(std::move(info));
  }
  return out;
}

void IscsiHost::note(Port& port, const std::string& error, bool login, bool replace) {
  std::lock_guard lock(statusMutex_);
  // The text may carry a target's name or the target's own words.
  if (replace) port.lastError = PrintableText(error);
  if (login) ++port.logins;
}

std::optional<PortLimits> IscsiHost::limits(uint8_t port) {
  std::lock_guard lock(mutex_);
  if (!findPort(port)) return std::nullopt;
  return PortLimits{kMaxTransfer, 0};
}

int IscsiHost::rescan(uint8_t port) {
  std::lock_guard lock(mutex_);
  Port* p = findPort(port);
  if (!p) return ENODEV;
  discover(*p);
  std::lock_guard status(statusMutex_);
  return p->targets.empty() && !p->lastError.empty() ? EHOSTUNREACH : 0;
}

std::optional<IscsiPortal> IscsiHost::Portal(uint8_t port) const {
  std::lock_guard lock(mutex_);
  const Port* p = findPort(port);
  return p ? std::optional<IscsiPortal>(p->portal) : std::nullopt;
}

std::string IscsiHost::LastError(uint8_t port) const {
  std::lock_guard lock(statusMutex_);
  const Port* p = findPort(port);
  return p ? p->lastError : std::string();
}

std::vector<std::string> IscsiHost::Notes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> notes;
  for (const auto& port : ports_) notes.insert(notes.end(), port->notes.begin(), port->notes.end());
  return notes;
}

uint32_t IscsiHost::LoginAttempts(uint8_t port) const {
  std::lock_guard lock(statusMutex_);
  const Port* p = findPort(port);
  return p ? p->logins : 0;
}

}  // namespace platform
