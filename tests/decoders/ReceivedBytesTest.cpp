// Every decoder on pages cut short and on random pages: it reads only the
// bytes received (the cut copy lives in a buffer of exactly its size, so a
// read past it is caught by the address sanitizer), a missing byte reads as
// 0 (the cut page decodes as the same page padded with zeros), and every
// walk ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decoders/DefectList.h"
#include "decoders/HlibLog.h"
#include "decoders/HvLog.h"
#include "decoders/HvTrace.h"

namespace {

using Decoder = std::function<std::string(const uint8_t*, size_t)>;

struct Named {
  const char* name;
  Decoder decode;
  // The event history walks the event bytes received only (an F2h sequence
  // the page cuts is not shown): its padded page counts those bytes only.
  bool countsReceived = false;
};

const std::vector<Named>& Decoders() {
  static const std::vector<Named> all = {
      {"hv events", decoders::DecodeHvEventHistory},
      {"hv tasks", decoders::DecodeHvTaskHistory},
      {"hv unit statistics", decoders::HvUnitStatistics},
      {"hv error log", decoders::HvErrorLog},
      {"hlib events", decoders::DecodeHlibEvents, true},
      {"hlib unit statistics", decoders::HlibUnitStatistics},
      {"error statistics", decoders::ErrorStatisticsEntries},
      {"hlib error log", decoders::HlibErrorLog},
      {"hex dump", [](const uint8_t* d, size_t n) { return decoders::HexDumpLines(d, n, 256); }},
  };
  return all;
}

std::string Decode(const Decoder& decode, const std::vector<uint8_t>& page, size_t cut) {
  std::vector<uint8_t> exact(page.begin(), page.begin() + static_cast<long>(cut));
  return decode(exact.empty() ? nullptr : exact.data(), exact.size());
}

// A page whose header and banner lead the walks to byte 72 and whose
// records and counts are random, with no zero word to end the walks early.
std::vector<uint8_t> RandomPage(std::mt19937& random, uint8_t code, size_t size) {
  std::vector<uint8_t> page(size);
  for (uint8_t& b : page) b = static_cast<uint8_t>(random() % 255 + 1);
  page[0] = code;
  page[1] = 0;
  page[2] = static_cast<uint8_t>((size - 4) >> 8);
  page[3] = static_cast<uint8_t>(size - 4);
  page[4] = 'L';
  page[5] = 'o';
  return page;
}

constexpr size_t kCuts[] = {0, 1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 71, 72, 73, 88, 95, 97, 166, 197, 467, 1000};

TEST(ReceivedBytes, CutPagesDecodeAsTheSamePagePaddedWithZeros) {
  std::mt19937 random(22);
  for (int round = 0; round < 20; ++round) {
    const std::vector<uint8_t> page = RandomPage(random, static_cast<uint8_t>(0x30 + round % 6), 1024);
    for (const Named& d : Decoders()) {
      for (const size_t cut : kCuts) {
        std::vector<uint8_t> padded(page.begin(), page.begin() + static_cast<long>(cut));
        padded.resize(page.size(), 0);
        if (d.countsReceived && cut >= 6) {
          const size_t count = std::min<size_t>((page[4] << 8) | page[5], cut - 6);
          padded[4] = static_cast<uint8_t>(count >> 8);
          padded[5] = static_cast<uint8_t>(count);
        }
        EXPECT_EQ(Decode(d.decode, page, cut), Decode(d.decode, padded, padded.size()))
            << d.name << " cut at " << cut << " round " << round;
      }
    }
  }
}

TEST(ReceivedBytes, RandomPagesOfEverySizeDecodeWithinTheirBytes) {
  std::mt19937 random(2022);
  for (size_t size = 0; size < 600; size += 7) {
    std::vector<uint8_t> page(size);
    for (uint8_t& b : page) b = static_cast<uint8_t>(random());
    for (const Named& d : Decoders()) Decode(d.decode, page, size);
    for (const bool longForm : {false, true})
      decoders::DecodeDefectList("0123456789", longForm, page.empty() ? nullptr : page.data(), size);
  }
}

}  // namespace
