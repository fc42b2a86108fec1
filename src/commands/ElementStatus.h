#pragma once
// The READ ELEMENT STATUS reply as every library function reads it (only the
// first element status page), the library's inquiry model code and the
// media type code of a descriptor.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

// Media type code in the last byte of an element descriptor.
enum class MediaTypeCode : uint8_t { Mo = 0, Vxo = 1 };

constexpr size_t kVolumeTagLength = 32;

// A primary volume tag as received, byte for byte, kept inside the
// descriptor (a full map decodes hundreds of them).
class VolumeTag {
 public:
  VolumeTag() = default;
  VolumeTag(const uint8_t* data, size_t size) { Assign(data, size); }
  void Assign(const uint8_t* data, size_t size) {
    size_ = static_cast<uint8_t>(std::min(size, kVolumeTagLength));
    std::memcpy(bytes_.data(), data, size_);
  }
  std::string_view view() const { return {bytes_.data(), size_}; }
  bool empty() const { return size_ == 0; }
  std::string str() const { return std::string(view()); }
  friend bool operator==(const VolumeTag& tag, std::string_view text) { return tag.view() == text; }

 private:
  std::array<char, kVolumeTagLength> bytes_{};
  uint8_t size_ = 0;
};

struct ElementDescriptor {
  uint16_t address = 0;  // bytes 0-1, passed back in moves
  uint8_t flags = 0;     // byte 2 whole
  bool full = false;     // byte 2 bit 0
  bool except = false;   // byte 2 bit 2
  // Why an element is in trouble (Except): additional sense code and
  // qualifier, bytes 4-5.
  uint8_t asc = 0;
  uint8_t ascq = 0;
  // Data transfer elements (drives):
  bool notBus = false;         // byte 6 bit 7: the drive is on another bus than the library
  bool idValid = false;        // byte 6 bit 5
  uint8_t scsiId = 0;          // byte 7
  bool sourceValid = false;    // byte 9 bit 7
  bool invert = false;         // byte 9 bit 6
  uint8_t mediumType = 0;      // byte 9 bits 2-0: 0 unspecified, 1 data, 2 cleaning ...
  uint16_t sourceAddress = 0;  // bytes 10-11
  // Primary volume tag (barcode) from byte 12, byte for byte: its 32 bytes, or
  // as many as the descriptor holds before its last byte; only filled when
  // volume tags were asked for. Slots use the first 8 characters.
  VolumeTag volumeTag;
  // Alternate volume tag (the label of the disc's other side) from byte 48,
  // after the primary tag and its 4 further bytes; only filled when volume
  // tags were asked for and the page says it carries alternate tags.
  VolumeTag alternateTag;
  uint8_t mediaType = 0;  // the descriptor's last byte (MediaTypeCode)
};

// The medium type of byte 9 that names a cleaning medium.
inline constexpr uint8_t kCleaningMedium = 2;

struct ElementStatusPage {
  bool primaryTags = false;       // byte 9 bit 7 (PVolTag)
  bool alternateTags = false;     // byte 9 bit 6 (AVolTag)
  uint16_t descriptorLength = 0;  // bytes 10-11
  uint16_t byteCount = 0;         // bytes 14-15 (byte 13 is ignored)
  std::vector<ElementDescriptor> descriptors;
};

// Decodes the first element status page of a reply of `received` bytes.
// n = byteCount / descriptorLength descriptors at 16 + i * descriptorLength;
// a descriptor length of 0 gives no descriptors, and only descriptors that
// were received whole are decoded. Each descriptor's fields are read within
// its own length.
ElementStatusPage DecodeElementStatus(const uint8_t* data, size_t received, bool volumeTags);

// Vendor model code of a library, standard inquiry byte 44.
struct LibraryModelCode {
  uint8_t code = 0;

  static LibraryModelCode FromInquiry(const uint8_t* data, size_t received);

  bool IsHSeries() const { return code <= 6 || (code >= 110 && code <= 115); }
  bool IsHvSeries() const { return code >= 100 && code <= 109; }
  // The map dialog offers "Release  Mag".
  bool OffersReleaseMagazine() const { return code <= 10 || (code >= 110 && code <= 115); }
  // Element initialisation is the slow kind.
  bool SlowInitialisation() const { return code >= 110; }
  // The door is opened and closed around disc insertion and removal.
  bool DoorAroundInsertion() const { return !IsHvSeries(); }
};

}  // namespace commands
