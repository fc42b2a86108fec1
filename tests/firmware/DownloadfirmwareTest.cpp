// Firmware download to a VXO drive on a simulated lab: the counting of the
// file set, the blocks sent, the commit and the waits after it, and every
// way a run ends early.

#include "firmware/Downloadfirmware.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "FirmwareLab.h"
#include "firmware/ImageFile.h"

namespace firmware {
namespace {

using fwtest::FirmwareLab;
using fwtest::kRelease;
using fwtest::kReserve;
using fwtest::kWriteBuffer;

// Port 0: a drive without a disc on target 3 (it answers NOT READY once it
// is back), one with a disc on target 1; the drives stay silent 20 s after
// a commit.
constexpr char kLab[] = R"({"ports": [{"devices": [
    {"target": 1, "kind": "vxo", "serial": "VX00000001", "revision": "UC03",
     "disc": {"kind": "WO", "serial": "0000000101"}},
    {"target": 3, "kind": "vxo", "serial": "VX00000003", "revision": "UC03"}]}]})";
constexpr device::DeviceAddress kNoDisc{0, 3, 0};
constexpr device::DeviceAddress kWithDisc{0, 1, 0};

TEST(FileSet, CountsInTwoPassesOfProbes) {
  struct Case {
    const char* what;
    int files;
    std::vector<int> missing;
    int expected;
  };
  const Case cases[] = {
      {"files 1 to 9: file 10 missing", 9, {}, 0},
      {"110 files: 10 to 110 all open", 110, {}, 0},
      {"109 files", 109, {}, 109},
      {"10 files", 10, {}, 10},
      {"25 files: the first pass stops at 30", 25, {}, 25},
      {"file 26 of 30 missing: files below T - 10 are not probed", 30, {26}, 30},
      {"file 5 of 30 missing", 30, {5}, 30},
      {"file 32 of 35 missing", 35, {32}, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::TempDir dir;
    for (int i = 1; i <= c.files; ++i)
      if (std::find(c.missing.begin(), c.missing.end(), i) == c.missing.end())
        apptest::WriteFile(SetFileName(dir.file("fw"), i), "x");
    EXPECT_EQ(CountFileSet(dir.file("fw")), c.expected);
  }
}

TEST(FileSet, NamesOfAChosenPath) {
  EXPECT_EQ(WithoutExtension("/a/b.c/fw.001"), "/a/b.c/fw");
  EXPECT_EQ(WithoutExtension("/a/b.c/fw"), "/a/b.c/fw");
  EXPECT_EQ(ShownName("/a/b.c/fw.001"), "fw");
  EXPECT_EQ(FolderOf("/a/b.c/fw.001"), "/a/b.c/");
  EXPECT_EQ(SetFileName("/x/fw", 7), "/x/fw.007");
}

// A 109-file set to the drive the fields name (not the selected one): every
// block whole at its offset with the bytes of its file, the commit, 45 s,
// NOT READY (no disc) taken as ready, release, the new revision; the
// selection is as before.
TEST(VxoDownload, SendsTheWholeSetCommitsAndShowsTheNewRevision) {
  FirmwareLab t(kLab);
  ASSERT_TRUE(t.lab) << t.error;
  const std::string first = t.VxoSet("big", 109, "UC09");
  auto& dialog = t.Open<TDownloadFirmwareForm>("TDownloadFirmwareForm", kWithDisc);
  EXPECT_EQ(dialog.CurrentFWST.Text(), "UC03");
  dialog.SCSIIdEdit.SetText("3");
  t.sent.Clear();
  const uint64_t started = t.f.clock.monotonicMs();
  const std::vector<std::string> lines = t.Run(dialog, first);

  EXPECT_EQ(dialog.StatusST.Text(), "Download Complete");
  EXPECT_EQ(dialog.CurrentFWST.Text(), "UC09");
  EXPECT_EQ(dialog.SelectedFWST.Text(), "big");
  EXPECT_TRUE(t.Codes().empty());
  EXPECT_EQ(t.f.state->SelectedDevice(), kWithDisc);
  EXPECT_EQ(t.f.state->FolderPath(app::Folder::Firmware), t.f.dir.path());

  const std::string image = fwtest::Image("VXFW", "UC09", 109 * 32768);
  const std::vector<fwtest::Sent> blocks = t.sent.Of(kWriteBuffer, 4);
  ASSERT_EQ(blocks.size(), 109u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].offset(), i * 32768) << i;
    ASSERT_EQ(blocks[i].length(), 32768u) << i;
    ASSERT_EQ(blocks[i].bufferId(), 0) << i;
    ASSERT_EQ(blocks[i].data.size(), 32768u) << i;
    ASSERT_EQ(std::memcmp(blocks[i].data.data(), image.data() + i * 32768, 32768), 0)
        << "block " << i;
  }
  const std::vector<fwtest::Sent> commit = t.sent.Of(kWriteBuffer, 5);
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].length(), 0u);
  EXPECT_EQ(t.sent.Of(kReserve).size(), 1u);
  EXPECT_EQ(t.sent.Of(kRelease).size(), 1u);
  // The installing wait of 45 s comes between the commit and the first
  // TEST UNIT READY after it.
  uint64_t firstPoll = 0;
  for (const fwtest::Sent& s : t.sent.All())
    if (s.op() == 0x00 && s.startMs > commit[0].startMs) {
      firstPoll = s.startMs;
      break;
    }
  EXPECT_GE(firstPoll - commit[0].startMs, 46000u);
  EXPECT_LT(t.f.clock.monotonicMs() - started, 200000u);

  EXPECT_EQ(lines[0], "Firmware Selected");
  EXPECT_EQ(lines[1], "Downloading Firmware");
  EXPECT_EQ(lines[2], "Writing File .1");
  EXPECT_EQ(lines[110], "Writing File .109");
  EXPECT_EQ(lines.back(), "Download Complete");
}

// Ends before anything reaches the drive: the set's count, a file of the
// counted set missing or short (a short file would have carried bytes of
// the file before it), the choice cancelled, an address that is no number.
TEST(VxoDownload, RefusesABadSetBeforeTheReserve) {
  struct Case {
    const char* what;
    int files;
    std::vector<int> missing;
    int shortFile;
    bool cancel;
    const char* ha;
    const char* status;
    uint16_t code;
  };
  const Case cases[] = {
      {"files 1 to 9", 9, {}, 0, false, "0", "Unable to Open FW Files", 0x8000},
      {"110 files", 110, {}, 0, false, "0", "Unable to Open FW Files", 0x8000},
      {"file 5 of 30 missing", 30, {5}, 0, false, "0", "Open File 5 Error", 0x8000},
      {"file 26 of 30 missing", 30, {26}, 0, false, "0", "Open File 26 Error", 0x8000},
      {"file 7 of 12 short", 12, {}, 7, false, "0", "Open File 7 Error", 0x8000},
      {"the choice cancelled", 12, {}, 0, true, "0", "Download Aborted", 0x8001},
      {"host adapter not a number", 12, {}, 0, false, "x1", "Download not started", 0x800F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareLab t(kLab);
    ASSERT_TRUE(t.lab) << t.error;
    const std::string first = t.VxoSet("fw", c.files, "UC09", c.missing);
    if (c.shortFile) t.WriteImage(SetFileName("fw", c.shortFile), std::string(32767, 'S'));
    auto& dialog = t.Open<TDownloadFirmwareForm>("TDownloadFirmwareForm", kNoDisc);
    dialog.HAIdEdit.SetText(c.ha);
    t.sent.Clear();
    t.Run(dialog, c.cancel ? std::nullopt : std::optional<std::string>(first));
    EXPECT_EQ(dialog.StatusST.Text(), c.status);
    EXPECT_EQ(t.Codes(), std::vector<uint16_t>{c.code});
    EXPECT_TRUE(t.sent.Of(kReserve).empty());
    EXPECT_TRUE(t.sent.Of(kWriteBuffer).empty());
    EXPECT_TRUE(dialog.StartButton.Enabled());
    EXPECT_EQ(t.f.state->SelectedDevice(), kNoDisc);
  }
}

// While the blocks go out: a file that goes away or changes stops the run
// with no commit; Abort stops it between blocks and releases the drive;
// Abort after the commit is not heard.
TEST(VxoDownload, StopsDuringTheTransferWithoutACommit) {
  struct Case {
    const char* what;
    std::function<void(FirmwareLab&, TDownloadFirmwareForm&)> atBlock10;
    const char* status;
    uint16_t code;
    size_t blocksSent;
    size_t releases;
  };
  const Case cases[] = {
      {"file 26 removed", [](FirmwareLab& t, TDownloadFirmwareForm&) {
         std::filesystem::remove(t.f.dir.file("fw.026"));
       }, "Open File 26 Error", 0x8000, 25, 0},
      {"file 12 rewritten", [](FirmwareLab& t, TDownloadFirmwareForm&) {
         t.WriteImage("fw.012", std::string(40000, 'N'));
       }, "Open File 12 Error", 0x8000, 11, 0},
      {"abort", [](FirmwareLab&, TDownloadFirmwareForm& d) { d.Worker().RequestAbort(); },
       "Download Aborted", 0x8001, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareLab t(kLab);
    ASSERT_TRUE(t.lab) << t.error;
    const std::string first = t.VxoSet("fw", 30, "UC09");
    auto& dialog = t.Open<TDownloadFirmwareForm>("TDownloadFirmwareForm", kNoDisc);
    t.sent.SetHook([&](const fwtest::Sent& s) {
      if (s.op() == kWriteBuffer && s.mode() == 4 && s.offset() == 9 * 32768)
        c.atBlock10(t, dialog);
    });
    t.Run(dialog, first);
    EXPECT_EQ(dialog.StatusST.Text(), c.status);
    EXPECT_EQ(t.Codes(), std::vector<uint16_t>{c.code});
    EXPECT_EQ(t.sent.Of(kWriteBuffer, 4).size(), c.blocksSent);
    EXPECT_TRUE(t.sent.Of(kWriteBuffer, 5).empty());
    EXPECT_EQ(t.sent.Of(kRelease).size(), c.releases);
    EXPECT_FALSE(dialog.AbortButton.Enabled());
  }
}

TEST(VxoDownload, AbortAfterTheCommitIsNotHeard) {
  FirmwareLab t(kLab);
  ASSERT_TRUE(t.lab) << t.error;
  const std::string first = t.VxoSet("fw", 10, "UC09");
  auto& dialog = t.Open<TDownloadFirmwareForm>("TDownloadFirmwareForm", kNoDisc);
  t.sent.SetHook([&](const fwtest::Sent& s) {
    if (s.op() == kWriteBuffer && s.mode() == 5) dialog.Worker().RequestAbort();
  });
  t.Run(dialog, first);
  EXPECT_EQ(dialog.StatusST.Text(), "Download Complete");
  EXPECT_EQ(dialog.CurrentFWST.Text(), "UC09");
  EXPECT_TRUE(t.Codes().empty());
}

// After the commit: an image the drive refuses, a drive that does not come
// back within the 240 polls.
TEST(VxoDownload, FailuresOfTheCommitAndTheWait) {
  {
    FirmwareLab t(kLab);
    ASSERT_TRUE(t.lab) << t.error;
    const std::string first = t.VxoSet("fw", 10, "UC09");
    t.WriteImage("fw.001", std::string(32768, 'D'));  // no image header
    auto& dialog = t.Open<TDownloadFirmwareForm>("TDownloadFirmwareForm", kNoDisc);
    t.Run(dialog, first);
    EXPECT_EQ(dialog.StatusST.Text(), "Update FW to drive Failed");
    EXPECT_EQ(t.Codes(), std::vector<uint16_t>{app::kCheckCondition});
    EXPECT_TRUE(t.sent.Of(kRelease).empty());
    EXPECT_EQ(dialog.CurrentFWST.Text(), "UC03");
  }
  {
    FirmwareLab t(R"({"ports": [{"devices": [{"target": 3, "kind": "vxo",
        "serial": "VX00000003", "timing": {"restartMs": 400000}}]}]})");
    ASSERT_TRUE(t.lab) << t.error;
    const std::string first = t.VxoSet("fw", 10, "UC09");
    auto& dialog = t.Open<TDownloadFirmwareForm>("TDownloadFirmwareForm", kNoDisc);
    t.Run(dialog, first);
    EXPECT_EQ(dialog.StatusST.Text(), "Drive Not Ready");
    EXPECT_EQ(t.Codes(), std::vector<uint16_t>{device::kSelectionTimeout});
    const uint64_t committed = t.sent.Of(kWriteBuffer, 5).at(0).startMs;
    size_t polls = 0;
    for (const fwtest::Sent& s : t.sent.Of(0x00)) polls += s.startMs > committed;
    EXPECT_EQ(polls, 240u);
  }
}

}  // namespace
}  // namespace firmware
