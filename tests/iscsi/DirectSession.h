#pragma once
// A session of the iSCSI library itself (not through our host) to the tgtd
// fixture's target, connected to its disk LUN: the tests' own initiator for
// checking the fixture and for what another initiator does meanwhile.
// Logged out and closed at the end of its scope.

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include <string>

#include "iscsi/Tgtd.h"

namespace iscsitest {

class DirectSession {
 public:
  DirectSession(const Tgtd& tgtd, const char* initiator) : iscsi_(iscsi_create_context(initiator)) {
    iscsi_set_targetname(iscsi_, Tgtd::kTargetIqn);
    iscsi_set_session_type(iscsi_, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(iscsi_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    iscsi_set_timeout(iscsi_, 5);
    loggedIn_ = iscsi_full_connect_sync(iscsi_, tgtd.address().c_str(), Tgtd::kDiskLun) == 0;
  }
  ~DirectSession() {
    if (loggedIn_) iscsi_logout_sync(iscsi_);
    iscsi_destroy_context(iscsi_);
  }
  DirectSession(const DirectSession&) = delete;
  DirectSession& operator=(const DirectSession&) = delete;

  bool loggedIn() const { return loggedIn_; }
  std::string error() const { return iscsi_get_error(iscsi_); }
  iscsi_context* get() const { return iscsi_; }

 private:
  iscsi_context* iscsi_;
  bool loggedIn_ = false;
};

}  // namespace iscsitest
