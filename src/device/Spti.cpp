#include "device/Spti.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/CommandTrace.h"
#include "device/Status.h"
#include "platform/SgOutcomeMap.h"

namespace device {

namespace {

std::string UpperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The system's text for an error number (thread-safe form).
std::string SystemErrorText(int error) {
  char buf[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(error, buf, sizeof buf);
  return text ? std::string(text) : std::string();
#else
  if (strerror_r(error, buf, sizeof buf) != 0) std::snprintf(buf, sizeof buf, "Error %d", error);
  return buf;
#endif
}

// The text of a failure notice: the system's text of an errno, or the name of
// the SG host or driver status that failed.
std::string FailureText(const platform::SgFailure& failure) {
  if (const char* name = platform::SgStatusName(failure.source, failure.systemError)) return name;
  return SystemErrorText(failure.systemError);
}

// The byte the pass-through reads as "sense key not 0": byte 2 of fixed-format
// sense data (key, ILI, EOM and filemark bits), the sense key of
// descriptor-format data (72h, 73h), whose byte 2 is the ASC.
uint8_t SenseKeyByte(const std::array<uint8_t, kSptiSenseSize>& sense) {
  SenseFields fields;
  if (DecodeSenseFields(sense.data(), sense.size(), fields) && (sense[0] & 0x7F) >= 0x72)
    return fields.key;
  return sense[2];
}

platform::DataDirection ToHostDirection(uint8_t sptiDirection) {
  switch (sptiDirection) {
    case kSptiDataIn:
      return platform::DataDirection::In;
    case kSptiUnspecified:
      return platform::DataDirection::None;
    default:
      return platform::DataDirection::Out;
  }
}

}  // namespace

void SptiRequest::Reset() {
  hostAdapter = target = lun = 0;
  cdb.fill(0);
  cdbLength = 0;
  dataDirection = kSptiDataOut;
  devicePath.clear();
  identifier.clear();
  data = nullptr;
  dataLength = 0;
  timeout = 0;
  sense.fill(0);
  deviceStatus = 0;
  initiatorId = 0;
  targetReached = false;
  scsiStatus = 0;
  transferred = 0;
}

Spti::Spti(platform::ScsiHost& host, MessageSink& messages) : host_(host), messages_(messages) {
  Enumerate();
}

int Spti::Enumerate() {
  const std::vector<platform::PortInfo> ports = host_.ports();
  std::array<HaAdapter, kAdapterCount> table;
  int count = 0;
  const size_t n = std::min(ports.size(), kMaxPorts);
  for (size_t i = 0; i < n; ++i) {
    const platform::PortInfo& port = ports[i];
    HaAdapter& a = table[i];
    a.driver = UpperCase(port.driver);
    if (port.initiatorId < 16) a.product[port.initiatorId] = a.driver;
    // Keyed by target id alone: a later entry (another LUN) replaces an earlier one.
    for (const platform::TargetInfo& t : port.targets) {
      ++count;
      if (t.target >= 16) continue;
      a.vendor[t.target] = t.vendor.substr(0, 8);
      a.product[t.target] = t.product.substr(0, 16);
      a.revision[t.target] = t.revision.substr(0, 4);
      if (!t.deviceName.empty()) a.deviceName[t.target] = t.deviceName;
      if (t.claimed) a.claimed[t.target] = 1;
      if (t.claimed && !t.deviceName.empty())
        a.unitDeviceName[static_cast<uint16_t>(t.target << 8 | t.lun)] = t.deviceName;
    }
  }
  std::lock_guard lock(tableMutex_);
  adapters_ = std::move(table);
  return count;
}

int Spti::PortCount() {
  return static_cast<int>(std::min(host_.ports().size(), kMaxPorts));
}

HaAdapter Spti::Adapter(uint8_t hostAdapter) const {
  std::lock_guard lock(tableMutex_);
  return hostAdapter < kAdapterCount ? adapters_[hostAdapter] : HaAdapter{};
}

int Spti::PassThrough(SptiRequest& request) {
  platform::ScsiRequest sr;
  sr.port = request.hostAdapter;
  sr.target = request.target;
  sr.lun = request.lun;
  sr.cdb = request.cdb;
  sr.cdbLength = request.cdbLength;
  sr.direction = ToHostDirection(request.dataDirection);
  sr.data = request.data;
  sr.length = request.dataLength;
  sr.timeoutSeconds = request.timeout;
  if (request.hostAdapter < kAdapterCount) {
    std::lock_guard lock(tableMutex_);
    const HaAdapter& a = adapters_[request.hostAdapter];
    // A unit a class driver owns is reached through its own device; every
    // other unit, other LUNs of the same target included, through its
    // generic node.
    const auto unit =
        a.unitDeviceName.find(static_cast<uint16_t>(request.target << 8 | request.lun));
    if (unit != a.unitDeviceName.end()) sr.deviceName = unit->second;
  }

  const platform::ScsiResult result = host_.execute(sr);
  request.devicePath = result.devicePath;
  // The sense area is captured whether or not the call succeeded.
  request.sense = result.sense;

  if (result.closeFailed) messages_.ShowMessage("Failed to close handle", "SPTI", false);

  const std::optional<platform::SgFailure> failure = platform::ClassifySgFailure(result);
  if (!failure) {
    request.targetReached = true;
    request.scsiStatus = result.scsiStatus;
    request.transferred = std::min(result.transferred, request.dataLength);
    int outcome;
    if (SenseKeyByte(request.sense) != 0) request.deviceStatus = kCheckCondition;
    if (result.scsiStatus == 0x00) {
      outcome = kSptiOutcomeGood;
    } else if (result.scsiStatus == 0x02) {
      outcome = kSptiOutcomeCheckCondition;
    } else {
      outcome = result.scsiStatus;
      request.deviceStatus = result.scsiStatus;
    }
    // Only a command the target completed can be short: BUSY, RESERVATION
    // CONFLICT or QUEUE FULL moved nothing the caller may keep, and keep
    // their own codes.
    if (result.transferred != request.dataLength && outcome == kSptiOutcomeGood) {
      const uint32_t diff = result.transferred > request.dataLength
                                ? result.transferred - request.dataLength
                                : request.dataLength - result.transferred;
      residual_.store(diff, std::memory_order_relaxed);
      request.deviceStatus = 18;
      outcome = 18;
    }
    return outcome;
  }

  request.deviceStatus = failure->deviceStatus;
  switch (failure->notice) {
    case platform::SgNotice::OpenError:
      messages_.ShowMessage(FailureText(*failure), "SPTI Error", true);
      return failure->systemError;
    case platform::SgNotice::UnlistedError: {
      char caption[64];
      std::snprintf(caption, sizeof caption, "SPTI GetLastError = 0x%X",
                    static_cast<unsigned>(failure->systemError));
      messages_.ShowMessage(FailureText(*failure), caption, true);
      return kSptiOutcomeUnlisted;
    }
    case platform::SgNotice::None:
      break;
  }
  return static_cast<int>(failure->deviceStatus);
}

std::unique_ptr<SptiRequest> Spti::AdapterLookup(uint8_t hostAdapter) {
  auto request = std::make_unique<SptiRequest>();
  const std::vector<platform::PortInfo> ports = host_.ports();
  if (hostAdapter >= ports.size()) return request;  // the port cannot be opened
  {
    std::lock_guard lock(tableMutex_);
    if (hostAdapter < kAdapterCount) request->identifier = adapters_[hostAdapter].driver.substr(0, 34);
  }
  request->initiatorId = ports[hostAdapter].initiatorId;
  return request;
}

uint16_t Spti::RescanPort(uint8_t hostAdapter) {
  const int error = host_.rescan(hostAdapter);
  Enumerate();
  return static_cast<uint16_t>(error);
}

uint32_t Spti::MaxTransfer(uint8_t hostAdapter) {
  const std::optional<platform::PortLimits> limits = host_.limits(hostAdapter);
  return limits ? limits->maxTransfer : 0;
}

void* Spti::AllocAligned(uint8_t hostAdapter, uint32_t& size) {
  const std::optional<platform::PortLimits> limits = host_.limits(hostAdapter);
  void* buffer = nullptr;
  if (limits) {
    if (size > limits->maxTransfer) size = limits->maxTransfer;
    const size_t bytes = size ? size : 1;
    if (limits->alignmentMask != 0) {
      // The alignment is mask + 1, rounded up to a power of two that
      // posix_memalign accepts.
      size_t alignment = sizeof(void*);
      while (alignment < size_t{limits->alignmentMask} + 1) alignment <<= 1;
      if (posix_memalign(&buffer, alignment, bytes) != 0) buffer = nullptr;
    } else {
      buffer = std::malloc(bytes);
    }
  }
  if (!buffer)
    messages_.ShowMessage("Memory allocation error. Please reboot system to fix.\n", "SPTI", false);
  return buffer;
}

void Spti::FreeAligned(void* buffer) { std::free(buffer); }

}  // namespace device
