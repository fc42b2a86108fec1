#include "sim/SimHost.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/DeviceCommand.h"
#include "sim/OpticalDrive.h"

namespace sim {

namespace {

// VXO_SIM_KILL_AT=N: the process kills itself (SIGKILL) when the N-th command
// of the process reaches a simulated device, before the device acts on it.
// The crash-safety tests use it to stop a run at a chosen command, as a power
// cut or `kill -9` would; unset or not a positive number, nothing happens.
uint64_t KillAtCommand() {
  static const uint64_t at = [] {
    const char* text = std::getenv("VXO_SIM_KILL_AT");
    if (text == nullptr) return uint64_t{0};
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' ? static_cast<uint64_t>(n) : uint64_t{0};
  }();
  return at;
}

void CountCommandForKill() {
  static std::atomic<uint64_t> commands{0};
  const uint64_t at = KillAtCommand();
  if (at != 0 && ++commands == at) raise(SIGKILL);
}

// Data in, at most the allocation length of the 6-byte CDB.
void DataIn(const platform::ScsiRequest& request, platform::ScsiResult& result,
            const uint8_t* data, size_t size) {
  sim::DataIn(request, result, data, size, request.cdb[4]);
}

// A target answers for its logical units on the bus: a LUN it does not have
// gets INQUIRY data with peripheral qualifier 011b and type 1Fh, REQUEST
// SENSE returns LOGICAL UNIT NOT SUPPORTED and any other command ends with
// that sense.
void AnswerForMissingLun(const platform::TargetInfo& target, const platform::ScsiRequest& request,
                         platform::ScsiResult& result) {
  constexpr uint8_t kNoUnit = 0x7F;
  switch (request.cdb[0]) {
    case 0x12:
      if (request.cdb[1] & 0x01) {
        // Vital product data: the list of pages, which is empty here.
        if (request.cdb[2] != 0x00) return SetCheckCondition(result, 0x05, 0x24, 0x00);
        const uint8_t d[4] = {kNoUnit, 0x00, 0x00, 0x00};
        return DataIn(request, result, d, sizeof d);
      } else {
        uint8_t d[36] = {};
        PutStandardInquiry(d, sizeof d, kNoUnit, target.vendor, target.product, target.revision);
        return DataIn(request, result, d, sizeof d);
      }
    case 0x03: {
      uint8_t d[18] = {};
      d[0] = 0x70;
      d[2] = 0x05;
      d[7] = 10;
      d[12] = 0x25;
      return DataIn(request, result, d, sizeof d);
    }
    default:
      return SetCheckCondition(result, 0x05, 0x25, 0x00);
  }
}

// A device that does not answer its selection now (a drive that vanished
// or is switched off).
bool Silent(const SimDevice& device) {
  const auto* drive = dynamic_cast<const OpticalDrive*>(&device);
  return drive && drive->Vanished();
}

}  // namespace

void SetCheckCondition(platform::ScsiResult& result, uint8_t key, uint8_t asc, uint8_t ascq) {
  result.scsiStatus = 0x02;
  result.driverStatus = 0x08;  // sense data present
  result.sense.fill(0);
  result.sense[0] = 0x70;
  result.sense[2] = key;
  result.sense[7] = 10;
  result.sense[12] = asc;
  result.sense[13] = ascq;
  result.senseLength = 18;
}

uint8_t SimHost::AddPort(SimPort port) {
  std::lock_guard lock(mutex_);
  ports_.push_back(std::move(port));
  return static_cast<uint8_t>(ports_.size() - 1);
}

void SimHost::Attach(uint8_t port, uint8_t target, std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(mutex_);
  if (port < ports_.size()) ports_[port].devices[target] = std::move(device);
}

void SimHost::Detach(uint8_t port, uint8_t target) {
  std::lock_guard lock(mutex_);
  if (port < ports_.size()) ports_[port].devices.erase(target);
}

std::shared_ptr<SimDevice> SimHost::DeviceAt(uint8_t port, uint8_t target) const {
  std::lock_guard lock(mutex_);
  if (port >= ports_.size()) return nullptr;
  auto it = ports_[port].devices.find(target);
  return it == ports_[port].devices.end() ? nullptr : it->second;
}

size_t SimHost::PortCount() const {
  std::lock_guard lock(mutex_);
  return ports_.size();
}

int SimHost::Rescans(uint8_t port) const {
  std::lock_guard lock(mutex_);
  auto it = rescans_.find(port);
  return it == rescans_.end() ? 0 : it->second;
}

std::vector<platform::PortInfo> SimHost::ports() {
  std::lock_guard lock(mutex_);
  std::vector<platform::PortInfo> out;
  for (const SimPort& p : ports_) {
    platform::PortInfo info;
    info.driver = p.driver;
    info.initiatorId = p.initiatorId;
    for (const auto& [target, device] : p.devices) {
      platform::TargetInfo t = device->Identity();
      t.target = target;
      info.targets.push_back(std::move(t));
    }
    out.push_back(std::move(info));
  }
  return out;
}

platform::ScsiResult SimHost::execute(const platform::ScsiRequest& request) {
  platform::ScsiResult result;
  std::shared_ptr<SimDevice> device;
  {
    std::lock_guard lock(mutex_);
    char path[64];
    if (!request.deviceName.empty())
      std::snprintf(path, sizeof path, "/dev/%s", request.deviceName.c_str());
    else
      std::snprintf(path, sizeof path, "sim:%u:%u:%u", request.port, request.target, request.lun);
    result.devicePath = path;
    if (request.port >= ports_.size()) {
      result.openErrno = ENOENT;
      return result;
    }
    auto it = ports_[request.port].devices.find(request.target);
    if (it == ports_[request.port].devices.end() || (request.lun != 0 && Silent(*it->second))) {
      // Nothing answers at this address: the selection times out.
      result.hostStatus = 0x01;  // DID_NO_CONNECT
      return result;
    }
    device = it->second;
  }
  if (request.lun != 0) {
    AnswerForMissingLun(device->Identity(), request, result);
    return result;
  }
  CountCommandForKill();
  std::optional<HostFault> fault = TakeFault(request);
  if (fault) {
    switch (fault->reply) {
      case HostFaultReply::Vanish:
        Detach(request.port, request.target);
        [[fallthrough]];
      case HostFaultReply::NoAnswer:
        result.hostStatus = 0x01;  // DID_NO_CONNECT
        return result;
      case HostFaultReply::Busy:
        result.scsiStatus = 0x08;
        return result;
      case HostFaultReply::Check:
        result.scsiStatus = 0x02;
        result.driverStatus = 0x08;
        result.sense[0] = 0x70;
        result.sense[2] = fault->key;
        result.sense[7] = 10;
        result.sense[12] = fault->asc;
        result.sense[13] = fault->ascq;
        result.senseLength = 18;
        return result;
      case HostFaultReply::RemoveDisc: {
        std::function<void(uint8_t, uint8_t)> remove;
        {
          std::lock_guard lock(mutex_);
          remove = removeDisc_;
        }
        if (remove) remove(request.port, request.target);
        break;
      }
      case HostFaultReply::Short:
        if (request.direction == platform::DataDirection::In && fault->bytes < request.length) {
          // The device answers as it would, moving no more than the bytes
          // allowed; the rest of the host's buffer is untouched.
          platform::ScsiRequest cut = request;
          cut.length = fault->bytes;
          if (cut.length == 0) cut.data = nullptr;
          device->Execute(cut, result, clock_);
          return result;
        }
        break;
    }
  }
  // Devices serialise their own state; the host lock is not held while a
  // device charges modelled time.
  device->Execute(request, result, clock_);
  return result;
}

std::optional<platform::PortLimits> SimHost::limits(uint8_t port) {
  std::lock_guard lock(mutex_);
  if (port >= ports_.size()) return std::nullopt;
  return ports_[port].limits;
}

int SimHost::rescan(uint8_t port) {
  std::lock_guard lock(mutex_);
  if (port >= ports_.size()) return ENODEV;
  ++rescans_[port];
  return 0;
}

}  // namespace sim

namespace sim {

void SimHost::AddFault(const HostFault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back({fault, 0, fault.times});
}

void SimHost::OnRemoveDisc(std::function<void(uint8_t, uint8_t)> remove) {
  std::lock_guard lock(mutex_);
  removeDisc_ = std::move(remove);
}

std::optional<HostFault> SimHost::TakeFault(const platform::ScsiRequest& request) {
  std::lock_guard lock(mutex_);
  // Every fault counts every command it matches; the first due answers it.
  StagedFault* due = nullptr;
  for (StagedFault& f : faults_) {
    if (f.fault.port != request.port || f.fault.target != request.target) continue;
    if (f.fault.opcode >= 0 && f.fault.opcode != request.cdb[0]) continue;
    ++f.seen;
    if (!due && f.seen >= f.fault.occurrence && f.left != 0) due = &f;
  }
  if (!due) return std::nullopt;
  if (due->left > 0) --due->left;
  return due->fault;
}

}  // namespace sim
