// The SPTI path of the executor and the SPTI object, on the simulated host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "DeviceTestSupport.h"

using devtest::Bench;
using devtest::FixedSense;
using devtest::GuardedSense;
using devtest::Reply;

namespace {

// Twelve zero bytes, a TEST UNIT READY block shared by tests that only read it.
uint8_t kTur[12] = {};

// Execute's status and the length it wrote back.
struct ExecResult {
  device::StatusCode status;
  uint32_t length;
};

// One INQUIRY-sized data-in command through Execute.
ExecResult RunInquiry(device::ScsiExecutor& ex, uint8_t* sense, uint32_t length = 36) {
  // The length goes into CDB byte 4 as the allocation length, cut to 8 bits; the call uses adapter
  // 0, target 1, LUN 0 and 30 s.
  uint8_t cdb[12] = {0x12, 0, 0, 0, static_cast<uint8_t>(length), 0};
  std::vector<uint8_t> data(length);
  uint32_t len = length;
  const device::StatusCode st = ex.Execute(0, 1, 0, device::kDataIn, len, data.data(), 6, cdb,
                                           sense, 30);
  return {st, len};
}

struct SptiRow {
  const char* name;
  sim::ScriptedReply reply;
  device::StatusCode expected;
  uint32_t residual;  // SPTI residual expected after the command (when 18)
};

}  // namespace

// Each row gets a fresh bench and one INQUIRY. Sense key 0 with CHECK CONDITION counts as good. A
// busy, queue-full or condition-met status wins over a short transfer. 20 of 36 bytes gives 18
// with residual 16. Host and ioctl errors map to their own codes.
TEST(SptiExecute, ClassifiesEveryOutcome) {
  auto checkSense = FixedSense(0x05, 0x24, 0x00);
  auto noKeySense = FixedSense(0x00, 0x00, 0x00);
  auto recovered = FixedSense(0x01, 0x17, 0x01);
  // Descriptor format: key in byte 1, ASC and ASCQ in bytes 2 and 3.
  std::vector<uint8_t> aborted = {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 0};
  std::vector<uint8_t> notReady = {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0};
  std::vector<uint8_t> deferred = {0x73, 0x04, 0x44, 0x00, 0, 0, 0, 0};
  std::vector<uint8_t> descriptorNoKey = {0x72, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  std::vector<uint8_t> twenty(20, 0x41);
  const SptiRow rows[] = {
      {"good", Reply(), 0, 0},
      {"good status with a sense key", Reply().Sense(recovered), 0, 0},
      {"check condition", Reply().Status(0x02).Sense(checkSense), 263, 0},
      {"check condition, sense key 0", Reply().Status(0x02).Sense(noKeySense), 0, 0},
      {"check condition, short transfer",
       Reply().Status(0x02).Sense(checkSense).Transferred(4),
       263,
       0},
      {"check condition, descriptor sense, aborted command",
       Reply().Status(0x02).Sense(aborted), 263, 0},
      {"check condition, descriptor sense, not ready", Reply().Status(0x02).Sense(notReady), 263,
       0},
      {"check condition, deferred descriptor sense", Reply().Status(0x02).Sense(deferred), 263, 0},
      {"check condition, descriptor sense, key 0", Reply().Status(0x02).Sense(descriptorNoKey), 0,
       0},
      {"busy", Reply().Status(0x08), 8, 0},
      {"reservation conflict", Reply().Status(0x18), 24, 0},
      {"short transfer", Reply().Data(twenty), 18, 16},
      {"busy with a short transfer", Reply().Status(0x08).Transferred(30), 8, 0},
      {"queue full with a short transfer", Reply().Status(0x28).Transferred(30), 40, 0},
      {"condition met with a short transfer", Reply().Status(0x04).Transferred(30), 4, 0},
      {"selection time-out", Reply().Host(0x01), 17, 0},
      {"command time-out", Reply().Host(0x03), 11, 0},
      {"I/O error", Reply().IoctlErrno(EIO), 514, 0},
      {"no memory", Reply().IoctlErrno(ENOMEM), 233, 0},
      {"invalid request", Reply().IoctlErrno(EINVAL), 128, 0},
  };
  for (const SptiRow& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    device::ScsiExecutor ex(*b.context);
    b.device->Queue(row.reply);
    device::SenseBuffer sense{};
    EXPECT_EQ(RunInquiry(ex, sense.data()).status, row.expected);
    if (row.expected == 18) {
      EXPECT_EQ(b.spti->Residual(), row.residual);
    }
    // No outcome in this table raises a message box.
    EXPECT_TRUE(b.sink.boxes.empty());
  }
}

// A null buffer with length 0 is passed on as null and the command ends good.
TEST(SptiExecute, ReadyDeviceWithoutDataBufferReturnsGood) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  device::SenseBuffer sense{};
  uint8_t cdb[12] = {};
  uint32_t len = 0;
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kDataIn, len, nullptr, 6, cdb, sense.data(), 10), 0);
  EXPECT_EQ(b.device->Commands().at(0).request.data, nullptr);
}

// Each direction value is mapped to the platform's direction; 0x18 is sent as Out.
TEST(SptiExecute, PassesTheRequestUnchangedAndTheBufferDirectly) {
  struct Dir {
    uint8_t direction;
    platform::DataDirection expected;
  };
  for (const Dir d : {Dir{device::kNoData, platform::DataDirection::None},
                      Dir{device::kDataIn, platform::DataDirection::In},
                      Dir{device::kDataOut, platform::DataDirection::Out},
                      Dir{0x18, platform::DataDirection::Out}}) {
    Bench b;
    device::ScsiExecutor ex(*b.context);
    device::SenseBuffer sense{};
    uint8_t cdb[12] = {0x28, 0x00, 0, 0, 0x10, 0, 0, 0, 0x02, 0};
    uint8_t buffer[512];
    uint32_t len = sizeof buffer;
    // LUN 1 first; the check after it shows the LUN left the CDB alone.
    ex.Execute(0, 1, 1, d.direction, len, buffer, 10, cdb, sense.data(), 45);
    // The LUN is not put into the command block on this path.
    EXPECT_EQ(cdb[1], 0x00);
    // The target answers LUN 1 with LOGICAL UNIT NOT SUPPORTED: nothing
    // moved. Look at LUN 0 instead.
    EXPECT_EQ(len, 0u);
    // Cleared so Commands().at(0) below is the LUN 0 command.
    b.device->ClearCommands();
    len = sizeof buffer;
    ex.Execute(0, 1, 0, d.direction, len, buffer, 10, cdb, sense.data(), 45);
    const platform::ScsiRequest r = b.device->Commands().at(0).request;
    EXPECT_EQ(r.direction, d.expected);
    // The caller's buffer goes to the host directly, with length, timeout and CDB as given.
    EXPECT_EQ(r.data, buffer);
    EXPECT_EQ(r.length, 512u);
    EXPECT_EQ(r.timeoutSeconds, 45u);
    EXPECT_EQ(r.cdbLength, 10);
    EXPECT_EQ(r.cdb[0], 0x28);
    EXPECT_EQ(r.cdb[8], 0x02);
    EXPECT_EQ(len, 512u);
  }
}

// LUN 1 is carried in the request's lun field while CDB byte 1 stays 0.
TEST(SptiExecute, LunGoesInTheRequestNotTheCdb) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  device::SenseBuffer sense{};
  uint8_t cdb[12] = {0x00, 0x00};
  uint32_t len = 0;
  ex.Execute(0, 1, 1, device::kNoData, len, nullptr, 6, cdb, sense.data(), 10);
  EXPECT_EQ(ex.CurrentSptiRequest().lun, 1);
  EXPECT_EQ(ex.CurrentSptiRequest().cdb[1], 0x00);
}

// On a CHECK CONDITION the device's fixed sense is copied, 10 + 8 = 18 bytes, leaving the guard at
// byte 18.
TEST(SptiExecute, CopiesSenseLengthBytesOnEveryOutcome) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  // CHECK CONDITION: the device's sense bytes, never an FFh fill.
  b.device->Queue(Reply().Status(0x02).Sense(FixedSense(0x03, 0x11, 0x00)));
  GuardedSense sense;
  EXPECT_EQ(RunInquiry(ex, sense.data()).status, 263);
  EXPECT_EQ(sense.data()[0], 0x70);
  EXPECT_EQ(sense.data()[2], 0x03);
  EXPECT_EQ(sense.data()[12], 0x11);
  EXPECT_EQ(sense.data()[18], devtest::GuardedSense::kGuard);  // 10 + 8 bytes written

  // A good command still copies (byte 7 + 8) bytes: 8 zero bytes here.
  EXPECT_EQ(RunInquiry(ex, sense.data()).status, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sense.data()[i], 0) << i;
  EXPECT_EQ(sense.data()[8], 0x00);  // left from the CHECK CONDITION above
  EXPECT_EQ(sense.data()[12], 0x11);
  EXPECT_TRUE(sense.GuardsIntact());
}

// The device returns 252 bytes but claims 255 + 8 = 263. Byte 251 is copied, bytes 252 to the end
// of the buffer come back 0 rather than the guard fill, and no guard byte changes.
TEST(SptiExecute, LongestSenseStaysInsideBothBuffers) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  // Additional length 255 asks for 263 bytes, more than the 252 captured.
  std::vector<uint8_t> longSense(252, 0x5A);
  longSense[0] = 0x70;
  longSense[2] = 0x04;
  longSense[7] = 0xFF;
  b.device->Queue(Reply().Status(0x02).Sense(longSense));
  GuardedSense sense;
  EXPECT_EQ(RunInquiry(ex, sense.data()).status, 263);
  EXPECT_EQ(sense.data()[251], 0x5A);
  for (size_t i = 252; i < device::kSenseBufferSize; ++i) EXPECT_EQ(sense.data()[i], 0) << i;
  EXPECT_TRUE(sense.GuardsIntact());
}

// A claimed target with a device name is sent to that node; a claimed one without a name and an
// unclaimed one send "". Enumerate is called after Attach so the table knows target 4.
TEST(SptiExecute, ClaimedTargetWithDeviceNameUsesItsOwnNode) {
  struct Case {
    bool claimed;
    const char* deviceName;
    const char* expected;
  };
  for (const Case c : {Case{true, "sch0", "sch0"}, Case{true, "", ""}, Case{false, "sr1", ""}}) {
    Bench b;
    auto changer = std::make_shared<sim::ScriptedDevice>(
        platform::TargetInfo{0, 0, 0x08, "VXO", "LIBRARY", "2.00", c.claimed, c.deviceName});
    b.host.Attach(0, 4, changer);
    b.spti->Enumerate();
    device::ScsiExecutor ex(*b.context);
    device::SenseBuffer sense{};
    uint32_t len = 0;
    EXPECT_EQ(ex.Execute(0, 4, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 0);
    EXPECT_EQ(changer->Commands().at(0).request.deviceName, c.expected);
    // Every other target goes through the port's generic node.
    ex.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10);
    EXPECT_EQ(b.device->Commands().at(0).request.deviceName, "");
  }
}

// Each failure gives one topmost box. A failed open is captioned "SPTI Error" with the errno text.
// A failed ioctl shows the errno in hex in the caption. An adapter status the code does not list
// is shown by its name.
TEST(SptiExecute, FailuresShowTheirMessageBoxes) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  device::SenseBuffer sense{};
  uint32_t len = 0;

  b.device->Queue(Reply().OpenErrno(EACCES));
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 513);
  ASSERT_EQ(b.sink.boxes.size(), 1u);
  EXPECT_EQ(b.sink.boxes[0].caption, "SPTI Error");
  EXPECT_EQ(b.sink.boxes[0].text, std::strerror(EACCES));
  EXPECT_TRUE(b.sink.boxes[0].topmost);

  b.device->Queue(Reply().IoctlErrno(EFAULT));
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 513);
  ASSERT_EQ(b.sink.boxes.size(), 2u);
  EXPECT_EQ(b.sink.boxes[1].caption, "SPTI GetLastError = 0xE");
  EXPECT_EQ(b.sink.boxes[1].text, std::strerror(EFAULT));
  EXPECT_TRUE(b.sink.boxes[1].topmost);

  // An unlisted adapter status is named, not read as an errno.
  b.device->Queue(Reply().Host(0x09));
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 513);
  ASSERT_EQ(b.sink.boxes.size(), 3u);
  EXPECT_EQ(b.sink.boxes[2].caption, "SPTI GetLastError = 0x9");
  EXPECT_EQ(b.sink.boxes[2].text, "DID_BAD_INTR");
}

// Every open that fails is a failure with its box, whatever its error number
// (EPERM is 1, the pass-through's own code for a good command).
TEST(SptiExecute, FailedOpenIsAFailureWithItsBox) {
  struct Row {
    int error;
    device::StatusCode expected;
  };
  // Five errors give 513 and three give 17, the code the selection time-out rows expect. Every row
  // also zeroes length and shows exactly one box.
  const Row rows[] = {{EPERM, 513}, {EACCES, 513}, {EBUSY, 513}, {ESRCH, 513}, {EROFS, 513},
                      {ENOENT, 17}, {ENXIO, 17},   {ENODEV, 17}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::strerror(row.error));
    Bench b;
    device::ScsiExecutor ex(*b.context);
    b.device->Queue(Reply().OpenErrno(row.error));
    device::SenseBuffer sense{};
    std::array<uint8_t, 36> data{};
    uint32_t len = 36;
    uint8_t cdb[12] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(ex.Execute(0, 1, 0, device::kDataIn, len, data.data(), 6, cdb, sense.data(), 30),
              row.expected);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(b.sink.boxes.size(), 1u);
    EXPECT_EQ(b.sink.boxes[0].caption, "SPTI Error");
    EXPECT_EQ(b.sink.boxes[0].text, std::strerror(row.error));
    EXPECT_TRUE(b.sink.boxes[0].topmost);
  }
}

namespace {

// A port whose target 2 has two logical units, each owned by a class driver
// with its own node; records the node every command names.
class TwoLunHost final : public platform::ScsiHost {
 public:
  // Target 2 has two claimed LUNs with their own nodes. Target 3 has an unclaimed LUN 0 and a
  // claimed LUN 1.
  std::vector<platform::PortInfo> ports() override {
    platform::PortInfo port;
    port.driver = "simport";
    port.targets = {{2, 0, 0x08, "VXO", "LIBRARY", "1.00", true, "sch0"},
                    {2, 1, 0x05, "VXO", "OPTICAL DRIVE", "1.00", true, "sr1"},
                    {3, 0, 0x05, "VXO", "OPTICAL DRIVE", "1.00", false, ""},
                    {3, 1, 0x05, "VXO", "OPTICAL DRIVE", "1.00", true, "sr2"}};
    return {port};
  }
  // Records the node and returns a default ScsiResult, which Execute is expected to report as 0.
  platform::ScsiResult execute(const platform::ScsiRequest& request) override {
    nodes.push_back(request.deviceName);
    return {};
  }
  std::optional<platform::PortLimits> limits(uint8_t) override { return std::nullopt; }
  int rescan(uint8_t) override { return 0; }
  std::vector<std::string> nodes;
};

}  // namespace

// The node is looked up per target and LUN. 3:0 is unclaimed and 2:2 is not listed, so both use
// "".
TEST(SptiExecute, EachLunKeepsItsOwnNode) {
  TwoLunHost host;
  devtest::RecordingSink sink;
  device::Spti spti(host, sink);
  platform::VirtualClock clock;
  std::atomic<bool> useSpti{true};
  device::DeviceContext context{host, clock, sink, useSpti, spti, "/nonexistent/libWNASPI32.so"};
  device::ScsiExecutor ex(context);
  device::SenseBuffer sense{};
  struct Case {
    uint8_t target;
    uint8_t lun;
    const char* node;  // "" = the unit's generic node
  };
  for (const Case c : {Case{2, 0, "sch0"}, Case{2, 1, "sr1"}, Case{3, 0, ""}, Case{3, 1, "sr2"},
                       Case{2, 2, ""}}) {
    SCOPED_TRACE(::testing::Message() << int{c.target} << ":" << int{c.lun});
    host.nodes.clear();
    uint32_t len = 0;
    uint8_t cdb[12] = {};
    EXPECT_EQ(ex.Execute(0, c.target, c.lun, device::kNoData, len, nullptr, 6, cdb, sense.data(),
                         10),
              0);
    ASSERT_EQ(host.nodes.size(), 1u);
    EXPECT_EQ(host.nodes[0], c.node);
  }
  // The table device selection shows still has one entry per target.
  EXPECT_EQ(spti.Adapter(0).deviceName[2], "sr1");
  EXPECT_EQ(spti.Adapter(0).product[2], "OPTICAL DRIVE");
}

// A failed close raises its own box but the command's 263 and sense are still returned.
TEST(SptiExecute, CloseFailureIsShownAndTheResultStillReturned) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  b.device->Queue(
      Reply().Status(0x02).Sense(FixedSense(0x02, 0x04, 0x00)).CloseFailed());
  device::SenseBuffer sense{};
  EXPECT_EQ(RunInquiry(ex, sense.data()).status, 263);
  EXPECT_EQ(sense[2], 0x02);
  ASSERT_EQ(b.sink.boxes.size(), 1u);
  EXPECT_EQ(b.sink.boxes[0].text, "Failed to close handle");
  EXPECT_EQ(b.sink.boxes[0].caption, "SPTI");
}

// 255 asked of 256 available is a full transfer. The second call's CDB byte 4 is 0, yet 220h bytes
// are offered through len. 20h arrive, so the status is 18, len becomes 20h, and the SPTI residual
// is 220h - 20h = 200h.
TEST(SptiExecute, ShortReadReportsResidualAndTheBytesMoved) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  b.device->Queue(Reply().Data(std::vector<uint8_t>(0x100, 0x11)));
  device::SenseBuffer sense{};
  const ExecResult r = RunInquiry(ex, sense.data(), 0xFF);
  EXPECT_EQ(r.status, 0);  // 255 asked, 256 available: full transfer
  b.device->Queue(Reply().Data(std::vector<uint8_t>(0x20, 0x11)));
  uint8_t cdb[12] = {0x12};
  std::vector<uint8_t> data(0x220);
  uint32_t len = 0x220;
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kDataIn, len, data.data(), 6, cdb, sense.data(), 30), 18);
  EXPECT_EQ(len, 0x20u);
  EXPECT_EQ(b.spti->Residual(), 0x200u);
  EXPECT_EQ(ex.Residual(), 0u);  // the executor's residual belongs to ASPI
}

// --- The SPTI object -------------------------------------------------------

TEST(Spti, BuildsTheAdapterTableFromThePorts) {
  // Adds a second port with a claimed library at target 2. The driver name is upper-cased and also
  // stands in each port's own initiator-ID slot (7 and 6).
  Bench b;
  auto lib = std::make_shared<sim::ScriptedDevice>(platform::TargetInfo{
      0, 0, 0x08, "VARNHOLT", "HV-SERIES LIBRARY", "0305", true, "sch0"});
  sim::SimPort second;
  second.driver = "qla1280";
  second.initiatorId = 6;
  b.host.AddPort(std::move(second));
  b.host.Attach(1, 2, lib);
  EXPECT_EQ(b.spti->Enumerate(), 2);
  EXPECT_EQ(b.spti->PortCount(), 2);

  const device::HaAdapter a0 = b.spti->Adapter(0);
  EXPECT_EQ(a0.driver, "SIMPORT");
  EXPECT_EQ(a0.product[7], "SIMPORT");
  EXPECT_EQ(a0.vendor[1], "VXO");
  EXPECT_EQ(a0.product[1], "OPTICAL DRIVE");
  EXPECT_EQ(a0.revision[1], "1.00");
  EXPECT_EQ(a0.claimed[1], 0);

  const device::HaAdapter a1 = b.spti->Adapter(1);
  EXPECT_EQ(a1.driver, "QLA1280");
  EXPECT_EQ(a1.product[6], "QLA1280");
  // The product is cut to 16 characters.
  EXPECT_EQ(a1.product[2], "HV-SERIES LIBRAR");  // 16 characters
  EXPECT_EQ(a1.claimed[2], 1);
  EXPECT_EQ(a1.deviceName[2], "sch0");
  EXPECT_EQ(b.spti->Adapter(2).driver, "");
  // Adapters past the enumerated ports, even 200, come back empty.
  EXPECT_EQ(b.spti->Adapter(200).driver, "");

  // A device removed from the lab disappears from the table at the next pass.
  b.host.Detach(1, 2);
  // With the library detached, Enumerate's result drops from 2 to 1 and its row is emptied.
  EXPECT_EQ(b.spti->Enumerate(), 1);
  EXPECT_EQ(b.spti->Adapter(1).vendor[2], "");
}

TEST(Spti, PortCountStopsAtEight) {
  Bench b;
  // Nine more ports make ten, but only eight are counted and filled.
  for (int i = 0; i < 9; ++i) b.host.AddPort({});
  EXPECT_EQ(b.spti->PortCount(), 8);
  b.spti->Enumerate();
  EXPECT_EQ(b.spti->Adapter(8).driver, "");
  EXPECT_EQ(b.spti->Adapter(7).driver, "SIMPORT");
}

TEST(Spti, HostAdapterServicesOnTheSptiPath) {
  Bench b;
  b.host.AddPort({});
  device::ScsiExecutor ex(*b.context);
  device::HostAdapterInfo info;
  // Reports 2 ports, the initiator ID 7 and manager "SPTI", with the 7-character driver name
  // NUL-terminated and the unique bytes zero.
  EXPECT_EQ(ex.HostAdapterInquiry(0, info), 0);
  EXPECT_EQ(info.adapterCount, 2);
  EXPECT_EQ(info.adapterScsiId, 7);
  EXPECT_STREQ(info.managerId.data(), "SPTI");
  EXPECT_EQ(std::string(info.identifier.data(), 7), "SIMPORT");
  EXPECT_EQ(info.identifier[7], 0);
  EXPECT_EQ(info.unique, (std::array<uint8_t, 16>{}));
  // The lookup's record replaces the executor's own from then on.
  EXPECT_EQ(ex.CurrentSptiRequest().identifier, "SIMPORT");
  device::SenseBuffer sense{};
  uint32_t len = 0;
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 0);
  EXPECT_EQ(ex.CurrentSptiRequest().identifier, "");  // zeroed for the command

  // A port that does not exist: empty identifier, id 0, still status 0.
  EXPECT_EQ(ex.HostAdapterInquiry(5, info), 0);
  EXPECT_EQ(info.identifier[0], 0);
  EXPECT_EQ(info.adapterScsiId, 0);

  uint8_t managerStatus = 0, count = 0;
  ex.HostAdapterCount(managerStatus, count);
  EXPECT_EQ(managerStatus, 1);
  EXPECT_EQ(count, 2);
}

// A device attached after the bench was built is absent from the table until RescanBus asks port 0
// to rescan once and enumerates again. A missing port returns the rescan's nonzero error.
TEST(Spti, RescanAsksThePortAndEnumeratesAgain) {
  Bench b;
  device::ScsiExecutor ex(*b.context);
  b.host.Attach(0, 3, std::make_shared<sim::ScriptedDevice>(
                          platform::TargetInfo{0, 0, 0, "MO", "MO DRIVE", "A1", false, ""}));
  EXPECT_EQ(b.spti->Adapter(0).vendor[3], "");
  EXPECT_EQ(ex.RescanBus(0), 0);
  EXPECT_EQ(b.host.Rescans(0), 1);
  EXPECT_EQ(b.spti->Adapter(0).vendor[3], "MO");
  EXPECT_NE(ex.RescanBus(4), 0);  // no such port: the rescan's error number
}

TEST(SptiBuffers, AllocationHonoursTheAdapterLimits) {
  // The limits are a 1F000h maximum transfer and a 1FFh alignment mask; a missing port reports 0.
  Bench b(true, {0x1F000, 0x1FF});
  device::ScsiExecutor ex(*b.context);
  EXPECT_EQ(b.spti->MaxTransfer(0), 0x1F000u);
  EXPECT_EQ(b.spti->MaxTransfer(3), 0u);

  void* p = reinterpret_cast<void*>(1);
  // Larger than the port can move: shortened by the SPTI object, refused here.
  EXPECT_EQ(ex.AllocTransferBuffer(0, p, 0x100000, true), 259);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(b.sink.boxes.empty());

  ASSERT_EQ(ex.AllocTransferBuffer(0, p, 0x1F000, true), 0);
  ASSERT_NE(p, nullptr);
  // The buffer is aligned to the mask, 512 bytes here, and zero-filled.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 0x1FF, 0u);
  const auto* bytes = static_cast<const uint8_t*>(p);
  EXPECT_EQ(std::count(bytes, bytes + 0x1F000, 0), 0x1F000);
  EXPECT_EQ(ex.FreeTransferBuffer(p, 0x1F000), 0);

  uint32_t size = 0x40000;
  // AllocAligned shortens the size in place, 40000h down to 1F000h.
  void* q = b.spti->AllocAligned(0, size);
  EXPECT_EQ(size, 0x1F000u);
  device::Spti::FreeAligned(q);

  // A port that cannot be asked: the box, no buffer.
  EXPECT_EQ(ex.AllocTransferBuffer(3, p, 0x10000, false), 259);
  ASSERT_EQ(b.sink.boxes.size(), 1u);
  EXPECT_EQ(b.sink.boxes[0].text, "Memory allocation error. Please reboot system to fix.\n");
  EXPECT_EQ(b.sink.boxes[0].caption, "SPTI");
}

// Each bench has its own host, device and Spti: the first device answers busy (8), the second
// good, and each sees exactly one command.
TEST(SptiExecute, TwoContextsInOneProcessAreIndependent) {
  Bench first;
  Bench second;
  device::ScsiExecutor a(*first.context);
  device::ScsiExecutor b(*second.context);
  first.device->SetDefault(Reply().Status(0x08));
  device::SenseBuffer sense{};
  uint32_t len = 0;
  EXPECT_EQ(a.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 8);
  EXPECT_EQ(b.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, kTur, sense.data(), 10), 0);
  EXPECT_EQ(first.device->Commands().size(), 1u);
  EXPECT_EQ(second.device->Commands().size(), 1u);
}
