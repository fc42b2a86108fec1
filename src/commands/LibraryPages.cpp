/*
 * Reads and builds the library's vendor mode pages 20h, 21h and 22h. The Read functions turn
 * received ModeSense data into typed views, taking single bits with Bit. The builders produce
 * ModeSelect images. Some are built from fixed bytes; others copy a page as read, through Copy for
 * the 14-byte pages, and then overwrite the header, the page code and the bytes being switched.
 */
#include "commands/LibraryPages.h"

#include "platform/BigEndian.h"

namespace commands {

namespace {

bool Bit(uint8_t byte, int bit) {
  return (byte >> bit) & 1;
}

// The page as received, zero beyond the bytes received.
OptionsPageBytes Copy(const uint8_t* read, size_t received) {
  const platform::ByteReader r(read, received);
  OptionsPageBytes page{};
  for (size_t i = 0; i < page.size(); ++i) page[i] = r.u8(i);
  return page;
}

}  // namespace

ChangerOptionsPage ChangerOptionsPage::Read(const uint8_t* data, size_t received) {
  const platform::ByteReader r(data, received);
  ChangerOptionsPage p;
  p.pageCode = r.u8(4);
  p.pageLength = r.u8(5);
  p.flags = r.u8(6);
  p.reportRecovered = Bit(p.flags, 7);
  p.limitRecovery = Bit(p.flags, 5);
  p.changerEject = Bit(p.flags, 4);
  p.waitOnLoad = Bit(p.flags, 2);
  p.scsiBuses = r.u8(8);
  p.temperature = r.u8(9);
  p.byte10 = r.u8(10);
  p.byte12 = r.u8(12);
  p.byte13 = r.u8(13);
  return p;
}

OptionsPageBytes ChangerOptionsErrorChecking(bool enable) {
  OptionsPageBytes page{};
  page[4] = ChangerOptionsPage::kPageCode;
  // Page length 08h counts the eight bytes after it, offsets 6 to 13, which with the 4-byte header
  // and the two page bytes fill the 14-byte image.
  page[5] = 0x08;
  page[6] = enable ? 0x90 : 0x10;
  page[10] = 0x82;
  return page;
}

OptionsPageBytes ChangerOptionsDefaults() {
  OptionsPageBytes page = ChangerOptionsErrorChecking(false);
  page[12] = 0x80;
  return page;
}

OptionsPageBytes ChangerOptionsLogging(const uint8_t* read, size_t received, bool enable) {
  OptionsPageBytes page = Copy(read, received);
  page[0] = 0;
  page[4] = ChangerOptionsPage::kPageCode;
  page[7] = page[8] = page[9] = 0;
  page[10] &= 0x07;
  page[11] = 0;
  // Read back, F0h gives loggingBits() 7 and 80h gives 0.
  page[12] = enable ? 0xF0 : 0x80;
  return page;
}

LibraryOptionsPage LibraryOptionsPage::Read(const uint8_t* data, size_t received) {
  const platform::ByteReader r(data, received);
  LibraryOptionsPage p;
  p.pageCode = r.u8(4);
  p.pageLength = r.u8(5);
  p.openOnExport = Bit(r.u8(7), 1);
  p.enableMagazine = Bit(r.u8(8), 4);
  p.enableMailSlot = Bit(r.u8(8), 3);
  p.enableBarcodeReader = Bit(r.u8(8), 2);
  p.emulationType = r.u8(9);
  p.addressScheme = r.u8(10);
  p.barcodeType = r.u8(11);
  p.enableAllUnitAttentions = Bit(r.u8(12), 0);
  return p;
}

OptionsPageBytes LibraryOptionsDefaults(const uint8_t* read, size_t received, bool barcodeReader) {
  OptionsPageBytes page = Copy(read, received);
  page[0] = page[1] = page[2] = page[3] = 0;
  page[4] = LibraryOptionsPage::kPageCode;
  page[7] |= 0x80;
  // By Read's bit positions, 8Ch sets bit 7, the mail slot (bit 3) and the barcode reader (bit 2),
  // and 88h sets only the first two; the magazine bit (bit 4) is cleared either way.
  page[8] = barcodeReader ? 0x8C : 0x88;
  page[10] |= 0x80;
  page[11] |= 0x80;
  return page;
}

std::optional<MediaTypeCode> DriveKindOfState(uint8_t state) {
  // The two series share no code, so the search order does not change the answer.
  for (const DriveStateCodes& codes : {kHSeriesDriveStates, kHvSeriesDriveStates}) {
    if (state == codes.vxo) return MediaTypeCode::Vxo;
    if (state == codes.mo) return MediaTypeCode::Mo;
  }
  return std::nullopt;
}

DriveSetupPage DriveSetupPage::Read(const uint8_t* data, size_t received) {
  const platform::ByteReader r(data, received);
  DriveSetupPage p;
  p.pageLength = r.u8(5);
  // Stops at the first drive whose two bytes were not both received, so driveCount counts
  // consecutive drives from drive 0.
  for (size_t t = 0; t < kMaxDrives && r.has(6 + 2 * t, 2); ++t) {
    p.state[t] = r.u8(6 + 2 * t);
    p.targetId[t] = r.u8(7 + 2 * t);
    p.driveCount = t + 1;
  }
  return p;
}

std::vector<uint8_t> DriveSetupWrite(const uint8_t* read, size_t received, size_t drive,
                                     uint8_t state) {
  const platform::ByteReader r(read, received);
  // Sized from the page length byte, not from received; bytes 0-3 stay 0 because copying starts at
  // 4. Example: page length 1Ah gives 32 bytes, and drive 5 changes offset 16.
  std::vector<uint8_t> page(size_t{r.u8(5)} + 6);
  for (size_t i = 4; i < page.size(); ++i) page[i] = r.u8(i);
  page[4] = DriveSetupPage::kPageCode;
  const size_t at = 6 + 2 * drive;
  if (drive < DriveSetupPage::kMaxDrives && at < page.size()) page[at] = state;
  return page;
}

}  // namespace commands
