#pragma once
// The library's log pages and READ BUFFER data: what the library has done
// (events, moves, task traces), kept as a library records them, and what the
// lab file stages.

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

struct LibraryLogs {
  // The "logs" object of a library's lab description.
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string& error);
};

}  // namespace sim
