/*
 * Turns text typed by the operator into a 64-bit integer, and refuses it with an error box when it
 * is not one. ParseTypedNumber trims blanks, takes an optional sign and then an optional "0x"
 * prefix, and adds up the digits as an unsigned magnitude with an overflow check before each step.
 * ReadTypedNumber joins that parse with a range check, and for either kind of refusal shows the
 * same ConversionErrorText through ShowErrorBox.
 */
#include "app/NumberInput.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "app/AppState.h"
#include "app/Prompts.h"

namespace app {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // Letters count as digits only in base 16: in decimal, 'A' maps to 10, which is not below 10, so
  // it gives -1.
  return v < base ? v : -1;
}

}  // namespace

std::optional<int64_t> ParseTypedNumber(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The prefix comes after the sign, so "-0x10" gives -16; "0x" alone leaves no text and is
  // refused below.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a magnitude so that the most negative value fits too.
  constexpr uint64_t kLimit = uint64_t{std::numeric_limits<int64_t>::max()} + 1;
  uint64_t magnitude = 0;
  for (char c : text) {
    const int d = DigitValue(c, base);
    if (d < 0) return std::nullopt;
    // magnitude*base + d stays at or below 2^63 exactly when magnitude <= (2^63 - d) / base, so
    // the multiplication never wraps.
    if (magnitude > (kLimit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return std::nullopt;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // "-9223372036854775808" reaches kLimit and maps to the minimum; the same digits without the
  // sign are refused below.
  if (negative)
    return magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string ConversionErrorText(std::string_view text) {
  // The 64 extra bytes hold the fixed wording around the text, so the message is never cut short.
  std::vector<char> line(text.size() + 64);
  std::snprintf(line.data(), line.size(), "'%.*s' is not a valid integer value.",
                static_cast<int>(text.size()), text.data());
  return line.data();
}

std::optional<int64_t> ReadTypedNumber(ui::Application& app, const std::string& text) {
  return ReadTypedNumber(app, text, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max());
}

std::optional<int64_t> ReadTypedNumber(ui::Application& app, const std::string& text, int64_t min,
                                       int64_t max) {
  const std::optional<int64_t> value = ParseTypedNumber(text);
  // A number outside [min, max] gets the same "not a valid integer" box as text that is not a
  // number at all.
  if (value && *value >= min && *value <= max) return value;
  ShowErrorBox(app, ConversionErrorText(text), kAppTitle);
  return std::nullopt;
}

}  // namespace app
