#pragma once
// Misbehaving iSCSI portals on 127.0.0.1, built in the test, for the faults
// tgtd does not make:
//   - SilentPortal: a listening socket whose accept queue is full, so that a
//     new connection's SYN goes unanswered, as from a portal behind a filter
//     that drops it;
//   - FakeTarget: a thread that speaks just enough iSCSI for a login (always
//     AuthMethod=None), a SendTargets discovery naming one target, a logout,
//     and SCSI commands answered by a handler of the test (or not at all).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace iscsitest {

class SilentPortal {
 public:
  SilentPortal();
  ~SilentPortal();
  SilentPortal(const SilentPortal&) = delete;
  SilentPortal& operator=(const SilentPortal&) = delete;
  // "iscsi://127.0.0.1:PORT"
  std::string portal() const;

 private:
  int port_ = 0;  // before listener_, which sets it
  int listener_ = -1;
  std::vector<int> queued_;  // the connections that fill the accept queue
};

// What a fake target answers to one command: a status and the data in it
// sends (no residual); nullopt: no answer at all.
struct FakeAnswer {
  uint8_t status = 0;
  std::vector<uint8_t> data;
};
using FakeHandler = std::function<std::optional<FakeAnswer>(uint8_t lun, const uint8_t* cdb)>;

class FakeTarget {
 public:
  static constexpr const char* kIqn = "iqn.2026-12.test.vxo:fake";

  // answersLogin false: login requests are read and never answered.
  explicit FakeTarget(FakeHandler handler, bool answersLogin = true);
  ~FakeTarget();
  FakeTarget(const FakeTarget&) = delete;
  FakeTarget& operator=(const FakeTarget&) = delete;
  std::string portal() const;
  // Login requests received so far.
  int logins() const { return logins_; }

 private:
  void serve();
  // Reads one PDU and answers it; false when the connection has closed.
  bool converse(int fd);

  FakeHandler handler_;
  bool answersLogin_;
  uint32_t statSn_ = 0;
  int port_ = 0;  // before listener_, which sets it
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the thread
  std::atomic<int> logins_{0};
  std::thread thread_;
};

}  // namespace iscsitest
