#include "platform/IscsiHost.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>

#include "platform/SgOutcomeMap.h"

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
  std::string listingStop;  // why its listing stopped early
  // The logical units this session has already met (see execute()).
  std::bitset<256> attended;
};

struct IscsiHost::Port {
  IscsiPortal portal;
  bool listed = false;
  bool unreachable = false;  // the last discovery could not connect
  bool silent = false;       // ... because nothing answered within the limit
  uint64_t silentAtMs = 0;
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

enum class LoginFailure { None, Connect, TimedOut, Refused };

using SteadyClock = std::chrono::steady_clock;

// The end of a wait on the network: none, or a point in time `ms` from when
// it was set.
struct Deadline {
  std::optional<SteadyClock::time_point> at;
  uint64_t ms = 0;

  static Deadline After(uint64_t ms) {
    return {SteadyClock::now() + std::chrono::milliseconds(ms), ms};
  }
  // Milliseconds left (at most a second, so that a long wait is a loop of
  // short ones), 0 when it has passed, -1 when there is no end.
  int Left() const {
    if (!at) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*at - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
  }
};

// "no answer within 10 s", or "... 200 ms" for a time-out of no whole seconds.
std::string NoAnswerWithin(uint64_t ms) {
  return "no answer within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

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
  iscsi_destroy_context(session);  // closes the connection, cancels what is pending
  session = nullptr;
}

// One call on a session, as its completion reports it.
struct Call {
  bool done = false;
  int status = 0;
  scsi_task* task = nullptr;                 // a command: its status is set too
  std::vector<std::string>* names = nullptr;  // a discovery: the targets named
};

void Finished(iscsi_context*, int status, void* data, void* self) {
  Call& call = *static_cast<Call*>(self);
  call.done = true;
  call.status = status;
  if (call.task) call.task->status = status;
  if (call.names && status == SCSI_STATUS_GOOD)
    for (auto* a = static_cast<const iscsi_discovery_address*>(data); a; a = a->next)
      if (a->target_name) call.names->emplace_back(a->target_name);
}

// What a login's responses showed: whether the target challenged us for CHAP.
struct LoginWatch {
  bool challenged = false;
};

constexpr size_t kPduHeader = 48;
constexpr size_t kLoginPeekBytes = kPduHeader + 16 * 1024;

// During a login, looks at the next PDU waiting in the socket before the
// library takes it, for a CHAP challenge (CHAP_C). False while that PDU has
// not fully arrived; the library then is not let at it, so that each look
// starts at a PDU's header. A PDU too large to look at is left to the library
// unseen (it then cannot count as a challenge).
bool LookAtLoginResponse(int fd, LoginWatch& watch) {
  std::array<unsigned char, kLoginPeekBytes> pdu;
  const ssize_t n = ::recv(fd, pdu.data(), pdu.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return true;  // the end or an error: the library finds it
  const size_t have = static_cast<size_t>(n);
  if (have < kPduHeader) return false;
  const size_t dataLength = size_t{pdu[5]} << 16 | size_t{pdu[6]} << 8 | pdu[7];
  const size_t dataStart = kPduHeader + size_t{pdu[4]} * 4;
  const size_t total = dataStart + ((dataLength + 3) & ~size_t{3});
  if (total > pdu.size()) return true;
  if (have < total) return false;
  constexpr unsigned char kLoginResponse = 0x23;
  if ((pdu[0] & 0x3F) != kLoginResponse) return true;
  const std::string_view text(reinterpret_cast<const char*>(pdu.data()) + dataStart, dataLength);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\0', at), text.size());
    if (text.substr(at, end - at).rfind("CHAP_C=", 0) == 0) watch.challenged = true;
    at = end + 1;
  }
  return true;
}

enum class Waited { Done, TimedOut, Broken };

// Services a session until `call` is done or the deadline passes.
Waited Await(iscsi_context* ctx, const Call& call, const Deadline& deadline,
             LoginWatch* watch = nullptr) {
  while (!call.done) {
    const int left = deadline.Left();
    if (left == 0) return Waited::TimedOut;
    pollfd p{iscsi_get_fd(ctx), static_cast<short>(iscsi_which_events(ctx)), 0};
    if (p.fd < 0) return Waited::Broken;  // the connection is gone
    const int n = ::poll(&p, p.events ? 1 : 0, p.events ? left : std::min(left < 0 ? 100 : left, 100));
    if (n < 0 && errno != EINTR) return Waited::Broken;
    if (n <= 0) continue;
    short revents = p.revents;
    if (watch && (revents & POLLIN) && !LookAtLoginResponse(p.fd, *watch)) {
      revents &= ~POLLIN;
      if (!revents) {  // the rest of the response is on its way
        ::poll(nullptr, 0, 1);
        continue;
      }
    }
    if (iscsi_service(ctx, revents) < 0 && !call.done) return Waited::Broken;
  }
  return Waited::Done;
}

// A connected, logged-in session: a discovery session when `iqn` is empty.
// Connecting and logging in end at the deadline.
iscsi_context* Login(const IscsiSettings& settings, const IscsiPortal& portal,
                     const std::string& iqn, const Deadline& deadline, LoginFailure& failure,
                     std::string& error) {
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
  // The library reports the connection through this callback once, and may
  // in principle report its loss later: its record outlives this call.
  thread_local Call connected;
  connected = Call{};
  Waited waited = Waited::Broken;
  if (iscsi_connect_async(ctx, portal.Address().c_str(), Finished, &connected) == 0)
    waited = Await(ctx, connected, deadline);
  if (waited != Waited::Done || connected.status != SCSI_STATUS_GOOD) {
    failure = waited == Waited::TimedOut ? LoginFailure::TimedOut : LoginFailure::Connect;
    error = portal.Url() + ": cannot connect (" +
            (waited == Waited::TimedOut ? NoAnswerWithin(deadline.ms) : "refused, or no answer") +
            ")";
    iscsi_destroy_context(ctx);
    return nullptr;
  }
  // With an account configured, a target must authenticate us: one that
  // answers the login without a CHAP challenge is not the one we mean.
  LoginWatch watch;
  const bool mustChallenge = settings.chap && !iqn.empty();
  Call login;
  waited = Waited::Broken;
  if (iscsi_login_async(ctx, Finished, &login) == 0)
    waited = Await(ctx, login, deadline, mustChallenge ? &watch : nullptr);
  if (waited == Waited::TimedOut) {
    failure = LoginFailure::TimedOut;
    error = portal.Url() + ": login to " + what + ": " + NoAnswerWithin(deadline.ms);
  } else if (waited != Waited::Done || login.status != SCSI_STATUS_GOOD) {
    failure = LoginFailure::Refused;
    error = portal.Url() + ": login to " + what + " refused (" + LibraryError(ctx) + ")";
  } else if (mustChallenge && !watch.challenged) {
    failure = LoginFailure::Refused;
    error = portal.Url() + ": login to " + what +
            " refused: the target let us in without CHAP although a CHAP account is configured";
  } else {
    failure = LoginFailure::None;
    return ctx;
  }
  iscsi_destroy_context(ctx);  // `login` is cancelled while it still exists
  return nullptr;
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

// Sends a task over a session and waits for its end: the task, or nullptr
// with the reason when the transport failed or the deadline passed; the task
// is then freed and the session dropped (which cancels what it still had).
scsi_task* Ask(iscsi_context*& session, int lun, scsi_task* task, iscsi_data* out,
               const Deadline& deadline, std::string& why) {
  Call call;
  call.task = task;
  Waited waited = Waited::Broken;
  if (iscsi_scsi_command_async(session, lun, task, Finished, out, &call) == 0)
    waited = Await(session, call, deadline);
  if (waited == Waited::Done && !TransportFailed(call.status)) return task;
  why = waited == Waited::TimedOut                                    ? NoAnswerWithin(deadline.ms)
        : waited == Waited::Done && call.status == SCSI_STATUS_TIMEOUT ? NoAnswerWithin(deadline.ms)
        : waited == Waited::Done                                      ? "connection lost"
                                                                      : LibraryError(session);
  Drop(session);
  scsi_free_scsi_task(task);
  return nullptr;
}

// The logical units below 256 a target reports (LUN 0 when it cannot say);
// nullopt when the session was lost.
std::optional<std::vector<uint8_t>> ReportLuns(iscsi_context*& session, const Deadline& deadline,
                                               std::string& why) {
  scsi_task* task = scsi_reportluns_cdb(0, kReportLunsLength);
  if (!task || !(task = Ask(session, 0, task, nullptr, deadline, why))) return std::nullopt;
  std::vector<uint8_t> luns;
  if (task->status == SCSI_STATUS_GOOD && task->datain.size >= 8) {
    const unsigned char* d = task->datain.data;
    const uint32_t listBytes = static_cast<uint32_t>(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3];
    const size_t end = std::min<size_t>(8 + listBytes, static_cast<size_t>(task->datain.size));
    for (size_t at = 8; at + 8 <= end; at += 8) {
      const uint32_t lun = static_cast<uint32_t>(d[at] & 0x3F) << 8 | d[at + 1];
      if (lun < 256) luns.push_back(static_cast<uint8_t>(lun));
    }
  }
  scsi_free_scsi_task(task);
  if (luns.empty()) luns.push_back(0);
  std::sort(luns.begin(), luns.end());
  luns.erase(std::unique(luns.begin(), luns.end()), luns.end());
  return luns;
}

// A logical unit's INQUIRY, as the device sent it; false when the session
// was lost.
bool Inquire(iscsi_context*& session, uint8_t id, uint8_t lun, const Deadline& deadline,
             std::vector<TargetInfo>& units, std::string& why) {
  scsi_task* task = scsi_cdb_inquiry(0, 0, kInquiryLength);
  if (!task || !(task = Ask(session, lun, task, nullptr, deadline, why))) return false;
  if (task->status == SCSI_STATUS_GOOD && task->datain.size >= 1) {
    TargetInfo t;
    t.target = id;
    t.lun = lun;
    t.peripheralType = task->datain.data[0] & 0x1F;
    t.vendor = Field(task, 8, 16);
    t.product = Field(task, 16, 32);
    t.revision = Field(task, 32, 36);
    units.push_back(t);
  }
  scsi_free_scsi_task(task);
  return true;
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

// Data in of fewer bytes than this goes through the library's own buffer,
// which counts what arrived, and is copied to the caller; a longer transfer
// (block data) goes straight into the caller's buffer, where only the
// residual the target reports can shorten it.
constexpr uint32_t kCountedReadLimit = 64 * 1024;

bool IntoCallersBuffer(const ScsiRequest& request) {
  return request.direction == DataDirection::In && request.length >= kCountedReadLimit;
}

// One command on a session: the finished task (the caller frees it), or
// nullptr with the reason when the transport failed; the session is then
// dropped.
scsi_task* SendOnce(iscsi_context*& session, const ScsiRequest& request, std::string& why) {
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
  // A long read goes straight into the caller's buffer: the library never
  // writes past the length it was given, and a second copy would cost more
  // than our whole layer.
  if (!task || (hasData && IntoCallersBuffer(request) &&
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
  const Deadline deadline = request.timeoutSeconds > 0
                                ? Deadline::After(uint64_t{request.timeoutSeconds} * 1000)
                                : Deadline{};
  return Ask(session, request.lun, task, direction == SCSI_XFER_WRITE ? &out : nullptr, deadline,
             why);
}

}  // namespace

bool IscsiHost::Available() {
  return true;
}

IscsiHost::~IscsiHost() {
  for (auto& port : ports_)
    for (auto& target : port->targets) Drop(target->session);
}

void IscsiHost::discover(Port& port, uint64_t limitMs) {
  for (auto& target : port.targets) {
    std::lock_guard lock(target->mutex);
    Drop(target->session);
  }
  port.targets.clear();
  port.notes.clear();
  port.listed = true;
  port.unreachable = false;
  port.silent = false;

  LoginFailure failure = LoginFailure::None;
  std::string error;
  iscsi_context* discovery =
      Login(settings_, port.portal, "", Deadline::After(limitMs), failure, error);
  note(port, error, true);
  if (!discovery) {
    port.unreachable = failure == LoginFailure::Connect || failure == LoginFailure::TimedOut;
    port.silent = failure == LoginFailure::TimedOut;
    port.silentAtMs = clock_.monotonicMs();
    return;
  }
  std::vector<std::string> names;
  Call call;
  call.names = &names;
  Deadline deadline = Deadline::After(limitMs);
  Waited waited = Waited::Broken;
  if (iscsi_discovery_async(discovery, Finished, &call) == 0)
    waited = Await(discovery, call, deadline);
  if (waited != Waited::Done || call.status != SCSI_STATUS_GOOD) {
    const std::string why =
        waited == Waited::TimedOut ? NoAnswerWithin(limitMs) : LibraryError(discovery);
    note(port, port.portal.Url() + ": discovery failed (" + why + ")", false);
  } else {
    Call logout;
    deadline = Deadline::After(limitMs);
    if (iscsi_logout_async(discovery, Finished, &logout) == 0) Await(discovery, logout, deadline);
  }
  iscsi_destroy_context(discovery);  // cancels what is left while its calls exist

  uint8_t id = 0;
  for (const std::string& name : names) {
    if (id == kInitiatorId) ++id;
    if (port.targets.size() == kMaxTargets) {
      port.notes.push_back(port.portal.Url() + ": target " + name +
                           " is left out (at most 15 targets per portal)");
      continue;
    }
    auto target = std::make_shared<Target>();
    target->iqn = name;
    target->path = port.portal.Url() + "/" + name + "/";
    target->id = id++;
    target->session = Login(settings_, port.portal, name, Deadline::After(limitMs), failure, error);
    if (!target->session)
      note(port, error, true);
    else
      note(port, {}, true, false);
    if (!target->session) {
      target->loginRefused = failure == LoginFailure::Refused;
      target->refusedAtMs = clock_.monotonicMs();
    } else if (!listUnits(*target, limitMs)) {
      // One silent logical unit would cost every later one the same wait.
      port.notes.push_back(port.portal.Url() + ": target " + name + ": " + target->listingStop +
                           "; its further logical units are not listed");
    }
    port.targets.push_back(std::move(target));
  }
}

bool IscsiHost::listUnits(Target& target, uint64_t limitMs) {
  const std::optional<std::vector<uint8_t>> luns =
      ReportLuns(target.session, Deadline::After(limitMs), target.listingStop);
  if (!luns) return false;
  for (uint8_t lun : *luns)
    if (!Inquire(target.session, target.id, lun, Deadline::After(limitMs), target.units,
                 target.listingStop))
      return false;
  return true;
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
    // the kernel's own initiator counts it for SG_IO; data in that came
    // through the library's buffer counts no more than what arrived. A
    // command that ended otherwise (busy, a reservation conflict) moved
    // nothing.
    size_t moved = request.length;
    if (task.residual_status == SCSI_RESIDUAL_UNDERFLOW)
      moved -= std::min<size_t>(task.residual, request.length);
    if (request.direction == DataDirection::In && !IntoCallersBuffer(request)) {
      moved = std::min(moved, static_cast<size_t>(std::max(task.datain.size, 0)));
      if (moved > 0) std::memcpy(request.data, task.datain.data, moved);
    }
    result.transferred = static_cast<uint32_t>(moved);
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
    // A portal that was down when it was listed is asked again: it may be
    // back. One that did not answer at all is left alone for a while, or
    // every command would wait for it again.
    const bool restingSilent =
        port->silent && clock_.monotonicMs() - port->silentAtMs < kLoginRetryMs;
    if (!port->listed || (port->unreachable && port->targets.empty() && !restingSilent))
      discover(*port, connectLimitMs(request));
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
    target->session = Login(settings_, portal, target->iqn,
                            Deadline::After(connectLimitMs(request)), failure, error);
    noteError(error, true);
    if (!target->session) {
      target->loginRefused = failure == LoginFailure::Refused;
      target->refusedAtMs = clock_.monotonicMs();
      return result;
    }
    target->loginRefused = false;
    target->attended.reset();
  }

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
      // The session is dropped: the next command connects again.
      noteError(portal.Url() + ": target " + target->iqn + ": " + why, false);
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

void IscsiHost::discover(Port& port, uint64_t) {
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

uint64_t IscsiHost::connectLimitMs(const ScsiRequest& request) const {
  const uint64_t limit = settings_.networkTimeoutMs;
  return request.timeoutSeconds > 0 ? std::min(limit, uint64_t{request.timeoutSeconds} * 1000)
                                    : limit;
}

std::vector<PortInfo> IscsiHost::ports() {
  std::lock_guard lock(mutex_);
  std::vector<PortInfo> out;
  for (auto& port : ports_) {
    if (!port->listed) discover(*port, settings_.networkTimeoutMs);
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
  if (replace) port.lastError = error;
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
  discover(*p, settings_.networkTimeoutMs);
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
