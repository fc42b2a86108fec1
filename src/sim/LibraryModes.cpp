#include "sim/LibraryModes.h"

#include "sim/Library.h"

namespace sim {

bool LibraryModes::Apply(const nlohmann::json&, const std::string&, std::string&) { return true; }

nlohmann::json LibraryModes::Save() const { return nlohmann::json::object(); }

bool LibraryModes::Load(const nlohmann::json&, std::string&) { return true; }

void Library::ModeSense(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

void Library::ModeSelect(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

// Commands the library refuses before it looks at them (reservations held by
// another initiator and the like); true when the command was answered.
bool Library::Refused(Cmd&) { return false; }

}  // namespace sim
