#include "frontends/cli/Commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/Databuffer.h"
#include "app/NumberInput.h"
#include "app/Scsibusdevices.h"
#include "commands/CommandHelpers.h"
#include "commands/DriveCommandSet.h"
#include "commands/MoCommandSet.h"
#include "frontends/common/Session.h"

namespace cli {
namespace {

constexpr device::StatusCode kOverUnderRun = 18;

// Columns of one host adapter's block in the device selection grid.
constexpr int kSptiBlock = 5;
constexpr int kAspiBlock = 4;

std::string Printf(const char* format, unsigned a) {
  char text[160];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

void RecordDevice(Runner& r) {
  const device::DeviceAddress a = r.State().SelectedDevice();
  r.Out().SetDevice(a.hostAdapter, a.target, a.lun, r.State().useSpti.load());
}

int Conclude(Runner& r, const Outcome& o) {
  RecordDevice(r);
  if (!o.failed) return kExitOk;
  r.Out().Error(o.message.empty() ? std::string("the command failed") : o.message);
  return kExitFailed;
}

// Runs one menu item of the main window and reports its outcome.
int RunMenuItem(Runner& r, const std::string& item) {
  r.Begin();
  if (!r.Menu(item)) {
    RecordDevice(r);
    r.Out().Error("the menu command " + item + " is not available");
    return kExitFailed;
  }
  r.Settle();
  return Conclude(r, r.End());
}

bool NoCheck(const Invocation&, std::string&) {
  return true;
}

// ---- devices ------------------------------------------------------------------

int RunDevices(Runner& r, const Invocation&) {
  r.SetScript("TSCSIBusDevicesForm", [&r](ui::Form& f) {
    r.Capture(f, false);
    auto* form = dynamic_cast<app::TSCSIBusDevicesForm*>(&f);
    if (form) {
      const bool spti = form->SPTI_RB.Checked();
      const int block = spti ? kSptiBlock : kAspiBlock;
      const ui::Control& grid = form->SCSIBusDevicesGrid;
      const int adapters = grid.ColCount() / block;
      nlohmann::json list = nlohmann::json::array();
      for (int ha = 0; ha < adapters; ++ha) {
        const int c = ha * block;
        std::vector<std::vector<std::string>> rows = {
            {grid.Cell(c, 0), grid.Cell(c + 1, 0), grid.Cell(c + 2, 0), grid.Cell(c + 3, 0)}};
        nlohmann::json targets = nlohmann::json::array();
        for (int row = 1; row < grid.RowCount(); ++row) {
          std::vector<std::string> cells = {grid.Cell(c, row), grid.Cell(c + 1, row),
                                            grid.Cell(c + 2, row), grid.Cell(c + 3, row)};
          // Rows where nothing answers stay out of the table.
          if (cells[1].empty() && cells[2].empty() && cells[3].empty()) continue;
          targets.push_back({{"id", cells[0]},
                             {"vendor", cells[1]},
                             {"product", cells[2]},
                             {"revision", cells[3]}});
          rows.push_back(std::move(cells));
        }
        if (ha > 0) r.Out().Line("");
        for (const std::string& line : TableLines(rows, "", "  ")) r.Out().Line(line);
        list.push_back({{"hostAdapter", ha}, {"columns", rows.front()}, {"targets", targets}});
      }
      r.Out().Set("interface", spti ? "SPTI" : "ASPI");
      r.Out().Set("adapters", list);
      if (adapters == 0) r.Out().Line("No host adapters.");
      form->CancelButton.Click();
    }
    Runner::CloseDialog(f);
  });
  return RunMenuItem(r, "Setup1");
}

// ---- select -------------------------------------------------------------------

bool CheckSelect(const Invocation& inv, std::string& error) {
  device::DeviceAddress a;
  return frontend::ParseDeviceAddress(inv.arguments.at(0), a, error);
}

int RunSelect(Runner& r, const Invocation& inv) {
  device::DeviceAddress want;
  std::string error;
  frontend::ParseDeviceAddress(inv.arguments.at(0), want, error);
  r.SetScript("TSCSIBusDevicesForm", [&r, want](ui::Form& f) {
    auto* form = dynamic_cast<app::TSCSIBusDevicesForm*>(&f);
    if (!form) {
      Runner::CloseDialog(f);
      return;
    }
    // A device that does not answer may still be selected, as in the dialog.
    const bool spti = form->SPTI_RB.Checked();
    const int block = spti ? kSptiBlock : kAspiBlock;
    const int col = want.hostAdapter * block;
    const int row = want.target + 1;
    const ui::Control& grid = form->SCSIBusDevicesGrid;
    const bool listed = col + 2 < grid.ColCount() && row < grid.RowCount() &&
                        !grid.Cell(col + 1, row).empty() && !grid.Cell(col + 2, row).empty() &&
                        grid.Cell(col + 2, row).find("----") == std::string::npos;
    if (!listed) {
      char text[96];
      std::snprintf(text, sizeof text, "no device is listed at %u:%u; it is selected all the same",
                    unsigned{want.hostAdapter}, unsigned{want.target});
      r.Out().Warning(text);
    }
    form->HAEdit.UserSetText(Printf("%u", want.hostAdapter));
    form->SCSIEdit.UserSetText(Printf("%u", want.target));
    form->LUNEdit.UserSetText(Printf("%u", want.lun));
    r.Capture(*form, false);
    form->ExitButton.Click();
    if (form->Showing()) form->CancelButton.Click();
    Runner::CloseDialog(f);
  });
  return RunMenuItem(r, "Setup1");
}

// ---- sense --------------------------------------------------------------------

int RunSense(Runner& r, const Invocation& inv) {
  if (inv.Has("--long")) {
    r.SetScript("TSCSISenseDataShortForm", [&r](ui::Form& form) {
      r.Capture(form);
      if (ui::Control* more = form.Find("ShowExtendedSenseButton")) more->Click();
      Runner::CloseDialog(form);
    });
  }
  return RunMenuItem(r, "RequestSense1");
}

int RunInquiry(Runner& r, const Invocation&) {
  return RunMenuItem(r, "Inquiry1");
}
int RunHaInquiry(Runner& r, const Invocation&) {
  return RunMenuItem(r, "HAInquiry1");
}
int RunCapacity(Runner& r, const Invocation&) {
  return RunMenuItem(r, "ReadCapacity1");
}
int RunTur(Runner& r, const Invocation&) {
  return RunMenuItem(r, "TestUnitReady1");
}

// ---- buffer-save --------------------------------------------------------------

bool CheckBufferSave(const Invocation& inv, std::string& error) {
  if (inv.Has("--format")) {
    const std::string f = inv.Value("--format");
    if (f != "binary" && f != "text") {
      error = "--format takes binary or text, not \"" + f + "\"";
      return false;
    }
  }
  if (inv.Has("--from-read")) {
    const std::optional<int64_t> lba = app::ParseTypedNumber(inv.Value("--from-read"));
    if (!lba || *lba < 0 || *lba > int64_t{0xFFFFFFFF}) {
      error = "--from-read takes a block address (decimal, or hexadecimal after 0x)";
      return false;
    }
  }
  if (inv.Has("--out") && inv.Value("--out").empty()) {
    error = "--out needs a file name";
    return false;
  }
  return true;
}

// A transfer buffer of the program, freed (and unregistered from the
// viewer) when the command ends.
class ReadBuffer {
 public:
  explicit ReadBuffer(app::AppState& state) : state_(state) {}
  ~ReadBuffer() {
    if (!data_) return;
    app::RegisterViewedBuffer(state_, nullptr, 0);
    state_.FreeDataBuffer(data_, size_);
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // Reads the block at `lba` of the selected drive (its block length from
  // READ CAPACITY) and registers it with the buffer viewer. Device errors go
  // to ReportStatus; other failures give false with `error`.
  bool Read(uint32_t lba, std::string& error) {
    app::AppState& s = state_;
    const device::DeviceAddress a = s.SelectedDevice();
    uint32_t lastLba = 0;
    uint32_t blockLength = 0;
    device::StatusCode status = commands::GetCapacity(s.DriveSet(), a.hostAdapter, a.target, a.lun,
                                                      lastLba, blockLength, s.Sense());
    if (status != 0) {
      s.ReportStatus(status);
      return false;
    }
    uint32_t size = blockLength;
    status = s.AllocateDataBuffer(data_, size);
    if (status != 0) {
      s.ReportStatus(status);
      return false;
    }
    size_ = size;
    if (blockLength == 0 || blockLength > size) {
      error = Printf("the drive reports a block length of %u bytes, which does not fit the buffer",
                     blockLength);
      return false;
    }
    uint32_t received = 0;
    if (blockLength == commands::kVxoBlockSize)
      status = s.DriveSet().Read10(a.hostAdapter, a.target, a.lun, false, lba, 1, data_, s.Sense(),
                                   &received);
    else
      status = s.MoSet().Read10(a.hostAdapter, a.target, a.lun, false, false, lba, 1, blockLength,
                                data_, s.Sense(), &received);
    if (status == kOverUnderRun) status = 0;  // a short block is kept as received
    if (status != 0) {
      s.ReportStatus(status);
      return false;
    }
    received = std::min(received, blockLength);
    if (received == 0) {
      error = "the drive returned no data";
      return false;
    }
    app::RegisterViewedBuffer(s, static_cast<const uint8_t*>(data_), received);
    return true;
  }

 private:
  app::AppState& state_;
  void* data_ = nullptr;
  uint32_t size_ = 0;
};

int RunBufferSave(Runner& r, const Invocation& inv) {
  app::AppState& s = r.State();
  ReadBuffer readBuffer(s);
  r.Begin();
  if (inv.Has("--from-read")) {
    const uint32_t lba = static_cast<uint32_t>(*app::ParseTypedNumber(inv.Value("--from-read")));
    std::string error;
    const bool read = readBuffer.Read(lba, error);
    r.Settle();
    Outcome o = r.End();
    if (!read) {
      if (!o.failed)
        o = {true, std::nullopt, "reading block " + std::to_string(lba) + ": " + error};
      return Conclude(r, o);
    }
    char line[96];
    std::snprintf(line, sizeof line, "Read block %u: %u bytes.", lba,
                  app::DataBufferViewOf(s)->Registered().length);
    r.Out().Line(line);
  }
  if (app::DataBufferViewOf(s)->Registered().length == 0) {
    RecordDevice(r);
    r.Out().Error(
        "no data buffer is registered: a test registers its read buffer while it runs; "
        "use --from-read LBA to read one block of the selected drive into it");
    return kExitFailed;
  }

  const bool text = inv.Value("--format") == "text";
  r.SetScript("TDataBufferForm", [&r](ui::Form& form) {
    r.Capture(form);
    if (ui::Control* save = form.Find("SaveBufferButton")) save->Click();
    Runner::CloseDialog(form);
  });
  r.SetScript("TSaveBufferDlg", [&r, &inv, text](ui::Form& form) {
    if (inv.Has("--start")) form.Get("BufferStartEdit").UserSetText(inv.Value("--start"));
    if (inv.Has("--stop")) form.Get("BufferStopEdit").UserSetText(inv.Value("--stop"));
    form.Get(text ? "TextRB" : "BinaryRB").UserSetChecked(true);
    r.Capture(form);
    form.Get("OKBtn").Click();
    // A start or stop that is not a number leaves the dialog open.
    if (form.Showing()) form.Get("CancelBtn").Click();
    Runner::CloseDialog(form);
  });
  ui::HeadlessApplication& application = r.Application();
  if (inv.Has("--out")) {
    std::error_code ec;
    const std::filesystem::path out = std::filesystem::absolute(inv.Value("--out"), ec);
    application.QueueFileChoice(ec ? inv.Value("--out") : out.string());
  } else {
    application.SetFileFallback(ui::HeadlessApplication::FileFallback::DefaultName);
  }
  const size_t filesBefore = application.FileLog().size();
  r.Begin();
  if (!s.ShowDialogModal("TDataBufferForm")) {
    RecordDevice(r);
    r.Out().Error("the data buffer viewer is not available");
    return kExitFailed;
  }
  r.Settle();
  const Outcome o = r.End();
  const std::vector<ui::FileRecord> files = application.FileLog();
  if (!o.failed && files.size() > filesBefore && files.back().result) {
    const std::string& path = *files.back().result;
    r.Out().Line("Saved to " + path);
    r.Out().Set("file", path);
  }
  return Conclude(r, o);
}

}  // namespace

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"devices",
       "",
       0,
       "the device selection table of every host adapter",
       "Shows the device selection dialog and prints its table, one block per host\n"
       "adapter, for the interface in force (--interface to choose). Rows where no\n"
       "device answers are left out. The selection is not changed.",
       {},
       NoCheck,
       RunDevices},
      {"select",
       "H:T:L",
       1,
       "select the device of every command, and save it",
       "Types host adapter, target id and LUN into the device selection dialog and\n"
       "presses \"Save & Exit\"; the selection (and the interface, with --interface)\n"
       "is kept in VXOapp.ini.",
       {},
       CheckSelect,
       RunSelect},
      {"inquiry",
       "",
       0,
       "the selected device's inquiry data",
       "The inquiry dialog: the standard inquiry data, the serial number and, for a\n"
       "VXO drive with a disc, the disc's serial number.",
       {},
       NoCheck,
       RunInquiry},
      {"ha-inquiry",
       "",
       0,
       "host adapter inquiry of the selected adapter",
       "The host adapter inquiry dialog of the selected host adapter.",
       {},
       NoCheck,
       RunHaInquiry},
      {"capacity",
       "",
       0,
       "READ CAPACITY of the selected device",
       "\"Read Capacity\": the last block address and the block length, or the error.",
       {},
       NoCheck,
       RunCapacity},
      {"tur",
       "",
       0,
       "TEST UNIT READY of the selected device",
       "\"Test Unit Ready\": \"Device is ready.\" or the error.",
       {},
       NoCheck,
       RunTur},
      {"sense",
       "",
       0,
       "REQUEST SENSE of the selected device, decoded",
       "\"Request Sense\": the short sense data dialog; with --long also the\n"
       "extended sense grid of 256 bytes.",
       {{"--long", nullptr, "also show the extended sense grid"}},
       NoCheck,
       RunSense},
      {"buffer-save",
       "",
       0,
       "save the data buffer (or a range) to a file",
       "The data buffer viewer's \"Save Buffer\": the buffer a test last registered,\n"
       "saved from --start to --stop (default: all of it) as binary data or as a\n"
       "hex dump. Without a registered buffer, --from-read LBA first reads one\n"
       "block of the selected drive into the buffer. Without --out the file is\n"
       "DataBuffer.dat or DataBuffer.txt in the working directory.",
       {{"--start", "N", "first byte (decimal, or hex after 0x; default 0)"},
        {"--stop", "N", "last byte (default: the last byte of the buffer)"},
        {"--format", "binary|text", "binary data (default) or a hex dump"},
        {"--out", "FILE", "the file to write"},
        {"--from-read", "LBA", "read the block at LBA of the selected drive first"}},
       CheckBufferSave,
       RunBufferSave},
  };
  return commands;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

const CommandOption* FindCommandOption(const CommandSpec& plan, const std::string& name) {
  for (const CommandOption& o : plan.options)
    if (name == o.name) return &o;
  return nullptr;
}

std::string ProgramHelp() {
  std::string text =
      "Usage: vxo [options] COMMAND [command options]\n"
      "\n"
      "Runs the optical drive and library utility's dialogs without windows on the\n"
      "selected device: status texts stream as lines, message boxes print as\n"
      "\"[Caption] text\", questions are answered by --answers, --yes or --no.\n"
      "\n"
      "Commands:\n";
  char line[256];
  for (const CommandSpec& c : Commands()) {
    std::string head = c.name;
    if (c.arguments[0] != '\0') head += std::string(" ") + c.arguments;
    std::snprintf(line, sizeof line, "  %-22s%s\n", head.c_str(), c.summary);
    text += line;
  }
  std::snprintf(line, sizeof line, "  %-22s%s\n", "help [COMMAND]", "this text, or a command's");
  text += line;
  text += "\nOptions:\n";
  text += frontend::SessionOptionsHelp();
  std::snprintf(line, sizeof line, "%-24s%s\n", "  --help",
                "this text; after a command, the command's");
  text += line;
  text +=
      "\n"
      "Without --lab, --sim or --real, vxo uses the SCSI generic devices of this\n"
      "machine when there are any, otherwise the built-in simulated lab, whose state\n"
      "is kept in the working directory between runs.\n"
      "\n"
      "Exit codes: 0 success; 1 the command failed (the message on stderr);\n"
      "2 a bad option or command; 3 the devices could not be opened.\n";
  return text;
}

std::string CommandHelp(const CommandSpec& plan) {
  std::string text = std::string("Usage: vxo [options] ") + plan.name;
  if (plan.arguments[0] != '\0') text += std::string(" ") + plan.arguments;
  if (!plan.options.empty()) text += " [command options]";
  text += "\n\n";
  text += plan.details;
  text += "\n";
  char line[256];
  if (!plan.options.empty()) {
    text += "\nCommand options:\n";
    for (const CommandOption& o : plan.options) {
      std::string head = std::string("  ") + o.name;
      if (o.valueName) head += std::string(" ") + o.valueName;
      std::snprintf(line, sizeof line, "%-24s%s\n", head.c_str(), o.help);
      text += line;
    }
  }
  text += "\nOptions of every command: see vxo --help.\n";
  return text;
}

}  // namespace cli
