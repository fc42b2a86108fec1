// Targets for the report pages of the H-series and Hv-series libraries and
// the trace walks over them. Each decoder gets a copy of exactly the input's
// size, so a read past the received bytes is caught.

#include <string>
#include <vector>

#include "../FuzzTargets.h"
#include "decoders/HlibLog.h"
#include "decoders/HvLog.h"
#include "decoders/HvTrace.h"

namespace fuzz {
namespace {

using Decoder = std::string (*)(const uint8_t*, size_t);

template <Decoder decode>
void Run(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  decode(exact.empty() ? nullptr : exact.data(), exact.size());
}

std::string HexDump(const uint8_t* data, size_t size) { return decoders::HexDumpLines(data, size, 256); }

}  // namespace

const std::vector<Target>& DecoderTargets() {
  static const std::vector<Target> targets = {
      {"hlib_unit_statistics", Run<decoders::HlibUnitStatistics>},
      {"hlib_error_statistics", Run<decoders::ErrorStatisticsEntries>},
      {"hlib_error_log", Run<decoders::HlibErrorLog>},
      {"hlib_events", Run<decoders::DecodeHlibEvents>},
      {"hv_unit_statistics", Run<decoders::HvUnitStatistics>},
      {"hv_error_log", Run<decoders::HvErrorLog>},
      {"hv_event_history", Run<decoders::DecodeHvEventHistory>},
      {"hv_task_history", Run<decoders::DecodeHvTaskHistory>},
      {"hex_dump", Run<HexDump>},
  };
  return targets;
}

}  // namespace fuzz
