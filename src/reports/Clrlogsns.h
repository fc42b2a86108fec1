#pragma once
// Clears the log pages of a VXO drive (nine LOG SELECT) or of an MO drive
// (six), chosen by the dialog's drive type.

#include "app/AppState.h"
#include "app/DialogKit.h"
#include "ui/Control.h"

namespace reports {

class TClrLogSnsForm;

// The clear run: the drive type's clear sequence on the address of the
// dialog's fields; a failure is posted.
class ClrLogSns : public app::DialogRun<TClrLogSnsForm> {
 public:
  using DialogRun::DialogRun;
  void Execute(app::RunScope& run);
};

class TClrLogSnsForm : public app::AddressedDialog {
 public:
  explicit TClrLogSnsForm(app::AppState& state);
  ~TClrLogSnsForm() override;

  ui::Control& GroupBox1;
  ui::Control& VXORB;
  ui::Control& MORB;
  ui::Control& StatusST;
  ui::Control& StartButton;
  ui::Control& ExitButton;

 protected:
  void FormShow() override;
  bool PrepareRun() override;
  void Run(app::RunScope& run) override;

 private:
  friend class ClrLogSns;
  bool vxo_ = true;
};

}  // namespace reports
