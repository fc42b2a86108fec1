// Targets for the files the program reads: VXOapp.ini, lab files, the saved
// lab state, firmware file sets, ports.json and the portal grammar. Files
// are written into one private temporary folder per process and read back
// the way the program reads them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <filesystem>
#include <string>
#include <vector>

#include "../FuzzTargets.h"
#include "app/Configuration.h"
#include "firmware/ImageFile.h"
#include "platform/Clock.h"
#include "platform/IscsiSettings.h"
#include "sim/Lab.h"
#include "sim/LabState.h"

namespace fuzz {
namespace {

// Never destroyed, so the clean-up at exit still finds its name.
const std::string& Scratch() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* pattern = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/vxo-fuzz-XXXXXX");
    if (!mkdtemp(pattern->data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return pattern;
  }();
  return *dir;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

void Ini(const uint8_t* data, size_t size) {
  const std::string path = Scratch() + "/VXOapp.ini";
  WriteFile(path, data, size);
  app::Configuration config;
  app::ReadConfiguration(path, config);
  app::FormatConfiguration(config);
}

// A lab given as text: parsed, checked and built into its devices.
void LabFile(const uint8_t* data, size_t size) {
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.labText = Text(data, size);
  sim::LabOpening opened = sim::Lab::Open(clock, options);
  if (opened.lab) {
    std::string error;
    opened.lab->Close(error);
  }
}

// A saved state of the built-in lab: restored when the lab opens, then saved.
void LabState(const uint8_t* data, size_t size) {
  const std::string dir = Scratch() + "/lab";
  mkdir(dir.c_str(), 0700);
  WriteFile(dir + "/" + sim::kLabStateFileName, data, size);
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.workdir = dir;
  sim::LabOpening opened = sim::Lab::Open(clock, options);
  if (!opened.lab) std::abort();  // the built-in lab always opens; a bad state is set aside
  std::string error;
  opened.lab->Close(error);
}

// A VXO firmware file set: the first byte gives the count of files (1..8),
// the rest is shared out among them; the set is counted and every file read
// block by block as a download reads it.
void FirmwareSet(const uint8_t* data, size_t size) {
  const std::string base = Scratch() + "/fw";
  const size_t files = size ? data[0] % 8 + 1 : 1;
  const size_t body = size ? size - 1 : 0;
  for (int n = 1; n <= 9; ++n) unlink(firmware::SetFileName(base, n).c_str());
  for (size_t n = 0; n < files; ++n) {
    const size_t from = body * n / files;
    const size_t to = body * (n + 1) / files;
    WriteFile(firmware::SetFileName(base, static_cast<int>(n + 1)), data + 1 + from, to - from);
  }
  const int count = firmware::CountFileSet(base);
  std::vector<uint8_t> block(4096);
  for (int n = 1; n <= count; ++n) {
    const std::string path = firmware::SetFileName(base, n);
    const auto stamp = firmware::StampOf(path);
    if (!stamp) continue;
    for (uint64_t offset = 0; offset < stamp->size; offset += block.size())
      if (!firmware::ReadImageBlock(path, *stamp, offset, block.data(), block.size())) break;
  }
}

void PortsJson(const uint8_t* data, size_t size) {
  platform::IscsiSettings settings;
  std::string error;
  platform::ParseIscsiSettings(Text(data, size), "ports.json", settings, error);
}

void Portal(const uint8_t* data, size_t size) {
  platform::IscsiPortal portal;
  std::string error;
  if (platform::ParsePortalUrl(Text(data, size), portal, error)) {
    // What the parser accepts parses again to the same portal.
    platform::IscsiPortal again;
    if (!platform::ParsePortalUrl(portal.Url(), again, error) || again.Url() != portal.Url())
      std::abort();
  }
}

}  // namespace

const std::vector<Target>& FileTargets() {
  static const std::vector<Target> targets = {
      {"config_ini", Ini},
      {"lab_file", LabFile},
      {"lab_state", LabState},
      {"firmware_set", FirmwareSet},
      {"ports_json", PortsJson},
      {"portal_url", Portal},
  };
  return targets;
}

}  // namespace fuzz
