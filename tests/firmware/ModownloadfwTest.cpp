// Firmware download to an MO drive on a simulated lab: CHANGE DEFINITION,
// the block layout of the image and its pad, the commit, the waits after it
// and Abort.

#include "firmware/Modownloadfw.h"

#include <gtest/gtest.h>

#include "FirmwareLab.h"
#include "commands/VendorConstants.h"
#include "platform/Format.h"

namespace firmware {
namespace {

using fwtest::FirmwareLab;
using fwtest::kChangeDefinition;
using fwtest::kRelease;
using fwtest::kWriteBuffer;

constexpr device::DeviceAddress kMo{0, 4, 0};

std::string MoLab(bool disc) {
  return platform::Format(
      R"({"ports": [{"devices": [{"target": 4, "kind": "mo", "serial": "MO00000001",
          "revision": "M210" %s}]}]})",
      disc ? R"(, "disc": {"kind": "MO", "serial": "0000000301"})" : "");
}

struct Block {
  uint32_t offset;
  uint32_t length;
  bool operator==(const Block&) const = default;
};

// Whole blocks of 16 KiB, a partial last block, then 80 zero bytes one block
// past the last whole one; a disc in the drive makes it answer "becoming
// ready" after its restart, which keeps the wait going, and without a disc
// its NOT READY ends the wait at once.
TEST(MoDownload, BlockLayoutOfTheImageAndThePad) {
  struct Case {
    uint32_t size;
    bool disc;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {32768, true, {{0, 16384}, {16384, 16384}, {49152, 80}}},
      {40000, true, {{0, 16384}, {16384, 16384}, {32768, 7232}, {49152, 80}}},
      {1000, false, {{0, 1000}, {16384, 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FirmwareLab t(MoLab(c.disc));
    ASSERT_TRUE(t.lab) << t.error;
    const std::string image = fwtest::Image("MOFW", "M299", c.size);
    const std::string path = t.WriteImage("new.dix", image);
    auto& dialog = t.Open<TMODownloadFWForm>("TMODownloadFWForm", kMo);
    EXPECT_EQ(dialog.CurrentFWST.Text(), "M210");
    t.sent.Clear();
    t.Run(dialog, path);
    EXPECT_EQ(dialog.StatusST.Text(), "Download Complete");
    EXPECT_EQ(dialog.CurrentFWST.Text(), "M299");
    EXPECT_EQ(dialog.SelectedFWST.Text(), "new");
    EXPECT_TRUE(t.Codes().empty());

    const std::vector<fwtest::Sent> change = t.sent.Of(kChangeDefinition);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].cdb[3], commands::vendor::kMoDownloadDefinition);
    EXPECT_EQ(change[0].cdb[8], 13);
    EXPECT_EQ(std::string(change[0].data.begin(), change[0].data.end()),
              commands::vendor::kMoDownloadKeyword);
    std::vector<Block> blocks;
    for (const fwtest::Sent& s : t.sent.Of(kWriteBuffer, 2)) {
      EXPECT_EQ(s.bufferId(), 0);
      blocks.push_back({s.offset(), s.length()});
      const bool pad = s.length() == kMoPadBytes;
      for (size_t i = 0; i < s.data.size(); ++i)
        ASSERT_EQ(s.data[i], pad ? 0 : static_cast<uint8_t>(image[s.offset() + i])) << i;
    }
    EXPECT_EQ(blocks, c.blocks);
    const std::vector<fwtest::Sent> commit = t.sent.Of(kWriteBuffer, 5);
    ASSERT_EQ(commit.size(), 1u);
    EXPECT_EQ(commit[0].bufferId(), kMoCommitBufferId);
    EXPECT_EQ(t.sent.Of(kRelease).size(), 1u);
    // With a disc the wait lasts until the drive is ready (becoming ready
    // keeps it going); without one NOT READY ends it.
    bool readyAfterCommit = false;
    for (const fwtest::Sent& s : t.sent.Of(0x00))
      readyAfterCommit = readyAfterCommit || (s.startMs > commit[0].startMs && s.status == 0);
    EXPECT_EQ(readyAfterCommit, c.disc);
  }
}

// Abort during the transfer ends the run as aborted, with the drive released
// and no commit; the next run is not aborted by it.
TEST(MoDownload, AbortStopsTheTransferAndNotTheNextRun) {
  FirmwareLab t(MoLab(true));
  ASSERT_TRUE(t.lab) << t.error;
  const std::string path = t.WriteImage("new.dix", fwtest::Image("MOFW", "M299", 100000));
  auto& dialog = t.Open<TMODownloadFWForm>("TMODownloadFWForm", kMo);
  t.sent.SetHook([&](const fwtest::Sent& s) {
    if (s.op() == kWriteBuffer && s.mode() == 2 && s.offset() == 16384)
      dialog.Worker().RequestAbort();
  });
  t.Run(dialog, path);
  EXPECT_EQ(t.Codes(), std::vector<uint16_t>{app::kTestAborted});
  EXPECT_EQ(t.sent.Of(kWriteBuffer, 2).size(), 2u);
  EXPECT_TRUE(t.sent.Of(kWriteBuffer, 5).empty());
  EXPECT_EQ(t.sent.Of(kRelease).size(), 1u);
  EXPECT_EQ(dialog.CurrentFWST.Text(), "M210");

  t.sent.SetHook(nullptr);
  t.Run(dialog, path);
  EXPECT_EQ(dialog.StatusST.Text(), "Download Complete");
  EXPECT_EQ(dialog.CurrentFWST.Text(), "M299");
  EXPECT_EQ(t.Codes().size(), 1u);
}

TEST(MoDownload, ACancelledChoiceOrAMissingFileSendsNothing) {
  FirmwareLab t(MoLab(true));
  ASSERT_TRUE(t.lab) << t.error;
  auto& dialog = t.Open<TMODownloadFWForm>("TMODownloadFWForm", kMo);
  t.sent.Clear();
  t.Run(dialog, std::nullopt);
  EXPECT_EQ(dialog.StatusST.Text(), "Download Aborted");
  t.Run(dialog, t.f.dir.file("gone.dix"));
  EXPECT_EQ(dialog.StatusST.Text(), "Open File Failed");
  EXPECT_EQ(t.Codes(), (std::vector<uint16_t>{app::kTestAborted, app::kErrorOpeningFile}));
  EXPECT_TRUE(t.sent.Of(kWriteBuffer).empty());
  EXPECT_TRUE(t.sent.Of(fwtest::kReserve).empty());
}

}  // namespace
}  // namespace firmware
