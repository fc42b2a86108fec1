/*
 * Shows and saves the buffer that a test, or a ViewerBlock, last registered. Each program state
 * gets one DataBufferView, which holds the registered pointer and length under a mutex along with
 * the viewer's lasting settings. The factories of the three dialogs capture that view, and a
 * static index maps the state to a weak pointer so that DataBufferViewOf can find the view again.
 * TDataBufferForm pages through the buffer 256 bytes at a time in a 17 by 17 grid. It opens
 * TSetBufferOffsetDlg, which leaves its value in the view for the form to read after the modal
 * call returns. It also opens TSaveBufferDlg, which checks the range with CheckSaveRange and
 * writes the file with WriteBufferFile.
 */
#include "app/Databuffer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "app/NumberInput.h"
#include "app/Scsisenselong.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "commands/DriveCommandSet.h"
#include "commands/MoCommandSet.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace app {
namespace {

// One page is 16 rows of 16 cells. It is a power of two, so masking with ~(kPageBytes - 1) rounds
// an offset down to a page start.
constexpr uint32_t kPageBytes = 256;
// One fixed header row and column plus 16 byte rows and columns.
constexpr int kGridCells = 17;
constexpr int kCellPixels = 18;
// Bytes on each line of the text dump.
constexpr uint32_t kDumpGroup = 16;

constexpr char kBinaryFilter[] = "Binary Data Files (*.dat)|*.DAT";
constexpr char kBinaryName[] = "DataBuffer.dat";
constexpr char kTextFilter[] = "Text Files (*.txt)|*.TXT";
constexpr char kTextName[] = "DataBuffer.txt";

// The view of each program state. The dialogs' registry entries own the view,
// so an entry here expires with its program state.
std::mutex& IndexMutex() {
  // Guards Index(). The map is only touched while this is held.
  static std::mutex m;
  return m;
}
// Keyed by the state's address. The weak pointers let a view die with its dialogs' registry
// entries, and lock() then yields null for that entry.
std::map<const AppState*, std::weak_ptr<DataBufferView>>& Index() {
  static std::map<const AppState*, std::weak_ptr<DataBufferView>> index;
  return index;
}

// A caption label followed by the control it names.
ui::Control& Labelled(ui::Form& form, const char* caption, ui::Layout labelAt, ui::ControlKind kind,
                      const char* name, ui::Layout at) {
  // The label has an empty name. The control added after it is returned so that the member
  // reference binds to it and not to the label.
  form.Add(ui::ControlKind::Label, "", caption, std::move(labelAt));
  return form.Add(kind, name, "", std::move(at));
}

// The result is set before closing. When the form is not showing, only the result is recorded.
void CloseWith(ui::Form& form, ui::ModalResult result) {
  form.SetModalResult(result);
  if (form.Showing()) form.Close();
}

}  // namespace

// ---- DataBufferView ---------------------------------------------------------------

void DataBufferView::Register(const uint8_t* data, uint32_t length) {
  // A null pointer forces the length to 0, so Buffer's rule that a null pointer has length 0
  // always holds.
  std::lock_guard lock(mutex_);
  buffer_.data = data;
  buffer_.length = data ? length : 0;
}

// Returns a copy taken under the lock, so the pointer and length come as a matching pair.
DataBufferView::Buffer DataBufferView::Registered() const {
  std::lock_guard lock(mutex_);
  return buffer_;
}

// Each factory captures the shared view by value, so every dialog it creates shares the same
// settings and buffer. The registry keeps the view alive.
std::shared_ptr<DataBufferView> RegisterDataBufferDialogs(AppState& state) {
  auto view = std::make_shared<DataBufferView>();
  state.RegisterDialog("TDataBufferForm",
                       [view](AppState& s) { return std::make_unique<TDataBufferForm>(s, view); });
  state.RegisterDialog("TSaveBufferDlg",
                       [view](AppState& s) { return std::make_unique<TSaveBufferDlg>(s, view); });
  state.RegisterDialog("TSetBufferOffsetDlg", [view](AppState& s) {
    return std::make_unique<TSetBufferOffsetDlg>(s, view);
  });
  // Expired entries are pruned only here. index[&state] then replaces any earlier entry for the
  // same state.
  std::lock_guard lock(IndexMutex());
  auto& index = Index();
  for (auto it = index.begin(); it != index.end();) {
    if (it->second.expired())
      it = index.erase(it);
    else
      ++it;
  }
  index[&state] = view;
  return view;
}

// The lock is scoped and released before RegisterDataBufferDialogs, which takes the same
// non-recursive mutex itself. Calling it while still holding the lock would deadlock.
std::shared_ptr<DataBufferView> DataBufferViewOf(AppState& state) {
  {
    std::lock_guard lock(IndexMutex());
    auto it = Index().find(&state);
    if (it != Index().end()) {
      if (std::shared_ptr<DataBufferView> view = it->second.lock()) return view;
    }
  }
  return RegisterDataBufferDialogs(state);
}

// Example: 0x41 gives "A". 0x85 gives ".". 0xE9 gives the two bytes 0xC3 0xA9 (0xC0|3, 0x80|0x29).
std::string ViewerCharacter(uint8_t byte) {
  // Control characters of both halves of the one-byte set (and DEL) show as a
  // dot; the rest as their Latin-1 character, here in UTF-8.
  if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return ".";
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  const char utf8[] = {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
  return std::string(utf8, sizeof utf8);
}

// Nothing to do when Read never allocated. The buffer is unregistered before it is freed so that
// the viewer never holds a pointer to freed memory, and it is freed with the size actually
// allocated.
ViewerBlock::~ViewerBlock() {
  if (!data_) return;
  RegisterViewedBuffer(state_, nullptr, 0);
  state_.FreeDataBuffer(data_, size_);
}

// READ CAPACITY gives the block length. A buffer of at least that size is allocated, and one block
// is read with the drive command set when the length is the VXO block size, otherwise with the MO
// set.
bool ViewerBlock::Read(uint32_t lba, std::string& error) {
  AppState& s = state_;
  const device::DeviceAddress a = s.SelectedDevice();
  uint32_t lastLba = 0;
  uint32_t blockLength = 0;
  StatusCode status = commands::GetCapacity(s.DriveSet(), a.hostAdapter, a.target, a.lun, lastLba,
                                            blockLength, s.Sense());
  if (status != 0) {
    s.ReportStatus(status);
    return false;
  }
  // AllocateDataBuffer takes the size by reference and may change it. size_ is recorded right
  // after success, so the destructor frees the buffer even if a later step fails.
  uint32_t size = blockLength;
  status = s.AllocateDataBuffer(data_, size);
  if (status != 0) {
    s.ReportStatus(status);
    return false;
  }
  size_ = size;
  // A length larger than size means the allocation came back smaller than asked. A length of 0
  // would leave nothing to read.
  if (blockLength == 0 || blockLength > size) {
    error = platform::Format(
        "the drive reports a block length of %u bytes, which does not fit the buffer", blockLength);
    return false;
  }
  uint32_t received = 0;
  if (blockLength == commands::kVxoBlockSize)
    status = s.DriveSet().Read10(a.hostAdapter, a.target, a.lun, false, lba, 1, data_, s.Sense(),
                                 &received);
  else
    status = s.MoSet().Read10(a.hostAdapter, a.target, a.lun, false, false, lba, 1, blockLength,
                              data_, s.Sense(), &received);
  status = device::ShortReplyIsGood(status);  // a short block is kept as received
  if (status != 0) {
    s.ReportStatus(status);
    return false;
  }
  // The reported count is capped so the viewer never shows bytes past one block.
  received = std::min(received, blockLength);
  if (received == 0) {
    error = "the drive returned no data";
    return false;
  }
  length_ = received;
  // Only the bytes received are registered, so paging stops at the data that actually arrived.
  RegisterViewedBuffer(s, static_cast<const uint8_t*>(data_), received);
  return true;
}

// May register the dialogs first, through DataBufferViewOf, if this state has no view yet.
void RegisterViewedBuffer(AppState& state, const uint8_t* data, uint32_t length) {
  DataBufferViewOf(state)->Register(data, length);
}

// ---- Saving ---------------------------------------------------------------------

StatusCode CheckSaveRange(uint32_t length, int64_t start, int64_t stop, uint32_t& first,
                          uint32_t& count) {
  // The outputs are cleared first so they read 0 on failure.
  first = 0;
  count = 0;
  // Computed in 64 bits, so an empty buffer gives -1 instead of wrapping. Example: length 256,
  // start 16, stop 4096 gives stop cut to 255, first 16, count 240.
  const int64_t last = int64_t{length} - 1;
  if (length == 0 || start < 0 || start > last || stop < start) return kBadBufferAddresses;
  if (stop > last) stop = last;
  first = static_cast<uint32_t>(start);
  count = static_cast<uint32_t>(stop - start + 1);
  return 0;
}

// Each group of 16 opens with CR LF and the offset, so the text starts with CR LF. Example: count
// 20 from 0x100 gives "00000100: " with 16 bytes, then "00000110: " with 4 bytes, then a final CR
// LF. The reserve is only a size estimate. The 16-character piece fits the 12-character header.
std::string HexDumpText(const uint8_t* data, uint32_t count, uint32_t firstOffset) {
  std::string text;
  text.reserve(size_t{count} * 3 + (count / kDumpGroup + 1) * 12 + 2);
  char piece[16];
  for (uint32_t i = 0; i < count; ++i) {
    if (i % kDumpGroup == 0) {
      std::snprintf(piece, sizeof piece, "\r\n%08x: ", firstOffset + i);
      text += piece;
    }
    std::snprintf(piece, sizeof piece, "%02x ", unsigned{data[i]});
    text += piece;
  }
  text += "\r\n";
  return text;
}

// With "wb" an existing file is truncated. A binary save of 0 bytes still creates an empty file.
StatusCode WriteBufferFile(const std::string& path, const uint8_t* data, uint32_t count,
                           uint32_t firstOffset, bool text) {
  std::FILE* file = platform::OpenWorkdirFile(path, "wb");
  if (!file) return kErrorOpeningFile;
  bool ok;
  if (text) {
    const std::string dump = HexDumpText(data, count, firstOffset);
    ok = std::fwrite(dump.data(), 1, dump.size(), file) == dump.size();
  } else {
    ok = count == 0 || std::fwrite(data, 1, count, file) == count;
  }
  // A file that could not be written whole is no saved buffer.
  if (std::fclose(file) != 0) ok = false;
  return ok ? 0 : kErrorOpeningFile;
}

// ---- TDataBufferForm ------------------------------------------------------------

TDataBufferForm::TDataBufferForm(AppState& state, std::shared_ptr<DataBufferView> view)
    : ui::Form(state.Application(), "TDataBufferForm", "Data Buffer"),
      DataBufferGrid(Add(ui::ControlKind::Grid, "DataBufferGrid", "",
                         {.row = 0, .colSpan = 6, .width = 330, .height = 330})),
      BufferOffsetST(Labelled(*this, "Buffer Offset:", {.row = 1}, ui::ControlKind::StaticText,
                              "BufferOffsetST", {.row = 1, .col = 1, .width = 80})),
      OkButton(Add(ui::ControlKind::Button, "OkButton", "OK", {.row = 2})),
      NextButton(Add(ui::ControlKind::Button, "NextButton", "Next", {.row = 2, .col = 1})),
      PreviousButton(
          Add(ui::ControlKind::Button, "PreviousButton", "Previous", {.row = 2, .col = 2})),
      HexAsciiButton(
          Add(ui::ControlKind::Button, "HexAsciiButton", "Hex / ASCII", {.row = 2, .col = 3})),
      SetOffsetButton(
          Add(ui::ControlKind::Button, "SetOffsetButton", "Set Offset", {.row = 2, .col = 4})),
      SaveBufferButton(
          Add(ui::ControlKind::Button, "SaveBufferButton", "Save Buffer", {.row = 2, .col = 5})),
      UpdateButton(Add(ui::ControlKind::Button, "UpdateButton", "Update", {.row = 3, .col = 3})),
      FillButton(Add(ui::ControlKind::Button, "FillButton", "Fill w/Cell 1", {.row = 3, .col = 4})),
      LoadBufferButton(
          Add(ui::ControlKind::Button, "LoadBufferButton", "Load Buffer", {.row = 3, .col = 5})),
      state_(state),
      view_(std::move(view)) {
  // The fixed first row and column hold the hex headers that FillHexHeaders writes on each
  // Display.
  DataBufferGrid.SetColCount(kGridCells);
  DataBufferGrid.SetRowCount(kGridCells);
  DataBufferGrid.SetFixed(1, 1);
  DataBufferGrid.SetDefaultColWidth(kCellPixels);
  DataBufferGrid.SetRowHeight(kCellPixels);
  DataBufferGrid.SetCellsEditable(true);
  // These three have no behaviour; they are shown disabled.
  UpdateButton.SetEnabled(false);
  FillButton.SetEnabled(false);
  LoadBufferButton.SetEnabled(false);

  OkButton.OnClick = [this] { OkButtonClick(); };
  NextButton.OnClick = [this] { NextButtonClick(); };
  PreviousButton.OnClick = [this] { PreviousButtonClick(); };
  HexAsciiButton.OnClick = [this] { HexAsciiButtonClick(); };
  SetOffsetButton.OnClick = [this] { SetOffsetButtonClick(); };
  SaveBufferButton.OnClick = [this] { SaveBufferButtonClick(); };
}

// Rebuilds all 256 cells from a fresh copy of the registered buffer.
void TDataBufferForm::Display() {
  FillHexHeaders(DataBufferGrid);
  const DataBufferView::Buffer buffer = view_->Registered();
  const bool hex = view_->hexMode;
  char text[8];
  for (int row = 1; row < kGridCells; ++row) {
    for (int col = 1; col < kGridCells; ++col) {
      // Worked in 64 bits. Example: page 0x100, row 2, col 3 gives 0x100 + 16 + 2 = 0x112. The
      // 8-character text fits two hex digits or a character of up to two UTF-8 bytes.
      const uint64_t at = uint64_t{pageOffset_} + uint64_t((row - 1) * 16 + (col - 1));
      // Cells past the end of the buffer stay empty.
      text[0] = 0;
      if (at < buffer.length) {
        const uint8_t byte = buffer.data[at];
        if (hex)
          std::snprintf(text, sizeof text, "%02x", unsigned{byte});
        else
          std::snprintf(text, sizeof text, "%s", ViewerCharacter(byte).c_str());
      }
      DataBufferGrid.SetCell(col, row, text);
    }
  }
  char offset[16];
  std::snprintf(offset, sizeof offset, "0x%x", pageOffset_);
  BufferOffsetST.SetText(offset);
}

// Every opening starts again at the first page.
void TDataBufferForm::FormShow() {
  pageOffset_ = 0;
  Display();
  view_->hexMode = true;
  SetActiveControl(&OkButton);
}

// Leaves the three unused buttons disabled for the next opening.
void TDataBufferForm::FormClose() {
  UpdateButton.SetEnabled(false);
  FillButton.SetEnabled(false);
  LoadBufferButton.SetEnabled(false);
}

// Past the end it wraps to the first page. The sum is taken in 64 bits, so an offset near 2^32
// cannot wrap to a small value. Example with length 600: 0, 256, 512, then 768 >= 600 gives 0.
void TDataBufferForm::NextButtonClick() {
  const uint32_t length = view_->Registered().length;
  const uint64_t next = uint64_t{pageOffset_} + kPageBytes;
  pageOffset_ = next >= length ? 0 : static_cast<uint32_t>(next);
  Display();
}

// From the first page the subtraction wraps to a huge value and goes to a page ending at the last
// byte. Example with length 600: 0 gives 344, 344 gives 88, and 88 wraps back to 344.
void TDataBufferForm::PreviousButtonClick() {
  const uint32_t length = view_->Registered().length;
  const uint32_t previous = pageOffset_ - kPageBytes;  // wraps below the first page
  if (previous < length)
    pageOffset_ = previous;
  else
    pageOffset_ = length >= kPageBytes ? length - kPageBytes : 0;  // the last page
  Display();
}

// The mode lives in the shared view, so it persists across openings.
void TDataBufferForm::HexAsciiButtonClick() {
  view_->hexMode = !view_->hexMode;
  Display();
}

// The dialog leaves its value in view_->requestedOffset. A value inside the buffer is rounded down
// to a page start (0x1234 gives 0x1200); one outside it leaves the page unchanged. Closing without
// OK leaves the previous request, which is then applied again.
void TDataBufferForm::SetOffsetButtonClick() {
  TSetBufferOffsetDlg dialog(state_, view_);
  app().ShowModal(dialog);
  const int64_t requested = view_->requestedOffset;
  const uint32_t length = view_->Registered().length;
  if (requested >= 0 && requested < int64_t{length})
    pageOffset_ = static_cast<uint32_t>(requested) & ~(kPageBytes - 1);
  Display();
}

// The dialog reads the buffer from the shared view itself.
void TDataBufferForm::SaveBufferButtonClick() {
  TSaveBufferDlg dialog(state_, view_);
  app().ShowModal(dialog);
}

void TDataBufferForm::OkButtonClick() {
  CloseWith(*this, ui::ModalResult::Ok);
}

// ---- TSaveBufferDlg -------------------------------------------------------------

TSaveBufferDlg::TSaveBufferDlg(AppState& state, std::shared_ptr<DataBufferView> view)
    : ui::Form(state.Application(), "TSaveBufferDlg", "Save Data Buffer"),
      BufferStartEdit(Labelled(*this, "Buffer Start:", {.row = 0}, ui::ControlKind::Edit,
                               "BufferStartEdit", {.row = 0, .col = 1, .width = 90})),
      BufferStopEdit(Labelled(*this, "Buffer Stop:", {.row = 1}, ui::ControlKind::Edit,
                              "BufferStopEdit", {.row = 1, .col = 1, .width = 90})),
      BinaryRB(Add(ui::ControlKind::RadioButton, "BinaryRB", "Binary", {.row = 2})),
      TextRB(Add(ui::ControlKind::RadioButton, "TextRB", "Text", {.row = 2, .col = 1})),
      OKBtn(Add(ui::ControlKind::Button, "OKBtn", "OK", {.row = 3})),
      CancelBtn(Add(ui::ControlKind::Button, "CancelBtn", "Cancel", {.row = 3, .col = 1})),
      state_(state),
      view_(std::move(view)) {
  OKBtn.OnClick = [this] { OKBtnClick(); };
  CancelBtn.OnClick = [this] { CancelBtnClick(); };
}

// The default range is the whole buffer. With an empty buffer the stop wraps to 0xFFFFFFFF, and
// CheckSaveRange then refuses the save.
void TSaveBufferDlg::FormShow() {
  const uint32_t length = view_->Registered().length;
  BufferStartEdit.SetText("0x0000");
  char stop[16];
  std::snprintf(stop, sizeof stop, "0x%04X", length - 1);
  BufferStopEdit.SetText(stop);
  BinaryRB.SetChecked(true);
  TextRB.SetChecked(false);
}

// A number that does not read leaves the dialog open. Once both numbers read, the dialog closes
// whatever happens, and a range or file error goes to ReportStatus.
void TSaveBufferDlg::OKBtnClick() {
  const std::optional<int64_t> start = ReadTypedNumber(app(), BufferStartEdit.Text());
  if (!start) return;
  const std::optional<int64_t> stop = ReadTypedNumber(app(), BufferStopEdit.Text());
  if (!stop) return;

  const DataBufferView::Buffer buffer = view_->Registered();
  uint32_t first = 0;
  uint32_t count = 0;
  StatusCode result = CheckSaveRange(buffer.length, *start, *stop, first, count);
  if (result == 0) {
    const bool text = TextRB.Checked();
    ui::FileRequest request;
    request.filter = text ? kTextFilter : kBinaryFilter;
    request.defaultName = text ? kTextName : kBinaryName;
    request.initialDir = state_.WorkingDirectory();
    const std::optional<std::string> path = app().ChooseSaveFile(request);
    // Passing first as the offset makes the dump show buffer offsets rather than offsets from 0. A
    // cancelled file choice leaves result 0, so nothing is reported.
    if (path) result = WriteBufferFile(*path, buffer.data + first, count, first, text);
  }
  if (result != 0) state_.ReportStatus(result);
  CloseWith(*this, ui::ModalResult::Ok);
}

void TSaveBufferDlg::CancelBtnClick() {
  CloseWith(*this, ui::ModalResult::Cancel);
}

// ---- TSetBufferOffsetDlg --------------------------------------------------------

TSetBufferOffsetDlg::TSetBufferOffsetDlg(AppState& state, std::shared_ptr<DataBufferView> view)
    : ui::Form(state.Application(), "TSetBufferOffsetDlg", "Set Buffer Offset"),
      BufferOffsetEdit(Labelled(*this, "Enter new buffer offset in Hex (0x) or Decimal.",
                                {.row = 0, .colSpan = 2}, ui::ControlKind::Edit, "BufferOffsetEdit",
                                {.row = 2, .width = 90})),
      OKBtn(Add(ui::ControlKind::Button, "OKBtn", "OK", {.row = 2, .col = 1})),
      view_(std::move(view)) {
  // A second label placed between the prompt and the edit.
  Add(ui::ControlKind::Label, "", "Value will be rounded down to the nearest multiple of 256",
      {.row = 1, .colSpan = 2});
  OKBtn.OnClick = [this] { OKBtnClick(); };
}

// Pre-filled with the last accepted text, so what was typed lasts for the whole run.
void TSetBufferOffsetDlg::FormShow() {
  BufferOffsetEdit.SetText(view_->offsetText);
  SetActiveControl(&BufferOffsetEdit);
}

// The value and its text are stored only when the text reads as a number.
void TSetBufferOffsetDlg::OKBtnClick() {
  const std::string text = BufferOffsetEdit.Text();
  const std::optional<int64_t> offset = ReadTypedNumber(app(), text);
  if (!offset) return;
  view_->requestedOffset = *offset;
  view_->offsetText = text;
  CloseWith(*this, ui::ModalResult::Ok);
}

}  // namespace app
