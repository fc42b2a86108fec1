/*
 * Decodes the displayed sense buffer into fixed-format fields and shows each one as hex text in a
 * two-column form. DecodeShortSense does the bit work, and FormShow copies its strings into the
 * fields. The extended button opens the long grid dialog on the same buffer.
 */
#include "app/Scsisenseshort.h"

#include <cstdio>

#include "app/Scsisenselong.h"
#include "device/CommandTrace.h"
#include "platform/BigEndian.h"

namespace app {
namespace {

std::string Hex(const char* format, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A caption label in column 0 and the field in column 1 of a row.
ui::Control& Field(ui::Form& form, const char* name, const char* caption, int row) {
  form.Add(ui::ControlKind::Label, "", caption, {.row = row});
  return form.Add(ui::ControlKind::StaticText, name, "", {.row = row, .col = 1, .width = 80});
}

}  // namespace

ShortSenseFields DecodeShortSense(const device::SenseBuffer& raw) {
  // Descriptor-format sense is shown in the fixed-format layout.
  const device::SenseBuffer sense = device::FixedFormatSense(raw);
  const platform::ByteReader r(sense.data(), sense.size());
  ShortSenseFields f;
  // With byte 0 = F0h, valid shows "1" and the error code "0x70"; with byte 2 = 25h, ILI shows "1"
  // and the sense key "0x05".
  f.valid = Hex("%x", r.u8(0) >> 7);
  f.errorCode = Hex("0x%02x", r.u8(0) & 0x7F);
  f.ili = Hex("%x", (r.u8(2) >> 5) & 1);
  f.senseKey = Hex("0x%02x", r.u8(2) & 0x0F);
  // Multi-byte fields are read by ByteReader at their fixed byte offsets.
  f.information = Hex("0x%08x", r.u32(3));
  f.additionalLength = Hex("0x%02x", r.u8(7));
  f.commandSpecific = Hex("0x%08x", r.u32(8));
  f.asc = Hex("0x%02x", r.u8(12));
  f.ascq = Hex("0x%02x", r.u8(13));
  f.senseKeySpecificValid = Hex("%x", r.u8(15) >> 7);
  // Bit 7 of byte 15 is the valid flag shown above, so it is masked out: bytes 80h 00h 12h show
  // "1" and "0x000012".
  f.senseKeySpecific = Hex("0x%06x", r.u24(15) & 0x7FFFFF);
  f.internalError = Hex("0x%08x", r.u32(18));
  return f;
}

TSCSISenseDataShortForm::TSCSISenseDataShortForm(AppState& state)
    : ui::Form(state.Application(), "TSCSISenseDataShortForm", "SCSI Sense Data - Short"),
      ValidST(Field(*this, "ValidST", "Valid:", 0)),
      ErrorCodeST(Field(*this, "ErrorCodeST", "Error Code:", 1)),
      ILIST(Field(*this, "ILIST", "ILI:", 2)),
      SenseKeyST(Field(*this, "SenseKeyST", "Sense Key:", 3)),
      InformationST(Field(*this, "InformationST", "Information:", 4)),
      AddlSenseLengthST(Field(*this, "AddlSenseLengthST", "Additional Sense Length:", 5)),
      CmdSpecificInfoST(Field(*this, "CmdSpecificInfoST", "Command Specific Info:", 6)),
      ASCST(Field(*this, "ASCST", "ASC/ASCQ:", 7)),
      ASCQST(Add(ui::ControlKind::StaticText, "ASCQST", "", {.row = 7, .col = 2, .width = 80})),
      SKSVST(Field(*this, "SKSVST", "Sense Key Specific Valid:", 8)),
      SenseKeySpecificST(Field(*this, "SenseKeySpecificST", "Sense Key Specific:", 9)),
      InternalErrorST(Field(*this, "InternalErrorST", "Internal Error Code:", 10)),
      OkButton(Add(ui::ControlKind::Button, "OkButton", "Ok", {.row = 11})),
      ShowExtendedSenseButton(Add(ui::ControlKind::Button, "ShowExtendedSenseButton",
                                  "Show Extended Sense", {.row = 11, .col = 1, .colSpan = 2})),
      state_(state) {
  OkButton.OnClick = [this] { OkButtonClick(); };
  ShowExtendedSenseButton.OnClick = [this] { ShowExtendedSenseButtonClick(); };
}

void TSCSISenseDataShortForm::FormShow() {
  // Decoding runs each time the form is shown, so the fields follow whatever sense the opener left
  // in the buffer.
  const ShortSenseFields f = DecodeShortSense(state_.DisplayedSense());
  ValidST.SetText(f.valid);
  ErrorCodeST.SetText(f.errorCode);
  ILIST.SetText(f.ili);
  SenseKeyST.SetText(f.senseKey);
  InformationST.SetText(f.information);
  AddlSenseLengthST.SetText(f.additionalLength);
  CmdSpecificInfoST.SetText(f.commandSpecific);
  ASCST.SetText(f.asc);
  ASCQST.SetText(f.ascq);
  SKSVST.SetText(f.senseKeySpecificValid);
  SenseKeySpecificST.SetText(f.senseKeySpecific);
  InternalErrorST.SetText(f.internalError);
  SetActiveControl(&OkButton);
}

void TSCSISenseDataShortForm::OkButtonClick() {
  SetModalResult(ui::ModalResult::Ok);
  if (Showing()) Close();
}

void TSCSISenseDataShortForm::ShowExtendedSenseButtonClick() {
  // The long form lives on the stack for its modal run and reads the same DisplayedSense, so both
  // views show one buffer.
  TSCSISenseDataLongForm longForm(state_);
  app().ShowModal(longForm);
}

}  // namespace app
