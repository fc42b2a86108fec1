// A program session on an iSCSI portal: what failed on the portal during the
// run is said once more as the run ends, when it differs from what was said
// at the listing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tgtd.h"
#include "app/TempDir.h"
#include "frontends/common/Session.h"
#include "platform/ScsiHost.h"

namespace iscsitest {
namespace {

platform::ScsiResult TestUnitReady(platform::ScsiHost& host, uint8_t port) {
  platform::ScsiRequest request;
  request.port = port;
  request.target = 0;
  request.lun = Tgtd::kDiskLun;
  request.cdbLength = 6;  // TEST UNIT READY: all zeros
  request.timeoutSeconds = 10;
  return host.execute(request);
}

TEST(IscsiSession, PortalFailureDuringTheRunIsSaidAtItsEnd) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  apptest::TempDir work;
  frontend::SessionOptions options;
  options.workdir = work.path();
  options.iscsiPortals = {tgtd.portal()};
  std::vector<std::string> said;
  std::string error;
  auto session = frontend::Session::Open(
      options, [&said](const std::string& text) { said.push_back(text); }, error);
  ASSERT_TRUE(session) << error;
  EXPECT_TRUE(said.empty()) << said.front();
  ASSERT_EQ(session->NetworkPorts().size(), 1u);
  const uint8_t port = session->NetworkPorts()[0].hostAdapter;

  EXPECT_EQ(TestUnitReady(session->Host(), port).hostStatus, 0);
  tgtd.stop();
  EXPECT_NE(TestUnitReady(session->Host(), port).hostStatus, 0);
  ASSERT_TRUE(session->Finish(error)) << error;
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind(tgtd.portal() + ": target " + Tgtd::kTargetIqn + ": ", 0), 0u) << said[0];

  // Said once: finishing again (the destructor does) repeats nothing.
  ASSERT_TRUE(session->Finish(error)) << error;
  EXPECT_EQ(said.size(), 1u);
}

}  // namespace
}  // namespace iscsitest
