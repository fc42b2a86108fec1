/*
 * Tests for the data buffer viewer, its save dialog and the offset dialog. A Viewer registers a
 * patterned 2,048-byte buffer with the program state, opens forms by class name and, through the
 * simulated application's shown hook, types into the next dialog shown. Tests press buttons, read
 * grid cells and check what the application logged: message boxes, file dialogs and the files
 * written. The free helpers ViewerCharacter, HexDumpText, CheckSaveRange and ParseTypedNumber are
 * checked directly against tables of cases.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/Databuffer.h"
#include "app/DialogTestSupport.h"
#include "app/NumberInput.h"

namespace app {
namespace {

using apptest::AppFixture;
using apptest::ReadFile;
using apptest::TextsTitled;

// A program with a registered 2,048-byte buffer of bytes 00, 01 ... FF, 00 ...
struct Viewer {
  Viewer() : bytes(2048) {
    // Each byte holds the low 8 bits of its own offset, so any expected cell can be worked out
    // from its offset alone. For example, offset 0x541 holds 0x41.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    // Start must run before anything is registered. The state it returns belongs to the fixture f
    // and lives as long as the Viewer.
    state = &f.Start();
    RegisterDeviceInfoDialogs(*state);
    // The state is handed a raw pointer into bytes, so the vector must keep its storage while the
    // forms read from it.
    RegisterViewedBuffer(*state, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The viewer, shown the way "Show Buffer" shows it (without its loop).
  TDataBufferForm& Open() {
    // The form is held in a member so the reference returned below stays valid after Open returns.
    // A second Open replaces the form held here.
    form = state->CreateDialog("TDataBufferForm");
    f.application.ShowModeless(*form);
    return dynamic_cast<TDataBufferForm&>(*form);
  }
  // The next offset dialog gets this text typed and OK pressed.
  void TypeOffset(const std::string& text) {
    // The text is captured by value because the hook runs later, when the dialog shows, after
    // TypeOffset has returned.
    f.application.SetShownHook([text](ui::Form& dialog) {
      auto& d = dynamic_cast<TSetBufferOffsetDlg&>(dialog);
      d.BufferOffsetEdit.UserSetText(text);
      // Pressing OK inside the hook closes the offset dialog, so the button click that opened it
      // can return.
      d.OKBtn.Click();
    });
  }
  // A save dialog shown alone.
  TSaveBufferDlg& OpenSave() {
    // The save dialog has its own member so it can be open alongside the viewer form.
    save = state->CreateDialog("TSaveBufferDlg");
    f.application.ShowModeless(*save);
    return dynamic_cast<TSaveBufferDlg&>(*save);
  }

  AppFixture f;
  std::vector<uint8_t> bytes;
  AppState* state = nullptr;
  ui::FormPtr form;
  ui::FormPtr save;
};

TEST(DataBufferForm, ShowsAPageInHexThenCharacters) {
  Viewer v;
  // 'A' is 0x41, the value the pattern already gives this byte, so the same cell reads "41" in hex
  // and "A" in characters.
  v.bytes[0x41] = 'A';
  TDataBufferForm& d = v.Open();
  ui::Control& g = d.DataBufferGrid;
  // Column 0 and row 0 are headers. Cell(c, r) with c and r from 1 to 16 shows byte (r-1)*16 +
  // (c-1) of the page. For example, Cell(2, 5) is byte 4*16 + 1 = 0x41.
  EXPECT_EQ(g.ColCount(), 17);
  EXPECT_EQ(g.RowCount(), 17);
  EXPECT_EQ(g.ColWidth(0), 18);
  EXPECT_EQ(g.RowHeight(), 18);
  EXPECT_TRUE(g.CellsEditable());
  EXPECT_EQ(g.Cell(1, 0), "00");
  EXPECT_EQ(g.Cell(16, 0), "0f");
  EXPECT_EQ(g.Cell(0, 16), "f0");
  EXPECT_EQ(g.Cell(1, 1), "00");
  EXPECT_EQ(g.Cell(2, 5), "41");
  EXPECT_EQ(g.Cell(16, 16), "ff");
  // The offset label shows the page start in lowercase-free hex with no padding, so page 0 reads
  // "0x0".
  EXPECT_EQ(d.BufferOffsetST.Text(), "0x0");
  // These buttons start disabled. The name is streamed so a failure says which button it was.
  for (ui::Control* c : {&d.UpdateButton, &d.FillButton, &d.LoadBufferButton})
    EXPECT_FALSE(c->Enabled()) << c->name();

  EXPECT_TRUE(d.HexAsciiButton.Click());
  EXPECT_EQ(g.Cell(2, 5), "A");
  // Control characters as dots, bytes of 80h and above as Latin-1.
  EXPECT_EQ(g.Cell(1, 1), ".");
  // Cell(16, 8) is byte 7*16 + 15 = 0x7F, DEL, which is shown as a dot.
  EXPECT_EQ(g.Cell(16, 8), ".");          // 7Fh
  EXPECT_EQ(g.Cell(6, 9), ".");           // 85h
  // Characters from A0h upward appear as the UTF-8 encoding of the Latin-1 character, here the two
  // bytes C3 A9.
  EXPECT_EQ(g.Cell(10, 15), "\xC3\xA9");  // E9h, e acute
  EXPECT_EQ(g.Cell(16, 16), "\xC3\xBF");  // FFh, y diaeresis
  EXPECT_TRUE(d.HexAsciiButton.Click());
  EXPECT_EQ(g.Cell(2, 5), "41");

  // The mode lasts between showings: shown in characters once, then hex on
  // the next press... of the toggle, which goes back to characters.
  EXPECT_TRUE(d.HexAsciiButton.Click());
  EXPECT_TRUE(d.OkButton.Click());
  // OK closes the viewer, and Open then builds a new form from the class name.
  EXPECT_FALSE(d.Showing());
  TDataBufferForm& again = v.Open();
  EXPECT_EQ(again.DataBufferGrid.Cell(2, 5), "A");
  EXPECT_TRUE(again.HexAsciiButton.Click());
  EXPECT_EQ(again.DataBufferGrid.Cell(2, 5), "A");
}

TEST(DataBufferForm, PagesWrapAroundTheBuffer) {
  Viewer v;
  TDataBufferForm& d = v.Open();
  for (uint32_t page = 1; page < 8; ++page) {
    EXPECT_TRUE(d.NextButton.Click());
    // A page is 256 bytes, so the 2,048-byte buffer has eight pages starting at 0 through 0x700.
    EXPECT_EQ(d.PageOffset(), page * 256);
  }
  EXPECT_EQ(d.BufferOffsetST.Text(), "0x700");
  EXPECT_TRUE(d.NextButton.Click());
  // Next from the last page wraps to offset 0.
  EXPECT_EQ(d.PageOffset(), 0u);
  EXPECT_TRUE(d.PreviousButton.Click());
  // Previous from page 0 wraps to the start of the last page, not to the buffer size minus one
  // page of bytes past the end.
  EXPECT_EQ(d.PageOffset(), 0x700u);
  EXPECT_TRUE(d.PreviousButton.Click());
  EXPECT_EQ(d.PageOffset(), 0x600u);
  // Byte 0x600 has low byte 00, so the first data cell confirms that the grid follows the page
  // offset.
  EXPECT_EQ(d.DataBufferGrid.Cell(1, 1), "00");
}

TEST(DataBufferForm, ShortBufferShowsOnlyItsBytes) {
  Viewer v;
  // Registering again before the form opens replaces the length the viewer uses; the bytes stay
  // the same.
  RegisterViewedBuffer(*v.state, v.bytes.data(), 100);
  TDataBufferForm& d = v.Open();
  // Cell(4, 7) is byte 6*16 + 3 = 99, the last byte of the 100, shown as 0x63. The next cell is
  // byte 100 and stays empty.
  EXPECT_EQ(d.DataBufferGrid.Cell(4, 7), "63");  // byte 99
  EXPECT_EQ(d.DataBufferGrid.Cell(5, 7), "");    // past the end
  // Before the first page of a buffer shorter than a page: offset 0.
  EXPECT_TRUE(d.PreviousButton.Click());
  EXPECT_EQ(d.PageOffset(), 0u);
  EXPECT_TRUE(d.NextButton.Click());
  // With a single page, Previous and Next both stay at 0.
  EXPECT_EQ(d.PageOffset(), 0u);
}

TEST(DataBufferForm, SetOffsetRoundsDownAndIgnoresOffsetsPastTheEnd) {
  Viewer v;
  TDataBufferForm& d = v.Open();
  struct Case {
    const char* typed;
    uint32_t page;
  };
  // Each typed offset is rounded down to a multiple of 256, and one at or past 0x800 is ignored.
  // Worked through: 0x1FF gives 0x100; 2048 and 0x800 are past the end, so the page stays; -1 is
  // also ignored; 512 gives 0x200.
  const Case cases[] = {
      {"0x1FF", 0x100}, {"2048", 0x100}, {"0x7ff", 0x700},
      {"0x800", 0x700}, {"-1", 0x700},   {"512", 0x200},
  };
  for (const Case& c : cases) {
    // The hook is set before each click, and every dialog it fills closes itself with OK.
    v.TypeOffset(c.typed);
    EXPECT_TRUE(d.SetOffsetButton.Click());
    EXPECT_EQ(d.PageOffset(), c.page) << c.typed;
  }
  EXPECT_EQ(d.BufferOffsetST.Text(), "0x200");
  EXPECT_EQ(d.DataBufferGrid.Cell(1, 1), "00");
  // Offsets that are ignored produce no message box.
  EXPECT_TRUE(v.f.Boxes().empty());

  // Not a number: the conversion error, and the page stays.
  v.TypeOffset("0x1G0");
  EXPECT_TRUE(d.SetOffsetButton.Click());
  EXPECT_EQ(v.f.Boxes().size(), 1u);
  EXPECT_EQ(v.f.Boxes()[0].text, "'0x1G0' is not a valid integer value.");
  EXPECT_EQ(d.PageOffset(), 0x200u);

  // The dialog keeps the last number typed.
  std::string shownText;
  // This hook only reads the edit and presses nothing.
  v.f.application.SetShownHook([&](ui::Form& dialog) {
    shownText = dynamic_cast<TSetBufferOffsetDlg&>(dialog).BufferOffsetEdit.Text();
  });
  EXPECT_TRUE(d.SetOffsetButton.Click());
  // The text shown is the last one that parsed, 512, not the rejected "0x1G0".
  EXPECT_EQ(shownText, "512");
}

TEST(SaveBufferDlg, StartsWithTheWholeBufferAsBinary) {
  Viewer v;
  TSaveBufferDlg& s = v.OpenSave();
  // The default range is the whole buffer, 0 to size-1 = 0x7FF, shown as four uppercase hex
  // digits.
  EXPECT_EQ(s.BufferStartEdit.Text(), "0x0000");
  EXPECT_EQ(s.BufferStopEdit.Text(), "0x07FF");
  EXPECT_TRUE(s.BinaryRB.Checked());
  EXPECT_FALSE(s.TextRB.Checked());

  const std::string path = v.f.dir.file("Data/whole.dat");
  // The queued path answers the next file dialog, which opens when OK is pressed.
  v.f.application.QueueFileChoice(path);
  EXPECT_TRUE(s.OKBtn.Click());
  EXPECT_FALSE(s.Showing());
  // Exactly one file dialog, a Save, is asked for. Its filter and default name follow the chosen
  // format.
  ASSERT_EQ(v.f.application.FileLog().size(), 1u);
  const ui::FileRecord rec = v.f.application.FileLog()[0];
  EXPECT_EQ(rec.kind, ui::FileDialogKind::Save);
  EXPECT_EQ(rec.request.filter, "Binary Data Files (*.dat)|*.DAT");
  EXPECT_EQ(rec.request.defaultName, "DataBuffer.dat");
  EXPECT_EQ(ReadFile(path), std::string(v.bytes.begin(), v.bytes.end()));
  EXPECT_TRUE(v.f.Boxes().empty());
}

TEST(SaveBufferDlg, TextDumpOfSeventeenBytes) {
  Viewer v;
  TSaveBufferDlg& s = v.OpenSave();
  // The stop is inclusive, so 0 to 0x10 is 17 bytes.
  ASSERT_TRUE(s.BufferStopEdit.UserSetText("0x10"));
  ASSERT_TRUE(s.TextRB.UserSetChecked(true));
  const std::string path = v.f.dir.file("dump.txt");
  v.f.application.QueueFileChoice(path);
  EXPECT_TRUE(s.OKBtn.Click());
  EXPECT_EQ(v.f.application.FileLog()[0].request.filter, "Text Files (*.txt)|*.TXT");
  EXPECT_EQ(v.f.application.FileLog()[0].request.defaultName, "DataBuffer.txt");
  // The text dump starts with CRLF. Each line of 16 bytes begins with an 8-digit lowercase hex
  // offset and a colon, every byte is followed by a space, and the dump ends with CRLF.
  EXPECT_EQ(ReadFile(path),
            "\r\n00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "
            "\r\n00000010: 10 \r\n");
}

TEST(SaveBufferDlg, RangesAreCheckedAndCut) {
  Viewer v;
  // A stop beyond the buffer is cut to its last byte.
  {
    TSaveBufferDlg& s = v.OpenSave();
    ASSERT_TRUE(s.BufferStartEdit.UserSetText("0x7F8"));
    // The stop 100000 is past the buffer, so it is cut to 0x7FF and eight bytes from 0x7F8 are
    // written.
    ASSERT_TRUE(s.BufferStopEdit.UserSetText("100000"));
    const std::string path = v.f.dir.file("tail.dat");
    v.f.application.QueueFileChoice(path);
    EXPECT_TRUE(s.OKBtn.Click());
    EXPECT_EQ(ReadFile(path), std::string(v.bytes.begin() + 0x7F8, v.bytes.end()));
  }
  // A start beyond the buffer, or a stop before the start: 0x8007, no file.
  for (const auto& [start, stop] :
       {std::pair<const char*, const char*>{"0x800", "0x900"}, {"0x20", "0x1F"}}) {
    // The logs are cleared each pass, so the file dialog and box checks count only this pass.
    v.f.application.ClearLogs();
    TSaveBufferDlg& s = v.OpenSave();
    ASSERT_TRUE(s.BufferStartEdit.UserSetText(start));
    ASSERT_TRUE(s.BufferStopEdit.UserSetText(stop));
    // A bad range closes the dialog before any file dialog is asked for, and posts status 0x8007.
    EXPECT_TRUE(s.OKBtn.Click());
    EXPECT_FALSE(s.Showing());
    EXPECT_TRUE(v.f.application.FileLog().empty());
    EXPECT_EQ(TextsTitled(v.f.Boxes(), "Error"),
              std::vector<std::string>{"Bad buffer start/stop address(es)."});
    EXPECT_EQ(v.state->postedStatus.load(), 0x8007);
  }
  // A file that cannot be created: 0x8000.
  {
    v.f.application.ClearLogs();
    TSaveBufferDlg& s = v.OpenSave();
    // The folder does not exist, so creating the file fails after the path was chosen.
    v.f.application.QueueFileChoice(v.f.dir.file("no/such/folder/x.dat"));
    EXPECT_TRUE(s.OKBtn.Click());
    EXPECT_EQ(TextsTitled(v.f.Boxes(), "Error"), std::vector<std::string>{"Error opening file."});
  }
  // Cancelling the file choice saves nothing and says nothing.
  {
    v.f.application.ClearLogs();
    TSaveBufferDlg& s = v.OpenSave();
    // nullopt answers the file dialog as cancelled.
    v.f.application.QueueFileChoice(std::nullopt);
    EXPECT_TRUE(s.OKBtn.Click());
    EXPECT_FALSE(s.Showing());
    EXPECT_TRUE(v.f.Boxes().empty());
  }
}

TEST(SaveBufferDlg, NotANumberDoesNothing) {
  Viewer v;
  TSaveBufferDlg& s = v.OpenSave();
  ASSERT_TRUE(s.BufferStartEdit.UserSetText("start"));
  EXPECT_TRUE(s.OKBtn.Click());
  // A parse failure keeps the dialog open for correction, shows one box and asks for no file.
  EXPECT_TRUE(s.Showing());
  ASSERT_EQ(v.f.Boxes().size(), 1u);
  EXPECT_EQ(v.f.Boxes()[0].text, "'start' is not a valid integer value.");
  EXPECT_TRUE(v.f.application.FileLog().empty());
  EXPECT_TRUE(s.CancelBtn.Click());
  EXPECT_FALSE(s.Showing());
}

TEST(SaveBufferDlg, NoBufferRegisteredIsABadRange) {
  Viewer v;
  // A null buffer with a non-zero length is treated as a bad range, checked before any file is
  // chosen.
  RegisterViewedBuffer(*v.state, nullptr, 4096);
  TSaveBufferDlg& s = v.OpenSave();
  ASSERT_TRUE(s.BufferStopEdit.UserSetText("0x10"));
  EXPECT_TRUE(s.OKBtn.Click());
  EXPECT_TRUE(v.f.application.FileLog().empty());
  EXPECT_EQ(v.state->postedStatus.load(), 0x8007);
}

TEST(DataBufferForm, SaveBufferOpensTheSaveDialog) {
  Viewer v;
  TDataBufferForm& d = v.Open();
  const std::string path = v.f.dir.file("from-viewer.txt");
  // The viewer's button opens the save dialog through the shown hook, which sets a two-byte text
  // range and presses OK.
  v.f.application.SetShownHook([](ui::Form& dialog) {
    auto& s = dynamic_cast<TSaveBufferDlg&>(dialog);
    s.BufferStartEdit.UserSetText("0x100");
    s.BufferStopEdit.UserSetText("0x101");
    s.TextRB.UserSetChecked(true);
    s.OKBtn.Click();
  });
  // The file choice is queued before the click and is used by the save done inside the hook.
  v.f.application.QueueFileChoice(path);
  EXPECT_TRUE(d.SaveBufferButton.Click());
  // Offsets 0x100 and 0x101 hold low bytes 00 and 01, and the dump line carries the start offset.
  EXPECT_EQ(ReadFile(path), "\r\n00000100: 00 01 \r\n");
}

TEST(ViewerCharacter, Latin1WithDotsForControlCharacters) {
  // Bytes below 20h and from 7Fh to 9Fh show as a dot, 20h to 7Eh show as themselves, and A0h to
  // FFh show as two-byte UTF-8 for the Latin-1 character.
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "."}, {0x0A, "."}, {0x1F, "."}, {0x20, " "},        {0x41, "A"},        {0x7E, "~"},
      {0x7F, "."}, {0x80, "."}, {0x9F, "."}, {0xA0, "\xC2\xA0"}, {0xE9, "\xC3\xA9"}, {0xFF, "\xC3\xBF"},
  };
  // int{byte} makes a failure print the byte as a number rather than a raw character.
  for (const auto& [byte, shown] : cases) EXPECT_EQ(ViewerCharacter(byte), shown) << int{byte};
}

TEST(HexDumpText, GroupsFollowTheStart) {
  const uint8_t b[] = {0xAB, 0xCD, 0xEF};
  // The offset printed is the start itself, 0x7FE, not rounded down to a 16-byte boundary.
  EXPECT_EQ(HexDumpText(b, 3, 0x7FE), "\r\n000007fe: ab cd ef \r\n");
  uint32_t first = 0;
  uint32_t count = 0;
  // The arguments are buffer size, start and inclusive stop. It fills first and count and returns
  // 0 or 0x8007. Start 0 with stop 0 is one byte.
  EXPECT_EQ(CheckSaveRange(2048, 0, 0, first, count), 0);
  EXPECT_EQ(count, 1u);
  // A stop past the end is cut to size-1, so start 0x7FF gives one byte.
  EXPECT_EQ(CheckSaveRange(2048, 0x7FF, 0xFFFFFFFFLL, first, count), 0);
  EXPECT_EQ(first, 0x7FFu);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(CheckSaveRange(2048, -1, 5, first, count), 0x8007);
  // A negative start, or an empty buffer, is a bad range.
  EXPECT_EQ(CheckSaveRange(0, 0, 0, first, count), 0x8007);
}

// ---- Typed numbers -------------------------------------------------------------------

TEST(TypedNumber, DecimalOrHex) {
  // Accepted: decimal, or hex with a 0x or 0X prefix, surrounding spaces, a leading minus, and
  // anything up to INT64_MAX. Rejected: overflow, empty text, a bare prefix, hex digits without a
  // prefix, trailing characters, inner spaces and other prefixes.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"0x1FF", 0x1FF},
      {"0X1ff", 0x1FF},
      {" 12 ", 12},
      {"-1", -1},
      {"0xFFFFFFFF", 0xFFFFFFFFLL},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"1FF", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"$10", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseTypedNumber(text), value) << text;
}

}  // namespace
}  // namespace app
