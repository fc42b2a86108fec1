#pragma once
// Numbers typed by the operator into edit fields: decimal, or hexadecimal
// after "0x". Text that is not a number is refused with the standard
// conversion error box, and the caller does not carry out its action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/Application.h"

namespace app {

// Decimal ("4096", "-1") or hexadecimal with a leading "0x"/"0X" ("0x1FF").
// Spaces around the number are allowed; anything else, an empty text or a
// value outside the 64-bit range is not a number.
std::optional<int64_t> ParseTypedNumber(std::string_view text);

// "'abc' is not a valid integer value."
std::string ConversionErrorText(std::string_view text);

// The number in text; when it is none, shows the conversion error box (the
// application title as caption) and returns nullopt.
std::optional<int64_t> ReadTypedNumber(ui::Application& app, const std::string& text);

// As ReadTypedNumber, for a value that must lie in [min, max]; a value
// outside is refused with the same box.
std::optional<int64_t> ReadTypedNumber(ui::Application& app, const std::string& text, int64_t min,
                                       int64_t max);

}  // namespace app
