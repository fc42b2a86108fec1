/*
 * Reads and writes a changer library's serial number. On show, the dialog sends INQUIRY, checks
 * for a medium changer, and reads the unit serial number page. Typing a new number enables the set
 * button only once the entry ends in three digits. The set unlocks the library, sends a 22-byte
 * WRITE BUFFER parameter list, and reads the page back, skipping only spaces this time.
 */
#include "utilities/Setlibsn.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "device/Sense.h"
#include "device/Status.h"

namespace utilities {
namespace {

constexpr size_t kSerialPageLength = 24;
constexpr size_t kSerialField = 20;
constexpr uint8_t kMediumChanger = 0x08;
constexpr uint8_t kWriteBufferData = 0x01;
constexpr int kSerialMaxLength = 20;

}  // namespace

// Byte 3 is the page length. The text runs from byte 4 and is capped by that length, by 20 bytes,
// and by the bytes received. For example, 24 bytes received with byte 3 = 16 give at most 16
// characters. Leading bytes are skipped, then copying stops at the first byte below '0'. So "
// AB12 X" yields "AB12", and a '-' also ends the text.
std::string SerialFromPage(const uint8_t* page, size_t received, SerialSkip skip) {
  const size_t length = received > 3 ? page[3] : 0;
  const size_t end = std::min({length, kSerialField, received > 4 ? received - 4 : 0});
  size_t i = 0;
  while (i < end && (skip == SerialSkip::SpacesOnly ? page[4 + i] == 0x20 : page[4 + i] <= 0x20))
    ++i;
  std::string text;
  while (i < end && page[4 + i] >= '0') text.push_back(static_cast<char>(page[4 + i++]));
  return text;
}

std::array<uint8_t, 22> SerialParameterList(const std::string& text) {
  // Byte 0 stays 00h and byte 1 holds the field length, 20. For "ABC123", bytes 2 to 7 hold the
  // text and bytes 8 to 21 hold spaces. Text past 20 characters is dropped.
  std::array<uint8_t, 22> list{};
  list[1] = kSerialField;
  for (size_t i = 0; i < kSerialField; ++i)
    list[2 + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0x20;
  return list;
}

bool SufficientSerial(const std::string& text) {
  // For example, "AB123" passes, "12A" fails, and "12" fails for its length.
  if (text.size() < 3) return false;
  return std::all_of(text.end() - 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TSetSNForm::TSetSNForm(app::AppState& state)
    : ui::Form(state.Application(), "TSetSNForm", "Set Library Serial Number"),
      OldSNEdit(app::AddLabelled(*this, "Origanal Serial Number: ", ui::ControlKind::Edit,
                                 "OldSNEdit", "", 0, 0, 180)),
      EnterSNEdit(app::AddLabelled(*this, "Enter New Serial Number: ", ui::ControlKind::Edit,
                                   "EnterSNEdit", "", 1, 0, 180)),
      NewSNEdit(app::AddLabelled(*this, "New Serial Number", ui::ControlKind::Edit, "NewSNEdit",
                                 "", 2, 0, 180)),
      StatusST(app::AddLabelled(*this, "Status:", ui::ControlKind::StaticText, "StatusST",
                                "No activity", 3, 0, 240)),
      SetSNPB(Add(ui::ControlKind::Button, "SetSNPB", "Set Serial Number", {.row = 4})),
      ExitPB(Add(ui::ControlKind::Button, "ExitPB", "Exit", {.row = 4, .col = 1})),
      state_(state) {
  OldSNEdit.SetEnabled(false);
  NewSNEdit.SetEnabled(false);
  // The entry holds at most 20 characters, matching the serial field. The set button stays
  // disabled until EnterSNEditChange finds the entry sufficient.
  EnterSNEdit.SetMaxLength(kSerialMaxLength);
  SetSNPB.SetEnabled(false);
  EnterSNEdit.OnChange = [this] { EnterSNEditChange(); };
  SetSNPB.OnClick = [this] { SetSNPBClick(); };
  ExitPB.OnClick = [this] { Close(); };
}

void TSetSNForm::FormShow() {
  SetSNPB.SetEnabled(false);
  std::string serial;
  const StatusCode status = ReadSerial(serial);
  if (status != 0) {
    OldSNEdit.SetText("Lib SN ???");
    state_.ReportStatus(status);
  } else {
    // A serial of three characters or fewer is shown as no serial at all.
    OldSNEdit.SetText(serial.size() > 3 ? serial : std::string("No Existing SN"));
  }
  state_.Application().Repaint(*this);
}

StatusCode TSetSNForm::ReadSerial(std::string& serial) {
  const device::DeviceAddress a = state_.SelectedDevice();
  uint8_t* sense = state_.Sense();
  // The serial page is read only from a medium changer (peripheral device type 08h). Any other
  // device type ends with `kNotALibrary`.
  app::TestUnitReadyTimes(state_.DriveSet(), a, sense);
  commands::InquiryRecord inquiry;
  StatusCode status =
      commands::GetInquiryData(state_.DriveSet(), a.hostAdapter, a.target, a.lun, inquiry, sense);
  if (status != 0) {
    StatusST.SetText("Inquiry Failed");
    return status;
  }
  if (inquiry.peripheral != kMediumChanger) {
    StatusST.SetText("Inquiry Device Type Error");
    return app::kNotALibrary;
  }
  StatusST.SetText("H-series Library Detected");
  return ReadSerialPage(SerialSkip::UpToSpace, "Inquiry P80 Failed", serial);
}

// The unit serial number page (24 bytes, a short reply is good) and its
// serial text; on failure the status text says so.
StatusCode TSetSNForm::ReadSerialPage(SerialSkip skip, const char* failure, std::string& serial) {
  const device::DeviceAddress a = state_.SelectedDevice();
  uint8_t page[kSerialPageLength] = {};
  uint32_t received = 0;
  const StatusCode status = device::ShortReplyIsGood(state_.ChangerSet().InquirySerialNumber(
      a.hostAdapter, a.target, a.lun, page, state_.Sense(), &received));
  if (status != 0) {
    StatusST.SetText(failure);
    return status;
  }
  serial = SerialFromPage(page, std::min<size_t>(received, sizeof page), skip);
  return 0;
}

void TSetSNForm::EnterSNEditChange() {
  // The count line is replaced at once when the entry is insufficient, so it stays visible only
  // for a usable entry.
  const std::string text = EnterSNEdit.Text().substr(0, 31);
  char line[48];
  std::snprintf(line, sizeof line, "%i SN characters Entered.", static_cast<int>(text.size()));
  StatusST.SetText(line);
  const bool sufficient = SufficientSerial(text);
  if (!sufficient) StatusST.SetText("Insufficient Serial Number text");
  SetSNPB.SetEnabled(sufficient);
}

void TSetSNForm::SetSNPBClick() {
  std::string readBack;
  const StatusCode status = WriteSerial(readBack);
  if (status != 0) {
    state_.ReportStatus(status);
    return;
  }
  StatusST.SetText("Serial Number has Been Set");
  NewSNEdit.SetText(readBack);
  // Disabling the button after a successful write stops the same entry being written twice.
  // Editing the entry runs EnterSNEditChange, which enables it again.
  SetSNPB.SetEnabled(false);
}

StatusCode TSetSNForm::WriteSerial(std::string& readBack) {
  const device::DeviceAddress a = state_.SelectedDevice();
  uint8_t* sense = state_.Sense();
  // The list is built from the entry's current text, truncated or padded to 20 bytes.
  const std::array<uint8_t, 22> list = SerialParameterList(EnterSNEdit.Text());
  StatusCode status = state_.ChangerSet().UnlockLibrary(a.hostAdapter, a.target, a.lun, sense);
  // A library without the unlock (an H-series one) refuses it as unknown.
  if (status != 0 && !device::CheckedWith(status, sense, device::kIllegalRequest)) {
    StatusST.SetText("Hv Unlock Failed");
    return status;
  }
  status = state_.DriveSet().WriteBuffer(a.hostAdapter, a.target, a.lun, kWriteBufferData, 0, 0,
                                         list.size(), list.data(), sense);
  // The library may take the serial number and drop off the bus meanwhile.
  if (status == device::kSelectionTimeout) status = 0;
  if (status != 0) {
    StatusST.SetText("Set Serial Number Error");
    return status;
  }
  // The read-back skips only spaces, so the new number is shown as the library stores it.
  return ReadSerialPage(SerialSkip::SpacesOnly, "Last Inquiry P80 Error", readBack);
}

}  // namespace utilities
