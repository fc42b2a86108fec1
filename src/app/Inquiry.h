#pragma once
// The inquiry dialog: the selected device's standard inquiry data field by
// field, its serial number (the unit serial number page for a library), and
// for a VXO drive with a disc the disc's serial number.

#include <string>

#include "app/AppState.h"
#include "ui/Form.h"

namespace app {

class TInquiryForm : public ui::Form {
 public:
  explicit TInquiryForm(AppState& state);

  ui::Control& PeriphDevType;
  ui::Control& RMB;
  ui::Control& ISOVer;
  ui::Control& ECMAVer;
  ui::Control& ANSIVer;
  ui::Control& RDF;
  ui::Control& AddlSense;
  ui::Control& InqRAST;
  ui::Control& InqWB32ST;
  ui::Control& InqWB16ST;
  ui::Control& InqSyncST;
  ui::Control& InqLinkST;
  ui::Control& InqCQST;
  ui::Control& InqSRST;
  ui::Control& VendorId;
  ui::Control& ProductId;
  ui::Control& Revision;
  ui::Control& SernLabel;
  ui::Control& InqSernST;
  ui::Control& DateCodeLabel;
  ui::Control& DateCodeST;
  ui::Control& IdentifierLabel;
  ui::Control& IdentifierST;
  ui::Control& DiscLabel;
  ui::Control& DiscSNST;
  ui::Control& OkButton;

  // Reads and shows the data each time the dialog becomes active.
  void FormActivate() override;

 private:
  void Inquire();
  // Shows the status text; for a CHECK CONDITION also the short sense dialog.
  void Fail(StatusCode status);

  AppState& state_;
  bool busy_ = false;
  // The activation that follows our own sense dialog does not ask again (it
  // would fail the same way and open the sense dialog once more).
  bool skipActivation_ = false;
};

// The serial text of a unit serial number page: from byte 4, spaces skipped,
// then the characters while they are "-" (2Dh) or above. Only the bytes
// received are read.
std::string LibraryUnitSerial(const uint8_t* page, size_t received);

// "%02X%02X%02X%02X %x" of medium serial page bytes 7, 8, 9, 10 and 11.
std::string DiscSerialText(const uint8_t* page, size_t received);

}  // namespace app
