#pragma once
// The library's mode pages 20h (changer options), 21h (library options) and
// 22h (drive set-up), with their current, saved and default values, and the
// lab's staging of a library's behaviour around them.

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

struct LibraryModes {
  // The "modePages" object of a library's lab description.
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string& error);
};

}  // namespace sim
