// The command trace: what the executor reports for each command on both
// transports (SPTI and the ASPI manager library over the simulated host), the
// bytes moved that Execute hands back, and the trace line format.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "device/CommandTrace.h"
#include "TestPaths.h"

using devtest::Bench;
using devtest::FixedSense;
using devtest::Reply;

namespace {

// Keeps each record with a copy of its data bytes (the record's pointer is
// valid only during the call).
class RecordingTrace final : public device::CommandTrace {
 public:
  // Copies the record and keeps its bytes in data at the same index, so records[i] and data[i]
  // always describe one command. The stored copy gets a null pointer so no kept record points at
  // the caller's memory after the call. A record with no bytes gets an empty vector, which the
  // CHECK CONDITION checks rely on.
  void OnCommand(const device::CommandRecord& record) override {
    device::CommandRecord copy = record;
    data.emplace_back(record.data, record.data + record.dataCount);
    copy.data = nullptr;
    records.push_back(copy);
  }
  // Every record reported while installed, in the order Execute reported them.
  std::vector<device::CommandRecord> records;
  // data[i] holds the bytes that went with records[i].
  std::vector<std::vector<uint8_t>> data;
};

// Labels a run for SCOPED_TRACE and picks its transport: spti true starts on SPTI, false on the
// ASPI manager library.
struct Transport {
  const char* name;
  bool spti;
};
// Each transport test runs its whole body once per entry, SPTI first, each time on a fresh bench.
constexpr Transport kTransports[] = {{"SPTI", true}, {"ASPI", false}};

// A bench on the chosen transport; ASPI through the manager library.
struct TransportBench {
  // The bench's default library path names a file under /nonexistent, so the ASPI run points the
  // context at the real manager library before any executor is built from it.
  explicit TransportBench(const Transport& t) : bench(t.spti) {
    if (!t.spti) bench.context->aspiLibrary = VXO_ASPI_LIBRARY;
  }
  // Runs one command on adapter 0, LUN 0 with a 30-second timeout, passing the vector's size as
  // the CDB length. length is in and out: it holds the bytes offered on entry and the bytes moved
  // on return.
  device::StatusCode Run(device::ScsiExecutor& ex, uint8_t target, uint8_t direction,
                         std::vector<uint8_t> cdbBytes, uint32_t& length, void* data) {
    // The CDB array is reused across runs, so this clears what a longer earlier CDB left, e.g. the
    // 10-byte data-out block before a following 6-byte one. At most 12 bytes fit.
    cdb.fill(0);
    std::copy(cdbBytes.begin(), cdbBytes.end(), cdb.begin());
    return ex.Execute(0, target, 0, direction, length, data, static_cast<uint8_t>(cdbBytes.size()),
                      cdb.data(), sense.data(), 30);
  }
  Bench bench;
  std::array<uint8_t, 12> cdb{};
  // One sense buffer shared by every run on this bench.
  device::SenseBuffer sense{};
};

}  // namespace

// Each row runs one INQUIRY that offers 36 bytes. The returned length must equal what the device
// sent, not what was asked: 36 gives status 0, 20 and 1 give 18, and target 5 with no device gives
// 17 and 0.
TEST(ExecuteBytesMoved, LengthHoldsTheBytesMovedOnBothTransports) {
  struct Row {
    const char* name;
    sim::ScriptedReply reply;
    uint8_t target;
    device::StatusCode status;
    uint32_t moved;
  };
  // Only target 1 has a device on the bench, so target 5 stands for an empty address.
  const Row rows[] = {
      {"full reply", Reply().Data(std::vector<uint8_t>(36, 0x41)), 1, 0, 36},
      {"short reply", Reply().Data(std::vector<uint8_t>(20, 0x41)), 1, 18, 20},
      {"one byte", Reply().Data({0x41}), 1, 18, 1},
      {"nothing at the target", Reply(), 5, 17, 0},
  };
  for (const Transport& t : kTransports) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << t.name << ": " << row.name);
      // A fresh bench per row keeps queued replies and residuals from one row out of the next.
      TransportBench tb(t);
      device::ScsiExecutor ex(*tb.bench.context);
      // InitStatus 0 on the ASPI run shows the manager library loaded. The next check shows the
      // executor stayed on the chosen transport.
      ASSERT_EQ(ex.InitStatus(), 0);
      ASSERT_EQ(tb.bench.useSpti.load(), t.spti);
      tb.bench.device->Queue(row.reply);
      std::vector<uint8_t> data(36, 0);
      uint32_t length = 36;
      EXPECT_EQ(
          tb.Run(ex, row.target, device::kDataIn, {0x12, 0, 0, 0, 36, 0}, length, data.data()),
          row.status);
      EXPECT_EQ(length, row.moved);
      // The residual of a short transfer stays where the status texts read it.
      if (row.status == 18) {
        // SPTI keeps its residual in the Spti object, ASPI in the executor (the SPTI test below
        // finds the executor's residual 0).
        const uint32_t residual = t.spti ? tb.bench.spti->Residual() : ex.Residual();
        EXPECT_EQ(residual, 36 - row.moved);
      }
    }
  }
}

// Four commands per transport, then one record is checked for each. Device time comes only from
// the virtual clock, so start times and durations are exact milliseconds.
TEST(CommandTrace, RecordsEveryCommandOnBothTransports) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    TransportBench tb(t);
    RecordingTrace trace;
    tb.bench.context->trace.Install(&trace);
    device::ScsiExecutor ex(*tb.bench.context);
    ASSERT_EQ(ex.InitStatus(), 0);

    // A short INQUIRY that takes 7 ms of device time.
    std::vector<uint8_t> reply(20);
    // The bytes A0h, A1h, … let the recorded data be compared byte for byte with what the device
    // sent.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0xA0 + i);
    tb.bench.device->Queue(Reply().Data(reply).DelayMs(7));
    // Taken before the first command, so records[0].startMs must equal it and records[1] must
    // start 7 ms later.
    const uint64_t start = tb.bench.clock.monotonicMs();
    std::vector<uint8_t> in(36);
    uint32_t length = 36;
    // 20 of 36 bytes gives the short-transfer status 18.
    EXPECT_EQ(tb.Run(ex, 1, device::kDataIn, {0x12, 0, 0, 0, 36, 0}, length, in.data()), 18);

    // A CHECK CONDITION with fixed-format sense after 2 ms.
    tb.bench.device->Queue(Reply().Status(0x02).Sense(FixedSense(0x03, 0x11, 0x00)).DelayMs(2));
    length = 0;
    // No data and a null buffer; the status 263 goes with the CHECK CONDITION.
    EXPECT_EQ(tb.Run(ex, 1, device::kNoData, {0x00, 0, 0, 0, 0, 0}, length, nullptr), 263);

    // Data out: the trace sees the bytes sent.
    std::vector<uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8};
    length = 8;
    EXPECT_EQ(
        tb.Run(ex, 1, device::kDataOut, {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, length, out.data()),
        0);

    // Nothing answers at target 5: no target status, nothing moved.
    length = 0;
    // No device at target 5, so no target status is expected.
    EXPECT_EQ(tb.Run(ex, 5, device::kNoData, {0x00, 0, 0, 0, 0, 0}, length, nullptr), 17);

    // ASSERT first so the indexing below cannot run past the records.
    ASSERT_EQ(trace.records.size(), 4u);
    const device::CommandRecord& inquiry = trace.records[0];
    // The address follows Execute's first three arguments: adapter 0, target 1, LUN 0.
    EXPECT_EQ(inquiry.address, (device::DeviceAddress{0, 1, 0}));
    EXPECT_EQ(inquiry.cdbLength, 6);
    EXPECT_EQ(inquiry.cdb[0], 0x12);
    EXPECT_EQ(inquiry.cdb[4], 36);
    EXPECT_EQ(inquiry.direction, device::kDataIn);
    EXPECT_EQ(inquiry.lengthAsked, 36u);
    // Asked 36, moved 20: the record keeps both, as the returned length does.
    EXPECT_EQ(inquiry.lengthMoved, 20u);
    EXPECT_EQ(inquiry.status, 18);
    // A GOOD status still counts as a target status; only the absent target lacks one.
    EXPECT_TRUE(inquiry.hasScsiStatus);
    EXPECT_EQ(inquiry.scsiStatus, 0x00);
    EXPECT_EQ(inquiry.senseCount, 0);
    EXPECT_EQ(inquiry.startMs, start);
    EXPECT_EQ(inquiry.durationMs, 7u);
    // The copy holds only the 20 bytes moved, not the whole 36-byte buffer.
    EXPECT_EQ(trace.data[0], reply);
    EXPECT_EQ(inquiry.spti, t.spti);

    const device::CommandRecord& check = trace.records[1];
    EXPECT_EQ(check.status, 263);
    EXPECT_EQ(check.scsiStatus, 0x02);
    EXPECT_EQ(check.direction, device::kNoData);
    // The clock moved only by the first reply's 7 ms delay, so this command starts at start + 7.
    EXPECT_EQ(check.startMs, start + 7);
    EXPECT_EQ(check.durationMs, 2u);
    // 18 is FixedSense's default additional length 10 plus its 8 header bytes.
    ASSERT_EQ(check.senseCount, 18);
    const std::vector<uint8_t> expectedSense = FixedSense(0x03, 0x11, 0x00);
    EXPECT_TRUE(std::equal(expectedSense.begin(), expectedSense.end(), check.sense.begin()));
    // A no-data command records no bytes.
    EXPECT_TRUE(trace.data[1].empty());

    const device::CommandRecord& write = trace.records[2];
    EXPECT_EQ(write.cdbLength, 10);
    EXPECT_EQ(write.direction, device::kDataOut);
    EXPECT_EQ(write.lengthMoved, 8u);
    // For data out the trace sees the 8 bytes sent.
    EXPECT_EQ(trace.data[2], out);

    const device::CommandRecord& absent = trace.records[3];
    EXPECT_EQ(absent.address.target, 5);
    EXPECT_EQ(absent.status, 17);
    EXPECT_FALSE(absent.hasScsiStatus);
    EXPECT_EQ(absent.lengthMoved, 0u);

    // Removed: no further records.
    tb.bench.context->trace.Install(nullptr);
    length = 0;
    tb.Run(ex, 1, device::kNoData, {0x00, 0, 0, 0, 0, 0}, length, nullptr);
    EXPECT_EQ(trace.records.size(), 4u);
  }
}

// The executor is built on SPTI and the flag is then switched, and the library path names a
// missing file, so the ASPI path has no manager. Execute returns 267 without reaching the device,
// zeroes length, and still reports one record with spti false.
TEST(CommandTrace, CommandsThatAreNeverSentAreRecordedToo) {
  // An ASPI executor without a manager: 267, nothing sent, one record.
  Bench b(true);
  device::ScsiExecutor ex(*b.context);
  b.useSpti = false;
  RecordingTrace trace;
  b.context->trace.Install(&trace);
  uint8_t cdb[12] = {0x12, 0, 0, 0, 36, 0};
  std::array<uint8_t, 36> data{};
  uint32_t length = 36;
  device::SenseBuffer sense{};
  EXPECT_EQ(ex.Execute(0, 1, 0, device::kDataIn, length, data.data(), 6, cdb, sense.data(), 10),
            267);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(trace.records.size(), 1u);
  EXPECT_EQ(trace.records[0].status, 267);
  EXPECT_EQ(trace.records[0].lengthAsked, 36u);
  EXPECT_EQ(trace.records[0].lengthMoved, 0u);
  EXPECT_FALSE(trace.records[0].hasScsiStatus);
  EXPECT_FALSE(trace.records[0].spti);
  // The device received no command at all.
  EXPECT_TRUE(b.device->Commands().empty());
}

// ASPI with auto sense off and a request-sense length of 255, so the executor fetches sense with
// its own REQUEST SENSE. The two replies are taken in order: CHECK CONDITION without sense after 3
// ms for TEST UNIT READY, then 18 bytes of fixed sense after 1 ms.
TEST(CommandTrace, ExplicitRequestSenseIsRecordedAfterTheCommandItServes) {
  TransportBench tb(kTransports[1]);
  RecordingTrace trace;
  tb.bench.context->trace.Install(&trace);
  device::ScsiExecutor ex(*tb.bench.context);
  ex.SetAutoSenseLength(0);
  ex.SetRequestSenseLength(255);
  tb.bench.device->Queue(Reply().Status(0x02).DelayMs(3));
  tb.bench.device->Queue(Reply().Data(FixedSense(0x02, 0x3A, 0x00)).DelayMs(1));
  uint32_t length = 0;
  EXPECT_EQ(tb.Run(ex, 1, device::kNoData, {0x00, 0, 0, 0, 0, 0}, length, nullptr), 263);

  ASSERT_EQ(trace.records.size(), 2u);
  // With auto sense off the first record carries no sense, hence "sense not captured".
  EXPECT_EQ(device::FormatCommandTrace(trace.records[0], false),
            "0:1:0 TEST UNIT READY [00 00 00 00 00 00] none 0/0 -> 263 (3 ms) sense not captured");
  // RecordingTrace nulled the pointer, and the expected line's sense 2/3A/00 comes with status 18,
  // so the formatter is given the returned bytes again.
  trace.records[1].data = trace.data[1].data();  // the copy stands in for the live bytes
  EXPECT_EQ(device::FormatCommandTrace(trace.records[1], false),
            "0:1:0 REQUEST SENSE [03 00 00 00 FF 00] in 18/255 -> 18 (1 ms) sense 2/3A/00");
  // The REQUEST SENSE starts when the first command's 3 ms end.
  EXPECT_EQ(trace.records[1].startMs, trace.records[0].startMs + 3);
}

// --- The trace line ----------------------------------------------------------

namespace {

// Builds a record at 0:1:0 for the line tests; sense and data stay as CommandRecord's defaults.
// cdbLength comes from the vector, so a 12-byte vector gives 12.
device::CommandRecord Record(std::vector<uint8_t> cdb, uint8_t direction, uint32_t asked,
                             uint32_t moved, device::StatusCode status, uint64_t ms = 0) {
  device::CommandRecord r;
  r.address = {0, 1, 0};
  std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
  r.cdbLength = static_cast<uint8_t>(cdb.size());
  r.direction = direction;
  r.lengthAsked = asked;
  r.lengthMoved = moved;
  r.status = status;
  r.durationMs = ms;
  return r;
}

// Takes the record by value, writes the sense bytes at its start and sets senseCount to their
// number.
device::CommandRecord WithSense(device::CommandRecord r, std::vector<uint8_t> sense) {
  std::copy(sense.begin(), sense.end(), r.sense.begin());
  r.senseCount = static_cast<uint8_t>(sense.size());
  return r;
}

}  // namespace

// Each record formats to one line: address, opcode name, CDB in hex, direction word, moved/asked,
// "-> status", the duration in ms, and for status 263 only a sense suffix (key/ASC/ASCQ,
// "deferred" for 71h, or "not captured" when there is no sense).
TEST(FormatCommandTrace, OneLinePerCommand) {
  // Descriptor-format sense: response code 72h, key 4, ASC 44h, ASCQ 00h.
  const std::vector<uint8_t> descriptor = {0x72, 0x04, 0x44, 0x00, 0, 0, 0, 0};
  // Deferred fixed-format sense (71h): key 3, ASC 0Ch, ASCQ 02h.
  std::vector<uint8_t> deferred = FixedSense(0x03, 0x0C, 0x02);
  // Response code 71h turns the fixed sense into a deferred one, which adds "deferred" to the
  // line.
  deferred[0] = 0x71;
  // 0x18 is none of the three named directions, so the line prints it as "dir 0x18".
  device::CommandRecord other = Record({0x12, 0, 0, 0, 0x38, 0}, 0x18, 56, 56, 0);
  other.address = {2, 15, 7};
  struct Case {
    const char* name;
    device::CommandRecord record;
    const char* line;
  };
  // The row with status 0 and a recovered-error sense shows that sense is printed for status 263
  // only.
  const Case cases[] = {
      {"inquiry", Record({0x12, 0, 0, 0, 0x38, 0}, device::kDataIn, 56, 56, 0),
       "0:1:0 INQUIRY [12 00 00 00 38 00] in 56/56 -> 0 (0 ms)"},
      {"short read, 12-byte block",
       Record({0xB8, 0x12, 0, 0, 0, 0x10, 0, 0, 0x10, 0, 0, 0}, device::kDataIn, 4096, 1000, 18,
              250),
       "0:1:0 READ ELEMENT STATUS [B8 12 00 00 00 10 00 00 10 00 00 00] in 1000/4096 -> 18 (250 "
       "ms)"},
      {"write, 10-byte block",
       Record({0x2E, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, device::kDataOut, 8192, 8192, 0, 31),
       "0:1:0 WRITE AND VERIFY(10) [2E 00 00 00 10 00 00 00 01 00] out 8192/8192 -> 0 (31 ms)"},
      {"check condition, fixed sense",
       WithSense(Record({0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, device::kDataIn, 8192, 0, 263, 12),
                 FixedSense(0x03, 0x11, 0x00)),
       "0:1:0 READ(10) [28 00 00 00 10 00 00 00 01 00] in 0/8192 -> 263 (12 ms) sense 3/11/00"},
      {"check condition, descriptor sense",
       WithSense(Record({0x00, 0, 0, 0, 0, 0}, device::kNoData, 0, 0, 263), descriptor),
       "0:1:0 TEST UNIT READY [00 00 00 00 00 00] none 0/0 -> 263 (0 ms) sense 4/44/00"},
      {"check condition, deferred error",
       WithSense(Record({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, device::kNoData, 0, 0, 263), deferred),
       "0:1:0 SYNCHRONIZE CACHE(10) [35 00 00 00 00 00 00 00 00 00] none 0/0 -> 263 (0 ms) "
       "sense 3/0C/02 deferred"},
      {"check condition, no sense data",
       Record({0xA5, 0, 0, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 0}, device::kNoData, 0, 0, 263, 9000),
       "0:1:0 MOVE MEDIUM [A5 00 00 00 00 10 00 20 00 00 00 00] none 0/0 -> 263 (9000 ms) sense "
       "not captured"},
      {"sense is shown for a CHECK CONDITION only",
       WithSense(Record({0x00, 0, 0, 0, 0, 0}, device::kNoData, 0, 0, 0),
                 FixedSense(0x01, 0x17, 0x01)),
       "0:1:0 TEST UNIT READY [00 00 00 00 00 00] none 0/0 -> 0 (0 ms)"},
      {"selection time-out", Record({0x00, 0, 0, 0, 0, 0}, device::kNoData, 0, 0, 17),
       "0:1:0 TEST UNIT READY [00 00 00 00 00 00] none 0/0 -> 17 (0 ms)"},
      {"unknown opcode", Record({0xD5, 0x01, 0, 0, 0, 0}, device::kNoData, 0, 0, 263),
       "0:1:0 OPCODE 0xD5 [D5 01 00 00 00 00] none 0/0 -> 263 (0 ms) sense not captured"},
      {"vendor opcodes",
       Record({0xE0, 0x55, 0x55, 0x4E, 0x4C, 0x4B, 0x56, 0x58, 0x4F, 0x4C}, device::kNoData, 0, 0,
              0),
       "0:1:0 LIBRARY CONFIGURATION/UNLOCK [E0 55 55 4E 4C 4B 56 58 4F 4C] none 0/0 -> 0 (0 ms)"},
      {"other address and direction value", other,
       "2:15:7 INQUIRY [12 00 00 00 38 00] dir 0x18 56/56 -> 0 (0 ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device::FormatCommandTrace(c.record, false), c.line);
    // Without data bytes, the data form is the same line.
    EXPECT_EQ(device::FormatCommandTrace(c.record, true), c.line);
  }
}

// Data lines carry 16 bytes under a four-digit hex offset. At most 512 bytes are shown, then a
// count of the rest: 600 bytes give 32 lines and "88 more".
TEST(FormatCommandTrace, DataLinesSixteenBytesEachUpToTheLimit) {
  std::vector<uint8_t> bytes(600);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);

  // 20 bytes: one full line at 0000 and four bytes at 0010.
  device::CommandRecord r = Record({0x12, 0, 0, 0, 0x14, 0}, device::kDataIn, 36, 20, 18);
  r.data = bytes.data();
  r.dataCount = 20;
  EXPECT_EQ(device::FormatCommandTrace(r, true),
            "0:1:0 INQUIRY [12 00 00 00 14 00] in 20/36 -> 18 (0 ms)\n"
            "  0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
            "  0010: 10 11 12 13");
  // Without the data form the same record gives only the command line.
  EXPECT_EQ(device::FormatCommandTrace(r, false),
            "0:1:0 INQUIRY [12 00 00 00 14 00] in 20/36 -> 18 (0 ms)");

  r.dataCount = 600;
  const std::string text = device::FormatCommandTrace(r, true);
  std::vector<std::string> lines;
  size_t from = 0;
  // Splits on '\n'; the text after the last newline is pushed after the loop.
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  lines.push_back(text.substr(from));
  ASSERT_EQ(lines.size(), 1u + 32u + 1u);  // the command, 512 bytes, the note
  EXPECT_EQ(lines[32], "  01F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
  EXPECT_EQ(lines[33], "  ... 88 more bytes");
}

// Named opcodes return their names; the others, e.g. 02h, 9Eh and FFh, come back as "OPCODE 0x"
// with two upper-case hex digits.
TEST(OpcodeName, NamesTheCommandSetsOpcodesAndSpellsOutOthers) {
  struct Case {
    uint8_t opcode;
    const char* name;
  };
  const Case cases[] = {
      {0x00, "TEST UNIT READY"},   {0x03, "REQUEST SENSE"},
      {0x1A, "MODE SENSE(6)"},     {0x2B, "SEEK(10)/POSITION TO ELEMENT"},
      {0x40, "CHANGE DEFINITION"}, {0xB7, "READ DEFECT DATA(12)"},
      {0xC3, "RELEASE MAGAZINE"},  {0x02, "OPCODE 0x02"},
      {0xFF, "OPCODE 0xFF"},       {0x9E, "OPCODE 0x9E"},
  };
  for (const Case& c : cases) EXPECT_STREQ(device::OpcodeName(c.opcode), c.name);
}
