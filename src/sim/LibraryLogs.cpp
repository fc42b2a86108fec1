#include "sim/LibraryLogs.h"

#include "sim/Library.h"

namespace sim {

bool LibraryLogs::Apply(const nlohmann::json&, const std::string&, std::string&) { return true; }

nlohmann::json LibraryLogs::Save() const { return nlohmann::json::object(); }

bool LibraryLogs::Load(const nlohmann::json&, std::string&) { return true; }

void Library::LogSense(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

void Library::LogSelect(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

void Library::ReadBuffer(Cmd& c) { Fail(c, 0x05, 0x20, 0x00); }

}  // namespace sim
