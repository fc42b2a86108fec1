// The iSCSI host against a private tgtd: discovery and listing, commands in
// both directions, sense data, and the network's faults as the executor sees
// them on both interfaces (17: selection time-out).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/DriveCommandSet.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "device/Types.h"
#include "iscsi/DirectSession.h"
#include "iscsi/Tgtd.h"
#include "platform/Clock.h"
#include "platform/IscsiHost.h"
#include "platform/SgOutcomeMap.h"
#include "TestPaths.h"

namespace {

using iscsitest::Tgtd;

constexpr device::StatusCode kSelectionTimeOut = 17;
constexpr device::StatusCode kCheckCondition = 263;
constexpr uint8_t kTarget = 0;  // the fixture's only target, first discovered

class NullSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

platform::IscsiSettings SettingsFor(const std::string& portalUrl) {
  platform::IscsiSettings settings;
  platform::IscsiPortal portal;
  std::string error;
  EXPECT_TRUE(platform::ParsePortalUrl(portalUrl, portal, error)) << error;
  settings.portals.push_back(portal);
  return settings;
}

// The host and the executor over it, on either interface.
struct Bench {
  explicit Bench(platform::IscsiSettings settings, bool spti = true)
      : host(clock, std::move(settings)), useSpti(spti) {
    sptiPath = std::make_unique<device::Spti>(host, sink);
    const std::string aspiLibrary = std::string(VXO_BINARY_DIR) + "/bin/libWNASPI32.so";
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, sink, useSpti, *sptiPath, aspiLibrary});
    executor = std::make_unique<device::ScsiExecutor>(*context);
  }
  device::StatusCode Run(uint8_t lun, uint8_t direction, std::vector<uint8_t>& data,
                         std::vector<uint8_t> cdb, uint8_t* sense = nullptr,
                         int32_t timeoutSeconds = 10) {
    uint32_t length = static_cast<uint32_t>(data.size());
    std::array<uint8_t, device::kSenseBufferSize> own{};
    return executor->Execute(0, kTarget, lun, direction, length,
                             data.empty() ? nullptr : data.data(), static_cast<uint8_t>(cdb.size()),
                             cdb.data(), sense ? sense : own.data(), timeoutSeconds);
  }
  device::StatusCode Tur(uint8_t* sense = nullptr) {
    std::vector<uint8_t> none;
    return Run(Tgtd::kDiskLun, 0, none, {0, 0, 0, 0, 0, 0}, sense);
  }
  device::StatusCode Inquiry(uint8_t lun = Tgtd::kDiskLun) {
    std::vector<uint8_t> data(36);
    return Run(lun, device::kDataIn, data, {0x12, 0, 0, 0, 36, 0});
  }

  platform::RealClock clock;
  platform::IscsiHost host;
  NullSink sink;
  std::atomic<bool> useSpti;
  std::unique_ptr<device::Spti> sptiPath;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<device::ScsiExecutor> executor;
};

std::vector<uint8_t> Rw10(uint8_t op, uint32_t lba, uint16_t blocks) {
  return {op,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(blocks >> 8),
          static_cast<uint8_t>(blocks),
          0};
}

// READ(10) of `blocks` from block 0 of the disk into `length` bytes at `data`,
// as a request to the host itself.
platform::ScsiRequest DiskRead(uint16_t blocks, uint8_t* data, uint32_t length) {
  platform::ScsiRequest request;
  request.port = 0;
  request.target = kTarget;
  request.lun = Tgtd::kDiskLun;
  const std::vector<uint8_t> cdb = Rw10(0x28, 0, blocks);
  std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
  request.cdbLength = static_cast<uint8_t>(cdb.size());
  request.direction = platform::DataDirection::In;
  request.data = data;
  request.length = length;
  request.timeoutSeconds = 10;
  return request;
}

// Another initiator, beside the host's session.
struct OtherInitiator : iscsitest::DirectSession {
  explicit OtherInitiator(const Tgtd& tgtd) : DirectSession(tgtd, "iqn.2026-12.test.vxo:other") {}
};

TEST(IscsiHost, ListsTheTargetsLogicalUnitsFromDiscovery) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Bench b(SettingsFor(tgtd.portal()));
  const std::vector<platform::PortInfo> ports = b.host.ports();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].driver, "ISCSI");
  EXPECT_EQ(ports[0].initiatorId, 7);
  bool disk = false, changer = false;
  for (const platform::TargetInfo& t : ports[0].targets) {
    EXPECT_EQ(t.target, kTarget);
    if (t.lun == Tgtd::kDiskLun) disk = t.peripheralType == 0x00;
    if (t.lun == Tgtd::kChangerLun) changer = t.peripheralType == 0x08;
    EXPECT_EQ(t.vendor.size(), 8u);
    EXPECT_EQ(t.product.size(), 16u);
  }
  EXPECT_TRUE(disk);
  EXPECT_TRUE(changer);
  EXPECT_EQ(b.host.LastError(0), "");
  ASSERT_TRUE(b.host.limits(0));
  EXPECT_EQ(b.host.limits(0)->maxTransfer, platform::IscsiHost::kMaxTransfer);
  EXPECT_FALSE(b.host.limits(1));
  EXPECT_EQ(b.host.rescan(1), ENODEV);
}

TEST(IscsiHost, MovesDataBothWays) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  // The SPTI path only: the ASPI path puts the LUN into command byte 1 as
  // SCSI-2 did, which a current target refuses in READ(10) and WRITE(10).
  Bench b(SettingsFor(tgtd.portal()));

  std::vector<uint8_t> out(Tgtd::kDiskBlockBytes * 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_EQ(b.Run(Tgtd::kDiskLun, device::kDataOut, out, Rw10(0x2A, 5, 2)), 0);
  std::vector<uint8_t> in(out.size());
  EXPECT_EQ(b.Run(Tgtd::kDiskLun, device::kDataIn, in, Rw10(0x28, 5, 2)), 0);
  EXPECT_EQ(in, out);
}

// The drive command set on tgt's disk of 8,192-byte blocks: capacity, then
// WRITE AND VERIFY(10) and READ(10) of the same blocks.
TEST(IscsiHost, DriveCommandSetRoundTripOnTheDisk) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Bench b(SettingsFor(tgtd.portal()));
  commands::DriveCommandSet drive(*b.context);
  std::array<uint8_t, device::kSenseBufferSize> sense{};
  uint8_t capacity[8] = {};
  uint32_t received = 0;
  ASSERT_EQ(drive.ReadCapacity(0, kTarget, Tgtd::kDiskLun, sizeof capacity, capacity, sense.data(),
                               &received),
            0);
  EXPECT_EQ(received, 8u);
  const auto be32 = [](const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  EXPECT_EQ(be32(capacity), Tgtd::kDiskBytes / Tgtd::kDiskBlockBytes - 1);
  EXPECT_EQ(be32(capacity + 4), Tgtd::kDiskBlockBytes);

  std::vector<uint8_t> out(Tgtd::kDiskBlockBytes * 3);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + i / 8192);
  const uint32_t lastThree = Tgtd::kDiskBytes / Tgtd::kDiskBlockBytes - 3;
  EXPECT_EQ(
      drive.WriteAndVerify(0, kTarget, Tgtd::kDiskLun, lastThree, 3, out.data(), sense.data()), 0);
  std::vector<uint8_t> in(out.size());
  EXPECT_EQ(drive.Read10(0, kTarget, Tgtd::kDiskLun, false, lastThree, 3, in.data(), sense.data(),
                         &received),
            0);
  EXPECT_EQ(received, out.size());
  EXPECT_EQ(in, out);

  // One block past the end: the target's own refusal reaches the caller.
  EXPECT_EQ(
      drive.Read10(0, kTarget, Tgtd::kDiskLun, false, lastThree + 1, 3, in.data(), sense.data()),
      kCheckCondition);
  EXPECT_EQ(sense[2] & 0x0F, 0x05);  // illegal request
  EXPECT_EQ(sense[12], 0x21);        // logical block address out of range
}

// A new session's greeting (power on, reset) is taken by the host, also after
// a reconnect; an attention the target raises later in the session is the
// caller's to see.
TEST(IscsiHost, TakesEachSessionsGreetingButNotALaterAttention) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Bench b(SettingsFor(tgtd.portal()));
  EXPECT_EQ(b.Tur(), 0);

  {
    OtherInitiator other(tgtd);  // resets the logical unit
    ASSERT_TRUE(other.loggedIn()) << other.error();
    EXPECT_EQ(iscsi_task_mgmt_lun_reset_sync(other.get(), Tgtd::kDiskLun), 0) << other.error();
  }
  std::array<uint8_t, device::kSenseBufferSize> sense{};
  EXPECT_EQ(b.Tur(sense.data()), kCheckCondition);
  EXPECT_EQ(sense[2] & 0x0F, 0x06) << "unit attention";
  EXPECT_EQ(b.Tur(), 0);

  tgtd.stop();
  ASSERT_TRUE(tgtd.restart());
  EXPECT_EQ(b.Tur(), kSelectionTimeOut) << "the old session is gone";
  EXPECT_EQ(b.Tur(), 0) << "the new one greets, and the host takes it";
}

// Another initiator holds the disk reserved: a read ends in RESERVATION
// CONFLICT without sense, moves nothing, and the executor says status 24.
TEST(IscsiHost, ReservationConflictMovesNothing) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  OtherInitiator other(tgtd);
  ASSERT_TRUE(other.loggedIn()) << other.error();
  scsi_task* reserve = iscsi_reserve6_sync(other.get(), Tgtd::kDiskLun);
  ASSERT_TRUE(reserve && reserve->status == SCSI_STATUS_GOOD) << other.error();
  scsi_free_scsi_task(reserve);

  Bench b(SettingsFor(tgtd.portal()));
  std::vector<uint8_t> block(Tgtd::kDiskBlockBytes, 0xA5);
  const platform::ScsiRequest request =
      DiskRead(1, block.data(), static_cast<uint32_t>(block.size()));
  const platform::ScsiResult r = b.host.execute(request);
  EXPECT_EQ(r.hostStatus, 0);
  EXPECT_EQ(r.scsiStatus, SCSI_STATUS_RESERVATION_CONFLICT);
  EXPECT_EQ(r.transferred, 0u);
  EXPECT_EQ(r.senseLength, 0);
  EXPECT_EQ(b.Run(Tgtd::kDiskLun, device::kDataIn, block, Rw10(0x28, 0, 1)), 24);
}

TEST(IscsiHost, InquiryAndSenseOnBothInterfaces) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  for (bool spti : {true, false}) {
    SCOPED_TRACE(spti ? "SPTI" : "ASPI");
    Bench b(SettingsFor(tgtd.portal()), spti);
    std::vector<uint8_t> data(36);
    EXPECT_EQ(b.Run(Tgtd::kDiskLun, device::kDataIn, data, {0x12, 0, 0, 0, 36, 0}), 0);
    EXPECT_EQ(data[0] & 0x1F, 0x00);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16),
              b.host.ports()[0].targets.front().vendor);

    std::array<uint8_t, device::kSenseBufferSize> sense{};
    std::vector<uint8_t> none;
    EXPECT_EQ(b.Run(Tgtd::kDiskLun, 0, none, {0xFF, 0, 0, 0, 0, 0}, sense.data()), kCheckCondition);
    EXPECT_EQ(sense[2] & 0x0F, 0x05);  // illegal request
    EXPECT_EQ(sense[12], 0x20);        // invalid command operation code
  }
}

TEST(IscsiHost, NeverWritesPastTheCallersBuffer) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Bench b(SettingsFor(tgtd.portal()));
  // Two blocks asked for, room for one: the rest of the buffer stays as it was.
  std::vector<uint8_t> buffer(Tgtd::kDiskBlockBytes * 2, 0xA5);
  const platform::ScsiRequest request = DiskRead(2, buffer.data(), Tgtd::kDiskBlockBytes);
  const platform::ScsiResult r = b.host.execute(request);
  EXPECT_EQ(r.transferred, Tgtd::kDiskBlockBytes);
  EXPECT_EQ(r.hostStatus, 0) << b.host.LastError(0);
  EXPECT_EQ(r.scsiStatus, 0);
  for (size_t i = Tgtd::kDiskBlockBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
}

TEST(IscsiHost, ConnectionRefusedIsASelectionTimeOutNamingThePortal) {
  std::string portal;
  {
    Tgtd tgtd;  // a port that was free a moment ago and is again
    ASSERT_TRUE(tgtd.running()) << tgtd.failure();
    portal = tgtd.portal();
  }
  for (bool spti : {true, false}) {
    SCOPED_TRACE(spti ? "SPTI" : "ASPI");
    Bench b(SettingsFor(portal), spti);
    ASSERT_EQ(b.host.ports().size(), 1u);
    EXPECT_EQ(b.Inquiry(), kSelectionTimeOut);
    EXPECT_NE(b.host.LastError(0).find(portal), std::string::npos) << b.host.LastError(0);
    EXPECT_NE(b.host.LastError(0).find("cannot connect"), std::string::npos);
  }
}

TEST(IscsiHost, TargetGoneMidRunThenBackReconnectsOnTheNextCommand) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Bench b(SettingsFor(tgtd.portal()));
  ASSERT_EQ(b.Inquiry(), 0);
  tgtd.stop();
  EXPECT_EQ(b.Inquiry(), kSelectionTimeOut);
  EXPECT_NE(b.host.LastError(0).find(tgtd.portal()), std::string::npos) << b.host.LastError(0);
  EXPECT_EQ(b.Inquiry(), kSelectionTimeOut) << "still gone";
  ASSERT_TRUE(tgtd.restart());
  EXPECT_EQ(b.Inquiry(), 0);
  EXPECT_EQ(b.host.LastError(0), "");
}

// A target that stops answering mid-command: the command's own time-out ends
// it as a selection time-out, and the next command, once the target answers
// again, goes over a new session.
TEST(IscsiHost, HungTargetEndsTheCommandAtItsTimeOutThenReconnects) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Bench b(SettingsFor(tgtd.portal()));
  ASSERT_EQ(b.Tur(), 0);
  const uint32_t logins = b.host.LoginAttempts(0);
  tgtd.freeze();
  std::vector<uint8_t> block(Tgtd::kDiskBlockBytes);
  EXPECT_EQ(b.Run(Tgtd::kDiskLun, device::kDataIn, block, Rw10(0x28, 0, 1), nullptr, 1),
            kSelectionTimeOut);
  const std::string error = b.host.LastError(0);
  EXPECT_NE(error.find(tgtd.portal()), std::string::npos) << error;
  EXPECT_NE(error.find("no answer within 1 s"), std::string::npos) << error;
  tgtd.thaw();
  EXPECT_EQ(b.Tur(), 0);
  EXPECT_EQ(b.host.LoginAttempts(0), logins + 1);
}

TEST(IscsiHost, PortalDownWhenListedIsAskedAgainByTheNextCommand) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  tgtd.stop();
  Bench b(SettingsFor(tgtd.portal()));
  ASSERT_EQ(b.host.ports().size(), 1u);
  EXPECT_TRUE(b.host.ports()[0].targets.empty());
  EXPECT_EQ(b.Inquiry(), kSelectionTimeOut);
  ASSERT_TRUE(tgtd.restart());
  EXPECT_EQ(b.Inquiry(), 0);
  EXPECT_FALSE(b.host.ports()[0].targets.empty());
}

TEST(IscsiHost, RefusedLoginIsNotRetriedUntilARescan) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  // The target now wants CHAP; discovery stays open, so it is still listed.
  ASSERT_TRUE(tgtd.tgtadm("--op new --mode account --user vxo --password vxo-secret-12"));
  ASSERT_TRUE(tgtd.tgtadm("--op bind --mode account --tid 1 --user vxo"));
  Bench b(SettingsFor(tgtd.portal()));
  b.host.ports();
  const std::string error = b.host.LastError(0);
  EXPECT_NE(error.find(tgtd.portal()), std::string::npos) << error;
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  const uint32_t logins = b.host.LoginAttempts(0);
  EXPECT_EQ(logins, 2u);  // discovery and the target
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Inquiry(), kSelectionTimeOut);
  EXPECT_EQ(b.host.LoginAttempts(0), logins) << "no login tried before a rescan";
  b.host.rescan(0);
  EXPECT_EQ(b.host.LoginAttempts(0), logins + 2);

  // With the account's secret from its file the login goes through.
  const std::string secretFile = tgtd.dir() + "/chap.secret";
  std::ofstream(secretFile) << "vxo-secret-12\n";
  ::chmod(secretFile.c_str(), 0600);
  platform::IscsiSettings settings = SettingsFor(tgtd.portal());
  settings.chap = platform::ChapLogin{"vxo", secretFile};
  Bench withChap(settings);
  EXPECT_EQ(withChap.Inquiry(), 0) << withChap.host.LastError(0);
}

}  // namespace
