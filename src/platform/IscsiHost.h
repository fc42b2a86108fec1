#pragma once
// Devices over the network: one port per iSCSI portal, reached with the
// iSCSI library, whose socket this host polls itself under each deadline.
//
// Ports. The index in ports() is the portal's place in the list given to the
// constructor; driver "ISCSI", initiator id 7. The targets come from the
// portal's SendTargets discovery in the order it names them and get target
// ids 0, 1, ... skipping 7; more than 15 targets: the rest are left out with
// a note (Notes()). Each target is logged in to once for its listing: REPORT
// LUNS names its logical units (those below 256) and an INQUIRY of each gives
// the peripheral type, vendor, product and revision as the device sent them.
// The listing is taken on the first ports() and kept until rescan(port).
//
// Waits. Connecting and logging in, and each step of a listing (discovery,
// REPORT LUNS, each INQUIRY), wait at most the settings' networkTimeoutMs
// (10 s); before a command, connecting and logging in wait no longer than the
// command's own time-out either. A target whose listing step gets no answer
// is not asked further (its other logical units stay unlisted) and a note
// says so.
//
// execute(). A command goes over the target's session, which is opened on
// demand and kept. Timeouts are the request's (0: none). What the executor
// sees when the network fails:
//   - the portal refuses the connection, or the connection breaks or times
//     out mid-command: host status DID_NO_CONNECT (a selection time-out); the
//     session is dropped and the next command connects again;
//   - the target refuses the login: DID_NO_CONNECT too, and no further login
//     is tried until rescan(port) or kLoginRetryMs have passed. With a CHAP
//     account configured, a target that logs us in without a CHAP challenge
//     counts as refusing;
//   - a port or target id nobody listed: DID_NO_CONNECT (a portal that
//     refused the connection when it was listed is asked again first; one
//     that did not answer at all only after kLoginRetryMs or a rescan).
// A GOOD answer's data count is the length less the residual the target
// reports; data in of less than 64 KiB passes through the library's buffer,
// so that it also counts no more than the bytes that arrived.
// A new session's first command to a logical unit that meets a unit
// attention of power on or reset (ASC 29h) is sent again (kGreetingRetries
// times at most): the session itself caused it, as a fresh nexus does, and the
// kernel's initiator takes it the same way at its scan. Later attentions reach
// the caller. LastError(port) says what went wrong last, naming the portal. The CHAP
// secret is read from its file at each login and not kept.
//
// limits(port): kMaxTransfer, no alignment. rescan(port): a new discovery and
// listing (sessions of the port are dropped); 0, or ENODEV for an unknown
// port, EHOSTUNREACH when the portal could not be asked.
//
// Thread safety: every call may come from any thread; a target's session is
// used by one command at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/IscsiSettings.h"
#include "platform/ScsiHost.h"

namespace platform {

class IscsiHost : public ScsiHost {
 public:
  static constexpr uint32_t kMaxTransfer = 1024 * 1024;
  static constexpr uint64_t kLoginRetryMs = 60 * 1000;
  static constexpr uint8_t kInitiatorId = 7;
  static constexpr size_t kMaxTargets = 15;
  // Times a new session's first command to a logical unit is sent again after
  // the target's greeting attention (power on, reset).
  static constexpr int kGreetingRetries = 2;

  IscsiHost(Clock& clock, IscsiSettings settings);
  ~IscsiHost() override;
  IscsiHost(const IscsiHost&) = delete;
  IscsiHost& operator=(const IscsiHost&) = delete;

  std::vector<PortInfo> ports() override;
  ScsiResult execute(const ScsiRequest& request) override;
  std::optional<PortLimits> limits(uint8_t port) override;
  int rescan(uint8_t port) override;

  // The portal of a port; nullopt for an unknown port.
  std::optional<IscsiPortal> Portal(uint8_t port) const;
  // The last failure on a port, naming its portal; empty when none.
  std::string LastError(uint8_t port) const;
  // Notes of the listings (targets left out).
  std::vector<std::string> Notes() const;
  // Logins tried so far on a port (listing and commands).
  uint32_t LoginAttempts(uint8_t port) const;

  // Whether this build can reach iSCSI at all.
  static bool Available();

  struct Target;
  struct Port;

 private:
  Port* findPort(uint8_t port) const;
  // A new discovery and listing; each connection, login and listing step
  // waits at most limitMs.
  void discover(Port& port, uint64_t limitMs);
  // Lists a new session's logical units; false when a step got no answer
  // (the session is then dropped and target.listingStop says so).
  bool listUnits(Target& target, uint64_t limitMs);
  // The longest wait for a connection and login before a command: the
  // network limit, or the command's own time-out when shorter.
  uint64_t connectLimitMs(const ScsiRequest& request) const;
  // Records a port's last failure (empty: none) and counts a login; takes
  // only statusMutex_, so a command holding its session may call it.
  void note(Port& port, const std::string& error, bool login, bool replace = true);

  Clock& clock_;
  IscsiSettings settings_;
  mutable std::mutex mutex_;        // the listings; taken before a target's session
  mutable std::mutex statusMutex_;  // last errors and login counts; taken last
  std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace platform
