// vxo run as a process on an iSCSI portal served by a private tgtd: the
// device listing, inquiry of each logical unit, the library map and a move
// against tgt's medium changer, and a vendor command tgt refuses. tgt is an independent target, so
// what the program shows is what tgt answers, stated where it differs from our libraries.

#include <gtest/gtest.h>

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
