// The ASPI path of the executor against an in-process manager whose answers
// each test scripts: classification, the explicit sense step, the time-out
// rules, LUN bits, residual and buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include "DeviceTestSupport.h"
#include "platform/aspi/AspiRequests.h"

namespace aspi = platform::aspi;
using devtest::Bench;
using devtest::FixedSense;
using devtest::GuardedSense;

namespace {

// --- A scripted manager ----------------------------------------------------

struct ExecReply {
  // The request, adapter and target status the fake writes back into the execute request.
  uint8_t status = aspi::kStatusCompleted;
  uint8_t hostAdapterStatus = 0;
  uint8_t targetStatus = 0;
  uint32_t lengthField = 0;  // what the manager leaves in the length field
  std::vector<uint8_t> sense;
  std::vector<uint8_t> data;  // copied into the buffer of a data-in command
  // Sleeps the virtual clock before answering, so the executor sees that much time pass for its
  // time-out rules.
  uint64_t delayMs = 0;
};

// Scripts every manager answer and records every request, so tests can check both what the
// executor sent and what it did with the reply.
struct FakeManager {
  platform::VirtualClock* clock = nullptr;
  // By default the support call reports completion with 2 host adapters.
  uint32_t supportInfo = aspi::SupportInfo(aspi::kStatusCompleted, 2);
  uint8_t timeoutStatus = aspi::kStatusCompleted;
  // When set, this replaces the time-out the executor put in the request, as a manager that
  // chooses its own would.
  std::optional<uint32_t> timeoutReturned;
  // While true, FakeSend answers pending, so the executor must wait on the event; the reply fields
  // are filled in before it returns.
  bool pending = true;
  bool eventFails = false;
  bool getBufferOk = true;
  bool freeBufferOk = true;
  uint8_t rescanStatus = aspi::kStatusCompleted;
  std::deque<ExecReply> replies;
  // Used once the replies queue is empty.
  ExecReply defaultReply;

  std::vector<aspi::ExecuteRequest> executes;
  std::vector<std::vector<uint8_t>> executeData;  // data-out bytes as sent
  std::vector<aspi::GetSetTimeoutsRequest> timeouts;
  std::vector<aspi::BufferDescriptor> gets, frees;
  std::vector<uint8_t> rescans;
  int waits = 0, registrations = 0, unregistrations = 0;
  // Maps a handle from AspiRegisterBuffer to the caller's address and length.
  std::map<uint32_t, std::pair<void*, uint32_t>> buffers;
  // Maps a handle from GetASPI32Buffer to memory the fake allocates. Both maps draw from
  // nextHandle, so handles never collide and none is 0.
  std::map<uint32_t, void*> managerBuffers;
  uint32_t nextHandle = 100;
};

// The entry-point table holds plain function pointers, so the fakes reach the fixture's manager
// through this pointer; it is set and cleared by the fixture.
FakeManager* g = nullptr;

uint32_t FakeSupportInfo() { return g->supportInfo; }

uint32_t FakeSend(void* block) {
  auto* header = static_cast<uint8_t*>(block);
  // The first byte of every request block is its command code.
  switch (header[0]) {
    case aspi::kCmdGetSetTimeouts: {
      auto& r = *static_cast<aspi::GetSetTimeoutsRequest*>(block);
      g->timeouts.push_back(r);
      r.status = g->timeoutStatus;
      if (g->timeoutReturned) r.timeout = *g->timeoutReturned;
      return r.status;
    }
    case aspi::kCmdExecute: {
      auto& r = *static_cast<aspi::ExecuteRequest*>(block);
      g->executes.push_back(r);
      ExecReply reply = g->defaultReply;
      // Replies are consumed in the order pushed; when the queue is empty, defaultReply answers.
      if (!g->replies.empty()) {
        reply = g->replies.front();
        g->replies.pop_front();
      }
      std::vector<uint8_t> sent;
      const uint32_t handle = r.buffer;
      auto it = g->buffers.find(handle);
      if (it != g->buffers.end()) {
        auto* p = static_cast<uint8_t*>(it->second.first);
        // Bounded by both the request length and the registered length, so the fake never touches
        // past either buffer.
        const uint32_t n = std::min(r.bufferLength, it->second.second);
        // A data-in command with scripted data gets it copied in. Any other case records the
        // buffer as sent; that includes data-in without data, whose buffer is left untouched.
        if ((r.flags & aspi::kFlagDataIn) && !reply.data.empty())
          std::memcpy(p, reply.data.data(), std::min<size_t>(n, reply.data.size()));
        else
          sent.assign(p, p + n);
      }
      g->executeData.push_back(sent);
      g->clock->sleepMs(reply.delayMs);
      r.status = reply.status;
      r.hostAdapterStatus = reply.hostAdapterStatus;
      r.targetStatus = reply.targetStatus;
      // Overwrites the length with the scripted value; the executor reads it back as the residual.
      r.bufferLength = reply.lengthField;
      if (!reply.sense.empty())
        std::memcpy(r.senseArea, reply.sense.data(),
                    std::min(reply.sense.size(), sizeof r.senseArea));
      return g->pending ? aspi::kStatusPending : r.status;
    }
    case aspi::kCmdHostAdapterInquiry: {
      auto& r = *static_cast<aspi::HostAdapterInquiryRequest*>(block);
      // Only adapters 0 and 1 exist.
      if (r.hostAdapter > 1) return r.status = aspi::kStatusInvalidHostAdapter;
      r.adapterCount = 2;
      r.adapterScsiId = 7;
      std::memcpy(r.managerId, "FAKE MANAGER", 12);
      std::memcpy(r.identifier, "BUSLOGIC", 8);
      r.unique[3] = 16;
      return r.status = aspi::kStatusCompleted;
    }
    case aspi::kCmdRescanBus: {
      auto& r = *static_cast<aspi::RescanBusRequest*>(block);
      g->rescans.push_back(r.hostAdapter);
      return r.status = g->rescanStatus;
    }
  }
  // Unknown commands get the status written at byte 1 and returned.
  return header[1] = aspi::kStatusInvalidCommand;
}

int FakeGetBuffer(aspi::BufferDescriptor* d) {
  g->gets.push_back(*d);
  if (!g->getBufferOk) return 0;
  // The EEh fill shows whether the executor zeroed the buffer.
  void* p = std::malloc(d->length);
  std::memset(p, 0xEE, d->length);  // the executor zero-fills when asked
  d->buffer = g->nextHandle++;
  g->managerBuffers[d->buffer] = p;
  return 1;
}

int FakeFreeBuffer(aspi::BufferDescriptor* d) {
  g->frees.push_back(*d);
  const uint32_t handle = d->buffer;
  auto it = g->managerBuffers.find(handle);
  // A handle freed once has been erased, so freeing it again returns 0.
  if (!g->freeBufferOk || it == g->managerBuffers.end()) return 0;
  std::free(it->second);
  g->managerBuffers.erase(it);
  return 1;
}

// The only valid event is 42: creation yields 0 when eventFails is set, and set, reset, close and
// wait accept only 42. Wait also counts calls.
uint32_t FakeCreateEvent() { return g->eventFails ? 0 : 42; }
int FakeEvent(uint32_t event) { return event == 42; }
int FakeWait(uint32_t event) {
  ++g->waits;
  return event == 42;
}
uint32_t FakeRegister(void* address, uint32_t length) {
  ++g->registrations;
  const uint32_t h = g->nextHandle++;
  g->buffers[h] = {address, length};
  return h;
}
int FakeUnregister(uint32_t handle) {
  ++g->unregistrations;
  return g->buffers.erase(handle) ? 1 : 0;
}
void* FakeBufferAddress(uint32_t handle) {
  auto it = g->managerBuffers.find(handle);
  return it == g->managerBuffers.end() ? nullptr : it->second;
}
// Reverse lookup used to free a buffer by address; 0 means the address did not come from
// GetASPI32Buffer.
uint32_t FakeBufferHandle(const void* address) {
  for (const auto& [h, p] : g->managerBuffers)
    if (p == address) return h;
  return 0;
}

// Every entry points at a fake; tests null single entries in a copy to model a partial manager.
aspi::EntryPoints FakeTable() {
  aspi::EntryPoints m;
  m.GetASPI32SupportInfo = FakeSupportInfo;
  m.SendASPI32Command = FakeSend;
  m.GetASPI32Buffer = FakeGetBuffer;
  m.FreeASPI32Buffer = FakeFreeBuffer;
  m.AspiCreateEvent = FakeCreateEvent;
  m.AspiSetEvent = FakeEvent;
  m.AspiResetEvent = FakeEvent;
  m.AspiWaitEvent = FakeWait;
  m.AspiCloseEvent = FakeEvent;
  m.AspiRegisterBuffer = FakeRegister;
  m.AspiUnregisterBuffer = FakeUnregister;
  m.AspiBufferAddress = FakeBufferAddress;
  m.AspiBufferHandle = FakeBufferHandle;
  return m;
}

class AspiExecute : public ::testing::Test {
 protected:
  // As the Construction test checks, useSpti stays false with this bench, so the executor takes
  // the ASPI path.
  AspiExecute() : bench(false) {
    // Ties scripted delays to the same clock the executor reads.
    fake.clock = &bench.clock;
    g = &fake;
  }
  ~AspiExecute() override { g = nullptr; }

  // Each executor built here calls the fakes, so it must not outlive the fixture that g points to.
  std::unique_ptr<device::ScsiExecutor> Make(const aspi::EntryPoints& table = FakeTable()) {
    return std::make_unique<device::ScsiExecutor>(*bench.context, table);
  }

  // One 36-byte data-in command at (0, 1, lun).
  device::StatusCode Inquiry(device::ScsiExecutor& ex, int32_t timeout = 60, uint8_t lun = 0) {
    // A 6-byte INQUIRY with allocation length 36; the fixture's length is reset before each call
    // because Execute writes it back.
    cdb.fill(0);
    cdb[0] = 0x12;
    cdb[4] = 36;
    length = 36;
    return ex.Execute(0, 1, lun, device::kDataIn, length, data.data(), 6, cdb.data(), sense.data(),
                      timeout);
  }

  Bench bench;
  FakeManager fake;
  std::array<uint8_t, 12> cdb{};
  std::array<uint8_t, 36> data{};
  uint32_t length = 0;
  GuardedSense sense;
};

}  // namespace

TEST_F(AspiExecute, ClassifiesRequestAdapterAndTargetStatus) {
  struct Row {
    uint8_t S, H, T;
    uint64_t afterMs;
    device::StatusCode expected;
  };
  // With the 60 s limit, half is 30000 ms. A nonzero adapter status becomes its own value (11h
  // gives 17), and target statuses 02h, 04h, 10h and 14h map to 263 to 266. Other target statuses
  // keep their value (08h gives 8). A request status with no adapter or target status keeps its
  // own value (04h gives 4, 80h gives 128).
  const Row rows[] = {
      {0x01, 0x00, 0x00, 0, 0},
      {0x04, 0x11, 0x00, 0, 17},      // selection time-out
      {0x04, 0x09, 0x00, 0, 9},
      {0x04, 0x0B, 0x00, 0, 11},
      {0x04, 0x10, 0x00, 0, 16},
      {0x04, 0x14, 0x02, 0, 20},      // the adapter status wins over the target's
      {0x04, 0x00, 0x02, 0, 263},
      {0x04, 0x00, 0x04, 0, 264},
      {0x04, 0x00, 0x10, 0, 265},
      {0x04, 0x00, 0x14, 0, 266},
      {0x04, 0x00, 0x08, 0, 8},       // busy
      {0x04, 0x00, 0x18, 0, 24},      // reservation conflict
      {0x04, 0x00, 0x22, 0, 34},
      {0x04, 0x00, 0x28, 0, 40},
      {0x04, 0x00, 0x00, 0, 4},
      {0x03, 0x00, 0x00, 0, 3},
      {0x80, 0x00, 0x00, 0, 128},
      {0x82, 0x00, 0x00, 0, 130},
      {0xE5, 0x00, 0x00, 0, 229},
      {0x02, 0x00, 0x00, 10000, 2},   // aborted early: stays aborted
      {0x02, 0x00, 0x00, 29999, 2},
      {0x02, 0x00, 0x00, 30000, 11},  // at half the time limit: adapter time-out
      {0x04, 0x0E, 0x00, 10000, 14},  // bus reset
      {0x04, 0x0E, 0x00, 45000, 11},
      {0x04, 0x11, 0x00, 45000, 17},  // other adapter errors never become 11
  };
  auto ex = Make();
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "S=" << int(row.S) << " H=" << int(row.H)
                                      << " T=" << int(row.T) << " after " << row.afterMs);
    // Every row carries sense bytes and its delay on the virtual clock.
    fake.replies.push_back({row.S, row.H, row.T, 0, FixedSense(0x05, 0x20, 0x00), {}, row.afterMs});
    EXPECT_EQ(Inquiry(*ex, 60), row.expected);
  }
  // pending stays true, so each command waits exactly once.
  EXPECT_EQ(fake.waits, static_cast<int>(std::size(rows)));
}

TEST_F(AspiExecute, BuildsTheRequestAndSetsTheLunBits) {
  auto ex = Make();
  // Without an override, the time-out read back is the 45 the executor sent.
  fake.timeoutReturned.reset();
  EXPECT_EQ(Inquiry(*ex, 45, 1), 0);
  // LUN 1 is bit 5 of byte 1, in the caller's array and in the request.
  EXPECT_EQ(cdb[1], 0x20);
  ASSERT_EQ(fake.executes.size(), 1u);
  const aspi::ExecuteRequest& r = fake.executes[0];
  EXPECT_EQ(r.command, aspi::kCmdExecute);
  EXPECT_EQ(r.hostAdapter, 0);
  EXPECT_EQ(r.target, 1);
  EXPECT_EQ(r.lun, 1);
  EXPECT_EQ(r.flags, 0x08 | 0x40 | 0x04);
  EXPECT_EQ(+r.bufferLength, 36u);
  EXPECT_NE(+r.buffer, 0u);
  EXPECT_EQ(fake.buffers.at(+r.buffer).first, data.data());  // the caller's buffer itself
  // 255 is the default automatic sense length, as the Construction test shows.
  EXPECT_EQ(r.senseLength, 255);
  EXPECT_EQ(r.cdbLength, 6);
  EXPECT_EQ(r.cdb[0], 0x12);
  EXPECT_EQ(r.cdb[1], 0x20);
  EXPECT_EQ(+r.event, 42u);
  // The time-out request came first, for the same address, with the set flag.
  ASSERT_EQ(fake.timeouts.size(), 1u);
  EXPECT_EQ(fake.timeouts[0].flags, aspi::kTimeoutSet);
  EXPECT_EQ(fake.timeouts[0].target, 1);
  EXPECT_EQ(fake.timeouts[0].lun, 1);
  EXPECT_EQ(+fake.timeouts[0].timeout, 45u);

  // A command without data carries no buffer.
  uint32_t len = 0;
  uint8_t tur[12] = {};
  EXPECT_EQ(ex->Execute(0, 1, 0, device::kNoData, len, nullptr, 6, tur, sense.data(), 10), 0);
  EXPECT_EQ(+fake.executes[1].buffer, 0u);
  EXPECT_EQ(fake.executes[1].flags, 0x44);
}

// The first two calls use the same array, so it is registered once. A different buffer unregisters
// the old one before registering the new, and destroying the executor unregisters the last.
TEST_F(AspiExecute, ReusesTheBufferRegistrationWhileTheBufferIsTheSame) {
  auto ex = Make();
  Inquiry(*ex);
  Inquiry(*ex);
  EXPECT_EQ(fake.registrations, 1);
  std::array<uint8_t, 8> other{};
  uint32_t len = 8;
  ex->Execute(0, 1, 0, device::kDataOut, len, other.data(), 6, cdb.data(), sense.data(), 10);
  EXPECT_EQ(fake.registrations, 2);
  EXPECT_EQ(fake.unregistrations, 1);
  ex.reset();
  EXPECT_EQ(fake.unregistrations, 2);
  EXPECT_TRUE(fake.buffers.empty());
}

TEST_F(AspiExecute, RejectedTimeoutRequestFailsEveryCommand) {
  auto ex = Make();
  // The time-out request precedes every execute, so its rejection stops each command before
  // anything is sent.
  fake.timeoutStatus = aspi::kStatusInvalidHostAdapter;
  EXPECT_EQ(Inquiry(*ex), 129);
  EXPECT_EQ(Inquiry(*ex), 129);
  EXPECT_TRUE(fake.executes.empty());
}

TEST_F(AspiExecute, AdaptersTimeoutReplacesTheCommandsForTheAbortRule) {
  auto ex = Make();
  fake.timeoutReturned = 20;
  fake.replies.push_back({aspi::kStatusAborted, 0, 0, 0, {}, {}, 10000});
  // With the command's own 60 s, 10 s would fall under half and stay aborted (2).
  EXPECT_EQ(Inquiry(*ex, 60), 11);  // 10 s >= 20 / 2
  fake.timeoutReturned = 100;
  fake.replies.push_back({aspi::kStatusAborted, 0, 0, 0, {}, {}, 30000});
  EXPECT_EQ(Inquiry(*ex, 60), 2);  // 30 s < 100 / 2
}

TEST_F(AspiExecute, OverUnderRunKeepsTheResidual) {
  auto ex = Make();
  // Adapter status 12h maps to 18. The length field of 0x10 becomes the residual, and 36 - 16 = 20
  // bytes are reported moved.
  fake.replies.push_back({aspi::kStatusCompleted, 0x12, 0, 0x10, {}, {}, 0});
  EXPECT_EQ(Inquiry(*ex), 18);
  EXPECT_EQ(ex->Residual(), 0x10u);
  EXPECT_EQ(length, 20u);  // bytes actually moved
  EXPECT_EQ(Inquiry(*ex), 0);
  EXPECT_EQ(length, 36u);
  EXPECT_EQ(ex->Residual(), 0x10u);  // kept until the next over/under-run
}

TEST_F(AspiExecute, CheckConditionWithAutomaticSense) {
  auto ex = Make();
  // With automatic sense, the manager's sense area reaches the caller's sense buffer in the same
  // request.
  fake.replies.push_back({aspi::kStatusError, 0, 0x02, 0, FixedSense(0x06, 0x29, 0x00), {}, 0});
  EXPECT_EQ(Inquiry(*ex), 263);
  EXPECT_EQ(sense.data()[0], 0x70);  // the device's bytes, not the FFh fill
  EXPECT_EQ(sense.data()[2], 0x06);
  EXPECT_EQ(sense.data()[12], 0x29);
  EXPECT_EQ(fake.executes.size(), 1u);  // no REQUEST SENSE
  EXPECT_EQ(cdb[0], 0x12);
  EXPECT_TRUE(sense.GuardsIntact());
}

TEST_F(AspiExecute, CheckConditionWithExplicitRequestSense) {
  auto ex = Make();
  ex->SetAutoSenseLength(0);
  ex->SetRequestSenseLength(255);
  fake.replies.push_back({aspi::kStatusError, 0, 0x02, 0, {}, {}, 0});
  ExecReply requestSense;
  requestSense.data = FixedSense(0x03, 0x11, 0x00);
  // A residual of 237 and adapter status 12h on the REQUEST SENSE do not change the 263 of the
  // failed command.
  requestSense.lengthField = 255 - 18;
  requestSense.status = aspi::kStatusCompleted;
  requestSense.hostAdapterStatus = 0x12;
  fake.replies.push_back(requestSense);
  EXPECT_EQ(Inquiry(*ex, 60, 2), 263);
  ASSERT_EQ(fake.executes.size(), 2u);
  EXPECT_EQ(fake.executes[0].senseLength, 0);
  // The caller's array now holds the REQUEST SENSE (with the LUN bits).
  const std::array<uint8_t, 12> expectedCdb{0x03, 0x40, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(cdb, expectedCdb);
  const aspi::ExecuteRequest& rs = fake.executes[1];
  EXPECT_EQ(rs.cdb[0], 0x03);
  EXPECT_EQ(rs.cdb[4], 255);
  EXPECT_EQ(rs.cdbLength, 6);
  // Of bits 08h and 10h, only 08h is set, as on the data-in INQUIRY.
  EXPECT_EQ(rs.flags & 0x18, 0x08);
  EXPECT_EQ(+rs.bufferLength, 255u);
  // The REQUEST SENSE reads straight into the caller's sense buffer, registered like a data
  // buffer.
  EXPECT_EQ(fake.buffers.at(+rs.buffer).first, sense.data());
  // The REQUEST SENSE gets its own time-out request of 600 s before it is sent.
  EXPECT_EQ(+fake.timeouts.at(1).timeout, 600u);
  // The sense bytes read are what the caller finds; the rest of the 8-byte
  // fill area beyond them stays as read.
  EXPECT_EQ(sense.data()[0], 0x70);
  EXPECT_EQ(sense.data()[2], 0x03);
  EXPECT_EQ(sense.data()[12], 0x11);
  EXPECT_TRUE(sense.GuardsIntact());
}

TEST_F(AspiExecute, ExplicitSenseNeverRecursesAndLeavesTheFill) {
  auto ex = Make();
  ex->SetAutoSenseLength(0);
  ex->SetRequestSenseLength(255);
  // The REQUEST SENSE fails too and carries no data, so the fill stays and no further REQUEST
  // SENSE follows it.
  fake.defaultReply = {aspi::kStatusError, 0, 0x02, 0, {}, {}, 0};  // every command fails
  EXPECT_EQ(Inquiry(*ex), 263);
  EXPECT_EQ(fake.executes.size(), 2u);  // the command and one REQUEST SENSE
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sense.data()[i], 0xFF) << i;
  EXPECT_EQ(sense.data()[8], devtest::GuardedSense::kGuard);
  // The flag is cleared afterwards: the next command gets its REQUEST SENSE.
  EXPECT_EQ(Inquiry(*ex), 263);
  EXPECT_EQ(fake.executes.size(), 4u);
}

// The request sense length defaults to 0, so with automatic sense off nothing fetches the sense.
TEST_F(AspiExecute, NoRequestSenseLengthLeavesTheFill) {
  auto ex = Make();
  ex->SetAutoSenseLength(0);
  fake.replies.push_back({aspi::kStatusError, 0, 0x02, 0, {}, {}, 0});
  EXPECT_EQ(Inquiry(*ex), 263);
  EXPECT_EQ(fake.executes.size(), 1u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sense.data()[i], 0xFF) << i;
  EXPECT_EQ(cdb[0], 0x12);
}

TEST_F(AspiExecute, LongestSenseStaysInsideBothBuffers) {
  auto ex = Make();
  std::vector<uint8_t> area(254, 0x5A);
  // Byte 7 of fixed-format sense is the additional length; FFh claims 8 + 255 bytes, more than the
  // 254 supplied.
  area[7] = 0xFF;
  fake.replies.push_back({aspi::kStatusError, 0, 0x02, 0, area, {}, 0});
  EXPECT_EQ(Inquiry(*ex), 263);
  EXPECT_EQ(sense.data()[253], 0x5A);
  // The copy stops after the 254 bytes the manager holds; the rest of the caller's buffer keeps
  // its zeros.
  for (size_t i = 254; i < device::kSenseBufferSize; ++i) EXPECT_EQ(sense.data()[i], 0) << i;
  EXPECT_TRUE(sense.GuardsIntact());
}

TEST_F(AspiExecute, SendThatCompletesAtOnceIsNotAwaited) {
  auto ex = Make();
  // A send that returns its final status directly skips the event wait.
  fake.pending = false;
  EXPECT_EQ(Inquiry(*ex), 0);
  EXPECT_EQ(fake.waits, 0);
}

TEST_F(AspiExecute, Construction) {
  struct Case {
    const char* name;
    aspi::EntryPoints table;
    uint32_t supportInfo;
    bool eventFails;
    device::StatusCode expected;
  };
  aspi::EntryPoints noSend = FakeTable();
  noSend.SendASPI32Command = nullptr;
  aspi::EntryPoints noInfo = FakeTable();
  noInfo.GetASPI32SupportInfo = nullptr;
  // Support status 01h, or E8h with no adapters, initialises with 0. E4h gives 258, a missing send
  // or support entry gives 257, and a failed event gives 262.
  const Case cases[] = {
      {"good", FakeTable(), aspi::SupportInfo(0x01, 2), false, 0},
      {"no host adapters", FakeTable(), aspi::SupportInfo(0xE8, 0), false, 0},
      {"manager not ready", FakeTable(), aspi::SupportInfo(0xE4, 0), false, 258},
      {"no send entry", noSend, aspi::SupportInfo(0x01, 2), false, 257},
      {"no support info entry", noInfo, aspi::SupportInfo(0x01, 2), false, 257},
      {"no event", FakeTable(), aspi::SupportInfo(0x01, 2), true, 262},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.supportInfo = c.supportInfo;
    fake.eventFails = c.eventFails;
    auto ex = Make(c.table);
    EXPECT_EQ(ex->InitStatus(), c.expected);
    EXPECT_EQ(ex->AutoSenseLength(), 255);
    EXPECT_EQ(ex->RequestSenseLength(), 0);
    EXPECT_FALSE(bench.useSpti.load());
  }
  // Without a completion event nothing is sent.
  fake.eventFails = true;
  auto noEvent = Make();
  // Without an event, the executor refuses before even the time-out request.
  EXPECT_EQ(Inquiry(*noEvent), 267);
  EXPECT_TRUE(fake.executes.empty());
  EXPECT_TRUE(fake.timeouts.empty());
}

TEST_F(AspiExecute, AdapterServices) {
  auto ex = Make();
  device::HostAdapterInfo info;
  EXPECT_EQ(ex->HostAdapterInquiry(1, info), 0);
  EXPECT_EQ(info.adapterCount, 2);
  EXPECT_EQ(info.adapterScsiId, 7);
  EXPECT_EQ(std::string(info.managerId.data(), 12), "FAKE MANAGER");
  EXPECT_EQ(std::string(info.identifier.data(), 8), "BUSLOGIC");
  EXPECT_EQ(info.unique[3], 16);
  // Adapter 3 is outside the fake's two adapters, so its status 129 comes back.
  EXPECT_EQ(ex->HostAdapterInquiry(3, info), 129);

  uint8_t status = 0, count = 0;
  // Changed after construction and still seen, so the count is read from the manager at each call.
  fake.supportInfo = aspi::SupportInfo(0x01, 3);
  ex->HostAdapterCount(status, count);
  EXPECT_EQ(status, 0x01);
  EXPECT_EQ(count, 3);

  EXPECT_EQ(ex->RescanBus(1), 0);
  fake.rescanStatus = aspi::kStatusInvalidHostAdapter;
  EXPECT_EQ(ex->RescanBus(4), 129);
  EXPECT_EQ(fake.rescans, (std::vector<uint8_t>{1, 4}));
}

TEST_F(AspiExecute, WithoutAManagerNothingIsCalled) {
  // Built while SPTI was in force, then switched to ASPI by the operator.
  bench.useSpti = true;
  // Built with SPTI chosen, the executor loads no manager; clearing the flag afterwards does not
  // load one.
  auto ex = Make();
  bench.useSpti = false;
  device::HostAdapterInfo info;
  EXPECT_EQ(ex->HostAdapterInquiry(0, info), 256);
  EXPECT_EQ(ex->RescanBus(0), 256);
  uint8_t status = 0, count = 9;
  ex->HostAdapterCount(status, count);
  // The no-manager status is reported, and the count is cleared from its prior 9.
  EXPECT_EQ(status, aspi::kStatusNoManager);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Inquiry(*ex), 267);
  void* p = nullptr;
  EXPECT_EQ(ex->AllocTransferBuffer(0, p, 100, false), 260);
  EXPECT_EQ(ex->FreeTransferBuffer(p, 100), 260);
  EXPECT_TRUE(fake.executes.empty() && fake.timeouts.empty() && fake.gets.empty());
}

TEST_F(AspiExecute, BufferAllocation) {
  auto ex = Make();
  void* big = nullptr;
  // A 64 KiB request with zero fill goes to GetASPI32Buffer, and the returned address is the
  // manager's own memory.
  ASSERT_EQ(ex->AllocTransferBuffer(0, big, 0x10000, true), 0);  // 64 KiB: the manager's
  ASSERT_EQ(fake.gets.size(), 1u);
  EXPECT_EQ(+fake.gets[0].length, 0x10000u);
  EXPECT_EQ(+fake.gets[0].zeroFill, 1u);
  EXPECT_EQ(big, fake.managerBuffers.begin()->second);
  const auto* bytes = static_cast<const uint8_t*>(big);
  EXPECT_EQ(std::count(bytes, bytes + 0x10000, 0), 0x10000);

  void* small = nullptr;
  // One byte under 64 KiB comes from the heap, and freeing it never reaches the manager.
  ASSERT_EQ(ex->AllocTransferBuffer(0, small, 0xFFFF, false), 0);  // from the heap
  EXPECT_EQ(fake.gets.size(), 1u);
  EXPECT_EQ(ex->FreeTransferBuffer(small, 0xFFFF), 0);
  EXPECT_TRUE(fake.frees.empty());

  EXPECT_EQ(ex->FreeTransferBuffer(big, 0x10000), 0);
  ASSERT_EQ(fake.frees.size(), 1u);
  EXPECT_TRUE(fake.managerBuffers.empty());
  // The same buffer again: the manager refuses.
  EXPECT_EQ(ex->FreeTransferBuffer(big, 0x10000), 261);

  fake.getBufferOk = false;
  // A refused manager allocation gives 259 and leaves the caller's pointer null.
  EXPECT_EQ(ex->AllocTransferBuffer(0, big, 0x80000, false), 259);
  EXPECT_EQ(big, nullptr);

  aspi::EntryPoints noBuffers = FakeTable();
  noBuffers.GetASPI32Buffer = nullptr;
  noBuffers.FreeASPI32Buffer = nullptr;
  auto bare = Make(noBuffers);
  // Without the manager's buffer entries, even a small heap-sized request gives 260.
  EXPECT_EQ(bare->AllocTransferBuffer(0, small, 0x100, false), 260);
  EXPECT_EQ(bare->FreeTransferBuffer(small, 0x100), 260);
}
