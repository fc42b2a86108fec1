// Targets for what a drive or a library answers: sense data of both formats,
// inquiry and VPD pages, the element status of a library, the library's mode
// pages, log page 37h, defect data and the OPC value of a page 38h text.
// Replies that the command wrappers read go through a scripted device on a
// simulated port, so the executor's handling of a short reply is fuzzed too.

#include <memory>
#include <string>
#include <vector>

#include "../FuzzTargets.h"
#include "app/Inquiry.h"
#include "app/RunLog.h"
#include "commands/ChangerCommandSet.h"
#include "commands/CommandHelpers.h"
#include "commands/DriveCommandSet.h"
#include "commands/ElementStatus.h"
#include "commands/LibraryPages.h"
#include "commands/MoCommandSet.h"
#include "decoders/DefectList.h"
#include "device/ScsiExecutor.h"
#include "device/Sense.h"
#include "device/Spti.h"
#include "drivetests/Getopc.h"
#include "platform/Clock.h"
#include "sim/ScriptedDevice.h"
#include "sim/SimHost.h"

namespace fuzz {
namespace {

class SilentSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

// A simulated port with one scripted device at target 1 that answers every
// command with the input: a data-in command receives the input's bytes (as
// many as it asked for, fewer when the input is shorter); with `checked`, a
// CHECK CONDITION with the input as its sense bytes.
struct ReplyBench {
  static constexpr uint8_t kTarget = 1;
  platform::VirtualClock clock;
  sim::SimHost host{clock};
  SilentSink messages;
  std::atomic<bool> useSpti{true};
  std::shared_ptr<sim::ScriptedDevice> device = std::make_shared<sim::ScriptedDevice>();
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<commands::DriveCommandSet> drive;
  std::unique_ptr<commands::ChangerCommandSet> changer;
  std::unique_ptr<commands::MoCommandSet> mo;
  device::SenseBuffer sense{};

  ReplyBench(const uint8_t* data, size_t size, bool checked) {
    sim::ScriptedReply reply;
    if (checked) {
      reply.scsiStatus = 0x02;
      reply.sense.assign(data, data + size);
    } else {
      reply.data.assign(data, data + size);
    }
    device->SetDefault(reply);
    host.Attach(host.AddPort(sim::SimPort{}), kTarget, device);
    spti = std::make_unique<device::Spti>(host, messages);
    context = std::make_unique<device::DeviceContext>(
        device::DeviceContext{host, clock, messages, useSpti, *spti, "/nonexistent/aspi.so"});
    drive = std::make_unique<commands::DriveCommandSet>(*context);
    changer = std::make_unique<commands::ChangerCommandSet>(*context);
    mo = std::make_unique<commands::MoCommandSet>(*context);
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
