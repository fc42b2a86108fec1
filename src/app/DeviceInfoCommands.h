#pragma once
// The device information and device selection dialogs in the program's
// dialog registry, and the status texts those dialogs show themselves.
//
// The Device Info menu opens TInquiryForm and THAInqForm by class name;
// Read Capacity, Request Sense and Test Unit Ready are the main window's own
// commands. ReportStatus opens TSCSISenseDataShortForm after a CHECK
// CONDITION; Setup opens TSCSIBusDevicesForm.

#include <string>

#include "app/AppState.h"
#include "app/DialogCommand.h"

namespace app {

// Registers TSCSIBusDevicesForm, TInquiryForm, THAInqForm,
// TSCSISenseDataShortForm, TSCSISenseDataLongForm, TInformationDLG and the
// data buffer viewer (TDataBufferForm, TSaveBufferDlg, TSetBufferOffsetDlg).
// A front end calls it once after creating the program state.
void RegisterDeviceInfoDialogs(AppState& state);
// The commands that run these dialogs headless (devices, select, inquiry,
// ha-inquiry, capacity, tur, sense, buffer-save).
void AddDeviceInfoCommands(CommandCatalog& catalog);

// The text of any device StatusCode with the interface in force.
std::string StatusTextOf(AppState& state, StatusCode code);
// The drive command set's text (host adapter inquiry and rescan results).
std::string DriveStatusTextOf(AppState& state, StatusCode code);

}  // namespace app
