/*
 * Adds a read-only report view to a form and fills it from a report file, capped at
 * kReportViewBytes.
 */
#include "reports/ReportView.h"

#include <cerrno>
#include <cstdio>

#include "platform/WorkdirFile.h"

namespace reports {

ui::Control& AddReportView(ui::Form& form, int row, int colSpan) {
  return form.Add(ui::ControlKind::Memo, "ReportMemo", "",
                  {.row = row, .colSpan = colSpan, .width = 640, .height = 320});
}

void ShowReportFile(ui::Control& view, const std::string& path) {
  std::FILE* file = platform::OpenWorkdirFile(path, "rb");
  if (file == nullptr) {
    view.SetText("The report could not be read: " + platform::FileFailureText(path, errno));
    return;
  }
  // Reads one byte past the limit: getting kReportViewBytes + 1 bytes proves the file is longer,
  // so the text is cut and a note appended. An empty file gives an empty view.
  std::string text(kReportViewBytes + 1, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  text.resize(got);
  if (got > kReportViewBytes) {
    text.resize(kReportViewBytes);
    text += "\r\n[... the rest of the file is not shown]";
  }
  view.SetText(platform::PrintableText(text, true));
}

}  // namespace reports
