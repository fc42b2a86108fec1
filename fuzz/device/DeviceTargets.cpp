// Targets for what a drive or a library answers: sense data of both formats,
// inquiry and VPD pages, the element status of a library, the library's mode
// pages, log page 37h, defect data and the OPC value of a page 38h text.
// Replies that the command wrappers read go through a scripted device on a
// simulated port (the command tests' bench), so the executor's handling of a
// short reply is fuzzed too.

#include <string>
#include <vector>

#include "../FuzzTargets.h"
#include "app/Inquiry.h"
#include "app/RunLog.h"
#include "commands/CommandBench.h"
#include "commands/CommandHelpers.h"
#include "commands/ElementStatus.h"
#include "commands/LibraryPages.h"
#include "decoders/DefectList.h"
#include "device/Sense.h"
#include "drivetests/Getopc.h"

namespace fuzz {
namespace {

// The command sets on a simulated port whose one scripted device answers
// every command with the input: a data-in command receives the input's bytes
// (as many as it asked for, fewer when the input is shorter); with `checked`,
// a CHECK CONDITION with the input as its sense bytes.
struct ReplyBench : commands::testing::CommandBench {
  ReplyBench(const uint8_t* data, size_t size, bool checked) {
    sim::ScriptedReply reply;
    if (checked) {
      reply.scsiStatus = 0x02;
      reply.sense.assign(data, data + size);
    } else {
      reply.data.assign(data, data + size);
    }
    device->SetDefault(reply);
  }
};

// Sense bytes read directly and as a device's CHECK CONDITION reply.
void Sense(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);  // a read past them is caught
  device::ReadSense(exact.data(), exact.size());
  device::SenseFields fields;
  device::DecodeSenseFields(exact.data(), exact.size(), fields);
  app::FormatSenseBlock(exact.data(), exact.size());
  device::SenseBuffer buffer{};
  std::copy_n(data, std::min(size, buffer.size()), buffer.begin());
  device::FixedFormatSense(buffer);
  device::ReadSense(buffer);

  ReplyBench bench(data, size, true);
  bench.drive->TestUnitReady(0, ReplyBench::kTarget, 0, bench.sense.data());
  device::ReadSense(bench.sense);
  app::FormatSenseBlock(bench.sense.data(), bench.sense.size());
}

// Standard inquiry data and the VPD pages, through the command wrappers.
void Inquiry(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  app::LibraryUnitSerial(exact.data(), exact.size());
  app::DiscSerialText(exact.data(), exact.size());

  ReplyBench bench(data, size, false);
  uint8_t* sense = bench.sense.data();
  commands::InquiryRecord inquiry;
  commands::GetInquiryData(*bench.drive, 0, ReplyBench::kTarget, 0, inquiry, sense);
  commands::UnitSerialRecord unit;
  commands::GetUnitSerialNumber(*bench.drive, 0, ReplyBench::kTarget, 0, unit, sense);
  commands::MediaSerialRecord medium;
  commands::GetMediaSerialNumber(*bench.drive, 0, ReplyBench::kTarget, 0, medium, sense);
  commands::MoInquiryRecord mo;
  commands::GetMoInquiryData(*bench.mo, 0, ReplyBench::kTarget, 0, mo, sense);
  std::string serial;
  commands::GetDeviceSerial(*bench.drive, *bench.changer, {0, ReplyBench::kTarget, 0}, serial,
                            sense);
}

// READ ELEMENT STATUS data with and without volume tags.
void ElementStatus(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  commands::DecodeElementStatus(exact.data(), exact.size(), true);
  commands::DecodeElementStatus(exact.data(), exact.size(), false);
}

// The library's mode pages as read, and the pages written back from them.
void LibraryPages(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  commands::ChangerOptionsPage::Read(exact.data(), exact.size());
  commands::LibraryOptionsPage::Read(exact.data(), exact.size());
  const auto setup = commands::DriveSetupPage::Read(exact.data(), exact.size());
  for (size_t d = 0; d < setup.driveCount; ++d) setup.kind(d);
  commands::ChangerOptionsLogging(exact.data(), exact.size(), true);
  commands::LibraryOptionsDefaults(exact.data(), exact.size(), true);
  commands::DriveSetupWrite(exact.data(), exact.size(), size % 8, 0x01);
}

// Log page 37h (VXO) and the MO error log pages, as the drive returns them.
void LogPages(const uint8_t* data, size_t size) {
  ReplyBench bench(data, size, false);
  commands::LogPage37Counters counters;
  commands::ReadLogPage37(*bench.drive, 0, ReplyBench::kTarget, 0, counters, bench.sense.data());
  commands::MoErrorCounters mo;
  commands::ReadMoErrorLog(*bench.mo, 0, ReplyBench::kTarget, 0, 1, 0x02, mo, bench.sense.data());
  uint32_t lastLba = 0;
  uint32_t blockLength = 0;
  commands::GetCapacity(*bench.drive, 0, ReplyBench::kTarget, 0, lastLba, blockLength,
                        bench.sense.data());
}

// Defect data in both list forms.
void DefectList(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  decoders::DecodeDefectList("DISC0001", false, exact.data(), exact.size());
  decoders::DecodeDefectList("DISC0001", true, exact.data(), exact.size());
}

// The OPC value of a page 38h text.
void OpcText(const uint8_t* data, size_t size) {
  int raw = 0;
  drivetests::ParseOpcValue(std::string(reinterpret_cast<const char*>(data), size), raw);
}

}  // namespace

const std::vector<Target>& DeviceTargets() {
  static const std::vector<Target> targets = {
      {"sense", Sense},
      {"inquiry", Inquiry},
      {"element_status", ElementStatus},
      {"library_pages", LibraryPages},
      {"log_pages", LogPages},
      {"defect_list", DefectList},
      {"opc_text", OpcText},
  };
  return targets;
}

}  // namespace fuzz
