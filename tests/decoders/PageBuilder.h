#pragma once
// Hand-built log pages for the decoder tests: big-endian writes at fixed
// positions, the page growing as needed.

#include <cstdint>
#include <string>
#include <vector>

namespace pages {

struct Page {
  std::vector<uint8_t> bytes;

  explicit Page(size_t size = 0) : bytes(size, 0) {}
  Page& u8(size_t at, uint8_t v) {
    if (bytes.size() <= at) bytes.resize(at + 1, 0);
    bytes[at] = v;
    return *this;
  }
  Page& u16(size_t at, uint32_t v) { return u8(at, static_cast<uint8_t>(v >> 8)).u8(at + 1, static_cast<uint8_t>(v)); }
  Page& u24(size_t at, uint32_t v) { return u8(at, static_cast<uint8_t>(v >> 16)).u16(at + 1, v); }
  Page& u32(size_t at, uint32_t v) { return u16(at, v >> 16).u16(at + 2, v); }
  Page& text(size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<uint8_t>(s[i]));
    return *this;
  }
  // Log page header: code, 0, the length of what follows.
  Page& header(uint8_t code) { return u8(0, code).u8(1, 0).u16(2, static_cast<uint32_t>(bytes.size() - 4)); }
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

}  // namespace pages
