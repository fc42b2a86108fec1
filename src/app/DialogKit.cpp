/*
 * Builds the pieces the dialogs share: labelled controls, the run buttons, and host adapter and
 * target id fields whose wrapping up-downs are tied to two-character edits. AddressFields writes a
 * device address into those fields and reads it back, checking each number through FieldNumber.
 * AddressedDialog uses it in PrepareRun to fix the address a run works on, or reports Bad Input.
 * FieldReader chains several FieldNumber reads and stops at the first bad field, so Done reports
 * once. PollReady alternates caller-given wait and ready callbacks until the device is ready, the
 * tries run out or a wait is cancelled.
 */
#include "app/DialogKit.h"

#include "app/NumberInput.h"
#include "app/StatusMessages.h"
#include "platform/Format.h"

namespace app {

namespace {

struct RunButtonText {
  const char* name;
  const char* text;
};

// The order must match RunButton: AddRunButton indexes this array by the enum value, and that same
// value is the button's default column.
constexpr RunButtonText kRunButtons[] = {
    {"StartButton", "Start"},
    {"AbortButton", "Abort"},
    {"ExitButton", "Exit"},
};

// The highest id the fields accept and the up-downs reach; AddressFields::Read checks against this
// same bound.
constexpr int64_t kLastId = 15;

}  // namespace

ui::Control& AddLabelled(ui::Form& form, const char* caption, ui::ControlKind kind,
                         const char* name, const char* text, int row, int col, int width,
                         int colSpan) {
  form.Add(ui::ControlKind::Label, "", caption, {.row = row, .col = col});
  return form.Add(kind, name, text,
                  {.row = row, .col = col + 1, .colSpan = colSpan, .width = width});
}

ui::Control& AddRunButton(ui::Form& form, RunButton which, int row, int col) {
  const int index = static_cast<int>(which);
  const RunButtonText& b = kRunButtons[index];
  // A negative col (the default -1) puts the button in the column equal to its enum index, so
  // Start goes to 0, Abort to 1 and Exit to 2.
  return form.Add(ui::ControlKind::Button, b.name, b.text,
                  {.row = row, .col = col < 0 ? index : col});
}

ui::Control& AddIdField(ui::Form& form, const char* label, const char* edit, int row) {
  form.Add(ui::ControlKind::Label, "", label, {.row = row});
  ui::Control& e = form.Add(ui::ControlKind::Edit, edit, "", {.row = row, .col = 1, .width = 30});
  // Two characters hold any decimal id up to 15.
  e.SetMaxLength(2);
  return e;
}

ui::Control& AddIdUpDown(ui::Form& form, const char* name, const char* edit, int row) {
  ui::Control& u = form.Add(ui::ControlKind::UpDown, name, "", {.row = row, .col = 2});
  u.SetRange(0, static_cast<int>(kLastId));
  // The position wraps at the ends of the 0 to 15 range instead of stopping there.
  u.SetWrap(true);
  u.SetAssociate(edit);
  return u;
}

// Both the up-down position and the edit text are set, so the two controls agree; the uint8_t ids
// promote to int for "%u".
void AddressFields::Show(const device::DeviceAddress& address) const {
  hostAdapterUpDown.SetPosition(address.hostAdapter);
  targetUpDown.SetPosition(address.target);
  hostAdapterEdit.SetText(platform::Format("%u", address.hostAdapter));
  targetEdit.SetText(platform::Format("%u", address.target));
}

// The address is written only after both fields have parsed, so on false it keeps what it held;
// the LUN is never touched.
bool AddressFields::Read(device::DeviceAddress& address) const {
  const std::optional<int64_t> ha = FieldNumber(hostAdapterEdit, 0, kLastId);
  const std::optional<int64_t> id = FieldNumber(targetEdit, 0, kLastId);
  if (!ha || !id) return false;
  // The casts lose nothing, because FieldNumber has already bounded both values to 0 to 15.
  address.hostAdapter = static_cast<uint8_t>(*ha);
  address.target = static_cast<uint8_t>(*id);
  return true;
}

AddressedDialog::AddressedDialog(AppState& state, std::string className, std::string caption,
                                 int row)
    : WorkerDialog(state, std::move(className), std::move(caption)),
      HAIdEdit(AddIdField(*this, "Download Host Adapter:", "HAIdEdit", row)),
      HAUpDown1(AddIdUpDown(*this, "HAUpDown1", "HAIdEdit", row)),
      SCSIIdEdit(AddIdField(*this, "Download Drive SCSI ID:", "SCSIIdEdit", row + 1)),
      SCSIUpDown1(AddIdUpDown(*this, "SCSIUpDown1", "SCSIIdEdit", row + 1)) {}

void AddressedDialog::ShowSelectedAddress() { fields_.Show(State().SelectedDevice()); }

bool AddressedDialog::PrepareRun() {
  // Starting from the selection keeps its LUN, since Read replaces only the host adapter and the
  // target.
  runAddress_ = State().SelectedDevice();
  if (fields_.Read(runAddress_)) return true;
  State().ReportStatus(kBadInput);
  return false;
}

// Out-of-range text is treated like unparsable text: with bounds 0 to 15, "16" gives nullopt just
// as an empty field does.
std::optional<int64_t> FieldNumber(const ui::Control& field, int64_t min, int64_t max) {
  const std::optional<int64_t> v = ParseTypedNumber(field.Text());
  if (!v || *v < min || *v > max) return std::nullopt;
  return v;
}

bool FieldReader::Take(const ui::Control& field, int64_t min, int64_t max, int64_t& value) {
  const std::optional<int64_t> v = FieldNumber(field, min, max);
  // Read calls Take only while ok_ is still true, so once a field has failed a later good field
  // cannot set ok_ back.
  ok_ = v.has_value();
  if (ok_) value = *v;
  return ok_;
}

bool FieldReader::Done() {
  if (!ok_) state_.ReportStatus(kBadInput);
  return ok_;
}

// For example "AB/12\tC" becomes "AB_12_C"; bytes of 0x80 and above are kept as they are.
std::string SerialForFileName(std::string_view serial) {
  std::string name(serial);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  return name;
}

PollResult PollReady(int polls, uint64_t periodMs, bool waitFirst,
                     const std::function<bool(uint64_t)>& wait,
                     const std::function<bool()>& ready) {
  // With polls 3 and waitFirst false, ready() is asked at once, then after each of two waits; with
  // waitFirst, a wait comes before all three asks. If polls is 0 or less, neither callback is
  // called and the result is NotReady.
  for (int i = 0; i < polls; ++i) {
    // Cancellation is seen only through wait, so a ready() that returns true ends the loop before
    // any further wait.
    if ((waitFirst || i > 0) && !wait(periodMs)) return PollResult::Cancelled;
    if (ready()) return PollResult::Ready;
  }
  return PollResult::NotReady;
}

}  // namespace app
