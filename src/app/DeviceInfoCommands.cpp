#include "app/DeviceInfoCommands.h"

#include <memory>

#include "app/Databuffer.h"
#include "app/Hainquiry.h"
#include "app/Informationdialog.h"
#include "app/Inquiry.h"
#include "app/Scsibusdevices.h"
#include "app/Scsisenselong.h"
#include "app/Scsisenseshort.h"
#include "device/StatusText.h"

namespace app {
namespace {

// The residual shown with a data over/under-run: the SPTI object's with
// SPTI, the drive executor's with ASPI.
uint32_t Residual(AppState& state, bool spti) {
  return spti ? state.Spti().Residual() : state.DriveSet().Executor().Residual();
}

template <class Dialog>
void RegisterForm(AppState& state, const char* className) {
  state.RegisterDialog(className, [](AppState& s) { return std::make_unique<Dialog>(s); });
}

}  // namespace

void RegisterDeviceInfoDialogs(AppState& state) {
  RegisterForm<TSCSIBusDevicesForm>(state, "TSCSIBusDevicesForm");
  RegisterForm<TInquiryForm>(state, "TInquiryForm");
  RegisterForm<THAInqForm>(state, "THAInqForm");
  RegisterForm<TSCSISenseDataShortForm>(state, "TSCSISenseDataShortForm");
  RegisterForm<TSCSISenseDataLongForm>(state, "TSCSISenseDataLongForm");
  state.RegisterDialog("TInformationDLG", [](AppState& s) {
    return std::make_unique<TInformationDLG>(s.Application());
  });
  RegisterDataBufferDialogs(state);
}

std::string StatusTextOf(AppState& state, StatusCode code) {
  const bool spti = state.useSpti.load();
  return device::FormatStatusText(code, spti, Residual(state, spti));
}

std::string DriveStatusTextOf(AppState& state, StatusCode code) {
  const bool spti = state.useSpti.load();
  return device::DriveStatusText(code, spti, Residual(state, spti));
}

}  // namespace app
