#pragma once
// The defect list report of the disc in a VXO drive: the primary and grown
// defects read with READ DEFECT DATA(12), short form (PBAs only) or long
// form, one line each, into Logs/RDD<format>_<serial>.log (rebuilt on every
// run). The operator chooses the form with the first question.

#include <string>

#include "app/DialogKit.h"
#include "app/Informationdialog.h"
#include "device/Types.h"

namespace reports {

using device::StatusCode;

// The READ DEFECT DATA buffer.
inline constexpr uint32_t kDefectBufferSize = 0xA0000;

// "<Logs>/RDD1_<serial from its fourth character>.log".
std::string DefectFileName(const std::string& logsFolder, int format, const std::string& serial);

class TRdDefectListForm;

class RdDefectList : public app::DialogRun<TRdDefectListForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);

 private:
  StatusCode Report(app::RunScope& run, int format);
  StatusCode Fail(StatusCode status, std::string error) {
    error_ = std::move(error);
    return status;
  }
  std::string error_;
};

class TRdDefectListForm : public app::WorkerDialog {
 public:
  explicit TRdDefectListForm(app::AppState& state);
  ~TRdDefectListForm() override;

  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& ExitButton;
  ui::Control& ReportMemo;

 protected:
  void FormShow() override;
  void Run(app::RunScope& run) override { RdDefectList(*this).Execute(run); }
  void LeaveRunState() override;

 private:
  friend class RdDefectList;
  app::TInformationDLG info_;
  std::mutex pathMutex_;
  std::string reportPath_;
};

}  // namespace reports
