#pragma once
// Bounds-checked readers over device replies. A read past the bytes received
// yields 0 (never undefined behaviour), so a short or lying reply cannot make a
// decoder misbehave. Writers for command blocks and parameter lists.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  bool has(size_t offset, size_t count = 1) const {
    return offset <= size_ && count <= size_ - offset;
  }
  uint8_t u8(size_t offset) const { return offset < size_ ? data_[offset] : 0; }
  uint16_t u16(size_t offset) const {
    return static_cast<uint16_t>((u8(offset) << 8) | u8(offset + 1));
  }
  uint32_t u24(size_t offset) const {
    return (uint32_t{u8(offset)} << 16) | (uint32_t{u8(offset + 1)} << 8) | u8(offset + 2);
  }
  uint32_t u32(size_t offset) const { return (uint32_t{u16(offset)} << 16) | u16(offset + 2); }
  uint64_t u48(size_t offset) const { return (uint64_t{u16(offset)} << 32) | u32(offset + 2); }
  uint64_t u64(size_t offset) const { return (uint64_t{u32(offset)} << 32) | u32(offset + 4); }
  // Bytes [offset, offset+count) as text, byte for byte; bytes past the end
  // are left out.
  const uint8_t* data() const { return data_; }
  std::string text(size_t offset, size_t count) const {
    if (offset >= size_) return {};
    return std::string(reinterpret_cast<const char*>(data_ + offset),
                       std::min(count, size_ - offset));
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

inline void putU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void putU24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  putU16(p + 1, v);
}
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  putU24(p + 1, v);
}

}  // namespace platform
