// The tgtd fixture, checked through libiscsi directly: the target it builds
// answers as the other iSCSI tests expect, and it stops, restarts and refuses
// logins on demand.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iscsi/DirectSession.h"
#include "iscsi/Tgtd.h"

namespace iscsitest {
namespace {

constexpr const char* kInitiator = "iqn.2026-12.test.vxo:fixture";

struct TaskFree {
  void operator()(scsi_task* t) const { scsi_free_scsi_task(t); }
};
using Task = std::unique_ptr<scsi_task, TaskFree>;

// A normal session logged in to the fixture's target (or not, with error()).
class Session : public DirectSession {
 public:
  explicit Session(const Tgtd& tgtd) : DirectSession(tgtd, kInitiator) {}
};

uint32_t Be16(const uint8_t* p) {
  return (p[0] << 8) | p[1];
}

int InquiryType(Session& s, int lun) {
  Task t(iscsi_inquiry_sync(s.get(), lun, 0, 0, 96));
  if (!t || t->status != SCSI_STATUS_GOOD || t->datain.size < 1) return -1;
  return t->datain.data[0] & 0x1F;
}

struct Element {
  int type;
  bool full;
  std::string barcode;
};

// A LUN reports its power-on once (unit attention) before its first command.
void TakeUnitAttention(Session& s, int lun) {
  for (int i = 0; i < 3; ++i) {
    Task t(iscsi_testunitready_sync(s.get(), lun));
    if (!t || t->status != SCSI_STATUS_CHECK_CONDITION || t->sense.key != SCSI_SENSE_UNIT_ATTENTION)
      return;
  }
}

// READ ELEMENT STATUS of one element type, with volume tags, added to `out`.
// tgt counts its 8-byte header in the report's byte count and sends only
// that many bytes, so the last descriptor arrives 8 bytes short (its volume
// tag is whole); and a report of all types at once has overlapping pages. So
// the types are read one by one and descriptors are taken as far as they came.
void ReadElements(Session& s, int type, std::map<int, Element>& out) {
  constexpr uint32_t kAlloc = 16384;
  uint8_t cdb[12] = {0xB8, static_cast<uint8_t>(0x10 | type), 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  cdb[7] = kAlloc >> 16;
  cdb[8] = (kAlloc >> 8) & 0xFF;
  cdb[9] = kAlloc & 0xFF;
  Task t(scsi_create_task(sizeof cdb, cdb, SCSI_XFER_READ, kAlloc));
  if (!t || !iscsi_scsi_command_sync(s.get(), Tgtd::kChangerLun, t.get(), nullptr) ||
      t->status != SCSI_STATUS_GOOD) {
    ADD_FAILURE() << "READ ELEMENT STATUS of type " << type << ": " << s.error();
    return;
  }
  const uint8_t* d = t->datain.data;
  const size_t size = static_cast<size_t>(t->datain.size);
  constexpr size_t kPage = 8, kTag = 12, kTagBytes = 32;
  if (size < 2 * kPage) return;
  const size_t len = Be16(d + kPage + 2);
  ASSERT_EQ(d[kPage], type);
  ASSERT_TRUE(d[kPage + 1] & 0x80) << "no volume tags";
  ASSERT_GE(len, kTag + kTagBytes);
  for (size_t e = 2 * kPage; e + kTag + kTagBytes <= size; e += len) {
    std::string tag(reinterpret_cast<const char*>(d + e + kTag), kTagBytes);
    tag.erase(tag.find_last_not_of(' ') + 1);
    out[static_cast<int>(Be16(d + e))] = {type, (d[e + 2] & 0x01) != 0, tag};
  }
}

TEST(TgtdFixture, DiskLunAnswersInquiryCapacityAndKeepsWrittenBlocks) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Session s(tgtd);
  ASSERT_TRUE(s.loggedIn()) << s.error();
  EXPECT_EQ(InquiryType(s, Tgtd::kDiskLun), 0);

  Task cap(iscsi_readcapacity10_sync(s.get(), Tgtd::kDiskLun, 0, 0));
  ASSERT_TRUE(cap && cap->status == SCSI_STATUS_GOOD) << s.error();
  const uint8_t* c = cap->datain.data;
  EXPECT_EQ((Be16(c) << 16 | Be16(c + 2)) + 1, Tgtd::kDiskBytes / Tgtd::kDiskBlockBytes);
  EXPECT_EQ(Be16(c + 4) << 16 | Be16(c + 6), Tgtd::kDiskBlockBytes);

  std::vector<uint8_t> block(Tgtd::kDiskBlockBytes);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  Task w(iscsi_write10_sync(s.get(), Tgtd::kDiskLun, 77, block.data(),
                            static_cast<uint32_t>(block.size()), Tgtd::kDiskBlockBytes, 0, 0, 0, 0,
                            0));
  ASSERT_TRUE(w && w->status == SCSI_STATUS_GOOD) << s.error();
  Task r(iscsi_read10_sync(s.get(), Tgtd::kDiskLun, 77, static_cast<uint32_t>(block.size()),
                           Tgtd::kDiskBlockBytes, 0, 0, 0, 0, 0));
  ASSERT_TRUE(r && r->status == SCSI_STATUS_GOOD) << s.error();
  EXPECT_EQ(std::vector<uint8_t>(r->datain.data, r->datain.data + r->datain.size), block);
}

TEST(TgtdFixture, ChangerLunReportsItsElementsAndBarcodes) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Session s(tgtd);
  ASSERT_TRUE(s.loggedIn()) << s.error();
  EXPECT_EQ(InquiryType(s, Tgtd::kChangerLun), 8);

  TakeUnitAttention(s, Tgtd::kChangerLun);
  std::map<int, Element> elements;
  for (int type = 1; type <= 4; ++type) ReadElements(s, type, elements);
  std::map<int, Element> expected = {{Tgtd::kPicker, {1, false, ""}},
                                     {Tgtd::kIePort, {3, false, ""}}};
  for (int i = 0; i < Tgtd::kDriveCount; ++i) expected[Tgtd::kFirstDrive + i] = {4, false, ""};
  for (int i = 0; i < Tgtd::kSlotCount; ++i) expected[Tgtd::kFirstSlot + i] = {2, false, ""};
  for (const Tgtd::Medium& m : Tgtd::kMedia) expected[m.slot] = {2, true, m.barcode};
  ASSERT_EQ(elements.size(), expected.size());
  for (const auto& [address, want] : expected) {
    SCOPED_TRACE("element " + std::to_string(address));
    ASSERT_EQ(elements.count(address), 1u);
    const Element& got = elements.at(address);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.full, want.full);
    EXPECT_EQ(got.barcode, want.barcode);
  }
}

TEST(TgtdFixture, StopClosesThePortalAndRestartKeepsTheDisk) {
  Tgtd tgtd;
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  std::vector<uint8_t> block(Tgtd::kDiskBlockBytes, 0x5A);
  {
    Session s(tgtd);
    ASSERT_TRUE(s.loggedIn()) << s.error();
    Task w(iscsi_write10_sync(s.get(), Tgtd::kDiskLun, 3, block.data(),
                              static_cast<uint32_t>(block.size()), Tgtd::kDiskBlockBytes, 0, 0, 0,
                              0, 0));
    ASSERT_TRUE(w && w->status == SCSI_STATUS_GOOD) << s.error();
  }
  const int port = tgtd.port();
  tgtd.stop();
  EXPECT_FALSE(tgtd.running());
  EXPECT_FALSE(Session(tgtd).loggedIn());

  ASSERT_TRUE(tgtd.restart()) << tgtd.failure();
  EXPECT_EQ(tgtd.port(), port);
  Session s(tgtd);
  ASSERT_TRUE(s.loggedIn()) << s.error();
  Task r(iscsi_read10_sync(s.get(), Tgtd::kDiskLun, 3, static_cast<uint32_t>(block.size()),
                           Tgtd::kDiskBlockBytes, 0, 0, 0, 0, 0));
  ASSERT_TRUE(r && r->status == SCSI_STATUS_GOOD) << s.error();
  EXPECT_EQ(std::vector<uint8_t>(r->datain.data, r->datain.data + r->datain.size), block);
}

TEST(TgtdFixture, RefusingTargetRefusesTheLogin) {
  Tgtd tgtd(Access::Refused);
  ASSERT_TRUE(tgtd.running()) << tgtd.failure();
  Session s(tgtd);
  EXPECT_FALSE(s.loggedIn());
  EXPECT_FALSE(s.error().empty());
}

}  // namespace
}  // namespace iscsitest
