// The simulated libraries' mode pages, drive power through page 22h,
// recovered errors, staged load failures, reservations and logical units,
// driven through the program's own command sets on the SPTI path.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "LabTestSupport.h"
#include "commands/ChangerCommandSet.h"
#include "commands/DriveCommandSet.h"
#include "commands/LibraryPages.h"
#include "device/ScsiExecutor.h"
#include "device/Spti.h"
#include "device/StatusText.h"
#include "platform/Clock.h"
#include "sim/Lab.h"
#include "sim/Library.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Port 0: a VXO drive on 1 and the H-series library on 6, whose second drive
// is the MO drive 1:2 (two buses); port 1 also holds an Hv-series library on 5
// with drives 1:3 (VXO) and 1:4 (MO).
constexpr const char* kLab = R"json({
  "ports": [
    {"devices": [
      {"target": 1, "kind": "vxo", "serial": "VX00000011", "powerOnAttention": false},
      {"target": 6, "kind": "h-library", "slots": 12, "iePorts": 2, "powerOnAttention": false,
       "timing": {"moveMs": 5000, "positionMs": 2000, "initMs": 10000, "slowInitPerDiscMs": 1000,
                  "commandOverheadUs": 0},
       "drives": [{"port": 0, "target": 1}, {"port": 1, "target": 2}],
       "discs": [{"slot": 1, "disc": {"kind": "WO", "serial": "0000000a01"}},
                 {"slot": 2, "disc": {"kind": "MO", "serial": "0000000a02"}}],
       "modePages": {"temperature": 31, "historyType": 291},
       "faults": {"recoveredMoves": [2, 3, 4], "recoveredSlowInits": [1],
                  "loadFailures": [{"drive": 2}]}}
    ]},
    {"devices": [
      {"target": 2, "kind": "mo", "serial": "MO00000011", "powerOnAttention": false},
      {"target": 3, "kind": "vxo", "serial": "VX00000013", "powerOnAttention": false},
      {"target": 4, "kind": "mo", "serial": "MO00000014", "powerOnAttention": false},
      {"target": 5, "kind": "hv-library", "modelCode": 100, "powerOnAttention": false,
       "drives": [{"port": 1, "target": 3}, {"port": 1, "target": 4}]}
    ]}
  ]
})json";

class QuietSink final : public device::MessageSink {
 public:
  void ShowMessage(const std::string&, const std::string&, bool) override {}
};

// A lab and the program's command sets reaching it through SPTI.
struct Bench {
  Bench(platform::Clock& c, const sim::LabOptions& options) : clock(c) {
    sim::LabOpening opened = sim::Lab::Open(clock, options);
    EXPECT_TRUE(opened.lab) << opened.error;
    if (!opened.lab) return;
    lab = std::move(opened.lab);
    library = std::dynamic_pointer_cast<sim::Library>(lab->DeviceAt(0, 6));
    spti = std::make_unique<device::Spti>(lab->Host(), messages);
    context = std::make_unique<device::DeviceContext>(device::DeviceContext{
        lab->Host(), clock, messages, useSpti, *spti, "vxo-test-no-such-aspi-library"});
    drive = std::make_unique<commands::DriveCommandSet>(*context);
    changer = std::make_unique<commands::ChangerCommandSet>(*context);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Key, ASC and ASCQ of the last command's sense as one number (0x052400).
  uint32_t Code() const { return uint32_t{sense[2] & 0x0Fu} << 16 | sense[12] << 8 | sense[13]; }
  // MODE SENSE(6) with DBD; the bytes received.
  Bytes Sense(uint8_t page, uint8_t control = 0, uint8_t allocation = 255, uint8_t target = 6,
              uint8_t port = 0) {
    Bytes d(allocation, 0xEE);
    uint32_t received = 0;
    status = drive->ModeSense(port, target, 0, true, control, page, allocation, d.data(),
                              sense.data(), &received);
    d.resize(received);
    return d;
  }
  device::StatusCode Select(Bytes list, bool save = false, bool pageFormat = true,
                            uint8_t target = 6, uint8_t port = 0) {
    return status = drive->ModeSelect(port, target, 0, pageFormat, save,
                                      static_cast<uint8_t>(list.size()), list.data(), sense.data());
  }
  device::StatusCode Tur(uint8_t port, uint8_t target, uint8_t lun = 0) {
    return status = drive->TestUnitReady(port, target, lun, sense.data());
  }
  device::StatusCode Move(uint16_t source, uint16_t destination) {
    return status = changer->MoveMedium(0, 6, 0, 0, source, destination, false, sense.data());
  }
  // One raw command at the library.
  platform::ScsiResult Raw(Bytes cdb, Bytes out = {}) {
    platform::ScsiRequest r;
    r.target = 6;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    if (!out.empty()) {
      r.direction = platform::DataDirection::Out;
      r.data = out.data();
      r.length = static_cast<uint32_t>(out.size());
    }
    return lab->Host().execute(r);
  }
  std::shared_ptr<sim::OpticalDrive> DriveAt(uint8_t port, uint8_t target) {
    return std::dynamic_pointer_cast<sim::OpticalDrive>(lab->DeviceAt(port, target));
  }

  platform::Clock& clock;
  QuietSink messages;
  std::atomic<bool> useSpti{true};
  std::unique_ptr<sim::Lab> lab;
  std::shared_ptr<sim::Library> library;
  std::unique_ptr<device::Spti> spti;
  std::unique_ptr<device::DeviceContext> context;
  std::unique_ptr<commands::DriveCommandSet> drive;
  std::unique_ptr<commands::ChangerCommandSet> changer;
  device::SenseBuffer sense{};
  device::StatusCode status = 0;
};

sim::LabOptions LabText(const std::string& text = kLab) {
  sim::LabOptions options;
  options.labText = text;
  return options;
}

struct ClockHolder {
  platform::VirtualClock virtualClock;
};

class LibraryModesTest : public testing::Test, private ClockHolder, public Bench {
 protected:
  LibraryModesTest() : Bench(virtualClock, LabText()) {}
  void SetUp() override { ASSERT_TRUE(library); }
};

constexpr uint16_t kSlot1 = sim::kFirstSlotAddress;
constexpr uint16_t kDrive1 = sim::kFirstDriveAddress;
constexpr uint16_t kPicker = sim::kFirstPickerAddress;

// The drive set-up page of the H-series library: 34 bytes, drive 1 the VXO
// drive (state 01h) on target 1, drive 2 the MO drive (02h) on target 2.
Bytes HDriveSetup(uint8_t drive1, uint8_t drive2) {
  Bytes b(34, 0);
  b[0] = 33;
  b[4] = 0x22;
  b[5] = 0x1C;
  b[6] = drive1, b[7] = 1, b[8] = drive2, b[9] = 2;
  return b;
}

TEST_F(LibraryModesTest, EachPageWithEachPageControl) {
  const Bytes changerNow = {0x0D, 0, 0, 0, 0xA0, 0x08, 0x10, 0, 0x02, 31, 0x82, 0, 0x88, 0x23};
  const Bytes changerMask = {0x0D, 0, 0, 0, 0xA0, 0x08, 0xB4, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF};
  const Bytes changerDefault = {0x0D, 0, 0, 0, 0xA0, 0x08, 0x10, 0, 0x02, 31, 0x82, 0, 0x80, 0};
  const Bytes libraryNow = {0x0D, 0, 0, 0, 0xA1, 0x08, 0, 0, 0x1C, 0, 0, 0, 0, 0};
  const Bytes libraryMask = {0x0D, 0, 0, 0, 0xA1, 0x08, 0, 0x83, 0x9C, 0xFF, 0xFF, 0xFF, 0x01, 0};
  Bytes driveMask(34, 0);
  driveMask[0] = 33, driveMask[4] = 0x22, driveMask[5] = 0x1C, driveMask[6] = 0xFF,
  driveMask[8] = 0xFF;
  struct Case {
    uint8_t page, control;
    Bytes expected;
  } cases[] = {
      {0x20, 0, changerNow}, {0x20, 1, changerMask},       {0x20, 2, changerDefault},
      {0x20, 3, changerNow}, {0x21, 0, libraryNow},        {0x21, 1, libraryMask},
      {0x21, 2, libraryNow}, {0x21, 3, libraryNow},        {0x22, 0, HDriveSetup(1, 2)},
      {0x22, 1, driveMask},  {0x22, 2, HDriveSetup(1, 2)}, {0x22, 3, HDriveSetup(1, 2)},
  };
  for (const Case& c : cases) {
    const auto size = static_cast<uint8_t>(c.expected.size());
    EXPECT_EQ(Sense(c.page, c.control, size), c.expected) << int{c.page} << "/" << int{c.control};
    EXPECT_EQ(status, 0);
  }
  // All pages at once, and a short allocation cuts the reply without an error.
  const Bytes all = Sense(0x3F, 0, 54);
  ASSERT_EQ(all.size(), 54u);
  EXPECT_EQ(all[0], 53);
  EXPECT_EQ(Bytes(all.begin() + 4, all.begin() + 14),
            Bytes(changerNow.begin() + 4, changerNow.end()));
  EXPECT_EQ(all[24], 0x22);
  EXPECT_EQ(Sense(0x20, 0, 8), Bytes(changerNow.begin(), changerNow.begin() + 8));
  EXPECT_EQ(status, 0);
  // The functional test reads 32 bytes of page 22h.
  const Bytes drives = HDriveSetup(1, 2);
  EXPECT_EQ(Sense(0x22, 0, 32), Bytes(drives.begin(), drives.begin() + 32));
  // A longer allocation gets what there is: a short transfer, which callers
  // take as success.
  EXPECT_EQ(Sense(0x22, 0, 64), drives);
  EXPECT_EQ(status, 18);

  // The Hv-series page 22h: 20 bytes, MO 0Eh and VXO 1Eh.
  Bytes hv(20, 0);
  hv[0] = 19, hv[4] = 0x22, hv[5] = 0x0E, hv[6] = 0x1E, hv[7] = 3, hv[8] = 0x0E, hv[9] = 4;
  EXPECT_EQ(Sense(0x22, 0, 20, 5, 1), hv);
  EXPECT_EQ(commands::ChangerOptionsPage::Read(Sense(0x20, 0, 14, 5, 1).data(), 14).busCount(), 1);

  for (uint8_t page : {uint8_t{0x00}, uint8_t{0x05}, uint8_t{0x23}}) {
    Sense(page);
    EXPECT_EQ(status, 263);
    EXPECT_EQ(Code(), 0x052400u) << int{page};
  }
  EXPECT_EQ(Raw({0x1A, 0x08, 0x20, 0x01, 14, 0}).sense[12], 0x24);  // a subpage
}

// The changer pages a generic changer tool reads, from each library's layout:
// element addresses (1Dh), transport geometry (1Eh), capabilities (1Fh).
// Nothing in them is changeable; saved and default values are the current.
TEST_F(LibraryModesTest, TheLayoutPagesOfEachLibrary) {
  auto header = [](Bytes page) {
    Bytes reply = {static_cast<uint8_t>(page.size() + 3), 0, 0, 0};
    reply.insert(reply.end(), page.begin(), page.end());
    return reply;
  };
  const Bytes capabilities = {0x1F, 0x12, 0x0F, 0, 0x0F, 0x0F, 0x0F, 0x0F, 0, 0,
                              0,    0,    0,    0, 0,    0,    0,    0,    0, 0};
  struct Case {
    const char* library;
    uint8_t target, port, page;
    Bytes expected;
  } cases[] = {
      // H: 1 picker at 0300h, 12 slots from 0001h, 2 IE ports at 0310h, 2 drives at 0320h.
      {"H", 6, 0, 0x1D,
       {0x1D, 0x12, 0x03, 0x00, 0, 1, 0x00, 0x01, 0, 12, 0x03, 0x10, 0, 2, 0x03, 0x20, 0, 2, 0, 0}},
      {"H", 6, 0, 0x1E, {0x1E, 0x02, 0x01, 0x00}},
      {"H", 6, 0, 0x1F, capabilities},
      // Hv: 1 picker, 20 slots, 1 IE port, 2 drives.
      {"Hv", 5, 1, 0x1D,
       {0x1D, 0x12, 0x03, 0x00, 0, 1, 0x00, 0x01, 0, 20, 0x03, 0x10, 0, 1, 0x03, 0x20, 0, 2, 0, 0}},
      {"Hv", 5, 1, 0x1F, capabilities},
  };
  for (const Case& c : cases) {
    for (uint8_t control : {0, 2, 3})
      EXPECT_EQ(Sense(c.page, control, 255, c.target, c.port), header(c.expected))
          << c.library << " " << int{c.page} << "/" << int{control};
    EXPECT_TRUE(device::EndedGood(status)) << status;
    Bytes mask = c.expected;
    std::fill(mask.begin() + 2, mask.end(), 0);
    EXPECT_EQ(Sense(c.page, 1, 255, c.target, c.port), header(mask)) << c.library;
  }
  // Cut by the allocation length as every page.
  EXPECT_EQ(Sense(0x1D, 0, 8), Bytes({23, 0, 0, 0, 0x1D, 0x12, 0x03, 0x00}));
}

TEST_F(LibraryModesTest, TheErrorCheckingSwitchTurnsRecoveredReportingOnAndOff) {
  // Enabling and disabling as the functional test writes them.
  for (bool enable : {true, false, true}) {
    const Bytes page = {0, 0, 0, 0, 0x20, 0x08, static_cast<uint8_t>(enable ? 0x90 : 0x10),
                        0, 0, 0, 0x82, 0, 0, 0};
    const commands::OptionsPageBytes built = commands::ChangerOptionsErrorChecking(enable);
    EXPECT_EQ(page, Bytes(built.begin(), built.end()));
    ASSERT_EQ(Select(page), 0) << std::hex << Code();
    EXPECT_EQ(library->ReportsRecoveredErrors(), enable);
    const Bytes now = Sense(0x20, 0, 14);
    EXPECT_EQ(now[6], enable ? 0x90 : 0x10);
    // The bus count and the temperature are the library's to report.
    EXPECT_EQ(now[8], 2);
    EXPECT_EQ(now[9], 31);
    EXPECT_EQ(now[10], 0x82);
    EXPECT_EQ(now[12], 0);
  }
  // Not saved: the library comes up without it.
  EXPECT_EQ(Sense(0x20, 3, 14)[6], 0x10);

  // The logging switch keeps the read page's offset 10 bits 2-0 and sets F0h.
  const Bytes read = Sense(0x20, 0, 14);
  const commands::OptionsPageBytes logging =
      commands::ChangerOptionsLogging(read.data(), read.size(), true);
  ASSERT_EQ(Select(Bytes(logging.begin(), logging.end())), 0) << std::hex << Code();
  EXPECT_EQ(commands::ChangerOptionsPage::Read(Sense(0x20).data(), 14).loggingBits(), 7);
  EXPECT_EQ(Sense(0x20)[10], 0x02);

  // "Set Defaults": both pages with save-pages set.
  const commands::OptionsPageBytes defaults = commands::ChangerOptionsDefaults();
  ASSERT_EQ(Select(Bytes(defaults.begin(), defaults.end()), true), 0) << std::hex << Code();
  const Bytes libraryDefaults = Sense(0x21, 2, 14);
  const commands::OptionsPageBytes options =
      commands::LibraryOptionsDefaults(libraryDefaults.data(), libraryDefaults.size(), false);
  ASSERT_EQ(Select(Bytes(options.begin(), options.end()), true), 0) << std::hex << Code();
  EXPECT_FALSE(library->ReportsRecoveredErrors());
  for (uint8_t control : {uint8_t{0}, uint8_t{3}}) {
    EXPECT_EQ(Sense(0x20, control, 14)[12], 0x80);
    const Bytes lib = Sense(0x21, control, 14);
    EXPECT_EQ(lib[7], 0x80);
    EXPECT_EQ(lib[8], 0x88);
    EXPECT_EQ(lib[10], 0x80);
    EXPECT_EQ(lib[11], 0x80);
  }
  EXPECT_EQ(Sense(0x21, 2, 14)[8], 0x1C);  // the factory values stay
}

TEST_F(LibraryModesTest, ModeSelectRefusals) {
  const commands::OptionsPageBytes good = commands::ChangerOptionsErrorChecking(true);
  const Bytes page(good.begin(), good.end());
  auto change = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  auto with = [&](size_t at, uint8_t value) { return change(page, at, value); };
  Bytes drives = HDriveSetup(1, 2);
  drives[0] = 0;
  struct Case {
    const char* what;
    Bytes list;
    bool save, pageFormat;
    uint32_t code;
  } cases[] = {
      {"no page format", page, false, false, 0x052400},
      {"shorter than the header", Bytes{0, 0, 0}, false, true, 0x051A00},
      {"page cut short", Bytes(page.begin(), page.begin() + 10), false, true, 0x051A00},
      {"page length", with(5, 0x0A), false, true, 0x052600},
      {"reserved byte", with(7, 0x01), false, true, 0x052600},
      {"reserved bit", with(6, 0x92), false, true, 0x052600},
      {"parameters-savable bit", with(4, 0xA0), false, true, 0x052600},
      {"unknown page", with(4, 0x23), false, true, 0x052600},
      {"block descriptors", with(3, 0x08), false, true, 0x052600},
      {"medium type", with(1, 0x01), false, true, 0x052600},
      {"page 22h saved", drives, true, true, 0x052400},
      {"another drive state", change(drives, 6, 0x05), false, true, 0x052600},
      {"a drive's target id", change(drives, 7, 0x04), false, true, 0x052600},
      {"a state for no drive", change(drives, 10, 0x01), false, true, 0x052600},
  };
  for (const Case& c : cases) {
    Select(c.list, c.save, c.pageFormat);
    EXPECT_EQ(status, 263) << c.what;
    EXPECT_EQ(Code(), c.code) << c.what;
  }
  EXPECT_EQ(Raw({0x15, 0x12, 0, 0, 14, 0}, page).sense[12], 0x24);  // reserved CDB bit
  // Two pages, the second refused: neither is taken.
  Bytes both = page;
  both.insert(both.end(), {0x21, 0x08, 0, 0x02, 0x1C, 0, 0, 0, 0, 0x80});
  Select(both);
  EXPECT_EQ(Code(), 0x052600u);
  EXPECT_FALSE(library->ReportsRecoveredErrors());
  EXPECT_EQ(Sense(0x21, 0, 14)[7], 0);
  // An empty list is no error and changes nothing.
  EXPECT_EQ(Select({}), 0);
  EXPECT_TRUE(Sense(0x22, 0, 34) == HDriveSetup(1, 2));
}

TEST_F(LibraryModesTest, ADriveSwitchedOffThroughPage22hStopsAnswering) {
  auto vxo = DriveAt(0, 1);
  ASSERT_EQ(Tur(0, 1), 263);  // answers: no disc
  const Bytes read = Sense(0x22, 0, 34);
  const Bytes off = commands::DriveSetupWrite(read.data(), read.size(), 0, 0);
  ASSERT_EQ(off.size(), 34u);
  ASSERT_EQ(Select(off), 0) << std::hex << Code();
  EXPECT_FALSE(vxo->Powered());
  EXPECT_EQ(Sense(0x22, 0, 34), HDriveSetup(0, 2));
  EXPECT_EQ(Tur(0, 1), 17);  // selection time-out
  // The library shows the drive in trouble and does not load it.
  Bytes drives(48);
  ASSERT_EQ(changer->ReadElementStatus(0, 6, 0, 4, 0, 12, false, 48, drives.data(), sense.data()),
            0);
  EXPECT_EQ(drives[16 + 2], 0x04);  // Except alone: a drive that does not answer is no place to move to
  EXPECT_EQ(drives[16 + 4], 0x08);
  EXPECT_EQ(drives[32 + 2] & 0x04, 0);
  EXPECT_EQ(Move(kSlot1, kDrive1), 263);
  EXPECT_EQ(Code(), 0x040800u);
  EXPECT_TRUE(library->DiscAt(kSlot1));

  // On again with its kind's code: the drive reports its power-on.
  const Bytes on = commands::DriveSetupWrite(off.data(), off.size(), 0, 0x01);
  ASSERT_EQ(Select(on), 0) << std::hex << Code();
  EXPECT_TRUE(vxo->Powered());
  EXPECT_EQ(Tur(0, 1), 263);
  EXPECT_EQ(Code(), 0x062900u);
  EXPECT_EQ(Tur(0, 1), 263);
  EXPECT_EQ(Code(), 0x023A00u);
}

TEST_F(LibraryModesTest, StagedRecoveriesAreReportedOnlyWhenAsked) {
  // Motion 1 of the staged [2, 3, 4] comes first: no recovery anyway.
  ASSERT_EQ(Move(kSlot1, kPicker), 0);
  // Motion 2 needs recovery but page 20h does not ask for it.
  ASSERT_EQ(Move(kPicker, kSlot1), 0);
  const commands::OptionsPageBytes on = commands::ChangerOptionsErrorChecking(true);
  ASSERT_EQ(Select(Bytes(on.begin(), on.end())), 0);
  // Motion 3, a move: done, and reported as recovered.
  const uint64_t t = clock.monotonicMs();
  EXPECT_EQ(Move(kSlot1, kSlot1 + 5), 263);
  EXPECT_EQ(Code(), 0x011501u);
  EXPECT_EQ(clock.monotonicMs() - t, 5000u);
  EXPECT_FALSE(library->DiscAt(kSlot1));
  EXPECT_TRUE(library->DiscAt(kSlot1 + 5));
  // REQUEST SENSE gives it once more to a host without automatic sense.
  Bytes rs(18);
  ASSERT_EQ(drive->RequestSense(0, 6, 0, 18, rs.data(), sense.data()), 0);
  EXPECT_EQ(rs[2], 0x01);
  EXPECT_EQ(rs[12], 0x15);
  // A positioning is a motion too (4), and one more (5) is not staged.
  EXPECT_EQ(changer->PositionToElement(0, 6, 0, kSlot1 + 2, false, sense.data()), 263);
  EXPECT_EQ(Code(), 0x011501u);
  EXPECT_EQ(changer->PositionToElement(0, 6, 0, kSlot1 + 2, false, sense.data()), 0);

  // The first slow initialisation is staged; a normal one is not counted.
  EXPECT_EQ(changer->InitializeElementStatus(0, 6, 0, commands::kInitializeNormal, sense.data()),
            0);
  EXPECT_EQ(
      changer->InitializeElementStatus(0, 6, 0, commands::kInitializeWithMediaType, sense.data()),
      263);
  EXPECT_EQ(Code(), 0x011501u);
  EXPECT_EQ(
      changer->InitializeElementStatus(0, 6, 0, commands::kInitializeWithMediaType, sense.data()),
      0);
}

TEST_F(LibraryModesTest, AStagedLoadFailureLeavesTheDiscWhereItWas) {
  const uint16_t mo = kDrive1 + 1;
  EXPECT_EQ(Move(kSlot1 + 1, mo), 263);
  EXPECT_EQ(Code(), 0x041501u);
  EXPECT_TRUE(library->DiscAt(kSlot1 + 1));
  EXPECT_FALSE(DriveAt(1, 2)->HasDisc());
  // Once only.
  EXPECT_EQ(Move(kSlot1 + 1, mo), 0);
  EXPECT_TRUE(DriveAt(1, 2)->HasDisc());
}

TEST_F(LibraryModesTest, LogicalUnitsOtherThanZero) {
  for (const auto& [port, target] : {std::pair<uint8_t, uint8_t>{0, 6}, {0, 1}}) {
    Bytes inq(36, 0xEE);
    ASSERT_EQ(drive->Inquiry(port, target, 1, false, 0, 36, inq.data(), sense.data()), 0);
    EXPECT_EQ(inq[0], 0x7F);
    EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 16), "VARNHOLT");
    EXPECT_EQ(Tur(port, target, 1), 263);
    EXPECT_EQ(Code(), 0x052500u);
    Bytes rs(18);
    ASSERT_EQ(drive->RequestSense(port, target, 1, 18, rs.data(), sense.data()), 0);
    EXPECT_EQ(rs[2], 0x05);
    EXPECT_EQ(rs[12], 0x25);
  }
  // No device at all, or a drive switched off: nothing answers.
  EXPECT_EQ(Tur(0, 9, 1), 17);
  DriveAt(0, 1)->SetPowered(false);
  EXPECT_EQ(Tur(0, 1, 1), 17);
}

TEST_F(LibraryModesTest, AnotherInitiatorsReservation) {
  ASSERT_TRUE(library->ReserveForOtherInitiator(6));
  // Refused with RESERVATION CONFLICT and no sense data: a failure with its
  // own text, never a success.
  EXPECT_EQ(Tur(0, 6), 24);
  EXPECT_NE(device::FormatStatusText(24, true, 0).find("Reservation conflict"), std::string::npos);
  EXPECT_EQ(Sense(0x20).size(), 0u);
  EXPECT_EQ(status, 24);
  EXPECT_EQ(drive->Reserve(0, 6, 0, 0, sense.data()), 24);
  EXPECT_EQ(Move(kSlot1, kPicker), 24);
  const platform::ScsiResult raw = Raw({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(raw.scsiStatus, 0x18);
  EXPECT_EQ(raw.senseLength, 0);
  // Inquiry and sense pass; our RELEASE does nothing to a reservation not ours.
  Bytes inq(56);
  EXPECT_EQ(drive->Inquiry(0, 6, 0, false, 0, 56, inq.data(), sense.data()), 0);
  EXPECT_EQ(changer->Release(0, 6, 0, sense.data()), 0);
  EXPECT_EQ(library->ReservedByOtherInitiator(), std::optional<uint8_t>(6));

  // Released by its holder: ours to take and give back.
  library->ReleaseByOtherInitiator();
  EXPECT_EQ(drive->Reserve(0, 6, 0, 0, sense.data()), 0);
  EXPECT_TRUE(library->ReservedByHost());
  EXPECT_FALSE(library->ReserveForOtherInitiator(6));
  EXPECT_EQ(Tur(0, 6), 0);
  EXPECT_EQ(drive->Reserve(0, 6, 0, 0x10, sense.data()), 263);  // third party
  EXPECT_EQ(Code(), 0x052400u);
  EXPECT_EQ(changer->Release(0, 6, 0, sense.data()), 0);
  EXPECT_FALSE(library->ReservedByHost());
}

TEST(LibraryModesStateTest, PagesDrivePowerAndReservationSurviveTheProgram) {
  labtest::TempDir dir;
  platform::VirtualClock clock;
  // Staged from the lab file: the MO drive switched off.
  const std::string lab = kLab;
  const size_t at = lab.find("\"historyType\": 291") + 18;
  sim::LabOptions options = LabText(lab.substr(0, at) + ", \"drivesOff\": [2]" + lab.substr(at));
  options.workdir = dir.path();
  nlohmann::json saved;
  {
    Bench b(clock, options);
    ASSERT_TRUE(b.library);
    EXPECT_EQ(b.Tur(1, 2), 17);
    const Bytes read = b.Sense(0x22, 0, 34);
    EXPECT_EQ(read, HDriveSetup(1, 0));
    // The VXO drive switched off by the host.
    ASSERT_EQ(b.Select(commands::DriveSetupWrite(read.data(), read.size(), 0, 0)), 0);
    const commands::OptionsPageBytes on = commands::ChangerOptionsErrorChecking(true);
    ASSERT_EQ(b.Select(Bytes(on.begin(), on.end())), 0);
    const commands::OptionsPageBytes defaults = commands::ChangerOptionsDefaults();
    Bytes saving(defaults.begin(), defaults.end());
    saving[6] = 0x14;  // changer eject and wait on load, saved
    ASSERT_EQ(b.Select(saving, true), 0);
    ASSERT_EQ(b.Move(kSlot1, kPicker), 0);
    ASSERT_EQ(b.drive->Reserve(0, 6, 0, 0, b.sense.data()), 0);
    saved = b.library->SaveState();
    std::string error;
    ASSERT_TRUE(b.lab->Close(error)) << error;
  }
  Bench next(clock, options);
  ASSERT_TRUE(next.library);
  EXPECT_EQ(next.library->SaveState(), saved);
  EXPECT_TRUE(next.library->ReservedByHost());
  EXPECT_EQ(next.Sense(0x20, 0, 14)[6], 0x14);
  EXPECT_EQ(next.Sense(0x20, 3, 14)[6], 0x14);
  EXPECT_EQ(next.Sense(0x22, 0, 34), HDriveSetup(0, 0));
  EXPECT_FALSE(next.DriveAt(1, 2)->Powered());
  EXPECT_FALSE(next.DriveAt(0, 1)->Powered());
  EXPECT_EQ(next.Tur(1, 2), 17);
  EXPECT_EQ(next.Tur(0, 1), 17);
  // Switched on in the next program: it reports its power-on.
  const Bytes read = next.Sense(0x22, 0, 34);
  ASSERT_EQ(next.Select(commands::DriveSetupWrite(read.data(), read.size(), 0, 1)), 0);
  EXPECT_EQ(next.Tur(0, 1), 263);
  EXPECT_EQ(next.Code(), 0x062900u);
}

TEST(LibraryModesLabFileTest, StagingAndItsRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("modePages": {"speed": 1})", "modePages.speed: unknown key"},
      {R"("modePages": {"buses": 9})", "modePages.buses"},
      {R"("modePages": {"drivesOff": [2]})", "modePages.drivesOff[0]"},
      {R"("modePages": {"reportRecovered": 1})", "modePages.reportRecovered"},
      {R"("faults": {"loadFailures": [{"drive": 3}]})", "faults.loadFailures[0].drive"},
      {R"("faults": {"recoveredMoves": [0]})", "faults.recoveredMoves[0]"},
      {R"("faults": {"reservedBy": 16})", "faults.reservedBy"},
      {R"("faults": {"jams": 1})", "faults.jams: unknown key"},
  };
  for (const auto& [keys, expected] : cases) {
    platform::VirtualClock clock;
    const std::string text = std::string(R"({"ports": [{"devices": [
        {"target": 1, "kind": "vxo"},
        {"target": 6, "kind": "h-library", "drives": [{"port": 0, "target": 1}], )") +
                             keys + "}]}]}";
    sim::LabOpening opened = sim::Lab::Open(clock, LabText(text));
    EXPECT_FALSE(opened.lab) << keys;
    EXPECT_NE(opened.error.find(expected), std::string::npos) << opened.error;
  }
  platform::VirtualClock clock;
  sim::LabOpening hv = sim::Lab::Open(clock, LabText(R"({"ports": [{"devices": [
      {"target": 5, "kind": "hv-library", "modePages": {"enableMagazine": true}}]}]})"));
  EXPECT_FALSE(hv.lab);
  EXPECT_NE(hv.error.find("no magazine"), std::string::npos) << hv.error;

  // Staged on: report recovered, 21h options, a reservation.
  sim::LabOpening staged = sim::Lab::Open(clock, LabText(R"({"ports": [{"devices": [
      {"target": 6, "kind": "h-library", "powerOnAttention": false,
       "modePages": {"reportRecovered": true, "cycleDrivePower": false, "barcodeType": 3,
                     "enableBarcodeReader": false},
       "faults": {"reservedBy": 3}}]}]})"));
  ASSERT_TRUE(staged.lab) << staged.error;
  auto lib = std::dynamic_pointer_cast<sim::Library>(staged.lab->DeviceAt(0, 6));
  ASSERT_TRUE(lib);
  EXPECT_TRUE(lib->ReportsRecoveredErrors());
  EXPECT_EQ(lib->ReservedByOtherInitiator(), std::optional<uint8_t>(3));
  lib->ReleaseByOtherInitiator();
  platform::ScsiRequest r;
  r.target = 6;
  r.cdb = {0x1A, 0x08, 0x21, 0, 14, 0};
  r.cdbLength = 6;
  Bytes d(14);
  r.direction = platform::DataDirection::In;
  r.data = d.data();
  r.length = 14;
  ASSERT_EQ(staged.lab->Host().execute(r).scsiStatus, 0);
  EXPECT_EQ(d[7], 0x01);  // set means the library does not cycle drive power
  EXPECT_EQ(d[8], 0x18);
  EXPECT_EQ(d[11], 3);
}

}  // namespace
