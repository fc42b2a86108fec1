#pragma once
// Base64 (RFC 4648, with padding) for saved device state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

std::string Base64Encode(const uint8_t* data, size_t size);
inline std::string Base64Encode(const std::vector<uint8_t>& data) {
  return Base64Encode(data.data(), data.size());
}
// nullopt on a character outside the alphabet or a bad length.
std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text);

}  // namespace sim
