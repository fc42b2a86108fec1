#pragma once
// The host adapter inquiry dialog: what the transport reports about the
// selected host adapter (on SPTI the manager is "SPTI", the adapter its
// driver, and the adapter's unique bytes are all 0).

#include <string>

#include "app/AppState.h"
#include "device/ScsiExecutor.h"
#include "ui/Form.h"

namespace app {

// The eight fields as the dialog shows them.
struct HostAdapterFields {
  std::string adapterCount;   // "0x%02x"
  std::string adapterScsiId;  // "0x%02x"
  std::string manager;        // 16 characters at most
  std::string adapter;        // 16 characters at most
  std::string alignmentMask;  // unique bytes 0, 1: "0x%04x"
  std::string residual;       // unique byte 2: "0x%02x"
  std::string maxTargets;     // unique byte 3: "0x%02x"
  std::string maxTransfer;    // unique bytes 4..7, big-endian: "0x%08x"
};

HostAdapterFields DecodeHostAdapter(const device::HostAdapterInfo& info);

class THAInqForm : public ui::Form {
 public:
  explicit THAInqForm(AppState& state);

  ui::Control& NumHA;
  ui::Control& HASCSIId;
  ui::Control& ASPIManager;
  ui::Control& HostAdapter;
  ui::Control& BAM;
  ui::Control& Residual;
  ui::Control& MaxTargets;
  ui::Control& MaxLength;
  ui::Control& OkButton;

  void FormActivate() override;

 private:
  AppState& state_;
};

}  // namespace app
