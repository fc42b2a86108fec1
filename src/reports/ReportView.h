#pragma once
// The report a dialog has just written, shown whole in a scrollable
// read-only text view at the bottom of the dialog.

#include <string>

#include "ui/Control.h"
#include "ui/Form.h"

namespace reports {

// The most of a report file the view shows; a longer file shows its start
// and a line that says so.
inline constexpr size_t kReportViewBytes = size_t{4} << 20;

// The view "ReportMemo" in `row`, spanning `colSpan` columns.
ui::Control& AddReportView(ui::Form& form, int row, int colSpan);

// Reads the file into the view (control bytes other than CR and LF shown as
// "\xNN"); a file that cannot be read says why.
void ShowReportFile(ui::Control& view, const std::string& path);

}  // namespace reports
