/*
 * Makes the three firmware downloads reachable by name. RegisterFirmwareDialogs registers each
 * dialog form under its class name, and AddFirmwareCommands adds one worker command per download,
 * naming its menu item, that dialog and its options. Each command's .dialog string matches a name
 * registered here. All three commands share the --file option and the FileGiven check, so none
 * runs without an image path.
 */
#include "firmware/Firmware.h"

#include "firmware/Downloadfirmware.h"
#include "firmware/Loadlibfw.h"
#include "firmware/Modownloadfw.h"

namespace firmware {
namespace {

using Kind = app::CommandOption::Kind;

// Called once per command, with help text that names the file that download expects.
app::CommandOption FileOption(const char* help) {
  return {"--file", "PATH", help, Kind::File, ""};
}

bool FileGiven(const app::CommandArguments& arguments, std::string& error) {
  // The flag alone is not enough: "--file" with an empty PATH fails as well, and the error text is
  // set only on failure.
  if (arguments.Has("--file") && !arguments.Value("--file").empty()) return true;
  error = "--file PATH is required: the firmware image to send";
  return false;
}

}  // namespace

void RegisterFirmwareDialogs(app::AppState& state) {
  state.RegisterForm<TDownloadFirmwareForm>("TDownloadFirmwareForm");
  state.RegisterForm<TMODownloadFWForm>("TMODownloadFWForm");
  state.RegisterForm<TLoadLibFWForm>("TLoadLibFWForm");
}

void AddFirmwareCommands(app::CommandCatalog& catalog) {
  // Only fw-vxo takes the drive's host adapter and SCSI id as options; fw-mo and fw-lib offer
  // none.
  catalog.push_back(app::WorkerCommand({
      .name = "fw-vxo",
      .summary = "download a firmware image to a VXO drive",
      .details =
          "\"Download VXO Firmware\": sends the file set <base>.001 to <base>.N (10 to 109\n"
          "files of 32,768 bytes) with WRITE BUFFER mode 4, commits it (mode 5), waits 45 s\n"
          "and then up to 240 s for the drive, and shows its new revision. Every file of\n"
          "the set is checked before the drive is reserved. The drive is the host adapter\n"
          "and SCSI id given (default: the selected device), LUN 0.",
      .menuItem = "DownloadFirmware1",
      .dialog = "TDownloadFirmwareForm",
      .options = {FileOption("the set's .001 file"),
                  {"--host-adapter", "N", "host adapter of the drive (0-15)", Kind::Edit,
                   "HAIdEdit"},
                  {"--target", "N", "SCSI id of the drive (0-15)", Kind::Edit, "SCSIIdEdit"}},
      .check = FileGiven,
  }));
  catalog.push_back(app::WorkerCommand({
      .name = "fw-mo",
      .summary = "download a firmware image to an MO drive",
      .details =
          "\"Download MO Firmware\": switches the selected MO drive to its download\n"
          "definition, sends the .dix file in 16 KiB blocks and 80 zero bytes with WRITE\n"
          "BUFFER mode 2, commits it (mode 5, buffer 1Ch), waits 35 s and then up to 60 s\n"
          "for the drive, and shows its new revision.",
      .menuItem = "DownloadMOFW1",
      .dialog = "TMODownloadFWForm",
      .options = {FileOption("the .dix image")},
      .check = FileGiven,
  }));
  // The one command with a check box option: --single-bank takes no value.
  catalog.push_back(app::WorkerCommand({
      .name = "fw-lib",
      .summary = "download a firmware image to an H-series library",
      .details =
          "\"Download H Library FW\": sends the .mcf, .dcf or .vcf image to the selected\n"
          "library in blocks of 258 bytes (WRITE BUFFER mode 7) until it stops answering,\n"
          "waits 45 s and then for its restart; twice (both firmware banks) unless\n"
          "--single-bank. A library that still answers 8 blocks past the end of the file\n"
          "ends the run (\"Library Did Not Restart\").",
      .menuItem = "DownloadHLibFW",
      .dialog = "TLoadLibFWForm",
      .options = {FileOption("the library image"),
                  {"--single-bank", "", "load one firmware bank only", Kind::CheckBox,
                   "SingleBankCB"}},
      .check = FileGiven,
  }));
}

}  // namespace firmware
