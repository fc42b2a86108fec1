#pragma once
// Fixed {code, text} tables of the decoders and their look-up.

#include <cstddef>
#include <cstdint>

namespace decoders {

struct CodeText {
  uint32_t code;
  const char* text;
};

// The text of `code` in the table, or null.
template <size_t N>
const char* FindText(const CodeText (&table)[N], uint32_t code) {
  for (const CodeText& entry : table)
    if (entry.code == code) return entry.text;
  return nullptr;
}

}  // namespace decoders
