#pragma once
// The firmware dialogs on a simulated lab given as text, with the headless
// application and the virtual clock: every command recorded (with the bytes
// it sent), image files made in a temporary folder, and the run driven
// through the dialog's buttons and file choice.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/StatusMessages.h"
#include "device/CommandTrace.h"
#include "firmware/Firmware.h"
#include "sim/Lab.h"
#include "ui/StatusStream.h"

namespace fwtest {

// One command as it was sent.
struct Sent {
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> data;  // the bytes sent out
  device::StatusCode status = 0;
  uint64_t startMs = 0;

  uint8_t op() const { return cdb[0]; }
  uint8_t mode() const { return cdb[1] & 0x1F; }
  uint8_t bufferId() const { return cdb[2]; }
  uint32_t offset() const { return (uint32_t{cdb[3]} << 16) | (cdb[4] << 8) | cdb[5]; }
  uint32_t length() const { return (uint32_t{cdb[6]} << 16) | (cdb[7] << 8) | cdb[8]; }
};

class Recorder final : public device::CommandTrace {
 public:
  void OnCommand(const device::CommandRecord& r) override {
    Sent s;
    s.cdb.assign(r.cdb.begin(), r.cdb.begin() + r.cdbLength);
    if (r.direction == device::kDataOut && r.data) s.data.assign(r.data, r.data + r.dataCount);
    s.status = r.status;
    s.startMs = r.startMs;
    std::function<void(const Sent&)> hook;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(s);
      hook = hook_;
    }
    if (hook) hook(s);
  }
  std::vector<Sent> All() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The commands with this operation code (and WRITE BUFFER mode).
  std::vector<Sent> Of(uint8_t op, int mode = -1) const {
    std::vector<Sent> out;
    for (const Sent& s : All())
      if (s.op() == op && (mode < 0 || s.mode() == mode)) out.push_back(s);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  // Called on the sending thread after each command.
  void SetHook(std::function<void(const Sent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::function<void(const Sent&)> hook_;
};

inline constexpr uint8_t kWriteBuffer = 0x3B;
inline constexpr uint8_t kReserve = 0x16;
inline constexpr uint8_t kRelease = 0x17;
inline constexpr uint8_t kChangeDefinition = 0x40;

// The byte at `at` of a made image: varies with the position, so a block sent
// from the wrong place shows.
inline uint8_t PatternByte(uint64_t at) { return static_cast<uint8_t>((at * 7 + at / 251) & 0xFF); }

// An image of `size` bytes: magic and revision, then the pattern.
inline std::string Image(const std::string& magic, const std::string& revision, uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(i));
  const std::string head = magic + revision;
  bytes.replace(0, std::min<size_t>(head.size(), size), head.substr(0, size));
  return bytes;
}

class FirmwareLab {
 public:
  explicit FirmwareLab(const std::string& labText = {}) {
    sim::LabOptions options;
    options.labText = labText;
    sim::LabOpening opened = sim::Lab::Open(f.clock, options);
    error = opened.error;
    lab = std::move(opened.lab);
    if (!lab) return;
    f.Start(apptest::kNoAspi, &lab->Host());
    firmware::RegisterFirmwareDialogs(*f.state);
    f.state->Context().trace.Install(&sent);
  }
  ~FirmwareLab() {
    form.reset();
    if (f.state) f.state->Context().trace.Install(nullptr);
  }

  template <class Dialog>
  Dialog& Open(const char* className, device::DeviceAddress selected) {
    f.state->SetSelectedDevice(selected);
    form = f.state->CreateDialog(className);
    f.application.ShowModeless(*form);
    f.application.ProcessEvents();
    return static_cast<Dialog&>(*form);
  }

  // Start with `file` as the file choice (nullopt: cancelled); waits for the
  // end of the run and its reports. Returns the status lines of the run.
  template <class Dialog>
  std::vector<std::string> Run(Dialog& dialog, std::optional<std::string> file) {
    std::vector<std::string> lines;
    ui::StatusStream stream(f.application, [&](const ui::Form&, const ui::Control&,
                                               const std::string& text) { lines.push_back(text); });
    f.application.QueueFileChoice(file);
    dialog.StartButton.Click();
    f.application.RunUntil([&] {
      return !dialog.Running() && f.state->PendingReports() == 0 && !f.application.HasPosted();
    });
    return lines;
  }

  std::vector<uint16_t> Codes() const {
    std::vector<uint16_t> codes;
    for (const app::ReportRecord& r : f.state->Reports()) codes.push_back(r.code);
    return codes;
  }

  // A file in the test's folder.
  std::string WriteImage(const std::string& name, const std::string& bytes) {
    const std::string path = f.dir.file(name);
    apptest::WriteFile(path, bytes);
    return path;
  }
  // A VXO file set base.001 .. base.<count> of whole blocks, without the
  // numbers in `missing`; the path of its .001 file.
  std::string VxoSet(const std::string& base, int count, const std::string& revision,
                     std::vector<int> missing = {}) {
    const std::string image = Image("VXFW", revision, uint64_t{32768} * count);
    for (int i = 1; i <= count; ++i) {
      if (std::find(missing.begin(), missing.end(), i) != missing.end()) continue;
      char name[64];
      std::snprintf(name, sizeof name, "%s.%03d", base.c_str(), i);
      WriteImage(name, image.substr(uint64_t{32768} * (i - 1), 32768));
    }
    char first[64];
    std::snprintf(first, sizeof first, "%s.001", base.c_str());
    return f.dir.file(first);
  }

  apptest::AppFixture f;
  std::unique_ptr<sim::Lab> lab;
  std::string error;
  Recorder sent;
  ui::FormPtr form;
};

}  // namespace fwtest
