// The element status reply, the library model code and the vendor library
// mode pages, decoded from small fixtures.

#include <gtest/gtest.h>

#include "CommandBench.h"
#include "commands/ElementStatus.h"
#include "commands/LibraryPages.h"

namespace commands::testing {
namespace {

// Two drive descriptors of 16 bytes, no volume tags.
const std::vector<uint8_t> kDrivePage =
    Hex("00 04 00 02  00 00 00 28"  // first element 4, 2 elements, report bytes 40
        "04 00 00 10  00 00 00 20"  // type 4, L = 16, byte count 32
        // address 0010h, full, NotBus + ID valid, id 3, source valid + invert,
        // source 0100h, VXO disc
        "00 10 01 00  00 00 A0 03  00 C0 01 00  00 00 00 01"
        // address 0011h, except, ID valid, id 5, empty, MO code
        "00 11 04 00  00 00 20 05  00 00 00 00  00 00 00 00");

TEST(ElementStatus, DecodesDriveDescriptors) {
  const ElementStatusPage page = DecodeElementStatus(kDrivePage.data(), kDrivePage.size(), false);
  EXPECT_EQ(page.descriptorLength, 16);
  EXPECT_EQ(page.byteCount, 32);
  ASSERT_EQ(page.descriptors.size(), 2u);
  const ElementDescriptor& d0 = page.descriptors[0];
  EXPECT_EQ(d0.address, 0x0010);
  EXPECT_EQ(d0.flags, 0x01);
  EXPECT_TRUE(d0.full);
  EXPECT_FALSE(d0.except);
  EXPECT_TRUE(d0.notBus);
  EXPECT_TRUE(d0.idValid);
  EXPECT_EQ(d0.scsiId, 3);
  EXPECT_TRUE(d0.sourceValid);
  EXPECT_TRUE(d0.invert);
  EXPECT_EQ(d0.sourceAddress, 0x0100);
  EXPECT_EQ(d0.mediaType, static_cast<uint8_t>(MediaTypeCode::Vxo));
  EXPECT_TRUE(d0.volumeTag.empty());
  const ElementDescriptor& d1 = page.descriptors[1];
  EXPECT_EQ(d1.address, 0x0011);
  EXPECT_EQ(d1.flags, 0x04);
  EXPECT_FALSE(d1.full);
  EXPECT_TRUE(d1.except);
  EXPECT_FALSE(d1.notBus);
  EXPECT_TRUE(d1.idValid);
  EXPECT_EQ(d1.scsiId, 5);
  EXPECT_FALSE(d1.sourceValid);
  EXPECT_EQ(d1.mediaType, static_cast<uint8_t>(MediaTypeCode::Mo));
}

// A drive the library cannot reach: Except with its additional sense
// (logical unit communication failure).
TEST(ElementStatus, AnElementInTroubleSaysWhy) {
  const std::vector<uint8_t> page =
      Hex("00 04 00 01  00 00 00 18  04 00 00 10  00 00 00 10"
          "03 20 0C 00  08 01 20 01  00 00 00 00  00 00 00 01");
  const ElementStatusPage decoded = DecodeElementStatus(page.data(), page.size(), false);
  ASSERT_EQ(decoded.descriptors.size(), 1u);
  EXPECT_TRUE(decoded.descriptors[0].except);
  EXPECT_EQ(decoded.descriptors[0].asc, 0x08);
  EXPECT_EQ(decoded.descriptors[0].ascq, 0x01);
}

TEST(ElementStatus, VolumeTagsKeepWhatTheDescriptorHolds) {
  // One slot descriptor of 52 bytes: tag "ABC00123" padded to 32 bytes at
  // 12..43, bytes 44..50 reserved, media type 1 last.
  std::vector<uint8_t> page = Hex("00 01 00 01 00 00 00 3C  02 80 00 34 00 00 00 34");
  std::vector<uint8_t> d(52, 0);
  d[1] = 0x21;  // address 0021h
  d[2] = 0x01;
  const std::string tag = "ABC00123" + std::string(24, ' ');
  std::copy(tag.begin(), tag.end(), d.begin() + 12);
  d[51] = 0x01;
  page.insert(page.end(), d.begin(), d.end());
  ElementStatusPage decoded = DecodeElementStatus(page.data(), page.size(), true);
  ASSERT_EQ(decoded.descriptors.size(), 1u);
  EXPECT_EQ(decoded.descriptors[0].volumeTag.view(), tag);
  EXPECT_EQ(decoded.descriptors[0].volumeTag.view().substr(0, 8), "ABC00123");
  EXPECT_EQ(decoded.descriptors[0].mediaType, 1);

  // A descriptor of 20 bytes holds only 7 tag bytes before its media type.
  const std::vector<uint8_t> small =
      Hex("00 01 00 01 00 00 00 1C  02 80 00 14 00 00 00 14"
          "00 05 01 00 00 00 00 00  00 00 00 00 58 59 5A 30  31 32 33 01");
  decoded = DecodeElementStatus(small.data(), small.size(), true);
  ASSERT_EQ(decoded.descriptors.size(), 1u);
  EXPECT_EQ(decoded.descriptors[0].volumeTag.view(), "XYZ0123");
  EXPECT_EQ(decoded.descriptors[0].mediaType, 1);
}

TEST(ElementStatus, AlternateTagsFollowThePrimaryTag) {
  // A picker descriptor of 88 bytes, page byte 9 = C0h (PVolTag, AVolTag):
  // "VXT001A" at 12..43, "VXT001B" at 48..79, media type 1 last.
  std::vector<uint8_t> page = Hex("03 00 00 01 00 00 00 60  01 C0 00 58 00 00 00 58");
  std::vector<uint8_t> d(88, 0);
  d[0] = 0x03;  // address 0300h
  d[2] = 0x01;
  const std::string primary = "VXT001A" + std::string(25, ' ');
  const std::string alternate = "VXT001B" + std::string(25, ' ');
  std::copy(primary.begin(), primary.end(), d.begin() + 12);
  std::copy(alternate.begin(), alternate.end(), d.begin() + 48);
  d[87] = 0x01;
  page.insert(page.end(), d.begin(), d.end());
  ElementStatusPage decoded = DecodeElementStatus(page.data(), page.size(), true);
  EXPECT_TRUE(decoded.primaryTags);
  EXPECT_TRUE(decoded.alternateTags);
  ASSERT_EQ(decoded.descriptors.size(), 1u);
  EXPECT_EQ(decoded.descriptors[0].volumeTag.view(), primary);
  EXPECT_EQ(decoded.descriptors[0].alternateTag.view(), alternate);
  EXPECT_EQ(decoded.descriptors[0].mediaType, 1);

  // Without the AVolTag bit the bytes at 48 are no tag.
  page[9] = 0x80;
  decoded = DecodeElementStatus(page.data(), page.size(), true);
  EXPECT_FALSE(decoded.alternateTags);
  EXPECT_TRUE(decoded.descriptors[0].alternateTag.empty());

  // A descriptor of 52 bytes that claims alternate tags holds 3 of its bytes
  // before the media type, and one of 49 bytes none.
  std::vector<uint8_t> cut = Hex("03 00 00 01 00 00 00 3C  01 C0 00 34 00 00 00 34");
  cut.insert(cut.end(), d.begin(), d.begin() + 51);
  cut.push_back(0x01);
  decoded = DecodeElementStatus(cut.data(), cut.size(), true);
  ASSERT_EQ(decoded.descriptors.size(), 1u);
  EXPECT_EQ(decoded.descriptors[0].alternateTag.view(), "VXT");
  EXPECT_EQ(decoded.descriptors[0].mediaType, 1);
  cut = Hex("03 00 00 01 00 00 00 39  01 C0 00 31 00 00 00 31");
  cut.insert(cut.end(), d.begin(), d.begin() + 49);
  decoded = DecodeElementStatus(cut.data(), cut.size(), true);
  ASSERT_EQ(decoded.descriptors.size(), 1u);
  EXPECT_TRUE(decoded.descriptors[0].alternateTag.empty());
}

TEST(ElementStatus, LyingRepliesNeverReadPastTheBytesReceived) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    size_t expected;
  };
  std::vector<uint8_t> zeroLength = kDrivePage;
  zeroLength[10] = zeroLength[11] = 0;  // L = 0
  std::vector<uint8_t> bigCount = kDrivePage;
  bigCount[14] = bigCount[15] = 0xFF;  // 65535 bytes claimed, 32 received
  std::vector<uint8_t> highByte = kDrivePage;
  highByte[13] = 0x01;  // byte 13 is ignored: still 32 bytes
  std::vector<uint8_t> empty = kDrivePage;
  empty[15] = 0;  // n = 0
  std::vector<uint8_t> truncated(kDrivePage.begin(), kDrivePage.end() - 6);
  std::vector<uint8_t> headerOnly(kDrivePage.begin(), kDrivePage.begin() + 12);
  std::vector<uint8_t> oddCount = kDrivePage;
  oddCount[15] = 0x2F;  // 47 / 16 = 2, the third is not received
  std::vector<uint8_t> hugeLength = kDrivePage;
  hugeLength[10] = 0xFF;  // L = FF10h, longer than the reply
  hugeLength[14] = hugeLength[15] = 0xFF;
  const Case cases[] = {
      {"descriptor length 0", zeroLength, 0},
      {"byte count beyond the reply", bigCount, 2},
      {"byte 13 ignored", highByte, 2},
      {"n = 0", empty, 0},
      {"truncated descriptor", truncated, 1},
      {"header cut short", headerOnly, 0},
      {"count not a multiple", oddCount, 2},
      {"descriptor longer than reply", hugeLength, 0},
      {"nothing received", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of exactly the received size, so ASan catches any over-read.
    const std::vector<uint8_t> exact = c.reply;
    const ElementStatusPage page = DecodeElementStatus(exact.data(), exact.size(), true);
    EXPECT_EQ(page.descriptors.size(), c.expected);
  }
  // Fields of a descriptor shorter than the layout read as 0 and never come
  // from the next descriptor.
  const std::vector<uint8_t> shortDescriptors =
      Hex("00 00 00 00 00 00 00 00  04 00 00 04 00 00 00 08"
          "00 10 01 01  00 11 01 00");
  const ElementStatusPage page =
      DecodeElementStatus(shortDescriptors.data(), shortDescriptors.size(), true);
  ASSERT_EQ(page.descriptors.size(), 2u);
  EXPECT_EQ(page.descriptors[0].address, 0x0010);
  EXPECT_EQ(page.descriptors[0].scsiId, 0);
  EXPECT_EQ(page.descriptors[0].sourceAddress, 0);
  EXPECT_EQ(page.descriptors[0].mediaType, 0x01);
  EXPECT_TRUE(page.descriptors[0].volumeTag.empty());
  EXPECT_EQ(page.descriptors[1].address, 0x0011);
}

TEST(LibraryModelCode, DerivedPredicates) {
  struct Case {
    uint8_t code;
    bool h, hv, releaseMag, slowInit, door;
  };
  const Case cases[] = {
      {0, true, false, true, false, true},     {6, true, false, true, false, true},
      {7, false, false, true, false, true},    {10, false, false, true, false, true},
      {11, false, false, false, false, true},  {99, false, false, false, false, true},
      {100, false, true, false, false, false}, {109, false, true, false, false, false},
      {110, true, false, true, true, true},    {115, true, false, true, true, true},
      {116, false, false, false, true, true},  {255, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.code});
    const LibraryModelCode m{c.code};
    EXPECT_EQ(m.IsHSeries(), c.h);
    EXPECT_EQ(m.IsHvSeries(), c.hv);
    EXPECT_EQ(m.OffersReleaseMagazine(), c.releaseMag);
    EXPECT_EQ(m.SlowInitialisation(), c.slowInit);
    EXPECT_EQ(m.DoorAroundInsertion(), c.door);
  }
  std::vector<uint8_t> inquiry(46, 0);
  inquiry[44] = 102;
  EXPECT_EQ(LibraryModelCode::FromInquiry(inquiry.data(), inquiry.size()).code, 102);
  EXPECT_EQ(LibraryModelCode::FromInquiry(inquiry.data(), 44).code, 0);  // byte 44 not received
}

TEST(ChangerOptionsPage, ReadsTheFields) {
  const std::vector<uint8_t> page = Hex("0D 00 10 00  A0 08 B4 00 03 19 82 00 C8 05");
  const ChangerOptionsPage p = ChangerOptionsPage::Read(page.data(), page.size());
  EXPECT_EQ(p.pageCode, 0xA0);  // parameters-savable bit as received
  EXPECT_EQ(p.pageLength, 8);
  EXPECT_TRUE(p.reportRecovered);
  EXPECT_TRUE(p.limitRecovery);
  EXPECT_TRUE(p.changerEject);
  EXPECT_TRUE(p.waitOnLoad);
  EXPECT_EQ(p.busCount(), 3);
  EXPECT_EQ(p.temperature, 25);
  EXPECT_EQ(p.byte10, 0x82);
  EXPECT_EQ(p.historyType(), 0x905);  // C8h bits 6-3 = 1001b
  EXPECT_EQ(p.loggingBits(), 4);

  // Only 8 bytes received: the rest reads 0.
  const ChangerOptionsPage s = ChangerOptionsPage::Read(page.data(), 8);
  EXPECT_TRUE(s.reportRecovered);
  EXPECT_EQ(s.temperature, 0);
  EXPECT_EQ(s.historyType(), 0);
}

TEST(ChangerOptionsPage, FixedWrites) {
  auto bytes = [](const OptionsPageBytes& p) { return std::vector<uint8_t>(p.begin(), p.end()); };
  EXPECT_EQ(bytes(ChangerOptionsErrorChecking(true)),
            Hex("00 00 00 00 20 08 90 00 00 00 82 00 00 00"));
  EXPECT_EQ(bytes(ChangerOptionsErrorChecking(false)),
            Hex("00 00 00 00 20 08 10 00 00 00 82 00 00 00"));
  EXPECT_EQ(bytes(ChangerOptionsDefaults()), Hex("00 00 00 00 20 08 10 00 00 00 82 00 80 00"));
  const std::vector<uint8_t> read = Hex("0D 01 02 03  A0 08 B4 11 03 19 FA 44 C8 05");
  EXPECT_EQ(bytes(ChangerOptionsLogging(read.data(), read.size(), true)),
            Hex("00 01 02 03 20 08 B4 00 00 00 02 00 F0 05"));
  EXPECT_EQ(bytes(ChangerOptionsLogging(read.data(), read.size(), false)),
            Hex("00 01 02 03 20 08 B4 00 00 00 02 00 80 05"));
}

TEST(LibraryOptionsPage, ReadsAndBuildsTheDefaults) {
  const std::vector<uint8_t> read = Hex("0D 00 10 00  21 08 00 02 1C 03 01 02 01 00");
  const LibraryOptionsPage p = LibraryOptionsPage::Read(read.data(), read.size());
  EXPECT_EQ(p.pageCode, 0x21);
  EXPECT_TRUE(p.openOnExport);
  EXPECT_TRUE(p.enableMagazine);
  EXPECT_TRUE(p.enableMailSlot);
  EXPECT_TRUE(p.enableBarcodeReader);
  EXPECT_EQ(p.emulationType, 3);
  EXPECT_EQ(p.addressScheme, 1);
  EXPECT_EQ(p.barcodeType, 2);
  EXPECT_TRUE(p.enableAllUnitAttentions);

  const std::vector<uint8_t> defaults = Hex("0D 00 10 00  A1 08 00 02 1C 03 01 02 01 07");
  auto bytes = [](const OptionsPageBytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); };
  EXPECT_EQ(bytes(LibraryOptionsDefaults(defaults.data(), defaults.size(), true)),
            Hex("00 00 00 00 21 08 00 82 8C 03 81 82 01 07"));
  EXPECT_EQ(bytes(LibraryOptionsDefaults(defaults.data(), defaults.size(), false)),
            Hex("00 00 00 00 21 08 00 82 88 03 81 82 01 07"));
}

TEST(DriveSetupPage, ReadsTheDrivesReceived) {
  // 20 bytes: drives 0..6. Drive 0 VXO (30) at id 1, drive 1 off, drive 2 MO (14) at id 4.
  const std::vector<uint8_t> page20 =
      Hex("13 00 00 00  A2 0E  1E 01  00 02  0E 04  00 00  00 00  00 00  00 00");
  const DriveSetupPage p = DriveSetupPage::Read(page20.data(), page20.size());
  EXPECT_EQ(p.pageLength, 0x0E);
  EXPECT_EQ(p.driveCount, 7u);
  EXPECT_TRUE(p.isOn(0));
  EXPECT_EQ(p.state[0], 30);
  EXPECT_EQ(p.targetId[0], 1);
  EXPECT_FALSE(p.isOn(1));
  EXPECT_EQ(p.targetId[1], 2);
  EXPECT_TRUE(p.isOn(2));
  EXPECT_EQ(p.state[2], 14);
  EXPECT_FALSE(p.isOn(7));  // not received

  std::vector<uint8_t> page34(34, 0x01);
  EXPECT_EQ(DriveSetupPage::Read(page34.data(), page34.size()).driveCount, 12u);
  EXPECT_EQ(DriveSetupPage::Read(page34.data(), 7).driveCount, 0u);
}

TEST(DriveSetupPage, EveryStateCodeNamesOneKind) {
  // The codes of both series read as the media type code of the drive
  // element: 1 a VXO drive, 0 an MO drive; off and unknown codes name none.
  struct Case {
    uint8_t state;
    std::optional<MediaTypeCode> kind;
  };
  const Case cases[] = {{0x01, MediaTypeCode::Vxo}, {0x02, MediaTypeCode::Mo},
                        {0x1E, MediaTypeCode::Vxo}, {0x0E, MediaTypeCode::Mo},
                        {0x00, std::nullopt},       {0x03, std::nullopt},
                        {0xFF, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(DriveKindOfState(c.state), c.kind) << int(c.state);

  // 20 bytes of an Hv-series page: VXO, off, MO; drive 3 is a reserved byte
  // and drive 7 was not received.
  const std::vector<uint8_t> page20 =
      Hex("13 00 00 00  A2 0E  1E 01  00 02  0E 04  00 00  00 00  00 00  00 00");
  const DriveSetupPage p = DriveSetupPage::Read(page20.data(), page20.size());
  EXPECT_EQ(p.kind(0), MediaTypeCode::Vxo);
  EXPECT_EQ(p.kind(1), std::nullopt);
  EXPECT_EQ(p.kind(2), MediaTypeCode::Mo);
  EXPECT_EQ(p.kind(3), std::nullopt);
  EXPECT_EQ(p.kind(7), std::nullopt);
}

TEST(DriveSetupPage, DriveOnOffWrite) {
  const std::vector<uint8_t> page20 =
      Hex("13 00 10 08  A2 0E  1E 01  00 02  0E 04  00 00  00 00  00 00  00 00");
  // Drive 2 off: header zeroed, page code 22h, (0Eh + 6) bytes.
  EXPECT_EQ(DriveSetupWrite(page20.data(), page20.size(), 2, 0),
            Hex("00 00 00 00 22 0E 1E 01 00 02 00 04 00 00 00 00 00 00 00 00"));
  // Drive 1 on as VXO.
  EXPECT_EQ(DriveSetupWrite(page20.data(), page20.size(), 1, 30)[8], 30);
  // A drive outside the page leaves it unchanged.
  EXPECT_EQ(DriveSetupWrite(page20.data(), page20.size(), 9, 30),
            Hex("00 00 00 00 22 0E 1E 01 00 02 0E 04 00 00 00 00 00 00 00 00"));
  // A page length beyond the bytes received: the rest is 0.
  std::vector<uint8_t> lying = page20;
  lying[5] = 0x1C;
  const std::vector<uint8_t> write = DriveSetupWrite(lying.data(), lying.size(), 11, 14);
  ASSERT_EQ(write.size(), 34u);
  EXPECT_EQ(write[28], 14);
  EXPECT_EQ(write[20], 0);
}

}  // namespace
}  // namespace commands::testing
