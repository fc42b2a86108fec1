#pragma once
// The write cache of every optical drive of every host adapter: the dialog
// lists up to twelve drives with their cache state and switches all of them
// on or off at once through the caching mode page (08h). Everything runs on
// the user-interface thread.

#include <string>

#include "app/AppState.h"
#include "ui/Form.h"
#include "utilities/DriveScan.h"

namespace utilities {

class TSetCacheForm : public ui::Form {
 public:
  explicit TSetCacheForm(app::AppState& state);

  ui::Control& StatGrid;
  ui::Control& StatusST;
  ui::Control& SetButton;
  ui::Control& ClearButton;
  ui::Control& ExitButton;

  void SetButtonClick() { SetCache(true); }
  void ClearButtonClick() { SetCache(false); }
  void ExitButtonClick();

  // The drives found when the dialog was shown.
  const DriveTable& Drives() const { return drives_; }

 protected:
  void FormShow() override;
  bool FormCloseQuery() override { return closable_; }

 private:
  void SetCache(bool on);
  // MODE SENSE of the caching page at a row's drive (16 bytes, LUN 0); on
  // failure the cache column shows the error.
  bool ReadCachePage(int row, const DriveRow& drive, uint8_t* page);

  app::AppState& state_;
  DriveTable drives_{};
  bool closable_ = false;
};

}  // namespace utilities
