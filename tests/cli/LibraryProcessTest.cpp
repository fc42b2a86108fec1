// The library map commands of vxo as processes on the built-in lab's
// libraries: the map with and without barcodes, moves into and out of the
// library's drives (which the drives themselves see), the sort, and the state
// the next run finds.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

using clitest::LabDrive;
using clitest::Result;

class LibraryProcess : public testing::Test {
 protected:
  static void SetUpTestSuite() { layout_ = new clitest::LabLayout(clitest::BuiltinLabLayout()); }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
  }
  static const LabDrive& Library(const std::string& kind) {
    for (const LabDrive& d : layout_->drives)
      if (d.kind == kind) return d;
    throw std::runtime_error("the built-in lab has no " + kind);
  }
  // `policy`: the answer to the questions nothing else answers ("" none).
  Result Vxo(const LabDrive& library, std::vector<std::string> args,
             const std::string& policy = "--no") {
    args.insert(args.begin(), {"--sim", "--workdir", work_, "--device", library.Address()});
    if (!policy.empty()) args.insert(args.begin(), policy);
    return clitest::RunVxo(args, scratch_.path());
  }
  nlohmann::json Json(const LabDrive& library, std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    Result r = Vxo(library, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
  // The full elements of one type, in the library's order.
  static std::vector<nlohmann::json> Full(const nlohmann::json& doc, const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& e : doc["results"]["elements"])
      if (e["type"] == type && e["full"] == true) out.push_back(e);
    return out;
  }
  static size_t Count(const nlohmann::json& doc, const std::string& type) {
    size_t n = 0;
    for (const auto& e : doc["results"]["elements"])
      if (e["type"] == type) ++n;
    return n;
  }

  static clitest::LabLayout* layout_;
  clitest::TempDir scratch_;
  std::string work_ = scratch_.file("work");
};

clitest::LabLayout* LibraryProcess::layout_ = nullptr;

TEST_F(LibraryProcess, MapsBothLibrariesWithTheirBarcodes) {
  const LabDrive& h = Library("h-library");
  nlohmann::json doc = Json(h, {"lib-map", "--barcodes"});
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(Count(doc, "slot"), 32u);
  EXPECT_EQ(Count(doc, "picker"), 2u);  // two pickers, as the library tests need
  EXPECT_EQ(Count(doc, "ie"), 2u);
  EXPECT_EQ(Count(doc, "drive"), 3u);
  std::vector<std::pair<int, std::string>> slots;
  for (const auto& e : Full(doc, "slot"))
    slots.emplace_back(e["address"].get<int>(), e["barcode"].get<std::string>());
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "VXU001A"}, {2, "VXU002A"}, {3, "MOU003A"},
      {5, "VXT001A"}, {6, "MOT002A"}, {10, "CLN00002"}};
  EXPECT_EQ(slots, expected);
  EXPECT_TRUE(Full(doc, "drive").empty());

  const LabDrive& hv = Library("hv-library");
  Result map = Vxo(hv, {"lib-map"});
  EXPECT_EQ(map.exitCode, 0) << map.err;
  EXPECT_TRUE(map.HasLine("  Number of Slots: 24"));
  EXPECT_TRUE(map.HasLine("  Number of Drives: 2"));
  EXPECT_TRUE(map.HasLine("  Full Slots: 001V,002M,004V,008V,"));
}

TEST_F(LibraryProcess, AMoveLoadsTheDriveAndTheSortBringsTheDiscBack) {
  const LabDrive& h = Library("h-library");
  Result move = Vxo(h, {"lib-move", "slot 1", "drive 1", "--flip"});
  ASSERT_EQ(move.exitCode, 0) << move.out << move.err;
  EXPECT_TRUE(move.HasLine("  Full Drives: 01V,"));

  // The drive holds the disc, side B up: its serial answers the capacity.
  nlohmann::json doc = Json(h, {"lib-map", "--barcodes"});
  std::vector<nlohmann::json> drives = Full(doc, "drive");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]["barcode"], "VXU001B");
  EXPECT_EQ(drives[0]["source"], 1);
  EXPECT_EQ(drives[0]["invert"], true);
  EXPECT_EQ(drives[0]["mediaType"], 1);
  const uint16_t firstDrive = drives[0]["address"].get<uint16_t>();

  // An MO disc goes into the MO drive on the other port.
  ASSERT_EQ(Vxo(h, {"lib-move", "slot 3", "drive 3"}).exitCode, 0);

  Result sort = Vxo(h, {"lib-sort"});
  ASSERT_EQ(sort.exitCode, 0) << sort.err;
  EXPECT_TRUE(sort.HasLine("Unloading VXO Drive 1"));
  EXPECT_TRUE(sort.HasLine("Unloading MO Drive 3"));
  EXPECT_TRUE(sort.HasLine("Sort Complete"));
  // What it prints is the library after the sort.
  EXPECT_TRUE(sort.HasLine("  Full Slots: 001V,002V,003V,004V,031M,032M,")) << sort.out;
  EXPECT_TRUE(sort.HasLine("  Status: Sort Complete")) << sort.out;

  doc = Json(h, {"lib-map"});
  EXPECT_TRUE(Full(doc, "drive").empty());
  std::vector<std::pair<int, int>> slots;  // address, media type
  for (const auto& e : Full(doc, "slot"))
    slots.emplace_back(e["address"].get<int>(), e["mediaType"].get<int>());
  // VXO discs fill the lowest slots, MO discs the highest.
  const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 1}, {3, 1}, {4, 1},
                                                     {31, 0}, {32, 0}};
  EXPECT_EQ(slots, expected);
  bool fromDrive = false;
  for (const auto& e : Full(doc, "slot"))
    if (e["source"] == firstDrive) fromDrive = true;
  EXPECT_TRUE(fromDrive);
}

TEST_F(LibraryProcess, RefusesAMoveFromAnEmptySlot) {
  const LabDrive& h = Library("h-library");
  Result r = Vxo(h, {"--json", "lib-move", "slot 4", "slot 7"});
  EXPECT_EQ(r.exitCode, 1);
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  bool refused = false;
  for (const auto& m : doc["messages"])
    if (m["caption"] == "Source Address Error = NO MOVE" && m["text"] == "Slot Empty = 4")
      refused = true;
  EXPECT_TRUE(refused) << doc.dump();
  doc = Json(h, {"lib-map"});
  EXPECT_EQ(Full(doc, "slot").size(), 6u);
}

TEST_F(LibraryProcess, TheOpenDoorStopsMovesUntilItIsClosedInALaterRun) {
  const LabDrive& h = Library("h-library");
  ASSERT_EQ(Vxo(h, {"lib-door", "open"}).exitCode, 0);
  Result r = Vxo(h, {"--json", "lib-move", "slot 1", "slot 4"});
  EXPECT_EQ(r.exitCode, 1);
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(doc["status"], 263) << r.out;
  ASSERT_EQ(Vxo(h, {"lib-door", "close"}).exitCode, 0);
  ASSERT_EQ(Vxo(h, {"lib-move", "slot 1", "slot 4"}).exitCode, 0);
  doc = Json(h, {"lib-map"});
  std::vector<nlohmann::json> full = Full(doc, "slot");
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full[0]["address"], 2);
}

// The map reads without a policy for the questions: it answers its own
// question about initialising No unless asked to initialise.
TEST_F(LibraryProcess, TheMapInitialisesOnlyWhenAsked) {
  const LabDrive& h = Library("h-library");
  struct Case {
    std::vector<std::string> args;
    std::string policy;
    std::vector<std::string> answered;
  };
  const std::string init = "[Initialize Library] Do you want to run Initialize Element Status ? -> ";
  const std::string slow = "[Detect Media type] Do Slow Initialize ? -> ";
  const Case cases[] = {
      {{"lib-map"}, "", {init + "No"}},
      {{"lib-map"}, "--yes", {init + "No"}},
      {{"lib-map", "--init"}, "", {init + "Yes", slow + "No"}},
      {{"lib-map", "--slow-init"}, "", {init + "Yes", slow + "Yes"}},
      {{"--answer", "Initialize Library=yes", "--answer", "Detect Media type=yes", "lib-map"},
       "",
       {init + "Yes", slow + "Yes"}},
  };
  for (const Case& c : cases) {
    Result r = Vxo(h, c.args, c.policy);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> answered;
    for (const std::string& line : r.Lines())
      if (line.rfind("[Initialize Library]", 0) == 0 || line.rfind("[Detect Media type]", 0) == 0)
        answered.push_back(line);
    EXPECT_EQ(answered, c.answered) << c.args.back();
    EXPECT_TRUE(r.HasLine("  Number of Slots: 32")) << r.out;
  }
}

// The simulated library stays on between runs: only the first run hears of
// its power-on.
TEST_F(LibraryProcess, OnlyTheFirstRunHearsTheLibrarysPowerOn) {
  const LabDrive& h = Library("h-library");
  Result first = Vxo(h, {"tur"});
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_TRUE(first.HasLine("  ASC/ASCQ: 0x29 0x00")) << first.out;
  for (int run = 0; run < 2; ++run) {
    Result next = Vxo(h, {"tur"});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  }
}

// The built-in H-series library keeps a cleaning disc in slot 10: the map
// lists it as one (its letter stays the slot rule's), and a drive it is moved
// into answers that the cleaning is done, which is what the move reports.
TEST_F(LibraryProcess, ACleaningDiscIsListedAsOneAndItsDrivesAnswerReported) {
  const LabDrive& h = Library("h-library");
  Result map = Vxo(h, {"lib-map"});
  ASSERT_EQ(map.exitCode, 0) << map.err;
  EXPECT_TRUE(map.HasLine("  Full Slots: 001V,002V,003M,005V,006M,010V,")) << map.out;
  bool listed = false;
  for (const std::string& line : map.Lines())
    listed |= line.rfind("slot 10 ", 0) == 0 && line.find(" yes   cleaning") != std::string::npos;
  EXPECT_TRUE(listed) << map.out;
  nlohmann::json doc = Json(h, {"lib-map"});
  for (const auto& e : Full(doc, "slot"))
    EXPECT_EQ(e.value("cleaning", false), e["address"] == 10) << e.dump();

  Result move = Vxo(h, {"--json", "lib-move", "slot 10", "drive 1"});
  EXPECT_EQ(move.exitCode, 1);
  nlohmann::json moved = nlohmann::json::parse(move.out, nullptr, false);
  EXPECT_EQ(moved["status"], 263) << move.out;
  EXPECT_EQ(move.err.find("Library did not come Ready"), std::string::npos) << move.err;
  bool sense = false;
  for (const auto& d : moved["dialogs"])
    if (d["class"] == "TSCSISenseDataShortForm")
      sense = d["fields"]["SenseKeyST"] == "0x02" && d["fields"]["ASCST"] == "0x40" &&
              d["fields"]["ASCQST"] == "0x86";
  EXPECT_TRUE(sense) << move.out;

  doc = Json(h, {"lib-map"});
  std::vector<nlohmann::json> drives = Full(doc, "drive");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].value("cleaning", false), true);
  EXPECT_EQ(drives[0]["source"], 10);
}

// A button the map disables for the library's model is not pressed: the
// Hv-series library has no magazine to release.
TEST_F(LibraryProcess, ReleasesTheMagazineOnlyWhereTheMapOffersIt) {
  Result hv = Vxo(Library("hv-library"), {"lib-release-mag"});
  EXPECT_EQ(hv.exitCode, 1);
  EXPECT_NE(hv.err.find("vxo: Release Mag is not available on this library"), std::string::npos)
      << hv.err;
  Result h = Vxo(Library("h-library"), {"lib-release-mag"});
  EXPECT_EQ(h.exitCode, 0) << h.err;
}

}  // namespace
