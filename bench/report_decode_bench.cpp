// The report decoders on the largest pages a library returns (a full event
// trace 34h and task trace 33h of 16,388 bytes, the DSP history 35h of
// 40,004 bytes and the NRAM page 36h of 16,388 bytes as hexadecimal dumps,
// a full H-series event page of 2,054 bytes), each into its report text;
// and one whole `vxo report-hv` process on the built-in lab.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VxoProcess.h"
#include "decoders/HlibLog.h"
#include "decoders/HvLog.h"
#include "decoders/HvTrace.h"

namespace {

// Writes v big-endian, most significant byte first, into p[at..at+3] without a bounds check, so
// the caller keeps at + 4 within the page; 0x12345678 becomes 12 34 56 78.
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Writes only the low 16 bits of v, big-endian; higher bits are dropped, so 0x12345 becomes 23 45.
void Put16(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}

// Header, "Log ..." banner, then records to the end of the page.
std::vector<uint8_t> TracePage(uint8_t code, size_t record) {
  // All bytes start at zero; the header takes bytes 0 to 3, the banner starts at byte 4 and the
  // records start at byte 72.
  std::vector<uint8_t> p(16388, 0);
  // The page code takes the top byte of the first word, so code 0x34 gives the bytes 34 00 40 00.
  Put32(p, 0, uint32_t{code} << 24 | 0x4000);
  const std::string banner = "Log trace of the controller";
  std::copy(banner.begin(), banner.end(), p.begin() + 4);
  static const uint32_t kEvents[] = {0x00100000, 0x00020000, 0x00080000, 0x00201000,
                                     0x00900000, 0x80000000, 0x00010000, 0x00400ABC};
  uint32_t n = 0;
  // A record is written only while it fits whole, and the tail stays zero: 16-byte records give
  // 1,019 records and 12 zero bytes (72 + 16,304 = 16,376), 24-byte records give 679 records and
  // 20 zero bytes.
  for (size_t at = 72; at + record <= p.size(); at += record, ++n) {
    // The record size chooses the layout; any size other than 16 gets the 24-byte layout, in which
    // bytes 6 to 15 of each record stay zero.
    if (record == 16) {
      Put32(p, at, 1000 + 37 * n);
      Put32(p, at + 4, kEvents[n % 8]);
      Put32(p, at + 8, 0x12000100 + n);
      Put32(p, at + 12, 0x00008003 + n);
    } else {
      // Every fifth record, n = 0, 5, 10 and so on, gets other values here and at offsets 16 and
      // 18.
      Put16(p, at, n % 5 == 0 ? 0x8000 : 0x0010 + n % 0x30);
      Put16(p, at + 2, n % 7);
      Put16(p, at + 4, n % 6);
      Put16(p, at + 16, n % 5 == 0 ? 0xC000 : 0x0020);
      Put16(p, at + 18, n % 5 == 0 ? n % 9 : n);
      Put32(p, at + 20, 5000 + 101 * n);
    }
  }
  return p;
}

std::vector<uint8_t> HlibEventPage() {
  std::vector<uint8_t> p(2054, 0);
  p[0] = 0x33;
  Put16(p, 2, 2050);
  Put16(p, 4, 2048);
  static const std::vector<std::vector<uint8_t>> kEvents = {
      {0x01, 0x02, 0x03, 0xA5, 0xF0}, {0x00, 0x44, 0xF3}, {0x00, 0xFF}, {0x05, 0x03, 0xF1},
      {0xF2, 1, 2, 3, 4, 5, 6, 7, 8, 0x0B}};
  // Repeats the five byte sequences in order from byte 6; the inner check cuts the last sequence
  // short at the page end, so nothing is written past byte 2,053.
  size_t at = 6;
  for (size_t n = 0; at < p.size(); ++n)
    for (uint8_t b : kEvents[n % kEvents.size()])
      if (at < p.size()) p[at++] = b;
  return p;
}

template <class Decode>
void Decoding(benchmark::State& state, const std::vector<uint8_t>& page, Decode decode) {
  // Keeps only the last iteration's text length, which is reported as the text_bytes counter.
  size_t bytes = 0;
  for (auto _ : state) {
    // The page is built before Decoding is called, so each timed iteration covers the decode and
    // the building and freeing of its string, not the page set-up.
    const std::string text = decode(page.data(), page.size());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_HvEventHistory34(benchmark::State& state) {
  Decoding(state, TracePage(0x34, 16), decoders::DecodeHvEventHistory);
}
void BM_HvTaskHistory33(benchmark::State& state) {
  Decoding(state, TracePage(0x33, 24), decoders::DecodeHvTaskHistory);
}
void BM_DspHistoryDump35(benchmark::State& state) {
  // i * 7 is cut to a byte, and because 7 is odd each run of 256 bytes holds every byte value
  // once.
  std::vector<uint8_t> page(40004);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  // Adapts the three-argument HexDumpLines to the two-argument call that Decoding makes.
  Decoding(state, page, [](const uint8_t* d, size_t n) { return decoders::HexDumpLines(d, n, 40004); });
}
void BM_NramDump36(benchmark::State& state) {
  std::vector<uint8_t> page(16388);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 13);
  Decoding(state, page, [](const uint8_t* d, size_t n) { return decoders::HexDumpLines(d, n, 16388); });
}
void BM_HlibEventHistory33(benchmark::State& state) {
  Decoding(state, HlibEventPage(), decoders::DecodeHlibEvents);
}

void BM_VxoReportHvProcess(benchmark::State& state) {
  // The lambda gives the argument list for one run, given the directory that TimeVxoRuns passes
  // in.
  bench::TimeVxoRuns(state, "vxo report-hv", [](const std::string& dir) {
    return std::vector<std::string>{"--sim", "--workdir", dir, "--device", "3:6:0", "report-hv"};
  });
}

BENCHMARK(BM_HvEventHistory34)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HvTaskHistory33)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DspHistoryDump35)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NramDump36)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HlibEventHistory33)->Unit(benchmark::kMicrosecond);
// Each run is a whole process, so it is timed on the wall clock in milliseconds with a fixed ten
// iterations.
BENCHMARK(BM_VxoReportHvProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
