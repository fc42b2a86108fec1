/*
 * Decodes the first element status page of a READ ELEMENT STATUS reply: DecodeElementStatus reads
 * the page header and works out how many whole descriptors arrived. It hands each descriptor, as a
 * reader bounded to its own length, to DecodeDescriptor, which fills the fixed fields and, when
 * asked, the volume tags. The library model code is read from inquiry data.
 */
#include "commands/ElementStatus.h"

#include <algorithm>

#include "platform/BigEndian.h"

namespace commands {

namespace {

constexpr size_t kFirstDescriptor = 16;
constexpr size_t kVolumeTagOffset = 12;
// A volume tag field: the 32 label bytes, 2 reserved and a 2-byte sequence number.
constexpr size_t kVolumeTagField = 36;

// The tag at `offset`: its 32 bytes, or as many as the descriptor holds
// before its last byte, which is the media type.
void AssignTag(const platform::ByteReader& d, size_t offset, VolumeTag& tag) {
  // A descriptor of 13 bytes or fewer leaves the tag untouched; one of 14 bytes gets a single tag
  // byte, the one before the media type.
  if (d.size() > offset + 1)
    tag.Assign(d.data() + offset, std::min(kVolumeTagLength, d.size() - offset - 1));
}

void DecodeDescriptor(const platform::ByteReader& d, bool volumeTags, bool alternateTags,
                      ElementDescriptor& e) {
  e.address = d.u16(0);
  e.flags = d.u8(2);
  e.full = (e.flags & 0x01) != 0;
  e.except = (e.flags & 0x04) != 0;
  e.asc = d.u8(4);
  e.ascq = d.u8(5);
  e.notBus = (d.u8(6) & 0x80) != 0;
  e.idValid = (d.u8(6) & 0x20) != 0;
  e.scsiId = d.u8(7);
  e.sourceValid = (d.u8(9) & 0x80) != 0;
  e.invert = (d.u8(9) & 0x40) != 0;
  e.mediumType = d.u8(9) & 0x07;
  e.sourceAddress = d.u16(10);
  if (volumeTags) AssignTag(d, kVolumeTagOffset, e.volumeTag);
  if (volumeTags && alternateTags)
    AssignTag(d, kVolumeTagOffset + kVolumeTagField, e.alternateTag);
  // Taken from the descriptor's last byte, so it follows descriptorLength rather than a fixed
  // offset.
  e.mediaType = d.size() ? d.u8(d.size() - 1) : 0;
}

}  // namespace

ElementStatusPage DecodeElementStatus(const uint8_t* data, size_t received, bool volumeTags) {
  const platform::ByteReader r(data, received);
  ElementStatusPage page;
  page.primaryTags = (r.u8(9) & 0x80) != 0;
  page.alternateTags = (r.u8(9) & 0x40) != 0;
  page.descriptorLength = r.u16(10);
  page.byteCount = r.u16(14);
  const size_t length = page.descriptorLength;
  if (length == 0 || received < kFirstDescriptor) return page;
  // Example: descriptor length 52, byte count 520 and 300 bytes received give min(520 / 52, 284 /
  // 52) = min(10, 5) = 5 descriptors.
  const size_t count =
      std::min<size_t>(page.byteCount / length, (received - kFirstDescriptor) / length);
  page.descriptors.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const platform::ByteReader d(data + kFirstDescriptor + i * length, length);
    DecodeDescriptor(d, volumeTags, page.alternateTags, page.descriptors[i]);
  }
  return page;
}

LibraryModelCode LibraryModelCode::FromInquiry(const uint8_t* data, size_t received) {
  return LibraryModelCode{platform::ByteReader(data, received).u8(44)};
}

}  // namespace commands
