#include "device/ScsiExecutor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/Spti.h"
#include "device/Status.h"
#include "platform/DynamicLibrary.h"
#include "platform/aspi/AspiRequests.h"

namespace device {

namespace aspi = platform::aspi;

namespace {

constexpr int32_t kRequestSenseTimeout = 600;
constexpr uint8_t kRequestSense = 0x03;
constexpr size_t kCdbArraySize = 12;
constexpr uint32_t kHeapBufferLimit = 0xFFFF;

// Copies (sense byte 7 + 8) bytes of a captured sense area into the caller's
// buffer. The count can exceed the captured area (up to 263 bytes); the bytes
// beyond it are written as 0, never read from past the area.
void CopySense(uint8_t* dst, const uint8_t* captured, size_t capturedSize) {
  if (!dst) return;
  const size_t n = size_t{captured[7]} + 8;
  const size_t k = std::min(n, capturedSize);
  std::memcpy(dst, captured, k);
  if (n > k) std::memset(dst + k, 0, n - k);
}

uint8_t SptiDirection(uint8_t direction) {
  switch (direction) {
    case kNoData:
      return kSptiUnspecified;
    case kDataIn:
      return kSptiDataIn;
    default:
      return kSptiDataOut;
  }
}

}  // namespace

struct ScsiExecutor::Impl {
  uint32_t residual = 0;
  StatusCode initStatus = 0;
  uint8_t autoSenseLength = 255;
  uint8_t requestSenseLength = 0;
  uint32_t completionEvent = 0;
  aspi::EntryPoints manager{};
  platform::DynamicLibrary library;
  bool attached = false;
  std::unique_ptr<SptiRequest> sptiRequest = std::make_unique<SptiRequest>();
  // Stop the explicit REQUEST SENSE from recursing, one flag per transport.
  bool sptiSenseInProgress = false;
  bool aspiSenseInProgress = false;
  // The data buffer registered with the manager by the last command; reused
  // while the caller passes the same buffer.
  const void* registeredAddress = nullptr;
  uint32_t registeredLength = 0;
  uint32_t registeredHandle = 0;

  void ReleaseRegistration() {
    if (registeredHandle && manager.AspiUnregisterBuffer) manager.AspiUnregisterBuffer(registeredHandle);
    registeredAddress = nullptr;
    registeredLength = 0;
    registeredHandle = 0;
  }

  // The manager's handle of the caller's buffer, registered anew when the
  // caller passes another one; 0 when the manager has no room for it.
  uint32_t Registration(void* data, uint32_t length) {
    if (registeredAddress != data || registeredLength != length) {
      ReleaseRegistration();
      registeredHandle = manager.AspiRegisterBuffer(data, length);
      if (!registeredHandle) return 0;
      registeredAddress = data;
      registeredLength = length;
    }
    return registeredHandle;
  }
};

namespace {

// The target statuses the manager reports as codes of their own.
struct TargetStatusCode {
  uint8_t target;
  StatusCode code;
};
constexpr TargetStatusCode kTargetStatusCodes[] = {
    {0x02, kCheckCondition},  // sense data follow (the explicit sense step)
    {0x04, 264},              // condition met
    {0x10, 265},              // intermediate
    {0x14, 266},              // intermediate, condition met
};

// The StatusCode of a completed execute request.
StatusCode AspiResult(const aspi::ExecuteRequest& req) {
  const uint8_t S = req.status;
  const uint8_t H = req.hostAdapterStatus;
  const uint8_t T = req.targetStatus;
  if (S == aspi::kStatusCompleted) return H == aspi::kHaDataOverUnderRun ? kOverUnderRun : kGood;
  if (S == aspi::kStatusError && H != 0) return H;
  if (S == aspi::kStatusError && T != 0) {
    for (const TargetStatusCode& t : kTargetStatusCodes)
      if (t.target == T) return t.code;
    return T;
  }
  return S;
}

}  // namespace

ScsiExecutor::ScsiExecutor(DeviceContext& context)
    : context_(context), impl_(std::make_unique<Impl>()) {
  if (context_.useSpti.load()) return;
  platform::DynamicLibrary& lib = impl_->library;
  if (!lib.Load(context_.aspiLibrary)) {
    // No ASPI manager: the whole program works through SPTI, silently.
    context_.useSpti.store(true);
    return;
  }
  aspi::EntryPoints m;
  m.GetASPI32SupportInfo = platform::SymbolAs<aspi::GetSupportInfoFn>(lib, "GetASPI32SupportInfo");
  m.SendASPI32Command = platform::SymbolAs<aspi::SendCommandFn>(lib, "SendASPI32Command");
  m.GetASPI32Buffer = platform::SymbolAs<aspi::GetBufferFn>(lib, "GetASPI32Buffer");
  m.FreeASPI32Buffer = platform::SymbolAs<aspi::FreeBufferFn>(lib, "FreeASPI32Buffer");
  m.TranslateASPI32Address =
      platform::SymbolAs<aspi::TranslateAddressFn>(lib, "TranslateASPI32Address");
  m.AspiManagerAttach = platform::SymbolAs<aspi::AttachFn>(lib, "AspiManagerAttach");
  m.AspiManagerDetach = platform::SymbolAs<aspi::DetachFn>(lib, "AspiManagerDetach");
  m.AspiCreateEvent = platform::SymbolAs<aspi::CreateEventFn>(lib, "AspiCreateEvent");
  m.AspiSetEvent = platform::SymbolAs<aspi::EventFn>(lib, "AspiSetEvent");
  m.AspiResetEvent = platform::SymbolAs<aspi::EventFn>(lib, "AspiResetEvent");
  m.AspiWaitEvent = platform::SymbolAs<aspi::EventFn>(lib, "AspiWaitEvent");
  m.AspiCloseEvent = platform::SymbolAs<aspi::EventFn>(lib, "AspiCloseEvent");
  m.AspiRegisterBuffer = platform::SymbolAs<aspi::RegisterBufferFn>(lib, "AspiRegisterBuffer");
  m.AspiUnregisterBuffer =
      platform::SymbolAs<aspi::UnregisterBufferFn>(lib, "AspiUnregisterBuffer");
  m.AspiBufferAddress = platform::SymbolAs<aspi::BufferAddressFn>(lib, "AspiBufferAddress");
  m.AspiBufferHandle = platform::SymbolAs<aspi::BufferHandleFn>(lib, "AspiBufferHandle");
  InitManager(m);
}

ScsiExecutor::ScsiExecutor(DeviceContext& context, const aspi::EntryPoints& manager)
    : context_(context), impl_(std::make_unique<Impl>()) {
  if (context_.useSpti.load()) return;
  InitManager(manager);
}

void ScsiExecutor::InitManager(const aspi::EntryPoints& m) {
  Impl& s = *impl_;
  if (!m.GetASPI32SupportInfo || !m.SendASPI32Command) {
    s.initStatus = 257;
    return;
  }
  if (m.AspiManagerAttach) {
    if (m.AspiManagerAttach(&context_.host, &context_.clock) != 0) {
      // The manager serves another pass-through service in this process:
      // treated like a manager that cannot be loaded.
      s.library.Unload();
      context_.useSpti.store(true);
      return;
    }
    s.attached = true;
  }
  s.manager = m;
  // Execute requests carry buffer handles; without the registration entry
  // points no data can be addressed.
  if (!m.AspiRegisterBuffer || !m.AspiUnregisterBuffer) {
    s.initStatus = 257;
    return;
  }
  const uint8_t status = static_cast<uint8_t>(m.GetASPI32SupportInfo() >> 8);
  if (status != aspi::kStatusCompleted && status != aspi::kStatusNoAdapters) {
    s.initStatus = 258;
    return;
  }
  if (m.AspiCreateEvent && m.AspiResetEvent && m.AspiWaitEvent)
    s.completionEvent = m.AspiCreateEvent();
  if (!s.completionEvent) s.initStatus = 262;
}

ScsiExecutor::~ScsiExecutor() {
  Impl& s = *impl_;
  s.ReleaseRegistration();
  if (s.completionEvent && s.manager.AspiCloseEvent) s.manager.AspiCloseEvent(s.completionEvent);
  if (s.attached && s.manager.AspiManagerDetach) s.manager.AspiManagerDetach(&context_.host);
  s.library.Unload();
}

StatusCode ScsiExecutor::InitStatus() const { return impl_->initStatus; }
void ScsiExecutor::SetAutoSenseLength(uint8_t n) { impl_->autoSenseLength = n; }
void ScsiExecutor::SetRequestSenseLength(uint8_t n) { impl_->requestSenseLength = n; }
uint8_t ScsiExecutor::AutoSenseLength() const { return impl_->autoSenseLength; }
uint8_t ScsiExecutor::RequestSenseLength() const { return impl_->requestSenseLength; }
uint32_t ScsiExecutor::Residual() const { return impl_->residual; }
const SptiRequest& ScsiExecutor::CurrentSptiRequest() const { return *impl_->sptiRequest; }

struct ScsiExecutor::Outcome {
  StatusCode status = 0;
  bool explicitSense = false;  // a CHECK CONDITION that asks for the sense step
  bool hasScsiStatus = false;
  uint8_t scsiStatus = 0;
  bool senseCopied = false;  // the caller's sense buffer holds this command's sense bytes
};

namespace {

// The sense bytes a command left in the caller's buffer, for the trace: kept
// for a CHECK CONDITION and whenever they hold sense data.
void RecordSense(CommandRecord& rec, const uint8_t* sense) {
  if (!sense) return;
  SenseFields fields;
  const size_t available = size_t{sense[7]} + 8;
  if (rec.status != kCheckCondition && !DecodeSenseFields(sense, available, fields)) return;
  const size_t n = std::min(available, rec.sense.size());
  std::memcpy(rec.sense.data(), sense, n);
  rec.senseCount = static_cast<uint8_t>(n);
}

}  // namespace

StatusCode ScsiExecutor::Execute(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                 uint8_t direction, uint32_t& length, void* data,
                                 uint8_t cdbLength, uint8_t* cdb, uint8_t* sense,
                                 int32_t timeout) {
  CommandTrace* const trace = context_.trace.Installed();
  const bool spti = context_.useSpti.load(std::memory_order_relaxed);
  const uint32_t asked = length;
  const uint64_t startMs = trace ? context_.clock.monotonicMs() : 0;

  const Outcome outcome =
      spti ? ExecuteSpti(hostAdapter, target, lun, direction, length, data, cdbLength, cdb, sense,
                         timeout)
           : ExecuteAspi(hostAdapter, target, lun, direction, length, data, cdbLength, cdb, sense,
                         timeout);

  if (trace) {
    // Reported before the sense step, whose REQUEST SENSE is a record of its own.
    CommandRecord rec;
    rec.address = {hostAdapter, target, lun};
    if (cdb) std::memcpy(rec.cdb.data(), cdb, std::min<size_t>(cdbLength, kCdbArraySize));
    rec.cdbLength = cdbLength;
    rec.direction = direction;
    rec.lengthAsked = asked;
    rec.lengthMoved = length;
    rec.status = outcome.status;
    rec.hasScsiStatus = outcome.hasScsiStatus;
    rec.scsiStatus = outcome.scsiStatus;
    if (outcome.senseCopied) RecordSense(rec, sense);
    rec.startMs = startMs;
    rec.durationMs = context_.clock.monotonicMs() - startMs;
    if (data && direction != kNoData) {
      rec.data = static_cast<const uint8_t*>(data);
      rec.dataCount = length;
    }
    rec.spti = spti;
    trace->OnCommand(rec);
  }

  if (outcome.explicitSense)
    ExplicitSense(hostAdapter, target, lun, cdb, sense,
                  spti ? impl_->sptiSenseInProgress : impl_->aspiSenseInProgress);
  return outcome.status;
}

ScsiExecutor::Outcome ScsiExecutor::ExecuteSpti(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                                uint8_t direction, uint32_t& length, void* data,
                                                uint8_t cdbLength, uint8_t* cdb, uint8_t* sense,
                                                int32_t timeout) {
  SptiRequest& r = *impl_->sptiRequest;
  r.Reset();
  r.hostAdapter = hostAdapter;
  r.target = target;
  r.lun = lun;
  if (cdb) std::memcpy(r.cdb.data(), cdb, std::min<size_t>(cdbLength, r.cdb.size()));
  r.cdbLength = cdbLength;
  r.dataDirection = SptiDirection(direction);
  r.data = static_cast<uint8_t*>(data);
  r.dataLength = length;
  r.timeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;

  const int passThrough = context_.spti.PassThrough(r);
  Outcome outcome;
  // Good only when the command reached the target: a failed open hands back
  // its error number as the outcome, and EPERM is 1.
  if (passThrough != kSptiOutcomeGood || !r.targetReached) {
    switch (r.deviceStatus) {
      case 0:
        outcome.status = 0;
        break;
      case 2:  // not ready, with sense data
        outcome.status = kCheckCondition;
        outcome.explicitSense = true;
        break;
      default:
        outcome.status = static_cast<StatusCode>(r.deviceStatus);
        break;
    }
  }
  outcome.hasScsiStatus = r.targetReached;
  outcome.scsiStatus = r.scsiStatus;
  CopySense(sense, r.sense.data(), r.sense.size());
  outcome.senseCopied = true;
  length = r.transferred;
  return outcome;
}

ScsiExecutor::Outcome ScsiExecutor::ExecuteAspi(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                                uint8_t direction, uint32_t& length, void* data,
                                                uint8_t cdbLength, uint8_t* cdb, uint8_t* sense,
                                                int32_t timeout) {
  Impl& s = *impl_;
  const uint32_t asked = length;
  // Until the request completes nothing has moved.
  length = 0;
  Outcome outcome;
  // The LUN field of the SCSI-2 command block.
  if (cdb) cdb[1] = static_cast<uint8_t>(cdb[1] | (lun << 5));
  if (!s.completionEvent) {
    outcome.status = 267;
    return outcome;
  }

  aspi::ExecuteRequest req;
  req.hostAdapter = hostAdapter;
  req.flags = static_cast<uint8_t>(direction | aspi::kFlagEventNotify | aspi::kFlagResidual);
  req.target = target;
  req.lun = lun;
  req.bufferLength = asked;
  if (data && asked) {
    req.buffer = s.Registration(data, asked);
    if (!req.buffer) {
      outcome.status = aspi::kStatusNoResources;
      return outcome;
    }
  }
  req.senseLength = s.autoSenseLength;
  req.cdbLength = cdbLength;
  if (cdb) std::memcpy(req.cdb, cdb, std::min<size_t>(cdbLength, sizeof req.cdb));
  req.event = s.completionEvent;

  int32_t adapterTimeout = timeout;
  if (const StatusCode st = SetAdapterTimeout(hostAdapter, target, lun, adapterTimeout)) {
    outcome.status = st;
    return outcome;
  }

  const uint64_t startMs = context_.clock.monotonicMs();
  s.manager.AspiResetEvent(s.completionEvent);
  if (s.manager.SendASPI32Command(&req) == aspi::kStatusPending)
    s.manager.AspiWaitEvent(s.completionEvent);

  const uint8_t S = req.status;
  const uint8_t H = req.hostAdapterStatus;
  const uint8_t T = req.targetStatus;
  StatusCode result = AspiResult(req);
  if (S == aspi::kStatusCompleted && H == aspi::kHaDataOverUnderRun) s.residual = req.bufferLength;
  outcome.explicitSense = result == kCheckCondition;  // the target asks for the sense step
  if (S == aspi::kStatusAborted || (S == aspi::kStatusError && H == aspi::kHaBusReset)) {
    // An abort after at least half the time limit is the adapter's time-out.
    const int64_t elapsedSeconds =
        static_cast<int64_t>((context_.clock.monotonicMs() - startMs) / 1000);
    if (elapsedSeconds >= adapterTimeout / 2) result = kAdapterTimeout;
  }
  outcome.status = result;
  // The target's status counts when the adapter itself reported no failure.
  outcome.hasScsiStatus = S == aspi::kStatusCompleted || (S == aspi::kStatusError && H == 0);
  outcome.scsiStatus = T;

  CopySense(sense, req.senseArea, sizeof req.senseArea);
  outcome.senseCopied = true;
  // The manager leaves the residual in the length field: hand back the bytes
  // actually moved.
  length = req.bufferLength <= asked ? asked - req.bufferLength : 0;
  return outcome;
}

StatusCode ScsiExecutor::SetAdapterTimeout(uint8_t hostAdapter, uint8_t target, uint8_t lun,
                                           int32_t& timeout) {
  aspi::GetSetTimeoutsRequest req;
  req.hostAdapter = hostAdapter;
  req.flags = aspi::kTimeoutSet;
  req.target = target;
  req.lun = lun;
  req.timeout = static_cast<uint32_t>(timeout);
  impl_->manager.SendASPI32Command(&req);
  if (req.status != aspi::kStatusCompleted) return req.status;
  timeout = static_cast<int32_t>(req.timeout);
  return 0;
}

void ScsiExecutor::ExplicitSense(uint8_t hostAdapter, uint8_t target, uint8_t lun, uint8_t* cdb,
                                 uint8_t* sense, bool& inProgress) {
  Impl& s = *impl_;
  // With automatic sense the captured bytes already in the caller's buffer
  // are the sense data.
  if (!sense || s.autoSenseLength != 0) return;
  std::memset(sense, 0xFF, size_t{sense[7]} + 8);
  if (s.requestSenseLength == 0 || inProgress) return;
  inProgress = true;
  uint8_t local[kCdbArraySize];
  uint8_t* block = cdb ? cdb : local;
  std::memset(block, 0, kCdbArraySize);
  block[0] = kRequestSense;
  block[4] = s.requestSenseLength;
  uint32_t senseLength = s.requestSenseLength;
  // The REQUEST SENSE's own sense goes to a scratch buffer so that it does
  // not overwrite the bytes just read.
  SenseBuffer scratch{};
  Execute(hostAdapter, target, lun, kDataIn, senseLength, sense, 6, block, scratch.data(),
          kRequestSenseTimeout);
  inProgress = false;
}

StatusCode ScsiExecutor::HostAdapterInquiry(uint8_t hostAdapter, HostAdapterInfo& info) {
  info = HostAdapterInfo{};
  if (context_.useSpti.load()) {
    Spti& spti = context_.spti;
    impl_->sptiRequest = spti.AdapterLookup(hostAdapter);
    const SptiRequest& r = *impl_->sptiRequest;
    info.adapterCount = static_cast<uint8_t>(spti.PortCount());
    info.adapterScsiId = r.initiatorId;
    std::memcpy(info.managerId.data(), "SPTI", 5);
    std::memcpy(info.identifier.data(), r.identifier.data(),
                std::min(r.identifier.size(), info.identifier.size()));
    return static_cast<StatusCode>(r.deviceStatus);
  }
  const aspi::EntryPoints& m = impl_->manager;
  if (!m.SendASPI32Command) return 256;
  aspi::HostAdapterInquiryRequest req;
  req.hostAdapter = hostAdapter;
  m.SendASPI32Command(&req);
  if (req.status != aspi::kStatusCompleted) return req.status;
  info.adapterCount = req.adapterCount;
  info.adapterScsiId = req.adapterScsiId;
  std::memcpy(info.managerId.data(), req.managerId, info.managerId.size());
  std::memcpy(info.identifier.data(), req.identifier, info.identifier.size());
  std::memcpy(info.unique.data(), req.unique, info.unique.size());
  return 0;
}

void ScsiExecutor::HostAdapterCount(uint8_t& managerStatus, uint8_t& count) {
  if (context_.useSpti.load()) {
    managerStatus = 1;
    count = static_cast<uint8_t>(context_.spti.PortCount());
    return;
  }
  const aspi::EntryPoints& m = impl_->manager;
  if (!m.GetASPI32SupportInfo) {
    managerStatus = aspi::kStatusNoManager;
    count = 0;
    return;
  }
  const uint32_t info = m.GetASPI32SupportInfo();
  managerStatus = static_cast<uint8_t>(info >> 8);
  count = static_cast<uint8_t>(info);
}

StatusCode ScsiExecutor::RescanBus(uint8_t hostAdapter) {
  if (context_.useSpti.load()) return context_.spti.RescanPort(hostAdapter);
  const aspi::EntryPoints& m = impl_->manager;
  if (!m.SendASPI32Command) return 256;
  aspi::RescanBusRequest req;
  req.hostAdapter = hostAdapter;
  m.SendASPI32Command(&req);
  return req.status == aspi::kStatusCompleted ? 0 : req.status;
}

StatusCode ScsiExecutor::AllocTransferBuffer(uint8_t hostAdapter, void*& buffer, uint32_t size,
                                             bool zeroFill) {
  buffer = nullptr;
  void* p = nullptr;
  if (context_.useSpti.load()) {
    uint32_t granted = size;
    p = context_.spti.AllocAligned(hostAdapter, granted);
    if (!p) return 259;
    if (granted < size) {
      // The port cannot move that much in one command.
      Spti::FreeAligned(p);
      return 259;
    }
  } else {
    const aspi::EntryPoints& m = impl_->manager;
    if (!m.GetASPI32Buffer || !m.AspiBufferAddress) return 260;
    if (size > kHeapBufferLimit) {
      aspi::BufferDescriptor d;
      d.length = size;
      d.zeroFill = zeroFill ? 1 : 0;
      if (!m.GetASPI32Buffer(&d)) return 259;
      p = m.AspiBufferAddress(d.buffer);
    } else {
      p = std::malloc(size ? size : 1);
    }
    if (!p) return 259;
  }
  if (zeroFill) std::memset(p, 0, size);
  buffer = p;
  return 0;
}

StatusCode ScsiExecutor::FreeTransferBuffer(void* buffer, uint32_t size) {
  if (context_.useSpti.load()) {
    Spti::FreeAligned(buffer);
    return 0;
  }
  const aspi::EntryPoints& m = impl_->manager;
  if (!m.FreeASPI32Buffer || !m.AspiBufferHandle) return 260;
  if (size > kHeapBufferLimit) {
    aspi::BufferDescriptor d;
    d.buffer = m.AspiBufferHandle(buffer);
    d.length = size;
    if (!d.buffer || !m.FreeASPI32Buffer(&d)) return 261;
    return 0;
  }
  std::free(buffer);
  return 0;
}

}  // namespace device
