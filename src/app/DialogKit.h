#pragma once
// The small pieces every dialog is built from: labelled fields, the run row
// (Start, Abort, Exit), the host adapter and target id fields, the reader of
// numbers typed into fields for a run, the serial number as part of a file
// name, and the waits for a device to come ready.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <utility>

#include "app/AppState.h"
#include "app/WorkerDialog.h"
#include "device/Types.h"
#include "ui/Control.h"
#include "ui/Form.h"

namespace app {

// ---- layout --------------------------------------------------------------------

// A caption label at (row, col) and the control right of it at col + 1,
// spanning colSpan columns.
ui::Control& AddLabelled(ui::Form& form, const char* caption, ui::ControlKind kind,
                         const char* name, const char* text, int row, int col = 0, int width = 0,
                         int colSpan = 1);

// The buttons of the run row: names "StartButton", "AbortButton", "ExitButton",
// texts "Start", "Abort", "Exit"; by default in columns 0, 1 and 2 of the row.
enum class RunButton { Start, Abort, Exit };
ui::Control& AddRunButton(ui::Form& form, RunButton which, int row, int col = -1);

// ---- host adapter and target id ------------------------------------------------

// The label and the two-character edit of one id field.
ui::Control& AddIdField(ui::Form& form, const char* label, const char* edit, int row);
// Its wrapping up-down (0 to 15), tied to the edit.
ui::Control& AddIdUpDown(ui::Form& form, const char* name, const char* edit, int row);

// The pair of id fields of a dialog that works on a device the operator names.
struct AddressFields {
  ui::Control& hostAdapterEdit;
  ui::Control& hostAdapterUpDown;
  ui::Control& targetEdit;
  ui::Control& targetUpDown;

  // Shows an address (the selected device when the dialog opens).
  void Show(const device::DeviceAddress& address) const;
  // Reads both fields (0 to 15, decimal or 0x hexadecimal) into address,
  // keeping its LUN; false when either is not such a number.
  bool Read(device::DeviceAddress& address) const;
};

// The run of a dialog, on its worker thread: Execute(run) is the body; the
// dialog's controls and run helpers are reached through form_.
template <class Form>
class DialogRun {
 public:
  explicit DialogRun(Form& form) : form_(form) {}

 protected:
  Form& form_;
};

// A worker dialog on a device the operator names by host adapter and target
// id (the log reports, the log clear, the firmware downloads). It holds the
// two id fields, "Download Host Adapter:" and "Download Drive SCSI ID:" in
// rows `row` and `row + 1`; they show the selected device when the dialog
// opens, and Start runs on the address typed (the selection's LUN), or says
// "Bad Input".
class AddressedDialog : public WorkerDialog {
 public:
  AddressedDialog(AppState& state, std::string className, std::string caption, int row);

  ui::Control& HAIdEdit;
  ui::Control& HAUpDown1;
  ui::Control& SCSIIdEdit;
  ui::Control& SCSIUpDown1;

 protected:
  void ShowSelectedAddress();
  bool PrepareRun() override;
  std::optional<device::DeviceAddress> RunAddress() override { return runAddress_; }

 private:
  AddressFields fields_{HAIdEdit, HAUpDown1, SCSIIdEdit, SCSIUpDown1};
  device::DeviceAddress runAddress_{};
};

// ---- numbers typed into fields -------------------------------------------------

// Reads the fields of a run. Each Read takes a number (decimal, or
// hexadecimal after "0x") within [min, max]; a field that is not one, or a
// Require that does not hold, makes the reading fail. Done() tells the
// operator once ("Bad Input") and says whether the run may start.
class FieldReader {
 public:
  explicit FieldReader(AppState& state) : state_(state) {}

  template <class T>
  FieldReader& Read(const ui::Control& field, int64_t min, int64_t max, T& out) {
    int64_t value = 0;
    if (ok_ && Take(field, min, max, value)) out = static_cast<T>(value);
    return *this;
  }
  FieldReader& Require(bool condition) {
    ok_ = ok_ && condition;
    return *this;
  }
  bool Ok() const { return ok_; }
  // True when every field was read; otherwise reports Bad Input.
  bool Done();

 private:
  bool Take(const ui::Control& field, int64_t min, int64_t max, int64_t& value);

  AppState& state_;
  bool ok_ = true;
};

// A number typed into a field, within [min, max]; nullopt otherwise.
std::optional<int64_t> FieldNumber(const ui::Control& field, int64_t min, int64_t max);

// ---- file names ----------------------------------------------------------------

// A device's serial number as part of a file name: a folder separator or a
// control character becomes '_', so the name stays in its folder and prints
// as text whatever the device answers.
std::string SerialForFileName(std::string_view serial);

// ---- waiting for a device ------------------------------------------------------

enum class PollResult { Ready, NotReady, Cancelled };

// Asks ready() up to `polls` times, `periodMs` apart; with waitFirst the wait
// comes before every ask, otherwise between them. wait returns false when
// the run was cancelled meanwhile.
PollResult PollReady(int polls, uint64_t periodMs, bool waitFirst,
                     const std::function<bool(uint64_t)>& wait,
                     const std::function<bool()>& ready);

// TEST UNIT READY `times` times in a row (the first answers take a pending
// unit attention); the status of the last. Works with any command set that
// has TestUnitReady(ha, target, lun, sense).
template <class CommandSet>
device::StatusCode TestUnitReadyTimes(CommandSet& set, const device::DeviceAddress& a,
                                      uint8_t* sense, int times = 2) {
  device::StatusCode status = 0;
  for (int i = 0; i < times; ++i) status = set.TestUnitReady(a.hostAdapter, a.target, a.lun, sense);
  return status;
}

}  // namespace app
