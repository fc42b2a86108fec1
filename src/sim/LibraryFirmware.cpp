#include "sim/LibraryFirmware.h"

#include "sim/Library.h"

namespace sim {

bool LibraryFirmware::Apply(const nlohmann::json&, const std::string&, std::string&) { return true; }

nlohmann::json LibraryFirmware::Save() const { return nlohmann::json::object(); }

bool LibraryFirmware::Load(const nlohmann::json&, std::string&) { return true; }

void Library::WriteBuffer(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

void Library::VendorCommand(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

// True while the library does not answer selection (restarting after a new
// firmware image).
bool Library::NotAnswering(Cmd&) { return false; }

}  // namespace sim
