// The ASPI manager library: the five published entry points over a
// platform::ScsiHost, plus this manager's own entry points for attachment,
// completion events and buffer handles (see AspiRequests.h).
//
// Execute requests run on the manager's worker thread; SendASPI32Command
// returns 0 (pending) and the request's completion event is signalled when the
// request block holds its results. The other requests complete at once.
//
// The library is one per process, as a loaded manager is: it serves one
// pass-through service at a time (attachments are counted; attaching another
// service while one is attached is refused).

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ScsiHost.h"
#include "platform/aspi/AspiRequests.h"

// Marks each entry point below as unmangled C and visible outside the shared library, even when
// the build hides symbols by default.
#define ASPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace platform::aspi {
namespace {

// Seventeen bytes so the literal's terminating NUL fits; Inquiry copies only the sixteen
// characters into managerId, so that field carries no terminator.
constexpr char kManagerId[17] = "VXO ASPI MANAGER";
// Reported in byte 3 of the inquiry's unique area; nothing here limits the target numbers an
// execute request may use.
constexpr uint8_t kMaxTargets = 16;
// Time-out for any adapter/target/LUN that has none set through the get/set request, and what a
// get returns for such an address.
constexpr uint32_t kDefaultTimeoutSeconds = 30;
// Largest GetASPI32Buffer allocation: 16u << 20 is 16,777,216 bytes (16 MiB); a longer or zero
// length makes GetBuffer return 0.
constexpr uint32_t kMaxManagerBuffer = 16u << 20;
constexpr size_t kManagerBufferAlignment = 4096;

// Linux host and driver status values the outcome tables use.
constexpr uint16_t kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
                   kDidBadTarget = 0x04, kDidAbort = 0x05, kDidParity = 0x06, kDidReset = 0x08,
                   kDidSoftError = 0x0B, kDidImmRetry = 0x0C, kDidRequeue = 0x0D,
                   kDidTransportDisrupted = 0x0E, kDidTransportFailfast = 0x0F,
                   kDidNexusFailure = 0x11;
// Compared only with the low four bits of the driver status, as FailureOutcome masks it with 0x0F.
constexpr uint16_t kDriverBusy = 0x01, kDriverTimeout = 0x06, kDriverSense = 0x08;

// The request status, host adapter status and target status a failed
// pass-through becomes.
struct Outcome {
  uint8_t status;
  uint8_t hostAdapterStatus;
  uint8_t targetStatus;
};
// Fallback for any errno or host status the tables do not list: an error with adapter status OK
// and target status 0.
constexpr Outcome kCompletedWithError{kStatusError, kHaOk, 0x00};

struct ErrnoRow {
  int error;
  Outcome outcome;
};
struct HostRow {
  uint16_t hostStatus;
  Outcome outcome;
};

// Opening the device node.
constexpr ErrnoRow kOpenRows[] = {
    {ENOENT, {kStatusError, kHaSelectionTimeout, 0}},
    {ENXIO, {kStatusError, kHaSelectionTimeout, 0}},
    {ENODEV, {kStatusError, kHaSelectionTimeout, 0}},
};
// The pass-through call.
constexpr ErrnoRow kCallRows[] = {
    {ETIMEDOUT, {kStatusAborted, kHaOk, 0}},
    {ENODEV, {kStatusError, kHaSelectionTimeout, 0}},
    {ENXIO, {kStatusError, kHaSelectionTimeout, 0}},
    {ENOMEM, {kStatusNoResources, kHaOk, 0}},
    {ENOBUFS, {kStatusNoResources, kHaOk, 0}},
    {EAGAIN, {kStatusNoResources, kHaOk, 0}},
    {EINVAL, {kStatusInvalidRequest, kHaOk, 0}},
    {ENOTTY, {kStatusInvalidRequest, kHaOk, 0}},
    {EBUSY, {kStatusError, kHaOk, 0x08}},
};
// The adapter's host status.
constexpr HostRow kHostRows[] = {
    {kDidNoConnect, {kStatusError, kHaSelectionTimeout, 0}},
    {kDidBadTarget, {kStatusError, kHaSelectionTimeout, 0}},
    {kDidTransportFailfast, {kStatusError, kHaSelectionTimeout, 0}},
    {kDidBusBusy, {kStatusError, kHaOk, 0x08}},  // busy, as the SPTI path says
    {kDidTimeOut, {kStatusAborted, kHaOk, 0}},
    {kDidAbort, {kStatusAborted, kHaOk, 0}},
    {kDidParity, {kStatusError, kHaParityError, 0}},
    {kDidReset, {kStatusError, kHaBusReset, 0}},
    {kDidSoftError, {kStatusError, kHaOk, 0x08}},
    {kDidImmRetry, {kStatusError, kHaOk, 0x08}},
    {kDidRequeue, {kStatusError, kHaOk, 0x08}},
    {kDidTransportDisrupted, {kStatusError, kHaOk, 0x08}},
    {kDidNexusFailure, {kStatusError, kHaOk, 0x18}},
};

// Linear search where the first matching row wins. For example EIO from the pass-through call is
// in neither table and yields kCompletedWithError.
Outcome LookupErrno(const ErrnoRow* begin, const ErrnoRow* end, int error) {
  for (const ErrnoRow* row = begin; row != end; ++row)
    if (row->error == error) return row->outcome;
  return kCompletedWithError;
}

// Outcome of a pass-through that did not complete normally; nullptr-like
// `completed` when the target's status decides.
bool FailureOutcome(const ScsiResult& r, Outcome& out) {
  // The fields are checked in this order, and the first non-zero one decides: open errno, call
  // errno, host status, then driver status. Returning true means out is set; false leaves the SCSI
  // status and transfer count to decide, as Run does.
  if (r.openErrno) {
    out = LookupErrno(std::begin(kOpenRows), std::end(kOpenRows), r.openErrno);
    return true;
  }
  if (r.ioctlErrno) {
    out = LookupErrno(std::begin(kCallRows), std::end(kCallRows), r.ioctlErrno);
    return true;
  }
  if (r.hostStatus) {
    // A host status missing from kHostRows still counts as a failure, with the fallback outcome.
    out = kCompletedWithError;
    for (const HostRow& row : kHostRows)
      if (row.hostStatus == r.hostStatus) out = row.outcome;
    return true;
  }
  // For example, a driver status of 0x28 masks to 0x08 (sense). That returns false, so Run reports
  // the target's own status along with the sense bytes.
  const uint16_t driver = r.driverStatus & 0x0F;
  if (driver == 0 || driver == kDriverSense) return false;
  if (driver == kDriverTimeout)
    out = {kStatusAborted, kHaOk, 0};
  else if (driver == kDriverBusy)
    out = {kStatusError, kHaOk, 0x08};
  else
    out = kCompletedWithError;
  return true;
}

// Set by SetEvent and cleared only by ResetEvent, so it stays signalled until reset. It is held by
// shared_ptr, so a waiter keeps it alive even after CloseEvent drops it from the map.
struct Event {
  std::atomic<bool> signalled{false};
};

// owned decides who frees the memory. Owned entries come from posix_memalign in GetBuffer and go
// back through FreeBuffer; the others are callers' memory from RegisterBuffer and are never freed
// here.
struct BufferEntry {
  void* address = nullptr;
  uint32_t length = 0;
  bool owned = false;  // handed out by GetASPI32Buffer
};

// A validated execute request with its buffer address and time-out resolved. request points into
// the caller's block, which Run writes into, so the block must outlive the request's completion.
struct Job {
  ExecuteRequest* request;
  uint8_t* data;
  uint32_t timeoutSeconds;
};

// mutex_ guards the tables, host_ and clock_. attachMutex_ serializes whole attach and detach
// calls, so a detach that is joining the worker cannot interleave with a new attach.
class Manager {
 public:
  // Returns 0 or 1. A repeat attach with the same host only raises the count, and a different host
  // is refused while any attachment lasts. Only the first attachment starts the worker.
  int Attach(ScsiHost* host, Clock* clock) {
    std::lock_guard attachLock(attachMutex_);
    std::lock_guard lock(mutex_);
    if (!host || !clock) return 1;
    if (attachCount_ > 0) {
      if (host != host_) return 1;
      ++attachCount_;
      return 0;
    }
    host_ = host;
    clock_ = clock;
    attachCount_ = 1;
    stop_ = false;
    portCount_ = host_->ports().size();
    // The manager's thread is an actor of the clock: while it carries out a
    // request, time moves only with the request's own device time.
    workerDone_ = false;
    // The actor ticket is taken on the attaching thread before the worker exists; the worker's
    // ActorScope then claims it.
    const uint64_t ticket = clock->preRegisterActor();
    worker_ = std::thread([this, clock, ticket] {
      Clock::ActorScope actor(*clock, "ASPI manager", ticket);
      Work(*clock);
      // Set after Work returns, and the clock is notified so that Detach's waitFor, which watches
      // this flag, re-checks it.
      workerDone_ = true;
      clock->notifyAll();
    });
    return 0;
  }

  // Only the last matching detach stops the worker. A detach for another host, or with nothing
  // attached, does nothing.
  void Detach(ScsiHost* host) {
    std::lock_guard attachLock(attachMutex_);
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      if (attachCount_ == 0 || host != host_) return;
      if (--attachCount_ > 0) return;
      stop_ = true;
      // The thread is moved out under the lock so the join below runs without mutex_ held; the
      // worker takes mutex_ in Work and Run and could not finish otherwise.
      worker = std::move(worker_);
    }
    if (clock_) {
      // The manager needs its turn on the clock to see the stop.
      clock_->notifyAll();
      clock_->waitFor([this] { return workerDone_.load(); }, std::nullopt,
                      {"waiting for the ASPI manager to stop"});
    }
    if (worker.joinable()) worker.join();
    std::lock_guard lock(mutex_);
    host_ = nullptr;
    // Time-outs set through the get/set request are forgotten, so the next attachment starts at
    // the 30-second default for every address.
    timeouts_.clear();
    // Registrations of callers' buffers end with the last attachment; buffers
    // the manager handed out stay valid until they are given back.
    for (auto it = buffers_.begin(); it != buffers_.end();)
      it = it->second.owned ? std::next(it) : buffers_.erase(it);
  }

  // The port count is re-read on each call, so adapters that appear after attaching are counted,
  // capped at 255 to fit the low byte. For example, with no attachment this returns 0xE300, and
  // with two ports 0x0102.
  uint32_t SupportInfo() {
    std::lock_guard lock(mutex_);
    if (!host_) return aspi::SupportInfo(kStatusNoManager, 0);
    portCount_ = host_->ports().size();
    if (portCount_ == 0) return aspi::SupportInfo(kStatusNoAdapters, 0);
    return aspi::SupportInfo(kStatusCompleted, static_cast<uint8_t>(std::min<size_t>(portCount_, 255)));
  }

  // Every block starts with command and status bytes, so an unknown command can still have its
  // status written at byte 1. The return value equals the status written, except for a queued
  // execute, which returns pending.
  uint32_t Send(void* block) {
    if (!block) return kStatusInvalidRequest;
    auto* header = static_cast<uint8_t*>(block);
    switch (header[0]) {
      case kCmdHostAdapterInquiry:
        return Inquiry(*static_cast<HostAdapterInquiryRequest*>(block));
      case kCmdExecute:
        return Execute(*static_cast<ExecuteRequest*>(block));
      case kCmdRescanBus:
        return Rescan(*static_cast<RescanBusRequest*>(block));
      case kCmdGetSetTimeouts:
        return Timeouts(*static_cast<GetSetTimeoutsRequest*>(block));
      default:
        header[1] = kStatusInvalidCommand;
        return kStatusInvalidCommand;
    }
  }

  // Buffers.
  int GetBuffer(BufferDescriptor* d) {
    // Returns 0 for a null descriptor, a bad length or a failed allocation. On success it returns
    // 1 and writes the new handle into d->buffer.
    if (!d || d->length == 0 || d->length > kMaxManagerBuffer) return 0;
    void* p = nullptr;
    if (posix_memalign(&p, kManagerBufferAlignment, d->length) != 0) return 0;
    if (d->zeroFill) std::memset(p, 0, d->length);
    std::lock_guard lock(mutex_);
    // NewBufferHandle reads buffers_, so it runs under mutex_.
    const uint32_t handle = NewBufferHandle();
    buffers_[handle] = {p, d->length, true};
    d->buffer = handle;
    return 1;
  }

  // Only buffers made by GetBuffer can be freed here; a registered caller buffer gives 0. The
  // memory is freed after the lock is released.
  int FreeBuffer(BufferDescriptor* d) {
    if (!d) return 0;
    void* p = nullptr;
    {
      std::lock_guard lock(mutex_);
      const uint32_t handle = d->buffer;  // packed field: read by value
      auto it = buffers_.find(handle);
      if (it == buffers_.end() || !it->second.owned) return 0;
      p = it->second.address;
      buffers_.erase(it);
    }
    std::free(p);
    return 1;
  }

  // A zero length is accepted. Such a handle fits only requests with bufferLength 0, and those
  // never look the buffer up. The handle is 0 only for a null address, since NewBufferHandle never
  // issues 0.
  uint32_t RegisterBuffer(void* address, uint32_t length) {
    if (!address) return 0;
    std::lock_guard lock(mutex_);
    const uint32_t handle = NewBufferHandle();
    buffers_[handle] = {address, length, false};
    return handle;
  }

  // Refuses owned buffers, so those must go back through FreeASPI32Buffer.
  int UnregisterBuffer(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = buffers_.find(handle);
    if (it == buffers_.end() || it->second.owned) return 0;
    buffers_.erase(it);
    return 1;
  }

  // Answers for both owned and registered buffers; an unknown handle or 0 gives nullptr.
  void* BufferAddress(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = buffers_.find(handle);
    return it == buffers_.end() ? nullptr : it->second.address;
  }

  // Finds only owned buffers, by their exact start address, with a linear scan of the map.
  uint32_t BufferHandle(const void* address) {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, entry] : buffers_)
      if (entry.owned && entry.address == address) return handle;
    return 0;
  }

  // Events.
  uint32_t CreateEvent() {
    std::lock_guard lock(mutex_);
    if (!host_) return 0;
    uint32_t handle = nextEvent_;
    while (handle == 0 || events_.count(handle)) ++handle;
    nextEvent_ = handle + 1;
    events_[handle] = std::make_shared<Event>();
    return handle;
  }

  std::shared_ptr<Event> FindEvent(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = events_.find(handle);
    return it == events_.end() ? nullptr : it->second;
  }

  // The clock is notified so that a thread inside WaitEvent's waitFor re-checks the flag.
  int SetEvent(uint32_t handle) {
    std::shared_ptr<Event> e = FindEvent(handle);
    if (!e) return 0;
    e->signalled.store(true);
    if (Clock* clock = CurrentClock()) clock->notifyAll();
    return 1;
  }

  // No notify is needed, since no wait ends on a cleared flag.
  int ResetEvent(uint32_t handle) {
    std::shared_ptr<Event> e = FindEvent(handle);
    if (!e) return 0;
    e->signalled.store(false);
    return 1;
  }

  // Waits without limit; the wait is the clock's thread-to-thread wait, which
  // never advances virtual time.
  int WaitEvent(uint32_t handle) {
    // The shared_ptr keeps the event alive even if CloseEvent removes its handle during the wait.
    std::shared_ptr<Event> e = FindEvent(handle);
    Clock* clock = CurrentClock();
    if (!e || !clock) return 0;
    const std::function<bool()> signalled = [&e] { return e->signalled.load(); };
    while (clock->waitFor(signalled, std::nullopt, {"waiting for an ASPI completion event"}) !=
           WaitResult::Ready) {
      // A result other than Ready still counts as success when the flag was set by then.
      if (e->signalled.load()) break;
      // Nothing can signal the event any more (a stalled simulation).
      return 0;
    }
    return 1;
  }

  // Removes only the handle; a thread already in WaitEvent keeps its own reference to the event.
  int CloseEvent(uint32_t handle) {
    std::lock_guard lock(mutex_);
    return events_.erase(handle) ? 1 : 0;
  }

 private:
  // Read under mutex_ because Attach writes clock_ from another thread.
  Clock* CurrentClock() {
    std::lock_guard lock(mutex_);
    return clock_;
  }

  // The caller must hold mutex_. Handle 0 is never issued, so GetBuffer and RegisterBuffer can use
  // 0 to mean failure.
  uint32_t NewBufferHandle() {
    uint32_t handle = nextBuffer_;
    while (handle == 0 || buffers_.count(handle)) ++handle;
    nextBuffer_ = handle + 1;
    return handle;
  }

  // Packs the address into one map key; for example adapter 1, target 3, LUN 0 gives 0x010300.
  static uint32_t TimeoutKey(uint8_t hostAdapter, uint8_t target, uint8_t lun) {
    return (uint32_t{hostAdapter} << 16) | (uint32_t{target} << 8) | lun;
  }

  // Validates against a fresh ports() list and refreshes portCount_. The driver name is zero
  // padded and cut to 16 bytes, with no terminator when it is 16 bytes or longer.
  uint8_t Inquiry(HostAdapterInquiryRequest& r) {
    std::lock_guard lock(mutex_);
    if (!host_) return r.status = kStatusNoManager;
    const std::vector<PortInfo> ports = host_->ports();
    portCount_ = ports.size();
    if (r.hostAdapter >= ports.size()) return r.status = kStatusInvalidHostAdapter;
    const PortInfo& port = ports[r.hostAdapter];
    r.adapterCount = static_cast<uint8_t>(std::min<size_t>(ports.size(), 255));
    r.adapterScsiId = port.initiatorId;
    std::memcpy(r.managerId, kManagerId, sizeof r.managerId);
    std::memset(r.identifier, 0, sizeof r.identifier);
    std::memcpy(r.identifier, port.driver.data(), std::min(port.driver.size(), sizeof r.identifier));
    std::memset(r.unique, 0, sizeof r.unique);
    // Without limits, both the mask and the maximum transfer report 0. For example, mask 0x0003
    // and maxTransfer 65536 give unique bytes 00 03 01 10 00 01 00 00.
    const std::optional<PortLimits> limits = host_->limits(r.hostAdapter);
    const uint32_t mask = limits ? limits->alignmentMask : 0;
    const uint32_t maxTransfer = limits ? limits->maxTransfer : 0;
    // Multi-byte values most significant byte first, as the inquiry display reads them.
    r.unique[0] = static_cast<uint8_t>(mask >> 8);
    r.unique[1] = static_cast<uint8_t>(mask);
    r.unique[2] = 0x01;  // residual byte count reported
    r.unique[3] = kMaxTargets;
    r.unique[4] = static_cast<uint8_t>(maxTransfer >> 24);
    r.unique[5] = static_cast<uint8_t>(maxTransfer >> 16);
    r.unique[6] = static_cast<uint8_t>(maxTransfer >> 8);
    r.unique[7] = static_cast<uint8_t>(maxTransfer);
    return r.status = kStatusCompleted;
  }

  // The adapter is checked against the count cached by the last SupportInfo, Inquiry or Rescan,
  // and that count is refreshed afterwards. Any non-zero rescan result becomes kStatusError.
  uint8_t Rescan(RescanBusRequest& r) {
    std::lock_guard lock(mutex_);
    if (!host_) return r.status = kStatusNoManager;
    if (r.hostAdapter >= portCount_) return r.status = kStatusInvalidHostAdapter;
    const int error = host_->rescan(r.hostAdapter);
    portCount_ = host_->ports().size();
    return r.status = error == 0 ? kStatusCompleted : kStatusError;
  }

  // flags must be exactly get or set; both bits or neither gives kStatusInvalidRequest. A set
  // stores any value, including 0, with no range check.
  uint8_t Timeouts(GetSetTimeoutsRequest& r) {
    std::lock_guard lock(mutex_);
    if (!host_) return r.status = kStatusNoManager;
    if (r.hostAdapter >= portCount_) return r.status = kStatusInvalidHostAdapter;
    const uint32_t key = TimeoutKey(r.hostAdapter, r.target, r.lun);
    if (r.flags == kTimeoutSet) {
      timeouts_[key] = r.timeout;
    } else if (r.flags == kTimeoutGet) {
      auto it = timeouts_.find(key);
      r.timeout = it == timeouts_.end() ? kDefaultTimeoutSeconds : it->second;
    } else {
      return r.status = kStatusInvalidRequest;
    }
    return r.status = kStatusCompleted;
  }

  // Everything is validated under the lock before the status becomes pending, so a refused request
  // never reaches the queue. Only event-notify requests go to the worker; the rest run here and
  // return their final status.
  uint8_t Execute(ExecuteRequest& r) {
    Job job{&r, nullptr, kDefaultTimeoutSeconds};
    Clock* clock = nullptr;  // set when the request was queued
    {
      std::lock_guard lock(mutex_);
      if (!host_) return r.status = kStatusNoManager;
      if (r.hostAdapter >= portCount_) return r.status = kStatusInvalidHostAdapter;
      // cdbLength must be 1 to 16, the size of cdb.
      if (r.cdbLength == 0 || r.cdbLength > sizeof r.cdb) return r.status = kStatusInvalidRequest;
      // With bufferLength 0 the buffer field is ignored, and the job's data stays null.
      if (r.bufferLength) {
        const uint32_t handle = r.buffer;  // packed field: read by value
        auto it = buffers_.find(handle);
        // The transfer must fit the registered buffer.
        if (it == buffers_.end() || it->second.length < r.bufferLength)
          return r.status = kStatusInvalidRequest;
        job.data = static_cast<uint8_t*>(it->second.address);
      }
      const uint32_t event = r.event;
      if ((r.flags & kFlagEventNotify) && !events_.count(event))
        return r.status = kStatusInvalidRequest;
      auto t = timeouts_.find(TimeoutKey(r.hostAdapter, r.target, r.lun));
      if (t != timeouts_.end()) job.timeoutSeconds = t->second;
      // Pending is written before the job is queued, so this thread never overwrites the final
      // status the worker later writes in Run.
      r.status = kStatusPending;
      if (r.flags & kFlagEventNotify) {
        queue_.push_back(job);
        queued_.fetch_add(1);
        clock = clock_;
      }
    }
    // clock is set only for queued jobs; notifying it wakes the worker's passive wait.
    if (clock) {
      clock->notifyAll();
      return kStatusPending;
    }
    // Without event notification the request runs on the caller's thread.
    Run(job);
    return r.status;
  }

  // Wakes when stop_ is set or queued_ is non-zero. queued_ mirrors the queue's size as an atomic
  // so the predicate can read it without mutex_. After a stop, jobs still queued are run first: it
  // returns only once the queue is empty.
  void Work(Clock& clock) {
    const std::function<bool()> work = [this] { return stop_.load() || queued_.load() != 0; };
    for (;;) {
      clock.waitFor(work, std::nullopt, {"waiting for a request", WaitKind::Passive});
      Job job;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          if (stop_.load()) return;
          continue;
        }
        job = queue_.front();
        queue_.pop_front();
        queued_.fetch_sub(1);
      }
      Run(job);
      // The event is signalled only after Run has written every result into the block, so a woken
      // waiter reads a finished block.
      if (job.request->flags & kFlagEventNotify) {
        const uint32_t event = job.request->event;
        SetEvent(event);
      }
    }
  }

  // Runs on the worker thread or the caller's, and calls the host without mutex_ held, so a long
  // device command does not block the other entry points.
  void Run(const Job& job) {
    ExecuteRequest& r = *job.request;
    ScsiRequest sr;
    sr.port = r.hostAdapter;
    sr.target = r.target;
    sr.lun = r.lun;
    std::memcpy(sr.cdb.data(), r.cdb, r.cdbLength);
    sr.cdbLength = r.cdbLength;
    // For example, flags 0x48 give 0x08 (In). Flags 0x18 match neither value, so the request has
    // no data phase, as it does with neither bit set.
    const uint8_t dir = r.flags & (kFlagDataIn | kFlagDataOut);
    sr.direction = dir == kFlagDataIn    ? DataDirection::In
                   : dir == kFlagDataOut ? DataDirection::Out
                                         : DataDirection::None;
    sr.data = job.data;
    sr.length = r.bufferLength;
    sr.timeoutSeconds = job.timeoutSeconds;
    ScsiHost* host;
    {
      std::lock_guard lock(mutex_);
      host = host_;
    }
    const ScsiResult result = host->execute(sr);

    // With no failure, a non-zero SCSI status becomes an error carrying that status. Otherwise a
    // short or long transfer stays completed but reports over/underrun: asking 512 bytes and
    // moving 500 gives kHaDataOverUnderRun.
    Outcome out{kStatusCompleted, kHaOk, 0};
    if (!FailureOutcome(result, out)) {
      if (result.scsiStatus != 0)
        out = {kStatusError, kHaOk, result.scsiStatus};
      else if (result.transferred != sr.length)
        out = {kStatusCompleted, kHaDataOverUnderRun, 0};
    }
    // Copies the smallest of the caller's sense length, the device's sense length and the 254-byte
    // area.
    const size_t senseBytes =
        std::min<size_t>({r.senseLength, result.senseLength, sizeof r.senseArea});
    std::memcpy(r.senseArea, result.sense.data(), senseBytes);
    // The residual is the absolute difference (512 asked, 500 moved gives 12). It overwrites
    // bufferLength, so a caller reusing the block must set the length again.
    if (r.flags & kFlagResidual)
      r.bufferLength = result.transferred > sr.length ? result.transferred - sr.length
                                                      : sr.length - result.transferred;
    r.hostAdapterStatus = out.hostAdapterStatus;
    r.targetStatus = out.targetStatus;
    r.status = out.status;
  }

  std::mutex attachMutex_;
  std::mutex mutex_;
  ScsiHost* host_ = nullptr;
  Clock* clock_ = nullptr;
  int attachCount_ = 0;
  // Cached adapter count, refreshed by SupportInfo, Inquiry and Rescan; Rescan, Timeouts and
  // Execute validate the adapter number against it.
  size_t portCount_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> queued_{0};
  std::atomic<bool> workerDone_{false};
  std::thread worker_;
  std::deque<Job> queue_;
  std::map<uint32_t, std::shared_ptr<Event>> events_;
  uint32_t nextEvent_ = 1;
  std::map<uint32_t, BufferEntry> buffers_;
  uint32_t nextBuffer_ = 1;
  // Seconds per TimeoutKey, for addresses given a time-out by a set request.
  std::map<uint32_t, uint32_t> timeouts_;
};

// The manager lives as long as the process: it is never destroyed, so no
// exit-time destructor runs while an attachment's worker may still exist.
Manager& TheManager() {
  // Allocated on first use, which C++ makes thread-safe for a function-local static, and never
  // deleted.
  static Manager* manager = new Manager;
  return *manager;
}

}  // namespace
}  // namespace platform::aspi

using platform::aspi::TheManager;

ASPI_EXPORT uint32_t GetASPI32SupportInfo() { return TheManager().SupportInfo(); }
// Returns the request's status byte, or kStatusPending for an execute with event notify, whose
// results arrive later.
ASPI_EXPORT uint32_t SendASPI32Command(void* request) { return TheManager().Send(request); }
ASPI_EXPORT int GetASPI32Buffer(platform::aspi::BufferDescriptor* d) {
  return TheManager().GetBuffer(d);
}
ASPI_EXPORT int FreeASPI32Buffer(platform::aspi::BufferDescriptor* d) {
  return TheManager().FreeBuffer(d);
}
// Bus/target/LUN address translation is not offered.
ASPI_EXPORT int TranslateASPI32Address(uint32_t*, uint32_t*) { return 0; }

// Returns 0 when attached, or 1 for a null argument or a different host while one is attached.
ASPI_EXPORT int AspiManagerAttach(platform::ScsiHost* host, platform::Clock* clock) {
  return TheManager().Attach(host, clock);
}
ASPI_EXPORT void AspiManagerDetach(platform::ScsiHost* host) { TheManager().Detach(host); }
ASPI_EXPORT uint32_t AspiCreateEvent() { return TheManager().CreateEvent(); }
ASPI_EXPORT int AspiSetEvent(uint32_t event) { return TheManager().SetEvent(event); }
ASPI_EXPORT int AspiResetEvent(uint32_t event) { return TheManager().ResetEvent(event); }
ASPI_EXPORT int AspiWaitEvent(uint32_t event) { return TheManager().WaitEvent(event); }
ASPI_EXPORT int AspiCloseEvent(uint32_t event) { return TheManager().CloseEvent(event); }
ASPI_EXPORT uint32_t AspiRegisterBuffer(void* address, uint32_t length) {
  return TheManager().RegisterBuffer(address, length);
}
ASPI_EXPORT int AspiUnregisterBuffer(uint32_t handle) {
  return TheManager().UnregisterBuffer(handle);
}
ASPI_EXPORT void* AspiBufferAddress(uint32_t handle) { return TheManager().BufferAddress(handle); }
ASPI_EXPORT uint32_t AspiBufferHandle(const void* address) {
  return TheManager().BufferHandle(address);
}
