#pragma once
// The library's configuration: its personality, model type and serial
// number shown; one of the four Hv-series models set, or the option pages
// and the personality reset to their defaults. Every write needs the access
// word typed into the dialog. And the main window's switch of the library's
// own logging (changer options page 20h). Everything runs on the
// user-interface thread.

#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "device/Types.h"
#include "ui/Form.h"

namespace utilities {

using device::StatusCode;

// The type texts of a model code: as the dialog opens, and after a
// configuration or the personality was set ("Unknown" for other codes).
const char* OpeningTypeText(uint8_t modelCode);
const char* SetTypeText(uint8_t modelCode);

class TSetLibCfgForm : public ui::Form {
 public:
  explicit TSetLibCfgForm(app::AppState& state);

  ui::Control& VendEdit;
  ui::Control& TypeEdit;
  ui::Control& SetDefaultButton;
  ui::Control& Kor24Button;
  ui::Control& Kor32Button;
  ui::Control& Zeph72Button;
  ui::Control& Zeph80Button;
  ui::Control& AuthorizeEdit;
  ui::Control& StatusST;
  ui::Control& LibSNST;
  ui::Control& ExitButton;

  void ModelButtonClick(uint32_t value);
  void SetDefaultButtonClick();
  // Item 1 sets a model and waits for the library's power cycle; item 0
  // value 0 resets the personality. Nothing is sent unless `authorized`.
  StatusCode ApplyLibraryConfiguration(uint8_t item, uint32_t value, bool authorized);

 protected:
  void FormShow() override;

 private:
  // Takes the text typed into AuthorizeEdit (the edit is emptied, so the
  // word stays nowhere) and compares it with the access word; tells why
  // not when the access word cannot be read.
  bool Authorized();
  StatusCode WaitForPowerCycle(const device::DeviceAddress& library);
  StatusCode ShowPersonality(const device::DeviceAddress& library, bool afterSet);
  StatusCode WriteDefaultPages(const device::DeviceAddress& library);

  app::AppState& state_;
};

// The main window's "Enable Hv Logs": asks whether to log, writes page 20h
// with the logging bits set or clear, and tells the outcome.
void MidRangeLogging1Click(app::AppState& state);

}  // namespace utilities
