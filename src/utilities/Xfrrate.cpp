/*
 * Measures how fast each optical drive moves data over the bus, without touching a disc. FormShow
 * scans the drives into drives_ and the grid, and PrepareRun takes the megabyte count from the
 * edit field. The worker then runs MeasureRates::Execute, which allocates one buffer and calls
 * MeasureRow for each drive. MeasureRow times repeated READ BUFFER commands and writes megabytes
 * per second into the grid's third column. The grid background shows the outcome: red when the
 * buffer cannot be had, lime while measuring, aqua if any drive failed and cream when all passed.
 */
#include "utilities/Xfrrate.h"

#include <cstdio>

#include "app/StatusMessages.h"
#include "device/Sense.h"
#include "device/Status.h"

namespace utilities {

std::string RateText(int megabytes, uint64_t elapsedMs) {
  char text[48];
  // Single precision, as the rate has always been computed.
  const float seconds = static_cast<float>(elapsedMs == 0 ? 1 : elapsedMs) * 0.001f;
  const float rate = static_cast<float>(megabytes) / seconds;
  std::snprintf(text, sizeof text, elapsedMs == 0 ? ">%.3f MBpS" : "%.3f MBpS",
                static_cast<double>(rate));
  return text;
}

TXfrRateForm::TXfrRateForm(app::AppState& state)
    : WorkerDialog(state, "TXfrRateForm", "Drive Bus Transfer Rate"),
      StatGrid(AddDriveGrid(*this,
                            {{{"SerialLabel", "Ser Number"},
                              {"ProductLabel", "Product ID"},
                              {"RateLabel", "MB/Second"}}},
                            120)),
      StatusST(app::AddLabelled(*this, "Status:", ui::ControlKind::StaticText, "StatusST", "Idle",
                                2, 0, 300, 3)),
      MBytesEdit(app::AddLabelled(*this, "MBytes:", ui::ControlKind::Edit, "MBytesEdit", "20", 3,
                                  0, 60)),
      StartButton(Add(ui::ControlKind::Button, "StartButton", "Start", {.row = 4, .col = 1})),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "E&xit", {.row = 4, .col = 3})) {
  SetRunControls(&StartButton, nullptr, &ExitButton, &StatusST);
}

TXfrRateForm::~TXfrRateForm() { EndRuns(); }

void TXfrRateForm::FormShow() {
  StatusST.SetText("Performing Setup");
  ClearGrid(StatGrid);
  // Execute later walks drives_ row by row and skips every entry whose type is kNoDrive, so this
  // scan decides which rows are measured.
  drives_ = ScanOpticalDrives(State(), StatGrid, StatusST,
                              {.adaptersWhenUnknown = 8, .productChars = 11});
  StatusST.SetText("Click Start Button for Xfr Rate");
  StatGrid.SetSelection(0, kGridRows - 1);
  SetActiveControl(&ExitButton);
}

// MBytes is a whole number from 1 up: 0 would read nothing and leave the
// rate undefined, and text that is no number is refused ("Bad Input").
bool TXfrRateForm::PrepareRun() {
  // The upper bound caps one Start at 1000 MB, which is 2000 reads per drive. When Done() is
  // false, the run does not start.
  return app::FieldReader(State()).Read(MBytesEdit, 1, kMaxRateMBytes, megabytes_).Done();
}

void MeasureRates::Execute(app::RunScope& run) {
  // Clears the rate column before anything else, so no rate from an earlier Start stays visible
  // next to a new failure.
  for (int row = 0; row < kGridRows; ++row) form_.StatGrid.SetCell(2, row, "  ");
  form_.Status("Allocating Buffer");
  uint32_t size = kRateBufferSize;
  StatusCode status = run.AllocateBuffer(size);
  // The allocator may hand back less than was asked for. Each READ BUFFER fills kRateBufferSize
  // bytes of run.Buffer(), so any smaller buffer counts as an allocation failure.
  if (status == 0 && size < kRateBufferSize) status = app::kBufferAllocationFailure;
  if (status != 0) {
    form_.Status(".5MB Buffer Allocation Failed");
    form_.StatGrid.SetBackColor(ui::kRed);
    // Reports the status through the run and returns before any drive is read.
    form_.Post(run, status);
    return;
  }
  form_.StatGrid.SetBackColor(ui::kLime);
  bool failures = false;
  // A failing drive does not stop the loop. It only changes the final status text and colour.
  for (int row = 0; row < kMaxDrives; ++row) {
    const DriveRow& d = form_.drives_[static_cast<size_t>(row)];
    if (d.type == kNoDrive) continue;
    if (!MeasureRow(run, row, d)) failures = true;
  }
  form_.Status(failures ? "Speed Check had failures" : "Speed Check Complete");
  form_.StatGrid.SetBackColor(failures ? ui::kAqua : ui::kCream);
}

bool MeasureRates::MeasureRow(app::RunScope& run, int row, const DriveRow& d) {
  app::AppState& state = run.State();
  form_.Status("Adapter %u, ID %u", unsigned{d.hostAdapter}, unsigned{d.target});
  // The drive row supplies the adapter and target, while the LUN comes from the run's address.
  const uint8_t lun = run.Address().lun;
  const uint64_t start = state.Clock().monotonicMs();
  // Each read moves half a megabyte, so there are two reads per megabyte. For example, 20 MB gives
  // 40 reads of 524288 bytes.
  const int reads = 2 * form_.megabytes_;
  for (int i = 0; i < reads; ++i) {
    const StatusCode s = state.DriveSet().ReadBuffer(d.hostAdapter, d.target, lun, 2, 0, 0,
                                                     kRateBufferSize, run.Buffer(), run.Sense());
    if (s == 0) continue;
    // A drive other than a VXO drive that has no READ BUFFER of data at
    // all refuses the first one: it has no rate to show, which is no fault.
    if (i == 0 && d.type == kOtherDrive &&
        device::CheckedWith(s, run.Sense(), device::kIllegalRequest)) {
      // Returns true, so a drive with no buffer to read is not counted as a failure.
      form_.StatGrid.SetCell(2, row, "     N/A");
      return true;
    }
    char text[32];
    // The message numbers rows from 1, so grid row 0 shows "RdBuf 1 Error". The sense text then
    // replaces the product ID in column 1.
    std::snprintf(text, sizeof text, "RdBuf %d Error", row + 1);
    form_.StatGrid.SetCell(2, row, text);
    form_.StatGrid.SetCell(1, row, SenseText("Sense=", run.Sense()));
    return false;
  }
  // The elapsed time covers only this drive's reads, because start was taken just before its loop.
  form_.StatGrid.SetCell(2, row, RateText(form_.megabytes_, state.Clock().monotonicMs() - start));
  return true;
}

}  // namespace utilities
