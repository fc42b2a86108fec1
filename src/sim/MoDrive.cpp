#include "sim/MoDrive.h"

#include <algorithm>
#include <cstring>

#include "commands/VendorConstants.h"
#include "platform/BigEndian.h"
#include "sim/DriveJson.h"

namespace sim {
namespace {

void PutText(uint8_t* dst, const std::string& text, size_t width) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, text.data(), std::min(width, text.size()));
}

constexpr uint8_t kSupportedPages[] = {0x00, 0x02, 0x03, 0x05, 0x07, 0x33, 0x34};
constexpr uint8_t kCommitBufferId = 0x1C;

}  // namespace

DriveIdentity MoDrive::DefaultIdentity() {
  DriveIdentity id;
  id.vendor = "VARNHOLT";
  id.product = "MO-2600";
  id.revision = "M210";
  id.vendorText = "MO DRIVE";
  id.serial = "MO00000001";
  return id;
}

MoDrive::MoDrive(DriveIdentity identity, DriveTiming timing)
    : OpticalDrive(std::move(identity), timing) {}

bool MoDrive::InDownloadDefinition() const {
  std::lock_guard lock(stateMutex_);
  return download_;
}

const OpticalDrive::HandlerEntry* MoDrive::FindHandler(uint8_t opcode) const {
  static const HandlerEntry kTable[] = {
      {0x00, static_cast<Handler>(&MoDrive::TestUnitReady)},
      {0x03, static_cast<Handler>(&MoDrive::RequestSense)},
      {0x12, static_cast<Handler>(&MoDrive::Inquiry)},
      {0x16, static_cast<Handler>(&MoDrive::Reserve)},
      {0x17, static_cast<Handler>(&MoDrive::Release)},
      {0x1B, static_cast<Handler>(&MoDrive::StartStopUnit)},
      {0x25, static_cast<Handler>(&MoDrive::ReadCapacity)},
      {0x28, static_cast<Handler>(&MoDrive::Read10)},
      {0x2B, static_cast<Handler>(&MoDrive::Seek)},
      {0x2C, static_cast<Handler>(&MoDrive::Erase)},
      {0x2E, static_cast<Handler>(&MoDrive::WriteAndVerify)},
      {0x2F, static_cast<Handler>(&MoDrive::Verify)},
      {0x3B, static_cast<Handler>(&MoDrive::WriteBuffer)},
      {0x40, static_cast<Handler>(&MoDrive::ChangeDefinition)},
      {0x4C, static_cast<Handler>(&MoDrive::LogSelect)},
      {0x4D, static_cast<Handler>(&MoDrive::LogSense)},
  };
  for (const HandlerEntry& e : kTable)
    if (e.opcode == opcode) return &e;
  return nullptr;
}

// A drive in good health: a few retries of every kind, well inside the
// limits of the MO basic performance test.
ErrorRates MoDrive::HealthyRates() const {
  ErrorRates r;
  r.writeRelocation = 0.0002;
  r.slip = 0.25;
  r.verifyRelocation = 0.0001;
  r.writeRetry = 0.003;
  r.readRetry = 0.002;
  r.seekRetry = 0.01;
  r.ecc = 0.1;
  r.maxCorrectedBytes = 8;
  r.verifyRetry = 0.001;
  r.eraseRetry = 0.002;
  r.blankRetry = 0.002;
  r.seed = 0x4D4F3031;  // "MO01"
  return r;
}

bool MoDrive::AcceptsDisc(const Disc& disc, std::string& why) const {
  if (disc.Kind() != DiscKind::MagnetoOptical) {
    why = "an MO drive takes MO discs only";
    return false;
  }
  return true;
}

void MoDrive::OnEvents(const Events&) {}

void MoDrive::Inquiry(Cmd& c) {
  const auto cdb = c.cdb();
  const bool evpd = cdb.u8(1) & 0x01;
  const uint8_t page = cdb.u8(2);
  const uint8_t allocation = cdb.u8(4);
  if (!evpd) {
    if (page != 0) {
      Check(c, 0x05, 0x24, 0x00);
      return;
    }
    uint8_t d[48] = {};
    d[0] = 0x07;
    d[1] = 0x80;
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = sizeof d - 5;
    d[7] = 0x18;  // synchronous, linked
    PutText(d + 8, identity_.vendor, 8);
    PutText(d + 16, identity_.product, 16);
    PutText(d + 32, identity_.revision, 4);
    PutText(d + 36, identity_.vendorText, 8);
    d[44] = identity_.byte44;
    DataIn(c, d, sizeof d, allocation);
    return;
  }
  if (page == 0x00) {
    const uint8_t d[] = {0x07, 0x00, 0x00, 0x02, 0x00, 0x80};
    DataIn(c, d, sizeof d, allocation);
  } else if (page == 0x80) {
    std::vector<uint8_t> d(4 + identity_.serial.size(), 0);
    d[0] = 0x07;
    d[1] = 0x80;
    d[3] = static_cast<uint8_t>(identity_.serial.size());
    std::memcpy(d.data() + 4, identity_.serial.data(), identity_.serial.size());
    DataIn(c, d.data(), d.size(), allocation);
  } else {
    Check(c, 0x05, 0x24, 0x00);
  }
}

void MoDrive::RequestSense(Cmd& c) {
  uint8_t d[18] = {};
  d[0] = 0x70;
  d[7] = 10;
  if (pendingSense_) {
    std::memcpy(d, pendingSense_->data(), sizeof d);
    d[7] = 10;
    pendingSense_.reset();
  } else if (unitAttention_) {
    d[2] = 0x06;
    d[12] = unitAttention_->first;
    d[13] = unitAttention_->second;
    unitAttention_.reset();
  } else if (media_ == MediaState::Empty || media_ == MediaState::Ejected) {
    d[2] = 0x02;
    d[12] = 0x3A;
  } else if (media_ == MediaState::Stopped) {
    d[2] = 0x02;
    d[12] = 0x04;
    d[13] = 0x02;
  } else if (c.nowMs < readyAtMs_) {
    d[2] = 0x02;
    d[12] = 0x04;
    d[13] = 0x01;
  }
  DataIn(c, d, sizeof d, c.cdb().u8(4));
}

// CHANGE DEFINITION with the download definition code and keyword switches the
// drive to firmware download; a save of code 0 returns to the normal one.
void MoDrive::ChangeDefinition(Cmd& c) {
  const auto cdb = c.cdb();
  const uint8_t code = cdb.u8(3) & 0x7F;
  const uint8_t length = cdb.u8(8);
  if (code == 0) {
    download_ = false;
    return;
  }
  if (code != commands::vendor::kMoDownloadDefinition) {
    Check(c, 0x05, 0x24, 0x00);
    return;
  }
  const auto list = c.out(length);
  const std::string_view keyword = commands::vendor::kMoDownloadKeyword;
  if (list.size() < keyword.size() || list.text(0, keyword.size()) != keyword) {
    Check(c, 0x05, 0x26, 0x00);  // wrong keyword
    return;
  }
  download_ = true;
  buffer_.clear();
  bufferHigh_ = 0;
}

void MoDrive::WriteBuffer(Cmd& c) {
  const auto cdb = c.cdb();
  const uint8_t mode = cdb.u8(1) & 0x1F;
  const uint8_t id = cdb.u8(2);
  const uint32_t offset = cdb.u24(3);
  const uint32_t length = cdb.u24(6);
  if (mode == 0x02 && id == 0) {
    StoreBuffer(c, offset, length);
    return;
  }
  if (mode == 0x05 && id == kCommitBufferId) {
    if (!download_) {
      Check(c, 0x05, 0x2C, 0x00);  // command sequence error
      return;
    }
    if (length && !StoreBuffer(c, offset, length)) return;
    const std::vector<uint8_t> image = BufferImage();
    CommitFirmware(c, image);
    if (c.res.scsiStatus == 0) download_ = false;
    return;
  }
  Check(c, 0x05, 0x24, 0x00);
}

// An MO image carries "MOFW" and its 4-character revision in bytes 0..7.
std::string MoDrive::ImageRevision(const std::vector<uint8_t>& image) const {
  if (image.size() < 8 || std::memcmp(image.data(), "MOFW", 4) != 0) return {};
  std::string rev(image.begin() + 4, image.begin() + 8);
  for (char ch : rev)
    if (ch < 0x20 || ch > 0x7E) return {};
  return rev;
}

bool MoDrive::ClearLogPage(uint8_t page) {
  if (page == 0x07) return true;
  return OpticalDrive::ClearLogPage(page);
}

void MoDrive::LogSense(Cmd& c) {
  const auto cdb = c.cdb();
  const uint8_t pc = cdb.u8(2) >> 6;
  const uint8_t page = cdb.u8(2) & 0x3F;
  const uint16_t pointer = cdb.u16(5);
  const size_t allocation = cdb.u16(7);
  if (page == 0x00) {
    std::vector<uint8_t> d(4 + std::size(kSupportedPages), 0);
    d[3] = static_cast<uint8_t>(std::size(kSupportedPages));
    std::memcpy(d.data() + 4, kSupportedPages, std::size(kSupportedPages));
    DataIn(c, d.data(), d.size(), allocation);
  } else if (page == 0x07) {
    const uint8_t d[4] = {0x07, 0x00, 0x00, 0x00};
    DataIn(c, d, sizeof d, allocation);
  } else if (ErrorPageIndex(page) >= 0) {
    const std::vector<uint8_t> d = ErrorCounterPageBytes(page, pointer, pc);
    DataIn(c, d.data(), d.size(), allocation);
  } else {
    Check(c, 0x05, 0x24, 0x00);
  }
}

void MoDrive::SaveExtra(nlohmann::json& s) const { s["download"] = download_; }

bool MoDrive::LoadExtra(const nlohmann::json& s, std::string& error) {
  JsonReader r(s, "state", error);
  bool download = false;
  if (!r.Bool("download", download)) return false;
  std::lock_guard lock(stateMutex_);
  download_ = download;
  return true;
}

std::shared_ptr<MoDrive> MoDrive::FromDescription(const nlohmann::json& d,
                                                  const std::string& where, std::string& error) {
  try {
    JsonReader r(d, where, error);
    if (!r.OnlyKeys({"vendor", "product", "revision", "vendorText", "byte44", "serial",
                     "deviceName", "timing", "faults", "disc", "discState", "powerOnAttention"}))
      return nullptr;
    auto drive = std::make_shared<MoDrive>();
    if (!drive->ApplyCommonDescription(d, where, error)) return nullptr;
    DriveIdentity id = drive->Info();
    uint32_t b44 = id.byte44;
    if (!r.String("vendorText", id.vendorText, 8) || !r.U32("byte44", b44, 0, 255))
      return nullptr;
    id.byte44 = static_cast<uint8_t>(b44);
    std::lock_guard lock(drive->stateMutex_);
    drive->identity_ = id;
    return drive;
  } catch (const std::exception& e) {
    error = where + ": " + e.what();
    return nullptr;
  }
}

}  // namespace sim
