/*
 * Implements the checked readers of JsonReader. Each reader looks up one optional key of the
 * wrapped object and checks its type and range. It then either writes the value into the caller's
 * variable, or records one message in the shared error string and returns false. Fail builds each
 * message, with the place made by At (where, or where.key) in front. Callers chain readers with ||
 * or &&, so the first failing check ends the chain and its message is the one that stays.
 */
#include "sim/DriveJson.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sim {

// The text is formatted into a fixed 512-byte buffer, so a longer message is cut short. An empty
// place gives the bare text with no colon in front.
bool JsonReader::Fail(const std::string& place, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  error_ = place.empty() ? std::string(text) : place + ": " + text;
  return false;
}

bool JsonReader::Object() {
  if (!j_.is_object()) return Fail(where_, "must be an object");
  return true;
}

// Object() is checked first. Each present key is then compared by string against the whole list,
// and the first key not found, in the json's iteration order, is the one reported.
bool JsonReader::OnlyKeys(std::span<const char* const> keys) {
  if (!Object()) return false;
  for (const auto& item : j_.items()) {
    bool known = false;
    for (const char* k : keys)
      if (item.key() == k) known = true;
    if (!known) return Fail(At(item.key()), "unknown key");
  }
  return true;
}

// Parsed unsigned numbers and non-negative signed integers both pass, so a value built in code
// from an int works too. Floats, strings and negatives all fail with the same range message. For
// example, with min 0 and max 7, the value 9 fails.
bool JsonReader::Uint(const char* key, uint64_t& out, uint64_t min, uint64_t max) {
  if (!Has(key)) return true;
  const nlohmann::json& v = j_[key];
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0)
      return Fail(At(key), "must be a whole number from %llu to %llu",
                  static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else {
    return Fail(At(key), "must be a whole number from %llu to %llu",
                static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
  }
  if (n < min || n > max)
    return Fail(At(key), "must be a whole number from %llu to %llu",
                static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
  out = n;
  return true;
}

// v starts from the current value of out, so an absent key leaves it unchanged. Because max is a
// uint32_t, the range check in Uint makes the narrowing cast exact.
bool JsonReader::U32(const char* key, uint32_t& out, uint32_t min, uint32_t max) {
  uint64_t v = out;
  if (!Uint(key, v, min, max)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Only integer JSON numbers pass, so 3.0 parsed as a float is rejected. The range is compared in
// 64 bits before the value is narrowed to int.
bool JsonReader::Int(const char* key, int& out, int min, int max) {
  if (!Has(key)) return true;
  const nlohmann::json& v = j_[key];
  if (!v.is_number_integer() || v.get<int64_t>() < min || v.get<int64_t>() > max)
    return Fail(At(key), "must be a whole number from %d to %d", min, max);
  out = static_cast<int>(v.get<int64_t>());
  return true;
}

// Integers pass too and are converted to double. NaN and infinity are rejected before the range is
// compared.
bool JsonReader::Double(const char* key, double& out, double min, double max) {
  if (!Has(key)) return true;
  const nlohmann::json& v = j_[key];
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < min ||
      v.get<double>() > max)
    return Fail(At(key), "must be a number from %g to %g", min, max);
  out = v.get<double>();
  return true;
}

bool JsonReader::Bool(const char* key, bool& out) {
  if (!Has(key)) return true;
  if (!j_[key].is_boolean()) return Fail(At(key), "must be true or false");
  out = j_[key].get<bool>();
  return true;
}

// IsWhole is checked first for both elements, so get<uint64_t> never sees a negative number. Each
// element must then be at most 255.
bool JsonReader::Attention(const char* key, std::optional<std::pair<uint8_t, uint8_t>>& out) {
  if (!Has(key)) return true;
  const nlohmann::json& a = j_[key];
  if (!a.is_array() || a.size() != 2 || !IsWhole(a[0]) || !IsWhole(a[1]) ||
      a[0].get<uint64_t>() > 255 || a[1].get<uint64_t>() > 255)
    return Fail(At(key), "must be [ASC, ASCQ]");
  out = std::make_pair(static_cast<uint8_t>(a[0].get<uint64_t>()),
                       static_cast<uint8_t>(a[1].get<uint64_t>()));
  return true;
}

// maxLength is compared with std::string::size, which counts bytes of the UTF-8 text, not
// characters.
bool JsonReader::String(const char* key, std::string& out, size_t maxLength) {
  if (!Has(key)) return true;
  if (!j_[key].is_string()) return Fail(At(key), "must be a text");
  const std::string s = j_[key].get<std::string>();
  if (s.size() > maxLength) return Fail(At(key), "must be at most %zu characters", maxLength);
  out = s;
  return true;
}

}  // namespace sim
