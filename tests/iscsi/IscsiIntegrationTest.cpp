// vxo run as a process on an iSCSI portal served by a private tgtd: the
// device listing, inquiry of each logical unit, the disk's capacity, vendor
// log pages and a vendor command tgt does not have, the library map and a
// move against tgt's medium changer. tgt is an independent target, so what
// the program shows is what tgt answers, stated where it differs from ours.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliSupport.h"
#include "iscsi/Tgtd.h"

namespace iscsitest {
namespace {

using clitest::Result;

class IscsiProcess : public ::testing::Test {
 protected:
  Result Vxo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--workdir", work_, "--iscsi", tgtd_.portal(), "--no"});
    return clitest::RunVxo(args, scratch_.path());
  }
  static std::string Lun(int lun) { return "0:0:" + std::to_string(lun); }

  // The map's elements of one type: (address, barcode) of the full ones, and
  // how many there are.
  struct Elements {
    size_t count = 0;
    std::vector<std::pair<int, std::string>> full;
  };
  Elements Map(const std::string& type) {
    Result r = Vxo({"--device", Lun(Tgtd::kChangerLun), "--json", "lib-map", "--barcodes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    Elements out;
    if (!doc.is_object()) return out;
    for (const auto& e : doc["results"]["elements"]) {
      if (e["type"] != type) continue;
      ++out.count;
      if (e["full"] == true)
        out.full.emplace_back(e["address"].get<int>(), e["barcode"].get<std::string>());
    }
    return out;
  }

  Tgtd tgtd_;
  clitest::TempDir scratch_;
  std::string work_ = scratch_.file("work");
};

TEST_F(IscsiProcess, DevicesListsThePortalAndInquiryReachesEachLogicalUnit) {
  ASSERT_TRUE(tgtd_.running()) << tgtd_.failure();
  Result devices = Vxo({"devices"});
  EXPECT_EQ(devices.exitCode, 0) << devices.err;
  EXPECT_TRUE(devices.HasLine("iSCSI portal " + tgtd_.portal())) << devices.out;

  const std::pair<int, const char*> units[] = {
      {Tgtd::kDiskLun, "Peripheral Device Type: 0x00"},
      {Tgtd::kChangerLun, "Peripheral Device Type: 0x08"},
  };
  for (const auto& [lun, type] : units) {
    SCOPED_TRACE("LUN " + std::to_string(lun));
    Result inquiry = Vxo({"--device", Lun(lun), "inquiry"});
    EXPECT_EQ(inquiry.exitCode, 0) << inquiry.err;
    EXPECT_TRUE(inquiry.Has(type)) << inquiry.out;
  }
}

// Each vxo run is a new session; the host takes the target's greeting, so the
// run's first command is the one it asked for.
TEST_F(IscsiProcess, CapacityOfTheDiskInTheFirstCommandOfARun) {
  ASSERT_TRUE(tgtd_.running()) << tgtd_.failure();
  for (int run = 0; run < 2; ++run) {
    Result r = Vxo({"--device", Lun(Tgtd::kDiskLun), "capacity"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.HasLine("[Read Capacity Info] Max LBA: 0x1fff   Block Length: 0x2000")) << r.out;
  }
}

// tgt's disk has none of our drives' vendor log pages (LOG SENSE and LOG
// SELECT end in ILLEGAL REQUEST, invalid command operation code). The report
// takes ILLEGAL REQUEST as a page the drive does not have and saves each page
// file with its header only; clearing the logs fails with the sense shown.
TEST_F(IscsiProcess, VendorLogPagesTgtLacksReachTheReportAndTheClear) {
  ASSERT_TRUE(tgtd_.running()) << tgtd_.failure();
  Result report = Vxo({"--device", Lun(Tgtd::kDiskLun), "logsense"});
  EXPECT_EQ(report.exitCode, 0) << report.out << report.err;
  EXPECT_TRUE(report.HasLine("Log Report Complete")) << report.out;
  size_t pageFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(work_ + "/Logs")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("***  LOG SENSE PAGE "), std::string::npos) << entry.path();
    EXPECT_EQ(text.substr(text.size() - 7), "  ***\r\n") << entry.path() << ": header only";
    ++pageFiles;
  }
  EXPECT_EQ(pageFiles, 5u);

  Result clear = Vxo({"--device", Lun(Tgtd::kDiskLun), "clear-logs"});
  EXPECT_EQ(clear.exitCode, 1);
  EXPECT_TRUE(clear.HasLine("[Error] SPTI:  Check Condition.")) << clear.out;
  EXPECT_TRUE(clear.HasLine("  ASC/ASCQ: 0x20 0x00")) << clear.out;
}

// A portal that is gone: the run ends with the selection time-out and says
// which portal failed and how.
TEST_F(IscsiProcess, PortalGoneEndsTheRunWithASelectionTimeOutNamingIt) {
  ASSERT_TRUE(tgtd_.running()) << tgtd_.failure();
  tgtd_.stop();
  Result r = Vxo({"--device", Lun(Tgtd::kDiskLun), "tur"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.HasLine("* " + tgtd_.portal() + ": cannot connect (refused, or no answer)"))
      << r.out;
  EXPECT_TRUE(r.HasLine("[Error] SPTI:  Selection Timeout.")) << r.out;
}

// tgt counts the 8-byte header in each READ ELEMENT STATUS report's byte
// count and sends only that many bytes, so the last descriptor of every
// element type arrives short. The program takes whole descriptors only: the
// map shows the first 9 of the 10 slots, one of the two drives, and neither
// the single picker nor the single IE port.
TEST_F(IscsiProcess, LibraryMapShowsWhatTgtReportsAndAMoveShowsInTheNextMap) {
  ASSERT_TRUE(tgtd_.running()) << tgtd_.failure();
  const Elements slots = Map("slot");
  EXPECT_EQ(slots.count, static_cast<size_t>(Tgtd::kSlotCount - 1));
  const std::vector<std::pair<int, std::string>> before = {
      {100, "VXO001"}, {101, "VXO002"}, {104, "VXO005"}};
  EXPECT_EQ(slots.full, before);
  EXPECT_EQ(Map("drive").count, static_cast<size_t>(Tgtd::kDriveCount - 1));
  EXPECT_EQ(Map("ie").count, 0u);

  Result move = Vxo({"--device", Lun(Tgtd::kChangerLun), "lib-move", "slot 1", "slot 4"});
  EXPECT_EQ(move.exitCode, 0) << move.out << move.err;
  const std::vector<std::pair<int, std::string>> after = {
      {101, "VXO002"}, {103, "VXO001"}, {104, "VXO005"}};
  EXPECT_EQ(Map("slot").full, after);
}

// tgt's changer has no vendor commands: the recalibration (REZERO UNIT with
// the vendor control byte) ends in CHECK CONDITION, ILLEGAL REQUEST, invalid
// command operation code, and the run fails with that sense shown.
TEST_F(IscsiProcess, VendorCommandTgtRefusesReachesTheCallerAsItsFailure) {
  ASSERT_TRUE(tgtd_.running()) << tgtd_.failure();
  Result r = Vxo({"--device", Lun(Tgtd::kChangerLun), "lib-recal"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.HasLine("[Error] SPTI:  Check Condition.")) << r.out;
  EXPECT_TRUE(r.HasLine("  Sense Key: 0x05")) << r.out;
  EXPECT_TRUE(r.HasLine("  ASC/ASCQ: 0x20 0x00")) << r.out;
  EXPECT_NE(r.err.find("Check Condition"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace iscsitest
