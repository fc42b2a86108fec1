#pragma once
// The short sense data dialog: the fixed-format fields of the shared sense
// buffer, decoded (descriptor-format sense converted to them). Opened by ReportStatus after a CHECK CONDITION, by Request
// Sense and by the inquiry dialog; whoever opens it has filled the buffer.

#include <string>

#include "app/AppState.h"
#include "ui/Form.h"

namespace app {

// The decoded fields, each as the dialog shows it.
struct ShortSenseFields {
  std::string valid;                  // byte 0 bit 7, "%x"
  std::string errorCode;              // byte 0 bits 0-6, "0x%02x"
  std::string ili;                    // byte 2 bit 5, "%x"
  std::string senseKey;               // byte 2 bits 0-3, "0x%02x"
  std::string information;            // bytes 3-6, "0x%08x"
  std::string additionalLength;       // byte 7, "0x%02x"
  std::string commandSpecific;        // bytes 8-11, "0x%08x"
  std::string asc;                    // byte 12, "0x%02x"
  std::string ascq;                   // byte 13, "0x%02x"
  std::string senseKeySpecificValid;  // byte 15 bit 7, "%x"
  std::string senseKeySpecific;       // bytes 15-17 without bit 7 of byte 15, "0x%06x"
  std::string internalError;          // bytes 18-21, "0x%08x"
};

// Fixed-format fields; descriptor-format sense (72h, 73h) is converted to the
// fixed layout first (device::FixedFormatSense).
ShortSenseFields DecodeShortSense(const device::SenseBuffer& sense);

class TSCSISenseDataShortForm : public ui::Form {
 public:
  explicit TSCSISenseDataShortForm(AppState& state);

  ui::Control& ValidST;
  ui::Control& ErrorCodeST;
  ui::Control& ILIST;
  ui::Control& SenseKeyST;
  ui::Control& InformationST;
  ui::Control& AddlSenseLengthST;
  ui::Control& CmdSpecificInfoST;
  ui::Control& ASCST;
  ui::Control& ASCQST;
  ui::Control& SKSVST;
  ui::Control& SenseKeySpecificST;
  ui::Control& InternalErrorST;
  ui::Control& OkButton;
  ui::Control& ShowExtendedSenseButton;

  void FormShow() override;
  void OkButtonClick();
  void ShowExtendedSenseButtonClick();

 private:
  AppState& state_;
};

}  // namespace app
