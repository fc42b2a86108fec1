// The iSCSI host against portals that misbehave in ways tgtd does not: one
// that never answers a connection, targets that stay silent, let anyone in,
// or answer with fewer bytes than they claim. Short time-outs keep each test
// well under a second or two.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "iscsi/FakeTarget.h"
#include "platform/Clock.h"
#include "platform/IscsiHost.h"
#include "platform/SgOutcomeMap.h"
#include "TestPaths.h"

namespace iscsitest {
namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kReportLuns = 0xA0;

platform::IscsiSettings SettingsFor(const std::string& portalUrl, uint32_t limitMs) {
  platform::IscsiSettings settings;
  platform::IscsiPortal portal;
  std::string error;
  EXPECT_TRUE(platform::ParsePortalUrl(portalUrl, portal, error)) << error;
  settings.portals.push_back(portal);
  settings.networkTimeoutMs = limitMs;
  return settings;
}

platform::ScsiRequest DataIn(uint8_t opcode, uint8_t* data, uint32_t length,
                             uint32_t timeoutSeconds = 1) {
  platform::ScsiRequest request;
  request.cdb[0] = opcode;
  request.cdb[4] = static_cast<uint8_t>(length);
  request.cdbLength = opcode < 0x20 ? 6 : 10;
  request.direction = platform::DataDirection::In;
  request.data = data;
  request.length = length;
  request.timeoutSeconds = timeoutSeconds;
  return request;
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// REPORT LUNS names `luns` logical units 0, 1, ...; INQUIRY gets `inquiry`.
FakeHandler Units(int luns, std::optional<FakeAnswer> inquiry) {
  return [luns, inquiry](uint8_t, const uint8_t* cdb) -> std::optional<FakeAnswer> {
    if (cdb[0] == kReportLuns) {
      FakeAnswer list{0, std::vector<uint8_t>(8 + 8 * luns)};
      list.data[3] = static_cast<uint8_t>(8 * luns);
      for (int i = 0; i < luns; ++i) list.data[8 + 8 * i + 1] = static_cast<uint8_t>(i);
      return list;
    }
    if (cdb[0] == kInquiry) return inquiry;
    return FakeAnswer{};
  };
}

// A portal that drops the connection's SYN: the listing waits the network
// limit, a command its own time-out (not the system's two minutes), and the
// silent portal is not asked again by every later command.
TEST(IscsiFaults, SilentPortalCostsOneTimeOutNotOnePerCommand) {
  SilentPortal silent;
  {
    platform::RealClock clock;
    platform::IscsiHost host(clock, SettingsFor(silent.portal(), 200));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(host.ports().size(), 1u);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(host.LastError(0), silent.portal() + ": cannot connect (no answer within 200 ms)");
  }
  platform::RealClock clock;
  platform::IscsiHost host(clock, SettingsFor(silent.portal(), 10 * 1000));
  uint8_t data[36];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.execute(DataIn(kInquiry, data, sizeof data, 1)).hostStatus, platform::sghost::kDidNoConnect);
  EXPECT_LT(MsSince(start), 1800);
  EXPECT_GE(MsSince(start), 900);
  EXPECT_NE(host.LastError(0).find("no answer within 1 s"), std::string::npos) << host.LastError(0);
  const uint32_t logins = host.LoginAttempts(0);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.execute(DataIn(kInquiry, data, sizeof data, 1)).hostStatus, platform::sghost::kDidNoConnect);
  EXPECT_LT(MsSince(start), 100);
  EXPECT_EQ(host.LoginAttempts(0), logins) << "the silent portal rests until a rescan";
}

// Six logical units that never answer INQUIRY: the listing gives up on the
// target at the first and says so, instead of waiting six times.
TEST(IscsiFaults, ListingStopsAtTheFirstSilentUnitAndSaysSo) {
  FakeTarget target(Units(6, std::nullopt));
  platform::RealClock clock;
  platform::IscsiHost host(clock, SettingsFor(target.portal(), 200));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<platform::PortInfo> ports = host.ports();
  EXPECT_LT(MsSince(start), 700);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].targets.empty());
  ASSERT_EQ(host.Notes().size(), 1u);
  EXPECT_EQ(host.Notes()[0], target.portal() + ": target " + FakeTarget::kIqn +
                                 ": no answer within 200 ms; its further logical units are "
                                 "not listed");
}

// A login that gets no answer timed out; it was not refused.
TEST(IscsiFaults, SilentLoginIsATimeOutNotARefusal) {
  FakeTarget target(Units(1, std::nullopt), /*answersLogin=*/false);
  platform::RealClock clock;
  platform::IscsiHost host(clock, SettingsFor(target.portal(), 200));
  host.ports();
  EXPECT_EQ(host.LastError(0),
            target.portal() + ": login to discovery: no answer within 200 ms");
}

// With a CHAP account configured, a target that lets us in without a CHAP
// challenge is refused (and not asked again by the next command); without
// one, the same target is logged in to.
TEST(IscsiFaults, TargetSkippingChapIsRefusedWhenAnAccountIsConfigured) {
  FakeTarget target(Units(1, FakeAnswer{0, std::vector<uint8_t>(36)}));
  const std::string secretFile =
      std::string(::testing::TempDir()) + "vxo-fake-chap-" + std::to_string(::getpid());
  std::ofstream(secretFile) << "vxo-secret-12\n";
  ::chmod(secretFile.c_str(), 0600);
  for (bool chap : {false, true}) {
    SCOPED_TRACE(chap ? "CHAP account" : "no account");
    platform::IscsiSettings settings = SettingsFor(target.portal(), 500);
    if (chap) settings.chap = platform::ChapLogin{"vxo", secretFile};
    platform::RealClock clock;
    platform::IscsiHost host(clock, settings);
    const std::vector<platform::PortInfo> ports = host.ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].targets.size(), chap ? 0u : 1u);
    if (!chap) {
      EXPECT_EQ(host.LastError(0), "");
      continue;
    }
    EXPECT_EQ(host.LastError(0), target.portal() + ": login to target " + FakeTarget::kIqn +
                                     " refused: the target let us in without CHAP although a "
                                     "CHAP account is configured");
    const uint32_t logins = host.LoginAttempts(0);
    uint8_t data[36];
    EXPECT_EQ(host.execute(DataIn(kInquiry, data, sizeof data)).hostStatus, platform::sghost::kDidNoConnect);
    EXPECT_EQ(host.LoginAttempts(0), logins);
  }
  std::remove(secretFile.c_str());
}

// GOOD with fewer bytes than asked and no residual: the bytes that arrived
// are what was transferred, and the rest of the caller's buffer is untouched.
TEST(IscsiFaults, ShortAnswerWithoutResidualCountsTheBytesThatArrived) {
  struct Row {
    uint8_t opcode;
    uint32_t asked;
    size_t sent;
  } rows[] = {{kInquiry, 56, 10}, {kReadCapacity, 8, 3}, {kInquiry, 36, 36}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sent) + " of " + std::to_string(row.asked));
    FakeTarget target([&](uint8_t, const uint8_t* cdb) -> std::optional<FakeAnswer> {
      if (cdb[0] == kReportLuns) return Units(1, std::nullopt)(0, cdb);
      return FakeAnswer{0, std::vector<uint8_t>(row.sent, 0x5A)};
    });
    platform::RealClock clock;
    platform::IscsiHost host(clock, SettingsFor(target.portal(), 500));
    std::vector<uint8_t> buffer(row.asked, 0xA5);
    const platform::ScsiResult r = host.execute(DataIn(row.opcode, buffer.data(), row.asked));
    EXPECT_EQ(r.hostStatus, 0) << host.LastError(0);
    EXPECT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(r.transferred, row.sent);
    for (size_t i = 0; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], i < row.sent ? 0x5A : 0xA5) << i;
  }
}

}  // namespace
}  // namespace iscsitest
