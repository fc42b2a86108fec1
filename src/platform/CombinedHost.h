#pragma once
// Several hosts as one: the ports of the first host, then those of the
// second, and so on. A port number is routed to its host with the number it
// has there; a number beyond every host gives what an unknown port gives
// (execute: DID_NO_CONNECT, limits: nullopt, rescan: ENODEV). Each host's
// port count is taken from its last listing (ports(), before the first one
// on demand).

#include <mutex>
#include <vector>

#include "platform/ScsiHost.h"

namespace platform {

class CombinedHost : public ScsiHost {
 public:
  // The hosts are not owned and must outlive this one.
  explicit CombinedHost(std::vector<ScsiHost*> hosts);

  std::vector<PortInfo> ports() override;
  ScsiResult execute(const ScsiRequest& request) override;
  std::optional<PortLimits> limits(uint8_t port) override;
  int rescan(uint8_t port) override;

  // The port number a host's own port has here; nullopt when out of range.
  std::optional<uint8_t> PortOf(const ScsiHost& host, uint8_t hostPort);

 private:
  struct Route {
    ScsiHost* host = nullptr;
    uint8_t port = 0;
  };
  std::optional<Route> route(uint8_t port);
  void count();

  std::vector<ScsiHost*> hosts_;
  std::mutex mutex_;
  std::vector<size_t> counts_;  // ports per host; empty until counted
};

}  // namespace platform
