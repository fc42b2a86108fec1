#pragma once
// The library's serial number: shown as the library reports it, and a new
// one written (after the unlock an Hv-series library needs) and read back.
// Everything runs on the user-interface thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "device/Types.h"
#include "ui/Form.h"

namespace utilities {

using device::StatusCode;

// The serial text of a unit serial number page: from page byte 4, bytes
// skipped while `skip` says so, then copied while they are "0" or above;
// never past the page length, the 20 bytes 4 to 23 or the bytes received.
enum class SerialSkip { UpToSpace, SpacesOnly };
std::string SerialFromPage(const uint8_t* page, size_t received, SerialSkip skip);

// The 22-byte parameter list of the serial number write: 00h, 14h, then the
// text left-aligned in 20 bytes padded with spaces.
std::array<uint8_t, 22> SerialParameterList(const std::string& text);

// An entry is sufficient with at least 3 characters, the last three digits.
bool SufficientSerial(const std::string& text);

class TSetSNForm : public ui::Form {
 public:
  explicit TSetSNForm(app::AppState& state);

  ui::Control& OldSNEdit;
  ui::Control& EnterSNEdit;
  ui::Control& NewSNEdit;
  ui::Control& StatusST;
  ui::Control& SetSNPB;
  ui::Control& ExitPB;

  void EnterSNEditChange();
  void SetSNPBClick();

 protected:
  void FormShow() override;

 private:
  StatusCode ReadSerial(std::string& serial);
  StatusCode WriteSerial(std::string& readBack);
  StatusCode ReadSerialPage(SerialSkip skip, const char* failure, std::string& serial);

  app::AppState& state_;
};

}  // namespace utilities
