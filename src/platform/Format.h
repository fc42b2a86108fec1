#pragma once
// printf-style formatting into a std::string: every fixed text of the
// program is made from its given printf format, and the compiler checks the
// arguments against it.

#include <cstdarg>
#include <string>

namespace platform {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
