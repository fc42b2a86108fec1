#pragma once
// Checked reading of the drive and disc descriptions: every fault gives one
// message "<where>.<key>: <what>".

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace sim {

// A whole number of at least 0 (as parsed, or as built in code).
inline bool IsWhole(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

class JsonReader {
 public:
  JsonReader(const nlohmann::json& j, std::string where, std::string& error)
      : j_(j), where_(std::move(where)), error_(error) {}

  const nlohmann::json& Json() const { return j_; }
  const std::string& Where() const { return where_; }
  std::string At(const std::string& key) const { return where_.empty() ? key : where_ + "." + key; }
  bool Has(const char* key) const { return j_.is_object() && j_.contains(key); }

  // false with "<where>: must be an object".
  bool Object();
  // false with "<where>.<key>: unknown key" for the first key not listed.
  bool OnlyKeys(std::initializer_list<const char*> keys) {
    return OnlyKeys({keys.begin(), keys.size()});
  }
  bool OnlyKeys(std::span<const char* const> keys);
  // Each reads an optional key: absent leaves `out` unchanged and gives true.
  bool Uint(const char* key, uint64_t& out, uint64_t min, uint64_t max);
  bool U32(const char* key, uint32_t& out, uint32_t min = 0, uint32_t max = 0xFFFFFFFFu);
  bool Int(const char* key, int& out, int min, int max);
  bool Double(const char* key, double& out, double min, double max);
  bool Bool(const char* key, bool& out);
  bool String(const char* key, std::string& out, size_t maxLength);
  // A pending UNIT ATTENTION as [ASC, ASCQ].
  bool Attention(const char* key, std::optional<std::pair<uint8_t, uint8_t>>& out);

  // Sets the message "<place>: <formatted text>" and gives false.
  bool Fail(const std::string& place, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  const nlohmann::json& j_;
  std::string where_;
  std::string& error_;
};

}  // namespace sim
