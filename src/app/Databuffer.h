#pragma once
// The data buffer viewer: 256 bytes at a time of the buffer a test last
// registered, in hexadecimal or as characters, paged, and saved (a range of
// it) to a binary or a hex-dump text file.
//
// A test registers its read buffer with RegisterViewedBuffer while it holds
// it (and registers nullptr, 0 before freeing it); the viewer is opened with
// state.ShowDialogModal("TDataBufferForm"). The viewer's settings (hex or
// character mode, the last offset typed) last for the whole run.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/AppState.h"
#include "ui/Form.h"

namespace app {

// The registered buffer and the viewer's lasting settings. One per program,
// shared by the viewer's three dialogs.
class DataBufferView {
 public:
  struct Buffer {
    const uint8_t* data = nullptr;
    uint32_t length = 0;  // 0 when data is null
  };
  // Any thread.
  void Register(const uint8_t* data, uint32_t length);
  Buffer Registered() const;

  // User-interface thread only.
  bool hexMode = true;
  int64_t requestedOffset = 0;
  std::string offsetText = "0x0000";

 private:
  mutable std::mutex mutex_;
  Buffer buffer_;
};

// Registers TDataBufferForm, TSaveBufferDlg and TSetBufferOffsetDlg sharing a
// new view; returns it.
std::shared_ptr<DataBufferView> RegisterDataBufferDialogs(AppState& state);
// The program's view; registers the dialogs when that was not done yet.
std::shared_ptr<DataBufferView> DataBufferViewOf(AppState& state);
// Any thread: the buffer the viewer shows from now on.
void RegisterViewedBuffer(AppState& state, const uint8_t* data, uint32_t length);

// One block of the selected drive read into a transfer buffer of the program
// and registered with the viewer; the buffer is unregistered and freed with
// the object. Used to look at (or save) a block without a test.
class ViewerBlock {
 public:
  explicit ViewerBlock(AppState& state) : state_(state) {}
  ~ViewerBlock();
  ViewerBlock(const ViewerBlock&) = delete;
  ViewerBlock& operator=(const ViewerBlock&) = delete;

  // Reads the block at `lba` (its length from READ CAPACITY). Device errors
  // go to ReportStatus; other failures give false with `error`.
  bool Read(uint32_t lba, std::string& error);
  uint32_t Length() const { return length_; }

 private:
  AppState& state_;
  void* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t length_ = 0;
};

// A byte as the viewer's character mode shows it: its Latin-1 character (in
// UTF-8), a control character as ".".
std::string ViewerCharacter(uint8_t byte);

// ---- The save dialog's work, on its own for reuse and tests -------------------

// Checks a typed range against the buffer: 0x8007 when the buffer is empty,
// start lies beyond the last byte or stop before start; a stop beyond the
// last byte is cut to it. On 0, first and count give the bytes to write.
StatusCode CheckSaveRange(uint32_t length, int64_t start, int64_t stop, uint32_t& first,
                          uint32_t& count);
// The text dump: per 16 bytes CR LF, "%08x: " with the buffer offset of the
// group's first byte (from firstOffset), then "%02x " per byte; CR LF at the end.
std::string HexDumpText(const uint8_t* data, uint32_t count, uint32_t firstOffset);
// Creates the file and writes count bytes (binary) or their dump (text);
// 0x8000 when the file cannot be created or written.
StatusCode WriteBufferFile(const std::string& path, const uint8_t* data, uint32_t count,
                           uint32_t firstOffset, bool text);

// ---- The dialogs ----------------------------------------------------------------

class TDataBufferForm : public ui::Form {
 public:
  TDataBufferForm(AppState& state, std::shared_ptr<DataBufferView> view);

  ui::Control& DataBufferGrid;
  ui::Control& BufferOffsetST;
  ui::Control& OkButton;
  ui::Control& NextButton;
  ui::Control& PreviousButton;
  ui::Control& HexAsciiButton;
  ui::Control& SetOffsetButton;
  ui::Control& SaveBufferButton;
  ui::Control& UpdateButton;
  ui::Control& FillButton;
  ui::Control& LoadBufferButton;

  uint32_t PageOffset() const { return pageOffset_; }

  void FormShow() override;
  void FormClose() override;
  void NextButtonClick();
  void PreviousButtonClick();
  void HexAsciiButtonClick();
  void SetOffsetButtonClick();
  void SaveBufferButtonClick();
  void OkButtonClick();

 private:
  void Display();

  AppState& state_;
  std::shared_ptr<DataBufferView> view_;
  uint32_t pageOffset_ = 0;
};

class TSaveBufferDlg : public ui::Form {
 public:
  TSaveBufferDlg(AppState& state, std::shared_ptr<DataBufferView> view);

  ui::Control& BufferStartEdit;
  ui::Control& BufferStopEdit;
  ui::Control& BinaryRB;
  ui::Control& TextRB;
  ui::Control& OKBtn;
  ui::Control& CancelBtn;

  void FormShow() override;
  void OKBtnClick();
  void CancelBtnClick();

 private:
  AppState& state_;
  std::shared_ptr<DataBufferView> view_;
};

class TSetBufferOffsetDlg : public ui::Form {
 public:
  TSetBufferOffsetDlg(AppState& state, std::shared_ptr<DataBufferView> view);

  ui::Control& BufferOffsetEdit;
  ui::Control& OKBtn;

  void FormShow() override;
  void OKBtnClick();

 private:
  std::shared_ptr<DataBufferView> view_;
};

}  // namespace app
