/*
 * Registers the device information dialogs, including the data buffer viewer's three, with the
 * program state, and adds command line entries that drive them. Each entry names a menu item or
 * dialog, options bound to named controls, and buttons to press. The buffer-save entry validates
 * its options in check; prepare can then read one block through a ViewerBlock, kept alive through
 * keep, and requires a registered buffer. The status text helpers pick the residual for the
 * interface in force.
 */
#include "app/DeviceInfoCommands.h"

#include <algorithm>
#include <memory>

#include "app/Databuffer.h"
#include "app/Hainquiry.h"
#include "app/Informationdialog.h"
#include "app/Inquiry.h"
#include "app/Scsibusdevices.h"
#include "app/Scsisenselong.h"
#include "app/Scsisenseshort.h"
#include "app/NumberInput.h"
#include "device/StatusText.h"
#include "platform/Format.h"

namespace app {
namespace {

// The residual shown with a data over/under-run: the SPTI object's with
// SPTI, the drive executor's with ASPI.
uint32_t Residual(AppState& state, bool spti) {
  // The interface decides which object's residual is current.
  return spti ? state.Spti().Residual() : state.DriveSet().Executor().Residual();
}

}  // namespace

// The view returned by RegisterDataBufferDialogs is not kept here; DataBufferViewOf finds it later
// through its index.
void RegisterDeviceInfoDialogs(AppState& state) {
  state.RegisterForm<TSCSIBusDevicesForm>("TSCSIBusDevicesForm");
  state.RegisterForm<TInquiryForm>("TInquiryForm");
  state.RegisterForm<THAInqForm>("THAInqForm");
  state.RegisterForm<TSCSISenseDataShortForm>("TSCSISenseDataShortForm");
  state.RegisterForm<TSCSISenseDataLongForm>("TSCSISenseDataLongForm");
  state.RegisterDialog("TInformationDLG", [](AppState& s) {
    return std::make_unique<TInformationDLG>(s.Application());
  });
  RegisterDataBufferDialogs(state);
}

namespace {

// "H:T:L" in decimal: host adapter 0..7, target id 0..15, LUN 0..7.
bool BindAddress(const std::vector<std::string>& arguments, std::map<std::string, std::string>& out,
                 std::string& error) {
  // The text is split on every colon, so "1:2:3:4" gives four parts and fails. Each part must be
  // one or two digits within its limit. "0:12:3" binds HAEdit 0, SCSIEdit 12, LUNEdit 3, while
  // "0:16:0" fails at the target. Parts are bound as typed (for example "07"), and those checked
  // before a failing part stay in out.
  constexpr const char* kEdits[] = {"HAEdit", "SCSIEdit", "LUNEdit"};
  constexpr unsigned kLimits[] = {7, 15, 7};
  const std::string& text = arguments.at(0);
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  bool ok = parts.size() == 3;
  for (size_t i = 0; ok && i < 3; ++i) {
    const std::string& p = parts[i];
    ok = !p.empty() && p.size() <= 2 &&
         std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         static_cast<unsigned>(std::stoi(p)) <= kLimits[i];
    if (ok) out[kEdits[i]] = p;
  }
  if (!ok)
    error = platform::Format(
        "\"%s\" is not a device address H:T:L (host adapter 0-7, target id 0-15, LUN 0-7)",
        text.c_str());
  return ok;
}

// Limiting the value to 0..0xFFFFFFFF makes PrepareBufferSave's uint32_t cast lossless. That
// function parses the same text again and dereferences the result unchecked, so it depends on this
// check having accepted it.
bool CheckBufferSave(const CommandArguments& args, std::string& error) {
  if (args.Has("--from-read")) {
    const std::optional<int64_t> lba = ParseTypedNumber(args.Value("--from-read"));
    if (!lba || *lba < 0 || *lba > int64_t{0xFFFFFFFF}) {
      error = "--from-read takes a block address (decimal, or hexadecimal after 0x)";
      return false;
    }
  }
  if (args.Has("--out") && args.Value("--out").empty()) {
    error = "--out needs a file name";
    return false;
  }
  return true;
}

// --from-read: one block of the selected drive into the viewer first.
bool PrepareBufferSave(AppState& state, const CommandArguments& args, std::shared_ptr<void>& keep,
                       std::string& error) {
  // keep owns the ViewerBlock, so the block stays allocated and registered until the caller drops
  // keep. Destroying the block then unregisters and frees it.
  if (args.Has("--from-read")) {
    const uint32_t lba = static_cast<uint32_t>(*ParseTypedNumber(args.Value("--from-read")));
    auto block = std::make_shared<ViewerBlock>(state);
    keep = block;
    std::string why;
    if (!block->Read(lba, why)) {
      // Read leaves why empty when the device error has already gone to ReportStatus, so the error
      // is left empty and not repeated.
      error = why.empty() ? std::string() : platform::Format("reading block %u: %s", lba, why.c_str());
      return false;
    }
  }
  // Covers both the case where no test registered a buffer and a read that registered nothing.
  if (DataBufferViewOf(state)->Registered().length == 0) {
    error =
        "no data buffer is registered: a test registers its read buffer while it runs; "
        "use --from-read LBA to read one block of the selected drive into it";
    return false;
  }
  return true;
}

// The options fill TSaveBufferDlg's edits and radio buttons. SaveBufferButton on TDataBufferForm
// opens that dialog, and its OKBtn is then pressed. --from-read binds no control; only check and
// prepare use it.
DialogCommand BufferSaveCommand() {
  using Kind = CommandOption::Kind;
  return {
      .name = "buffer-save",
      .summary = "save the data buffer (or a range) to a file",
      .details =
          "The data buffer viewer's \"Save Buffer\": the buffer a test last registered,\n"
          "saved from --start to --stop (default: all of it) as binary data or as a\n"
          "hex dump. Without a registered buffer, --from-read LBA first reads one\n"
          "block of the selected drive into the buffer. Without --out the file is\n"
          "DataBuffer.dat or DataBuffer.txt in the working directory.",
      .dialog = "TDataBufferForm",
      .options =
          {
              {"--start", "N", "first byte (decimal, or hex after 0x; default 0)", Kind::Edit,
               "BufferStartEdit", {}, "TSaveBufferDlg"},
              {"--stop", "N", "last byte (default: the last byte of the buffer)", Kind::Edit,
               "BufferStopEdit", {}, "TSaveBufferDlg"},
              {"--format", "binary|text", "binary data (default) or a hex dump", Kind::Radio, "",
               {{"binary", "BinaryRB"}, {"text", "TextRB"}}, "TSaveBufferDlg", "binary"},
              {"--out", "FILE", "the file to write", Kind::File, ""},
              {"--from-read", "LBA", "read the block at LBA of the selected drive first",
               Kind::None, ""},
          },
      .startButton = "SaveBufferButton",
      .dialogButtons = {{"TSaveBufferDlg", "OKBtn"}},
      .check = CheckBufferSave,
      .prepare = PrepareBufferSave,
  };
}

}  // namespace

// "select" fills the address through BindAddress and presses ExitButton. "capacity" and "tur" name
// only a menu item.
void AddDeviceInfoCommands(CommandCatalog& catalog) {
  using Kind = CommandOption::Kind;
  catalog.push_back({
      .name = "devices",
      .summary = "the device selection table of every host adapter",
      .details =
          "Shows the device selection dialog and prints its table, one block per host\n"
          "adapter, for the interface in force (--interface to choose). Rows where no\n"
          "device answers are left out. The selection is not changed.",
      .menuItem = "Setup1",
      .dialog = "TSCSIBusDevicesForm",
      .closeButton = "CancelButton",
  });
  catalog.push_back({
      .name = "select",
      .summary = "select the device of every command, and save it",
      .details =
          "Types host adapter, target id and LUN into the device selection dialog and\n"
          "presses \"Save & Exit\"; the selection (and the interface, with --interface)\n"
          "is kept in VXOapp.ini.",
      .menuItem = "Setup1",
      .dialog = "TSCSIBusDevicesForm",
      .arguments = "H:T:L",
      .argumentCount = 1,
      .bindArguments = BindAddress,
      .startButton = "ExitButton",
      .closeButton = "CancelButton",
  });
  catalog.push_back({
      .name = "inquiry",
      .summary = "the selected device's inquiry data",
      .details =
          "The inquiry dialog: the standard inquiry data, the serial number and, for a\n"
          "VXO drive with a disc, the disc's serial number.",
      .menuItem = "Inquiry1",
      .dialog = "TInquiryForm",
  });
  catalog.push_back({
      .name = "ha-inquiry",
      .summary = "host adapter inquiry of the selected adapter",
      .details = "The host adapter inquiry dialog of the selected host adapter.",
      .menuItem = "HAInquiry1",
      .dialog = "THAInqForm",
  });
  catalog.push_back({
      .name = "capacity",
      .summary = "READ CAPACITY of the selected device",
      .details = "\"Read Capacity\": the last block address and the block length, or the error.",
      .menuItem = "ReadCapacity1",
  });
  catalog.push_back({
      .name = "tur",
      .summary = "TEST UNIT READY of the selected device",
      .details = "\"Test Unit Ready\": \"Device is ready.\" or the error.",
      .menuItem = "TestUnitReady1",
  });
  catalog.push_back({
      .name = "sense",
      .summary = "REQUEST SENSE of the selected device, decoded",
      .details =
          "\"Request Sense\": the short sense data dialog; with --long also the\n"
          "extended sense grid of 256 bytes.",
      .menuItem = "RequestSense1",
      .dialog = "TSCSISenseDataShortForm",
      .options = {{"--long", "", "also show the extended sense grid", Kind::Button,
                   "ShowExtendedSenseButton"}},
  });
  catalog.push_back(BufferSaveCommand());
}

// useSpti is loaded once, so the status text and the residual come from the same interface.
std::string StatusTextOf(AppState& state, StatusCode code) {
  const bool spti = state.useSpti.load();
  return device::FormatStatusText(code, spti, Residual(state, spti));
}

std::string DriveStatusTextOf(AppState& state, StatusCode code) {
  const bool spti = state.useSpti.load();
  return device::DriveStatusText(code, spti, Residual(state, spti));
}

}  // namespace app
