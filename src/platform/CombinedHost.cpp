/*
 * Presents several ScsiHost objects as one, numbering their ports one after another. ports() lists
 * every host, keeps each host's count in counts_ under mutex_ and trims the combined list to
 * kMaxPorts. route() and PortOf() walk those counts to map between combined and host-local
 * numbers, listing once on demand through count() when nothing has been counted yet. execute,
 * limits and rescan route the port and forward the call to the owning host with its local number.
 */
#include "platform/CombinedHost.h"

#include <cerrno>

#include "platform/SgOutcomeMap.h"

namespace platform {

namespace {
constexpr size_t kMaxPorts = 256;
}  // namespace

CombinedHost::CombinedHost(std::vector<ScsiHost*> hosts) : hosts_(std::move(hosts)) {}

std::vector<PortInfo> CombinedHost::ports() {
  std::vector<PortInfo> all;
  std::vector<size_t> counts;
  for (ScsiHost* host : hosts_) {
    std::vector<PortInfo> some = host->ports();
    counts.push_back(some.size());
    for (PortInfo& p : some) all.push_back(std::move(p));
  }
  if (all.size() > kMaxPorts) all.resize(kMaxPorts);
  std::lock_guard lock(mutex_);
  counts_ = std::move(counts);
  return all;
}

void CombinedHost::count() {
  {
    std::lock_guard lock(mutex_);
    // ports() locks mutex_ itself, so this check releases the lock before listing; with no hosts
    // there is nothing to count and route finds no host.
    if (!counts_.empty() || hosts_.empty()) return;
  }
  ports();
}

std::optional<CombinedHost::Route> CombinedHost::route(uint8_t port) {
  count();
  std::lock_guard lock(mutex_);
  size_t first = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    // With counts {2, 3}, port 3 is not below 2, so first becomes 2; then 3 is below 2 + 3, so the
    // request goes to the second host as its port 1.
    if (port < first + counts_[i]) return Route{hosts_[i], static_cast<uint8_t>(port - first)};
    first += counts_[i];
  }
  return std::nullopt;
}

std::optional<uint8_t> CombinedHost::PortOf(const ScsiHost& host, uint8_t hostPort) {
  count();
  std::lock_guard lock(mutex_);
  size_t first = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    if (hosts_[i] == &host)
      return hostPort < counts_[i] && first + hostPort < kMaxPorts
                 ? std::optional<uint8_t>(static_cast<uint8_t>(first + hostPort))
                 : std::nullopt;
    first += counts_[i];
  }
  return std::nullopt;
}

ScsiResult CombinedHost::execute(const ScsiRequest& request) {
  const auto r = route(request.port);
  if (!r) {
    ScsiResult result;
    result.hostStatus = sghost::kDidNoConnect;
    return result;
  }
  ScsiRequest routed = request;
  routed.port = r->port;
  return r->host->execute(routed);
}

std::optional<PortLimits> CombinedHost::limits(uint8_t port) {
  const auto r = route(port);
  return r ? r->host->limits(r->port) : std::nullopt;
}

int CombinedHost::rescan(uint8_t port) {
  const auto r = route(port);
  return r ? r->host->rescan(r->port) : ENODEV;
}

}  // namespace platform
