/*
 * Fills TInquiryForm with the selected device's standard inquiry data each time it activates, then
 * adds a serial number. For a medium changer the serial comes from the changer command set's
 * serial page; for other device types it comes from the inquiry record, shown with the date code
 * and identifier. An optical memory device that reports WBus16 also gets its disc serial page read
 * after repeated TEST UNIT READY. A failing inquiry or changer serial read goes through Fail, and
 * the activation flags keep the resulting modal dialogs from rerunning the inquiry.
 */
#include "app/Inquiry.h"

#include <algorithm>
#include <cstdio>

#include "app/DeviceInfoCommands.h"
#include "app/Prompts.h"
#include "app/Scsisenseshort.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "platform/BigEndian.h"
#include "platform/Format.h"

namespace app {
namespace {

// Peripheral device type values compared with rec.peripheral to choose which serial number is
// read.
constexpr uint8_t kMediumChanger = 0x08;
constexpr uint8_t kOpticalMemory = 0x07;
// The disc serial page code and its allocation length; DiscSerialText reads bytes 7 to 11, which
// fit in 12 bytes.
constexpr uint8_t kMediumSerialPage = 0xC1;
constexpr uint8_t kMediumSerialLength = 12;
constexpr size_t kUnitSerialLength = 24;
// Only the status of the last TEST UNIT READY is tested, so earlier failing answers do not stop
// the disc serial read.
constexpr int kReadyTries = 3;

using platform::Format;

ui::Control& Field(ui::Form& form, const char* name, const char* caption, int row, int col = 0) {
  form.Add(ui::ControlKind::Label, "", caption, {.row = row, .col = col});
  return form.Add(ui::ControlKind::StaticText, name, "",
                  {.row = row, .col = col + 1, .width = 120});
}

// The hidden label and field pairs sit in columns 2 and 3, below Vendor, Product and Revision;
// Inquire makes each pair visible according to the device type.
ui::Control& HiddenLabel(ui::Form& form, const char* name, const char* caption, int row) {
  ui::Control& label = form.Add(ui::ControlKind::Label, name, caption, {.row = row, .col = 2});
  label.SetVisible(false);
  return label;
}

ui::Control& HiddenField(ui::Form& form, const char* name, int row) {
  ui::Control& field =
      form.Add(ui::ControlKind::StaticText, name, "", {.row = row, .col = 3, .width = 120});
  field.SetVisible(false);
  return field;
}

}  // namespace

// Starts at byte 4, skips leading spaces, then copies bytes while they are at least '-' (0x2D).
// For example "  AB12-3 x" after the header gives "AB12-3", because the next space ends the copy.
// Bytes beyond `received` are never read.
std::string LibraryUnitSerial(const uint8_t* page, size_t received) {
  const platform::ByteReader r(page, received);
  std::string serial;
  size_t p = 4;
  while (p < r.size() && r.u8(p) == ' ') ++p;
  while (p < r.size() && r.u8(p) >= '-') serial.push_back(static_cast<char>(r.u8(p++)));
  return serial;
}

// Bytes 7 to 10 become two-digit uppercase hex with no separator, then a space and byte 11 in
// unpadded lowercase hex. For example 01 A2 03 04 0B gives "01A20304 b", which fits easily in the
// 32-byte buffer.
std::string DiscSerialText(const uint8_t* page, size_t received) {
  const platform::ByteReader r(page, received);
  char text[32];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X %x", unsigned{r.u8(7)}, unsigned{r.u8(8)},
                unsigned{r.u8(9)}, unsigned{r.u8(10)}, unsigned{r.u8(11)});
  return text;
}

TInquiryForm::TInquiryForm(AppState& state)
    : ui::Form(state.Application(), "TInquiryForm", "Inquiry Data"),
      PeriphDevType(Field(*this, "PeriphDevType", "Peripheral Device Type:", 0)),
      RMB(Field(*this, "RMB", "RMB:", 1)),
      ISOVer(Field(*this, "ISOVer", "ISO Version:", 2)),
      ECMAVer(Field(*this, "ECMAVer", "ECMA Version:", 3)),
      ANSIVer(Field(*this, "ANSIVer", "ANSI Approved Version:", 4)),
      RDF(Field(*this, "RDF", "Response Data Format:", 5)),
      AddlSense(Field(*this, "AddlSense", "Additional Length:", 6)),
      InqRAST(Field(*this, "InqRAST", "RelAdr:", 7)),
      InqWB32ST(Field(*this, "InqWB32ST", "WBus32:", 8)),
      InqWB16ST(Field(*this, "InqWB16ST", "WBus16:", 9)),
      InqSyncST(Field(*this, "InqSyncST", "Sync:", 10)),
      InqLinkST(Field(*this, "InqLinkST", "Linked:", 11)),
      InqCQST(Field(*this, "InqCQST", "CmdQue:", 12)),
      InqSRST(Field(*this, "InqSRST", "SftRe:", 13)),
      VendorId(Field(*this, "VendorId", "Vendor Id:", 0, 2)),
      ProductId(Field(*this, "ProductId", "Product Id:", 1, 2)),
      Revision(Field(*this, "Revision", "Revision:", 2, 2)),
      SernLabel(HiddenLabel(*this, "SernLabel", "Serial Number:", 3)),
      InqSernST(HiddenField(*this, "InqSernST", 3)),
      DateCodeLabel(HiddenLabel(*this, "DateCodeLabel", "Date Code:", 4)),
      DateCodeST(HiddenField(*this, "DateCodeST", 4)),
      IdentifierLabel(HiddenLabel(*this, "IdentifierLabel", "Identifier:", 5)),
      IdentifierST(HiddenField(*this, "IdentifierST", 5)),
      DiscLabel(HiddenLabel(*this, "DiscLabel", "Disc SN:", 6)),
      DiscSNST(HiddenField(*this, "DiscSNST", 6)),
      OkButton(Add(ui::ControlKind::Button, "OkButton", "OK", {.row = 14, .col = 3})),
      state_(state) {
  // The modal result is set before closing, so a modal caller sees Ok; Close is skipped when the
  // form is not showing.
  OkButton.OnClick = [this] {
    SetModalResult(ui::ModalResult::Ok);
    if (Showing()) Close();
  };
}

void TInquiryForm::FormActivate() {
  // Fail sets this flag before opening the sense form modally, so the activation that follows when
  // that form closes returns once instead of inquiring again and repeating the same error.
  if (skipActivation_) {
    skipActivation_ = false;
    return;
  }
  // busy_ stops an activation that arrives while Inquire is still running from starting a second
  // inquiry.
  if (busy_) return;
  busy_ = true;
  Inquire();
  busy_ = false;
}

void TInquiryForm::Inquire() {
  // Blanking the text first keeps an earlier disc's number from staying on screen when the disc
  // serial read ends early.
  DiscSNST.SetText("   ");
  const device::DeviceAddress a = state_.SelectedDevice();
  uint8_t* sense = state_.Sense();
  commands::DriveCommandSet& drive = state_.DriveSet();

  commands::InquiryRecord rec;
  // A failure returns before any text is set, so the fields keep their earlier values.
  StatusCode status = commands::GetInquiryData(drive, a.hostAdapter, a.target, a.lun, rec, sense);
  if (status != 0) {
    Fail(status);
    return;
  }
  PeriphDevType.SetText(Format("0x%02x", rec.peripheral));
  RMB.SetText(Format("%x", rec.removable));
  ISOVer.SetText(Format("%x", rec.isoVersion));
  ECMAVer.SetText(Format("%x", rec.ecmaVersion));
  ANSIVer.SetText(Format("%x", rec.ansiVersion));
  RDF.SetText(Format("0x%02x", rec.responseFormat));
  AddlSense.SetText(Format("0x%02x", rec.additionalLength));
  InqRAST.SetText(Format("%x", rec.relativeAddressing));
  InqWB32ST.SetText(Format("%x", rec.wideBus32));
  InqWB16ST.SetText(Format("%x", rec.wideBus16));
  InqSyncST.SetText(Format("%x", rec.synchronous));
  InqLinkST.SetText(Format("%x", rec.linked));
  InqCQST.SetText(Format("%x", rec.commandQueuing));
  InqSRST.SetText(Format("%x", rec.softReset));
  VendorId.SetText(rec.vendor);
  ProductId.SetText(rec.product);
  Revision.SetText(rec.revision);

  std::string serial;
  if (rec.peripheral == kMediumChanger) {
    // The page is zeroed and `received` is capped at the buffer size before parsing, so a larger
    // reported length never makes the parser read past the page.
    uint8_t page[kUnitSerialLength] = {};
    uint32_t received = 0;
    status = state_.ChangerSet().InquirySerialNumber(a.hostAdapter, a.target, a.lun, page, sense,
                                                     &received);
    status = device::ShortReplyIsGood(status);
    if (status != 0) {
      Fail(status);
      return;
    }
    serial = LibraryUnitSerial(page, std::min<size_t>(received, sizeof page));
  } else {
    // The date code and identifier pairs are made visible only on this branch, not for a medium
    // changer.
    DateCodeST.SetText(rec.dateCode);
    IdentifierST.SetText(rec.identifier);
    DateCodeLabel.SetVisible(true);
    DateCodeST.SetVisible(true);
    IdentifierLabel.SetVisible(true);
    IdentifierST.SetVisible(true);
    serial = rec.serial;
  }
  SernLabel.SetVisible(true);
  InqSernST.SetVisible(true);
  InqSernST.SetText(serial);

  // The disc's serial number, when a VXO drive holds a disc; a drive that
  // does not become ready has none and that is no error.
  if (rec.peripheral != kOpticalMemory || !rec.wideBus16) return;
  // All tries run even when an early one succeeds; only the last status decides.
  for (int i = 0; i < kReadyTries; ++i)
    status = drive.TestUnitReady(a.hostAdapter, a.target, a.lun, sense);
  if (status != 0) return;
  uint8_t page[kMediumSerialLength] = {};
  uint32_t received = 0;
  // The vital product data flag is set, asking for page kMediumSerialPage rather than the standard
  // inquiry data.
  status = drive.Inquiry(a.hostAdapter, a.target, a.lun, true, kMediumSerialPage,
                         kMediumSerialLength, page, sense, &received);
  // Returns quietly without calling Fail: a missing disc serial shows no error box.
  if (status != 0) return;
  DiscLabel.SetVisible(true);
  DiscSNST.SetVisible(true);
  DiscSNST.SetText(DiscSerialText(page, std::min<size_t>(received, sizeof page)));
}

void TInquiryForm::Fail(StatusCode status) {
  ShowErrorBox(app(), StatusTextOf(state_, status), kAppTitle, true);
  // The short sense form is opened only for CHECK CONDITION; any other status ends with the error
  // box alone.
  if (status != kCheckCondition) return;
  skipActivation_ = true;
  TSCSISenseDataShortForm senseForm(state_);
  app().ShowModal(senseForm);
}

}  // namespace app
