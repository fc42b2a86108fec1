// Firmware download to an H-series library on a simulated lab: the blocks of
// 258 bytes, the two bank cycles, the restart waits, and the libraries that
// misbehave.

#include "firmware/Loadlibfw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FirmwareLab.h"
#include "platform/Format.h"

namespace firmware {
namespace {

using fwtest::FirmwareLab;
using fwtest::kRelease;
using fwtest::kReserve;
using fwtest::kWriteBuffer;

constexpr device::DeviceAddress kLibrary{0, 6, 0};
constexpr uint32_t kImageBlocks = 1365;

// A library with the given "firmware" and "faults" objects.
std::string LibLab(const char* firmware = "{}", const char* faults = "{}") {
  return platform::Format(
      R"({"ports": [{"devices": [{"target": 6, "kind": "h-library", "slots": 10,
          "revision": "H120", "powerOnAttention": false, "firmware": %s, "faults": %s},
          {"target": 1, "kind": "vxo", "serial": "VX00000001"}]}]})",
      firmware, faults);
}

struct LibRun {
  explicit LibRun(const std::string& lab, uint64_t blocks = kImageBlocks) : t(lab) {
    if (!t.lab) return;
    image = fwtest::Image("LBFW", "H200", blocks * 258);
    path = t.WriteImage("lib.mcf", image);
    dialog = &t.Open<TLoadLibFWForm>("TLoadLibFWForm", kLibrary);
    t.sent.Clear();
  }
  std::vector<std::string> Run() { return t.Run(*dialog, path); }

  FirmwareLab t;
  std::string image, path;
  TLoadLibFWForm* dialog = nullptr;
};

// Both banks: the file twice from its first block, each block at its offset
// with its bytes, each transfer ended by the library's silence, then the
// update and restart waits; the library released and the new revision shown.
TEST(LibDownload, TwoCyclesOfTheWholeImage) {
  LibRun r(LibLab());
  ASSERT_TRUE(r.t.lab) << r.t.error;
  EXPECT_EQ(r.dialog->CurrentFWST.Text(), "H120");
  const std::string folder = r.t.f.state->FolderPath(app::Folder::Firmware);
  const std::vector<std::string> lines = r.Run();
  EXPECT_EQ(r.t.f.state->FolderPath(app::Folder::Firmware), folder);
  EXPECT_EQ(r.dialog->StatusST.Text(), "Download Complete");
  EXPECT_EQ(r.dialog->CurrentFWST.Text(), "H200");
  EXPECT_EQ(r.dialog->LoadCycleST.Text(), "2");
  EXPECT_EQ(r.dialog->ProgressBar.Position(), kLibProgressBlocks);
  EXPECT_TRUE(r.t.Codes().empty());

  const std::vector<fwtest::Sent> blocks = r.t.sent.Of(kWriteBuffer, 7);
  ASSERT_EQ(blocks.size(), 2 * kImageBlocks);
  for (size_t k = 0; k < blocks.size(); ++k) {
    const uint32_t j = static_cast<uint32_t>(k % kImageBlocks);
    ASSERT_EQ(blocks[k].offset(), j * 258) << k;
    ASSERT_EQ(blocks[k].length(), 258u) << k;
    if (blocks[k].status != 0) continue;  // not answered: nothing moved, as far as we know
    ASSERT_EQ(blocks[k].data.size(), 258u) << k;
    ASSERT_EQ(std::memcmp(blocks[k].data.data(), r.image.data() + j * 258, 258), 0) << k;
  }
  EXPECT_EQ(blocks[kImageBlocks - 1].status, device::kSelectionTimeout);
  EXPECT_EQ(blocks.back().status, device::kSelectionTimeout);
  EXPECT_EQ(r.t.sent.Of(kReserve).size(), 1u);
  EXPECT_EQ(r.t.sent.Of(kRelease).size(), 1u);
  // Each cycle waits 45 s after its last block before asking the library.
  const uint64_t lastBlock = blocks[kImageBlocks - 1].startMs;
  for (const fwtest::Sent& s : r.t.sent.Of(0x00))
    if (s.startMs > lastBlock) {
      EXPECT_GE(s.startMs - lastBlock, 45000u);
      break;
    }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Wait for Library Restart"), lines.end());
}

// Single bank: one cycle; a library that refuses RESERVE as an unknown
// command is loaded without a reservation and not released.
TEST(LibDownload, SingleBankWithoutReservation) {
  LibRun r(LibLab("{}", R"({"refuseReserve": true})"));
  ASSERT_TRUE(r.t.lab) << r.t.error;
  r.dialog->SingleBankCB.SetChecked(true);
  r.Run();
  EXPECT_EQ(r.dialog->StatusST.Text(), "Download Complete");
  EXPECT_EQ(r.dialog->LoadCycleST.Text(), "1");
  EXPECT_EQ(r.t.sent.Of(kWriteBuffer, 7).size(), kImageBlocks);
  EXPECT_EQ(r.t.sent.Of(kReserve).size(), 1u);
  EXPECT_TRUE(r.t.sent.Of(kRelease).empty());
  EXPECT_TRUE(r.t.Codes().empty());
}

// Libraries that go wrong: one that takes blocks for ever ends after the
// file's blocks and the margin; a block refused; a restart that never
// becomes ready; a file that ends early and the library still answering.
TEST(LibDownload, LibrariesThatMisbehave) {
  struct Case {
    const char* what;
    std::string lab;
    uint64_t fileBlocks;
    const char* status;
    uint16_t code;
    size_t blocksSent;
  };
  const Case cases[] = {
      {"never stops answering", LibLab(R"({"neverCompletes": true})"), kImageBlocks,
       "Library Did Not Restart", app::kUnexpectedLibraryResponse,
       kImageBlocks + kLibBlockMargin},
      {"file shorter than the image", LibLab(), 1000, "Library Did Not Restart",
       app::kUnexpectedLibraryResponse, 1000 + kLibBlockMargin},
      {"block 700 refused", LibLab(R"({"failAtBlock": 700})"), kImageBlocks,
       "Write Buffer Failed", app::kCheckCondition, 701},
      {"never ready", LibLab(R"({"neverReady": true})"), kImageBlocks, "Library Not Ready",
       app::kCheckCondition, kImageBlocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibRun r(c.lab, c.fileBlocks);
    ASSERT_TRUE(r.t.lab) << r.t.error;
    r.Run();
    EXPECT_EQ(r.dialog->StatusST.Text(), c.status);
    EXPECT_EQ(r.t.Codes(), std::vector<uint16_t>{c.code});
    EXPECT_EQ(r.t.sent.Of(kWriteBuffer, 7).size(), c.blocksSent);
    EXPECT_TRUE(r.t.sent.Of(kRelease).empty()) << "a failure leaves the reservation";
  }
}

// Past the file's end the blocks are zeros, never bytes of an earlier chunk.
TEST(LibDownload, BlocksPastTheFileAreZeros) {
  LibRun r(LibLab(R"({"neverCompletes": true})"), 0);
  ASSERT_TRUE(r.t.lab) << r.t.error;
  r.image = std::string(300, 'A');  // one whole block and 42 bytes
  r.path = r.t.WriteImage("lib.mcf", r.image);
  r.Run();
  const std::vector<fwtest::Sent> blocks = r.t.sent.Of(kWriteBuffer, 7);
  ASSERT_EQ(blocks.size(), 2 + kLibBlockMargin);
  EXPECT_EQ(std::string(blocks[1].data.begin(), blocks[1].data.begin() + 42), std::string(42, 'A'));
  EXPECT_EQ(std::count(blocks[1].data.begin(), blocks[1].data.end(), 0), 258 - 42);
  EXPECT_EQ(std::count(blocks[2].data.begin(), blocks[2].data.end(), 0), 258);
}

// Abort during the restart wait of the first cycle: the attempts end, the
// library is released, no second cycle; the next run is not aborted.
TEST(LibDownload, AbortDuringTheRestartWait) {
  // The first attempt hears the restart's UNIT ATTENTION; Abort then.
  LibRun r(LibLab());
  ASSERT_TRUE(r.t.lab) << r.t.error;
  r.t.sent.SetHook([&](const fwtest::Sent& s) {
    if (s.op() == 0x00 && s.status != 0 && r.dialog->StatusST.Text() == "Wait for Library Restart")
      r.dialog->Worker().RequestAbort();
  });
  r.Run();
  EXPECT_EQ(r.dialog->StatusST.Text(), "Library Not Ready");
  EXPECT_EQ(r.t.Codes(), std::vector<uint16_t>{app::kTestAborted});
  EXPECT_EQ(r.dialog->LoadCycleST.Text(), "1");
  EXPECT_EQ(r.t.sent.Of(kWriteBuffer, 7).size(), kImageBlocks);
  EXPECT_EQ(r.t.sent.Of(kRelease).size(), 1u);
}

TEST(LibDownload, ADeviceThatIsNotALibraryCannotStart) {
  FirmwareLab t(LibLab());
  ASSERT_TRUE(t.lab) << t.error;
  auto& dialog = t.Open<TLoadLibFWForm>("TLoadLibFWForm", {0, 1, 0});
  t.f.application.RunUntil([&] { return t.f.state->PendingReports() == 0; });
  EXPECT_FALSE(dialog.StartButton.Enabled());
  ASSERT_FALSE(t.f.state->Reports().empty());
  EXPECT_EQ(t.f.state->Reports().back().message, "Device is Not a Library");
}

}  // namespace
}  // namespace firmware
