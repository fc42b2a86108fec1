// The ASPI manager library loaded by the executor, running over the simulated
// host: loading, the outcome mapping of the manager, time-outs, buffers.

#include <gtest/gtest.h>

#include <cstring>

#include "DeviceTestSupport.h"
#include "device/StatusText.h"
#include "platform/aspi/AspiRequests.h"
#include "TestPaths.h"

using devtest::Bench;
using devtest::FixedSense;
using devtest::Reply;

namespace {

class AspiManager : public ::testing::Test {
 protected:
  // Points the executor at the manager library built with the tests, which runs over the bench's
  // simulated host.
  AspiManager() : bench(false) { bench.context->aspiLibrary = VXO_ASPI_LIBRARY; }

  device::StatusCode Run(device::ScsiExecutor& ex, uint8_t target, uint8_t direction,
                         uint32_t& length, void* data, int32_t timeout = 60) {
    cdb.fill(0);
    // Opcode 0Ah for data out and 12h otherwise; byte 4 takes only the low byte of the length, so
    // 0x10000 puts 0 there.
    cdb[0] = direction == device::kDataOut ? 0x0A : 0x12;
    cdb[4] = static_cast<uint8_t>(length);
    return ex.Execute(0, target, 0, direction, length, data, 6, cdb.data(), sense.data(),
                      timeout);
  }

  Bench bench;
  std::array<uint8_t, 12> cdb{};
  device::SenseBuffer sense{};
};

}  // namespace

TEST_F(AspiManager, LoadsAndRunsCommands) {
  device::ScsiExecutor ex(*bench.context);
  ASSERT_EQ(ex.InitStatus(), 0);
  ASSERT_FALSE(bench.useSpti.load());

  uint32_t len = 0;
  // A data-in command with zero length and no buffer succeeds against an unscripted device.
  EXPECT_EQ(Run(ex, 1, device::kDataIn, len, nullptr), 0);

  // A short INQUIRY: 18, the residual, the bytes moved, the caller's buffer used directly.
  std::vector<uint8_t> reply(20);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i + 1);
  bench.device->Queue(Reply().Data(reply));
  std::array<uint8_t, 36> data{};
  len = 36;
  // The device returns 20 of 36 bytes: status 18, a residual of 16, and 20 reported moved.
  EXPECT_EQ(Run(ex, 1, device::kDataIn, len, data.data(), 45), 18);
  EXPECT_EQ(ex.Residual(), 16u);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(data[19], 20);
  const platform::ScsiRequest r = bench.device->Commands().back().request;
  EXPECT_EQ(r.data, data.data());
  EXPECT_EQ(r.timeoutSeconds, 45u);  // the adapter's time-out for this target
  EXPECT_EQ(r.direction, platform::DataDirection::In);

  // Data out reaches the device.
  std::array<uint8_t, 8> out{1, 2, 3, 4, 5, 6, 7, 8};
  len = 8;
  EXPECT_EQ(Run(ex, 1, device::kDataOut, len, out.data()), 0);
  EXPECT_EQ(bench.device->Commands().back().dataOut, std::vector<uint8_t>(out.begin(), out.end()));
}

TEST_F(AspiManager, MapsTheHostOutcomes) {
  struct Row {
    const char* name;
    sim::ScriptedReply reply;
    uint8_t target;
    device::StatusCode expected;
  };
  // Only target 1 has a device, so target 5 gives 17 without a queued reply. Adapter codes 08h,
  // 06h and 02h map to 14, 15 and 8. A host time-out becomes 11 only after at least half of the 60
  // s; at 10 s it stays 2. Call errors map ETIMEDOUT to 11, ENOMEM to 229, EFAULT to 4, and a
  // missing device node to 17.
  const Row rows[] = {
      {"check condition", Reply().Status(0x02).Sense(FixedSense(0x05, 0x24, 0x00)), 1, 263},
      {"busy", Reply().Status(0x08), 1, 8},
      {"reservation conflict", Reply().Status(0x18), 1, 24},
      {"nothing at the target", Reply(), 5, 17},
      {"bus reset", Reply().Host(0x08), 1, 14},
      {"parity", Reply().Host(0x06), 1, 15},
      {"adapter busy", Reply().Host(0x02), 1, 8},
      {"time-out after 30 s of 60", Reply().Host(0x03).DelayMs(30000), 1, 11},
      {"time-out after 10 s of 60", Reply().Host(0x03).DelayMs(10000), 1, 2},
      {"call timed out", Reply().IoctlErrno(ETIMEDOUT).DelayMs(31000), 1, 11},
      {"no memory", Reply().IoctlErrno(ENOMEM), 1, 229},
      {"unlisted call error", Reply().IoctlErrno(EFAULT), 1, 4},
      {"device node gone", Reply().OpenErrno(ENOENT), 1, 17},
  };
  device::ScsiExecutor ex(*bench.context);
  ASSERT_EQ(ex.InitStatus(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.target == 1) bench.device->Queue(row.reply);
    uint32_t len = 0;
    // Zeroed so the 70h checked below can only come from the device.
    sense.fill(0);
    EXPECT_EQ(Run(ex, row.target, device::kNoData, len, nullptr, 60), row.expected);
    if (row.expected == 263) {
      EXPECT_EQ(sense[0], 0x70);
      EXPECT_EQ(sense[12], 0x24);
    }
  }
  // No row puts up a message box.
  EXPECT_TRUE(bench.sink.boxes.empty());
}

TEST_F(AspiManager, ExplicitRequestSenseThroughTheManager) {
  device::ScsiExecutor ex(*bench.context);
  ex.SetAutoSenseLength(0);
  ex.SetRequestSenseLength(255);
  bench.device->Queue(Reply().Status(0x02).Sense(FixedSense(0x02, 0x3A, 0x00)));
  // The second reply answers the REQUEST SENSE that the check condition causes.
  bench.device->Queue(Reply().Data(FixedSense(0x02, 0x3A, 0x00)));
  uint32_t len = 0;
  EXPECT_EQ(Run(ex, 1, device::kNoData, len, nullptr), 263);
  const auto commands = bench.device->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].request.cdb[0], 0x03);
  EXPECT_EQ(commands[1].request.length, 255u);
  // The REQUEST SENSE runs with 255 bytes and the 600 s time-out, as on the scripted path.
  EXPECT_EQ(commands[1].request.timeoutSeconds, 600u);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[12], 0x3A);
}

TEST_F(AspiManager, UnknownHostAdapterFailsAtTheTimeoutRequest) {
  device::ScsiExecutor ex(*bench.context);
  uint8_t tur[12] = {};
  uint32_t len = 0;
  // The simulated host has one adapter, so adapter 3 fails at the time-out request and nothing
  // reaches the device.
  EXPECT_EQ(ex.Execute(3, 1, 0, device::kNoData, len, nullptr, 6, tur, sense.data(), 10), 129);
  EXPECT_TRUE(bench.device->Commands().empty());
}

TEST_F(AspiManager, AdapterServices) {
  device::ScsiExecutor ex(*bench.context);
  device::HostAdapterInfo info;
  ASSERT_EQ(ex.HostAdapterInquiry(0, info), 0);
  EXPECT_EQ(info.adapterCount, 1);
  EXPECT_EQ(info.adapterScsiId, 7);
  EXPECT_EQ(std::string(info.managerId.data(), 16), "VXO ASPI MANAGER");
  EXPECT_STREQ(info.identifier.data(), "simport");
  EXPECT_EQ(info.unique[2], 1);   // residual reported
  EXPECT_EQ(info.unique[3], 16);  // targets
  // Bytes 4 to 7 give the transfer limit, most significant first.
  EXPECT_EQ(info.unique[4], 0x00);
  EXPECT_EQ(info.unique[5], 0x10);  // 0x00100000 bytes, most significant first
  EXPECT_EQ(info.unique[6], 0x00);
  EXPECT_EQ(ex.HostAdapterInquiry(1, info), 129);

  uint8_t status = 0, count = 0;
  ex.HostAdapterCount(status, count);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ex.RescanBus(0), 0);
  EXPECT_EQ(bench.host.Rescans(0), 1);
  EXPECT_EQ(ex.RescanBus(2), 129);
}

TEST_F(AspiManager, NoHostAdaptersStillInitialises) {
  platform::VirtualClock clock;
  // A host with no adapters of its own: support status E8h, yet the manager still counts as
  // loaded.
  sim::SimHost empty(clock);
  device::Spti spti(empty, bench.sink);
  std::atomic<bool> useSpti{false};
  device::DeviceContext context{empty, clock, bench.sink, useSpti, spti, VXO_ASPI_LIBRARY};
  device::ScsiExecutor ex(context);
  EXPECT_EQ(ex.InitStatus(), 0);
  EXPECT_FALSE(useSpti.load());
  uint8_t status = 0, count = 9;
  ex.HostAdapterCount(status, count);
  EXPECT_EQ(status, 0xE8);
  EXPECT_EQ(count, 0);
}

// Three executors on one context share the loaded manager; all nine interleaved commands reach the
// device.
TEST_F(AspiManager, ThreeExecutorsShareTheManager) {
  device::ScsiExecutor drive(*bench.context);
  device::ScsiExecutor changer(*bench.context);
  device::ScsiExecutor mo(*bench.context);
  for (device::ScsiExecutor* ex : {&drive, &changer, &mo}) EXPECT_EQ(ex->InitStatus(), 0);
  for (int round = 0; round < 3; ++round)
    for (device::ScsiExecutor* ex : {&mo, &drive, &changer}) {
      uint32_t len = 0;
      EXPECT_EQ(Run(*ex, 1, device::kNoData, len, nullptr), 0);
    }
  EXPECT_EQ(bench.device->Commands().size(), 9u);
}

TEST_F(AspiManager, SecondPassThroughServiceFallsBackToSpti) {
  device::ScsiExecutor first(*bench.context);
  ASSERT_EQ(first.InitStatus(), 0);
  {
    // A second bench loads the same library while the first executor still holds it; it falls back
    // to SPTI, yet its command still runs.
    Bench other(false);
    other.context->aspiLibrary = VXO_ASPI_LIBRARY;
    device::ScsiExecutor second(*other.context);
    EXPECT_EQ(second.InitStatus(), 0);
    EXPECT_TRUE(other.useSpti.load());
    uint32_t len = 0;
    uint8_t tur[12] = {};
    EXPECT_EQ(second.Execute(0, 1, 0, device::kNoData, len, nullptr, 6, tur, sense.data(), 10), 0);
    EXPECT_EQ(other.device->Commands().size(), 1u);
  }
  // After the second bench is gone, the first executor still runs on ASPI.
  uint32_t len = 0;
  EXPECT_EQ(Run(first, 1, device::kNoData, len, nullptr), 0);
  EXPECT_FALSE(bench.useSpti.load());
}

TEST_F(AspiManager, ManagerNotLoadableMeansSptiSilently) {
  // A path that does not exist and a bare name that cannot load both fall back to SPTI with status
  // 0 and no message box.
  for (const char* name : {"/nonexistent/libWNASPI32.so", "NOSUCHASPIMANAGER"}) {
    Bench b(false);
    b.context->aspiLibrary = name;
    device::ScsiExecutor ex(*b.context);
    EXPECT_EQ(ex.InitStatus(), 0);
    EXPECT_TRUE(b.useSpti.load());
    EXPECT_TRUE(b.sink.boxes.empty());
  }
}

TEST_F(AspiManager, BuffersFromTheManagerAndTheHeap) {
  device::ScsiExecutor ex(*bench.context);
  void* big = nullptr;
  ASSERT_EQ(ex.AllocTransferBuffer(0, big, 0x10000, true), 0);
  auto* bytes = static_cast<uint8_t*>(big);
  EXPECT_EQ(std::count(bytes, bytes + 0x10000, 0), 0x10000);
  // The manager's buffer carries a command like any other.
  bytes[0] = 0xAB;
  bytes[0xFFFF] = 0xCD;
  uint32_t len = 0x10000;
  // The full 64 KiB goes out from the manager's buffer, with the first and last bytes intact.
  EXPECT_EQ(Run(ex, 1, device::kDataOut, len, big), 0);
  const auto sent = bench.device->Commands().back().dataOut;
  ASSERT_EQ(sent.size(), 0x10000u);
  EXPECT_EQ(sent[0], 0xAB);
  EXPECT_EQ(sent[0xFFFF], 0xCD);
  EXPECT_EQ(ex.FreeTransferBuffer(big, 0x10000), 0);
  // A second free of the same buffer is refused with 261.
  EXPECT_EQ(ex.FreeTransferBuffer(big, 0x10000), 261);

  void* small = nullptr;
  // One byte under 64 KiB comes from the heap, even with zero fill asked.
  ASSERT_EQ(ex.AllocTransferBuffer(0, small, 0xFFFF, true), 0);
  EXPECT_EQ(ex.FreeTransferBuffer(small, 0xFFFF), 0);

  void* huge = nullptr;
  EXPECT_EQ(ex.AllocTransferBuffer(0, huge, 0x2000000, false), 259);  // above the manager's limit
}

// A status other than GOOD or CHECK CONDITION keeps its own code whatever was
// moved, and a busy adapter reads "Busy." on both paths.
TEST_F(AspiManager, BothPathsGiveTheSameCodeAndText) {
  struct Row {
    const char* name;
    sim::ScriptedReply reply;
    device::StatusCode expected;
    const char* aspiText;
    const char* sptiText;
  };
  const Row rows[] = {
      {"busy, short transfer", Reply().Status(0x08).Transferred(4), 8, "ASPI:  Busy.",
       "SPTI:  Busy."},
      {"reservation conflict, short transfer", Reply().Status(0x18).Transferred(4), 24,
       "ASPI:  Reservation conflict.", "SPTI:  Reservation conflict."},
      {"queue full, short transfer", Reply().Status(0x28).Transferred(4), 40, "ASPI:  Queue full.",
       "SPTI:  Queue full."},
      {"queue full, nothing moved", Reply().Status(0x28).Transferred(0), 40, "ASPI:  Queue full.",
       "SPTI:  Queue full."},
      {"adapter bus busy", Reply().Host(0x02), 8, "ASPI:  Busy.", "SPTI:  Busy."},
  };
  device::ScsiExecutor aspi(*bench.context);
  ASSERT_EQ(aspi.InitStatus(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bench.device->Queue(row.reply);
    std::array<uint8_t, 36> data{};
    uint32_t len = 36;
    const device::StatusCode viaAspi = Run(aspi, 1, device::kDataIn, len, data.data());

    // A fresh bench with default construction gives the second path for the same scripted reply;
    // the text check below treats its code as SPTI.
    Bench spti;
    device::ScsiExecutor sptiEx(*spti.context);
    spti.device->Queue(row.reply);
    // The same 6-byte INQUIRY as Run builds, with allocation length 36.
    uint8_t cdb12[12] = {0x12, 0, 0, 0, 36, 0};
    device::SenseBuffer sptiSense{};
    len = 36;
    const device::StatusCode viaSpti = sptiEx.Execute(0, 1, 0, device::kDataIn, len, data.data(),
                                                      6, cdb12, sptiSense.data(), 60);
    EXPECT_EQ(viaAspi, row.expected);
    EXPECT_EQ(viaSpti, row.expected);
    EXPECT_EQ(device::TransportStatusText(viaAspi, false, 0), row.aspiText);
    // The codes match, and the texts differ only in the prefix chosen by the second argument.
    EXPECT_EQ(device::TransportStatusText(viaSpti, true, 0), row.sptiText);
  }
}
