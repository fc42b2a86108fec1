/*
 * Simulates an MO drive on top of OpticalDrive: a static model routes each opcode to a handler
 * here or in the base class, and the identity and healthy error rates are the construction
 * defaults. Firmware download works in stages on download_: CHANGE DEFINITION with the download
 * code and keyword sets it and empties the buffer, WRITE BUFFER mode 2 fills the buffer, and a
 * mode 5 commit of buffer 1Ch installs the image and clears the flag when it succeeds. The flag is
 * saved and loaded with the drive's state.
 */
#include "sim/MoDrive.h"

#include "commands/VendorConstants.h"
#include "sim/DriveJson.h"

namespace sim {
namespace {

// VPD page codes handed to AnswerInquiry; when it cannot answer, Inquiry replies 05/24/00.
constexpr uint8_t kVpdPages[] = {0x00, 0x80};
// Log page codes handed to AnswerCommonLogPage; any other page gets 05/24/00.
constexpr uint8_t kSupportedPages[] = {0x00, 0x02, 0x03, 0x05, 0x07, 0x33, 0x34};
// The buffer id a mode 5 WRITE BUFFER must name to commit the downloaded image.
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
    : OpticalDrive(Model(), std::move(identity), timing) {}

// Reads download_ under stateMutex_, the same lock LoadExtra takes when it sets the flag.
bool MoDrive::InDownloadDefinition() const {
  std::lock_guard lock(stateMutex_);
  return download_;
}

const OpticalDrive::DriveModel& MoDrive::Model() {
  // Each opcode maps to a member cast to the base Handler type; the table and the model are
  // function-local statics built on first use.
  static const HandlerEntry kHandlers[] = {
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
  // A LOG SELECT parameter carries no value: it only names what to reset. An
  // MO firmware image carries "MOFW" and its revision in bytes 0..7.
  static const DriveModel kModel = {kHandlers, HealthyRates(), 0, "MOFW"};
  return kModel;
}

// A drive in good health: a few retries of every kind, well inside the
// limits of the MO basic performance test.
ErrorRates MoDrive::HealthyRates() {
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

void MoDrive::Inquiry(Cmd& c) {
  std::vector<uint8_t> d = StandardInquiry(48, 0x18);  // synchronous, linked
  PutText(&d[36], identity_.vendorText, 8);
  d[44] = identity_.byte44;
  if (!AnswerInquiry(c, d, kVpdPages)) Check(c, 0x05, 0x24, 0x00);
}

void MoDrive::RequestSense(Cmd& c) {
  const std::vector<uint8_t> d = RequestSenseData(c, 18);
  DataIn(c, d.data(), d.size(), c.cdb().u8(4));
}

// CHANGE DEFINITION with the download definition code and keyword switches the
// drive to firmware download; a save of code 0 returns to the normal one.
void MoDrive::ChangeDefinition(Cmd& c) {
  const auto cdb = c.cdb();
  // Only the low seven bits of byte 3 form the code, so 0x80 counts as code 0 and leaves download.
  const uint8_t code = cdb.u8(3) & 0x7F;
  // CDB byte 8 gives the length of the parameter list that should hold the keyword.
  const uint8_t length = cdb.u8(8);
  // Code 0 leaves download without any keyword check and leaves the buffer as it is.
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
  // Only the first keyword.size() bytes are compared, so extra bytes after a matching keyword are
  // ignored; a list that is too short or differs gets 05/26/00.
  if (list.size() < keyword.size() || list.text(0, keyword.size()) != keyword) {
    Check(c, 0x05, 0x26, 0x00);  // wrong keyword
    return;
  }
  download_ = true;
  // Entering download empties the buffer and resets its high mark, so an earlier image cannot be
  // committed.
  buffer_.clear();
  bufferHigh_ = 0;
}

void MoDrive::WriteBuffer(Cmd& c) {
  const auto [mode, id, offset, length] = BufferFieldsOf(c);
  // Mode 2 to buffer 0 stores data whether or not the drive is in download.
  if (mode == 0x02 && id == 0) {
    StoreBuffer(c, offset, length);
    return;
  }
  if (mode == 0x05 && id == kCommitBufferId) {
    if (!download_) {
      Check(c, 0x05, 0x2C, 0x00);  // command sequence error
      return;
    }
    // A commit with a nonzero length stores its own data first; when StoreBuffer fails it has
    // already answered, so the commit stops.
    if (length && !StoreBuffer(c, offset, length)) return;
    const std::vector<uint8_t> image = BufferImage();
    CommitFirmware(c, image);
    // Only GOOD status leaves download, so a failed commit can be sent again.
    if (c.res.scsiStatus == 0) download_ = false;
    return;
  }
  Check(c, 0x05, 0x24, 0x00);
}

void MoDrive::LogSense(Cmd& c) {
  if (!AnswerCommonLogPage(c, kSupportedPages)) Check(c, 0x05, 0x24, 0x00);
}

void MoDrive::SaveExtra(nlohmann::json& s) const { s["download"] = download_; }

bool MoDrive::LoadExtra(const nlohmann::json& s, std::string& error) {
  JsonReader r(s, "state", error);
  bool download = false;
  // When reading "download" fails, download_ keeps its old value and the error from JsonReader is
  // reported.
  if (!r.Bool("download", download)) return false;
  std::lock_guard lock(stateMutex_);
  download_ = download;
  return true;
}

std::shared_ptr<MoDrive> MoDrive::FromDescription(const nlohmann::json& d,
                                                  const std::string& where, std::string& error) {
  auto drive = std::make_shared<MoDrive>();
  // Reads the two MO-only identity fields; byte44 starts from the current value and is
  // range-checked to 0..255 before it is narrowed.
  auto readOwn = [](JsonReader& r, DriveIdentity& id) {
    uint32_t b44 = id.byte44;
    if (!r.String("vendorText", id.vendorText, 8) || !r.U32("byte44", b44, 0, 255)) return false;
    id.byte44 = static_cast<uint8_t>(b44);
    return true;
  };
  // The listed keys are the ones readOwn handles; a failed description yields nullptr.
  if (!drive->ApplyDescription(d, where, error, {"vendorText", "byte44"}, readOwn)) return nullptr;
  return drive;
}

}  // namespace sim
