/*
 * Asks the transport about the selected device's host adapter each time THAInqForm activates. It
 * uses the drive command set's executor, decodes the reply with DecodeHostAdapter into display
 * strings and fills the eight static texts. On a nonzero status it shows an error box with the
 * drive command set's status text and leaves the fields as they were. DecodeHostAdapter does not
 * touch the form, so the same strings can be produced without any dialog.
 */
#include "app/Hainquiry.h"

#include <cstdio>
#include <cstring>

#include "app/DeviceInfoCommands.h"
#include "app/Prompts.h"
#include "platform/BigEndian.h"

#include "platform/Format.h"

namespace app {
namespace {

using platform::Format;

// A fixed 16-character field, up to its first NUL.
std::string FixedText(const std::array<char, 16>& field) {
  // memchr stops at the first NUL; without one, all 16 characters are taken, so an unterminated
  // field is read without going past its end. For example "SPTI" followed by NULs gives "SPTI".
  const void* end = std::memchr(field.data(), 0, field.size());
  const size_t n =
      end ? static_cast<size_t>(static_cast<const char*>(end) - field.data()) : field.size();
  return std::string(field.data(), n);
}

// A caption label in column 0 and the named static text in column 1 of the same row.
ui::Control& Field(ui::Form& form, const char* name, const char* caption, int row) {
  form.Add(ui::ControlKind::Label, "", caption, {.row = row});
  return form.Add(ui::ControlKind::StaticText, name, "", {.row = row, .col = 1, .width = 130});
}

}  // namespace

HostAdapterFields DecodeHostAdapter(const device::HostAdapterInfo& info) {
  // The unique bytes are read as big-endian numbers: for example bytes 4 to 7 of 00 01 00 00 give
  // maxTransfer "0x00010000", and bytes 0 and 1 of 00 0F give alignmentMask "0x000f".
  const platform::ByteReader u(info.unique.data(), info.unique.size());
  HostAdapterFields f;
  f.adapterCount = Format("0x%02x", info.adapterCount);
  f.adapterScsiId = Format("0x%02x", info.adapterScsiId);
  f.manager = FixedText(info.managerId);
  f.adapter = FixedText(info.identifier);
  f.alignmentMask = Format("0x%04x", u.u16(0));
  f.residual = Format("0x%02x", u.u8(2));
  f.maxTargets = Format("0x%02x", u.u8(3));
  f.maxTransfer = Format("0x%08x", u.u32(4));
  return f;
}

THAInqForm::THAInqForm(AppState& state)
    : ui::Form(state.Application(), "THAInqForm", "Host Adapter Inquiry Data"),
      NumHA(Field(*this, "NumHA", "Number of Host Adapters:", 0)),
      HASCSIId(Field(*this, "HASCSIId", "Host Adapter SCSI Id:", 1)),
      ASPIManager(Field(*this, "ASPIManager", "ASPI Manager:", 2)),
      HostAdapter(Field(*this, "HostAdapter", "Host Adapter:", 3)),
      BAM(Field(*this, "BAM", "Buffer Alignment Mask:", 4)),
      Residual(Field(*this, "Residual", "Residual Byte Reporting:", 5)),
      MaxTargets(Field(*this, "MaxTargets", "Max SCSI Targets:", 6)),
      MaxLength(Field(*this, "MaxLength", "Max Transfer Length:", 7)),
      OkButton(Add(ui::ControlKind::Button, "OkButton", "OK", {.row = 8, .col = 1})),
      state_(state) {
  // The modal result is set before closing, so a modal caller sees Ok; Close is skipped when the
  // form is not showing.
  OkButton.OnClick = [this] {
    SetModalResult(ui::ModalResult::Ok);
    if (Showing()) Close();
  };
}

void THAInqForm::FormActivate() {
  device::HostAdapterInfo info;
  // Only the host adapter of the selection is used; its target and LUN play no part.
  const StatusCode status =
      state_.DriveSet().Executor().HostAdapterInquiry(state_.SelectedDevice().hostAdapter, info);
  if (status != 0) {
    // Returning here leaves the texts from the last good inquiry, or empty texts the first time.
    ShowErrorBox(app(), DriveStatusTextOf(state_, status), kAppTitle, true);
    return;
  }
  const HostAdapterFields f = DecodeHostAdapter(info);
  NumHA.SetText(f.adapterCount);
  HASCSIId.SetText(f.adapterScsiId);
  ASPIManager.SetText(f.manager);
  HostAdapter.SetText(f.adapter);
  BAM.SetText(f.alignmentMask);
  Residual.SetText(f.residual);
  MaxTargets.SetText(f.maxTargets);
  MaxLength.SetText(f.maxTransfer);
}

}  // namespace app
