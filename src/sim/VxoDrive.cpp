/*
 * Models one optical drive on top of OpticalDrive: a static table maps opcodes to member handlers,
 * and event callbacks from the base feed the page 37h counters, the lens dirt level and the power
 * calibration state. The text log pages 35h, 36h and 38h to 3Ah are rebuilt from that state on
 * each LOG SENSE and served one chunk per parameter pointer. A calibration runs before a write
 * whenever one is due. SaveExtra and LoadExtra carry the drive-specific state to and from JSON,
 * and FromDescription builds a drive and reads its own description keys.
 */
#include "sim/VxoDrive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/BigEndian.h"
#include "platform/Format.h"
#include "sim/DriveJson.h"

namespace sim {

namespace {

constexpr size_t kHistory = 64;     // lines kept in pages 35h and 36h
constexpr size_t kOpcKept = 32;     // calibrations kept in page 38h
constexpr size_t kOpcPerChunk = 8;  // calibrations per chunk of page 38h
// Each 2000 blocks written or read raise the dirt level by one, up to 250; Calibrate adds two raw
// units per level.
constexpr uint32_t kDirtBlocks = 2000;
constexpr uint32_t kMaxDirt = 250;
// Text bytes of one chunk of a text page: a LOG SENSE with the allocation
// length 65,534 gets the 4-byte header and one whole chunk.
constexpr size_t kChunkText = 65530;
// Each table line is 8 characters of line end and address plus 16 entries of 5, so 88 bytes. 1800
// lines make 158,400 bytes, which needs three chunks of 65,530.
constexpr uint32_t kServoTableLines = 1800;  // about 2.4 chunks of page 39h

// A long text as chunks of kChunkText bytes.
std::vector<std::string> SplitText(const std::string& t) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < t.size(); at += kChunkText) chunks.push_back(t.substr(at, kChunkText));
  // An empty text still yields one empty chunk, so a page always reports at least one chunk.
  if (chunks.empty()) chunks.emplace_back();
  return chunks;
}
// AnswerInquiry serves these pages; Inquiry builds page C1h itself.
constexpr uint8_t kVpdPages[] = {0x00, 0x80, 0xC1};
// These are the log pages handed to AnswerCommonLogPage as supported.
constexpr uint8_t kSupportedPages[] = {0x00, 0x02, 0x03, 0x05, 0x07, 0x33, 0x34,
                                       0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};

using platform::Format;

}  // namespace

// Inquiry writes dateCode, serial and identifier into bytes 36 to 55, at widths of 4, 10 and 6.
DriveIdentity VxoDrive::DefaultIdentity() {
  DriveIdentity id;
  id.vendor = "VARNHOLT";
  id.product = "VXO-1500";
  id.revision = "UC03";
  id.dateCode = "0412";
  id.serial = "VX00000001";
  id.identifier = "VXO15A";
  return id;
}

VxoDrive::VxoDrive(DriveIdentity identity, DriveTiming timing)
    : OpticalDrive(Model(), std::move(identity), timing) {}

const OpticalDrive::DriveModel& VxoDrive::Model() {
  // The table and model are function statics, built once and shared by every drive of this kind.
  static const HandlerEntry kHandlers[] = {
      {0x00, static_cast<Handler>(&VxoDrive::TestUnitReady)},
      {0x03, static_cast<Handler>(&VxoDrive::RequestSense)},
      {0x12, static_cast<Handler>(&VxoDrive::Inquiry)},
      {0x15, static_cast<Handler>(&VxoDrive::ModeSelect)},
      {0x16, static_cast<Handler>(&VxoDrive::Reserve)},
      {0x17, static_cast<Handler>(&VxoDrive::Release)},
      {0x1A, static_cast<Handler>(&VxoDrive::ModeSense)},
      {0x1B, static_cast<Handler>(&VxoDrive::StartStopUnit)},
      {0x25, static_cast<Handler>(&VxoDrive::ReadCapacity)},
      {0x28, static_cast<Handler>(&VxoDrive::Read10)},
      {0x2B, static_cast<Handler>(&VxoDrive::Seek)},
      {0x2C, static_cast<Handler>(&VxoDrive::Erase)},
      {0x2E, static_cast<Handler>(&VxoDrive::WriteAndVerifyVxo)},
      {0x2F, static_cast<Handler>(&VxoDrive::Verify)},
      {0x35, static_cast<Handler>(&VxoDrive::SynchronizeCache)},
      {0x3B, static_cast<Handler>(&VxoDrive::WriteBuffer)},
      {0x3C, static_cast<Handler>(&VxoDrive::ReadBuffer)},
      {0x4C, static_cast<Handler>(&VxoDrive::LogSelect)},
      {0x4D, static_cast<Handler>(&VxoDrive::LogSense)},
      {0xB7, static_cast<Handler>(&VxoDrive::ReadDefectData)},
  };
  // Each LOG SELECT parameter carries a 32-bit value. A VXO firmware image
  // carries "VXFW" and its revision in bytes 0..7.
  static const DriveModel kModel = {kHandlers, HealthyRates(), 4, "VXFW"};
  return kModel;
}

// A drive in good health: a few relocations, retries and ECC corrections,
// well inside every limit of the basic performance test.
ErrorRates VxoDrive::HealthyRates() {
  ErrorRates r;
  r.writeRelocation = 0.0004;
  r.slip = 0.25;
  r.verifyRelocation = 0.0002;
  r.writeRetry = 0.002;
  r.readRetry = 0.0008;
  r.seekRetry = 0.02;
  r.ecc = 0.25;
  r.maxCorrectedBytes = 8;
  r.verifyRetry = 0;
  r.eraseRetry = 0.001;
  r.blankRetry = 0.001;
  r.seed = 0x56584F31;  // "VXO1"
  return r;
}

bool VxoDrive::AcceptsDisc(const Disc& disc, std::string& why) const {
  // Only magneto-optical discs are refused, with the reason left in why.
  if (disc.Kind() == DiscKind::MagnetoOptical) {
    why = "a VXO drive does not take an MO disc";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Readers.

uint32_t VxoDrive::Counter37(int word) const {
  std::lock_guard lock(stateMutex_);
  // A word number outside the page reads as 0 instead of indexing past the array.
  return word >= 0 && word < page37::kWords ? words_[static_cast<size_t>(word)] : 0;
}
uint16_t VxoDrive::Loads37() const {
  std::lock_guard lock(stateMutex_);
  return loads37_;
}
bool VxoDrive::WriteCacheEnabled() const {
  std::lock_guard lock(stateMutex_);
  return writeCache_;
}
void VxoDrive::SetWriteCache(bool on) {
  std::lock_guard lock(stateMutex_);
  writeCache_ = on;
  // Enabling the write cache clears read-cache-disable; disabling it leaves that bit as it was.
  readCacheDisable_ = !on && readCacheDisable_;
}
uint16_t VxoDrive::LastOpc() const {
  std::lock_guard lock(stateMutex_);
  // 0 until the first calibration.
  return opc_.empty() ? 0 : opc_.back().raw;
}
std::vector<OpcRecord> VxoDrive::OpcHistory() const {
  std::lock_guard lock(stateMutex_);
  // The copy is returned, so the caller holds a snapshot after the lock is released.
  return {opc_.begin(), opc_.end()};
}
void VxoDrive::SetOpcNominal(uint16_t raw) {
  std::lock_guard lock(stateMutex_);
  opcNominal_ = raw;
}

// ---------------------------------------------------------------------------
// Events, calibration, histories.

void VxoDrive::OnEvents(const Events& e) {
  using namespace page37;
  auto add = [&](int w, uint32_t v) { words_[static_cast<size_t>(w)] += v; };
  // A command counts once as a write command if it wrote blocks or ended with write errors; reads
  // follow the same rule.
  if (e.blocksWritten || e.writeErrors) add(kWriteCommands, 1);
  add(kSectorsWritten, e.blocksWritten);
  // Sectors verified include both verify blocks and verify-pass blocks.
  add(kSectorsVerified, e.blocksVerified + e.verifyPassBlocks);
  add(kWriteRelocations, e.writeRelocations);
  add(kSlips, e.slips);
  add(kWriteRetries, e.writeRetries);
  add(kVerifyRelocations, e.verifyRelocations);
  if (e.blocksRead || e.readErrors) add(kReadCommands, 1);
  add(kSectorsRead, e.blocksRead);
  add(kReadRetries, e.readRetries);
  add(kEccSectors, e.eccSectors);
  add(kCorrectedBytes, e.correctedBytes);
  add(kUncorrectedReads, e.readErrors);
  add(kSeeks, e.seeks);
  // Seek retries take the read retry count, and only for events that include seeks.
  if (e.seeks) add(kSeekRetries, e.readRetries);
  add(kSectorsErased, e.blocksErased);
  // Example: 1900 pending blocks plus 300 gives 2200, which adds one dirt level and leaves 200
  // pending.
  dirtBlocks_ += e.blocksWritten + e.blocksRead;
  while (dirtBlocks_ >= kDirtBlocks) {
    dirtBlocks_ -= kDirtBlocks;
    if (dirt_ < kMaxDirt) ++dirt_;
  }
}

void VxoDrive::OnLoad() {
  // A new disc makes a calibration due, which the next eligible write performs. loads37_ is
  // separate from the base's loads_ and can be cleared through page 37h.
  calibrationDue_ = true;
  ++loads37_;
  AddEvent(disc_ && disc_->IsCleaning() ? "Cleaning disc loaded" : "Disc loaded");
}

void VxoDrive::OnCleaned() {
  // Cleaning resets dirt and its block count, so the next calibration is nominal plus jitter only.
  dirt_ = 0;
  dirtBlocks_ = 0;
  calibrationDue_ = true;
  ++cleanings_;
  AddEvent("Cleaning complete");
}

void VxoDrive::OnCheckCondition(const Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq) {
  // Info is the 32-bit value at byte 3 of the fixed-format sense, the information field. Only the
  // newest 64 lines are kept.
  errors35_.push_back(Format("%02X  Key=%X  ASC=%02X  ASCQ=%02X  Info=%08X", c.op(), key, asc,
                             ascq, platform::ByteReader(c.res.sense.data(), 8).u32(3)));
  while (errors35_.size() > kHistory) errors35_.pop_front();
}

void VxoDrive::AddEvent(const char* text) {
  events36_.push_back(text);
  while (events36_.size() > kHistory) events36_.pop_front();
}

// A power calibration before the first write after a load, a cleaning or a
// restart: a dirty lens needs more power.
void VxoDrive::Calibrate() {
  calibrationDue_ = false;
  // The jitter ranges from -3 to +3. Example: nominal 500, dirt 40 and jitter -1 give raw 579,
  // clamped to 1..65535.
  const int jitter = static_cast<int>(random_.NextU64() % 7) - 3;
  const int raw = std::clamp(static_cast<int>(opcNominal_) + 2 * static_cast<int>(dirt_) + jitter,
                             1, 0xFFFF);
  OpcRecord rec;
  rec.number = ++opcCount_;
  rec.raw = static_cast<uint16_t>(raw);
  // A nonzero side counts as side B; with no disc, the serial is shown as dashes.
  rec.side = disc_ && disc_->Side() ? 'B' : 'A';
  rec.discSerial = disc_ ? disc_->SerialText() : std::string("----------");
  opc_.push_back(rec);
  while (opc_.size() > kOpcKept) opc_.pop_front();
}

// ---------------------------------------------------------------------------
// Commands.

void VxoDrive::WriteAndVerifyVxo(Cmd& c) {
  // A calibration runs only while one is due, the medium is ready and settled, and the disc is a
  // writable data disc. Otherwise it stays due for a later write. The base write runs in either
  // case.
  if (calibrationDue_ && media_ == MediaState::Ready && disc_ && !disc_->IsCleaning() &&
      c.nowMs >= readyAtMs_ && !disc_->WriteProtected())
    Calibrate();
  WriteAndVerify(c);
}

void VxoDrive::Inquiry(Cmd& c) {
  std::vector<uint8_t> d = StandardInquiry(56, 0x32);  // 16-bit wide, synchronous, command queuing
  PutText(&d[36], identity_.dateCode, 4);
  PutText(&d[40], identity_.serial, 10);
  PutText(&d[50], identity_.identifier, 6);
  // When AnswerInquiry leaves the command unanswered, only VPD page C1h is served. Any other page
  // ends with ILLEGAL REQUEST, INVALID FIELD IN CDB.
  if (AnswerInquiry(c, d, kVpdPages)) return;
  if (c.cdb().u8(2) != 0xC1) {
    Check(c, 0x05, 0x24, 0x00);
    return;
  }
  // The disc page: disc kind, side facing the head and the disc's serial number.
  if (!MediumReady(c)) return;
  const uint64_t serial = disc_->Serial();
  uint8_t p[12] = {0x07, 0xC1, 0x00, 0x08};
  // The kind byte uses the same 02h/03h coding as the medium type in MODE SENSE.
  p[4] = static_cast<uint8_t>(disc_->Kind() == DiscKind::WriteOnce ? 0x02 : 0x03);
  p[5] = static_cast<uint8_t>(disc_->Side());
  // The low 40 bits of the serial go big-endian into bytes 7 to 11: serial 0102030405h gives 01 02
  // 03 04 05.
  for (int i = 0; i < 5; ++i) p[7 + i] = static_cast<uint8_t>(serial >> (8 * (4 - i)));
  DataIn(c, p, sizeof p, c.cdb().u8(4));
}

void VxoDrive::RequestSense(Cmd& c) {
  // 255 bytes are built so the vendor bytes fit; DataIn then cuts the data to the allocation
  // length in byte 4.
  std::vector<uint8_t> d = RequestSenseData(c, 255);
  // Vendor bytes 160..163: the last power calibration (raw value high and
  // low byte), the lens dirt level and the calibrations since the last load.
  const uint16_t raw = opc_.empty() ? 0 : opc_.back().raw;
  d[160] = static_cast<uint8_t>(raw >> 8);
  d[161] = static_cast<uint8_t>(raw);
  d[162] = static_cast<uint8_t>(std::min<uint32_t>(dirt_, 255));
  d[163] = static_cast<uint8_t>(std::min<uint32_t>(opcCount_, 255));
  DataIn(c, d.data(), d.size(), c.cdb().u8(4));
}

void VxoDrive::ModeSense(Cmd& c) {
  const auto cdb = c.cdb();
  const bool dbd = cdb.u8(1) & 0x08;
  const uint8_t pc = cdb.u8(2) >> 6;
  const uint8_t page = cdb.u8(2) & 0x3F;
  // Only pages 01h, 08h and 3Fh (all pages) are served.
  if (page != 0x3F && page != 0x01 && page != 0x08) {
    Check(c, 0x05, 0x24, 0x00);
    return;
  }
  // With no ready or stopped data disc, the medium type, protect bit and block descriptor stay
  // zero.
  const bool discIn = disc_ && (media_ == MediaState::Ready || media_ == MediaState::Stopped) &&
                      !disc_->IsCleaning();
  std::vector<uint8_t> d(4, 0);
  if (discIn) {
    d[1] = disc_->Kind() == DiscKind::WriteOnce ? 0x02 : 0x03;
    if (disc_->WriteProtected()) d[2] = 0x80;
  }
  if (!dbd) {
    d[3] = 8;
    uint8_t bd[8] = {};
    if (discIn) {
      // The block count is capped at 24 bits.
      platform::putU24(bd + 1, std::min<uint32_t>(disc_->LastLba() + 1, 0xFFFFFF));
      platform::putU24(bd + 5, disc_->BlockSize());
    }
    d.insert(d.end(), bd, bd + 8);
  }
  if (page == 0x3F || page == 0x01) {
    // Read-write error recovery page.
    uint8_t p[12] = {0x81, 0x0A};
    // Changeable values (page control 1) report the retry count as 0, meaning it cannot change;
    // the other page controls report 8.
    if (pc != 1) p[3] = 8;  // read retry count
    d.insert(d.end(), p, p + 12);
  }
  if (page == 0x3F || page == 0x08) {
    uint8_t p[12] = {0x88, 0x0A};  // caching page, parameters savable
    // Default values (page control 2) report both cache bits as zero.
    if (pc == 1)
      p[2] = 0x05;  // write cache enable and read cache disable may change
    else if (pc != 2)
      p[2] = static_cast<uint8_t>((writeCache_ ? 0x04 : 0) | (readCacheDisable_ ? 0x01 : 0));
    d.insert(d.end(), p, p + 12);
  }
  // The mode data length excludes its own byte.
  d[0] = static_cast<uint8_t>(d.size() - 1);
  DataIn(c, d.data(), d.size(), cdb.u8(4));
}

void VxoDrive::ModeSelect(Cmd& c) {
  const uint32_t length = c.cdb().u8(4);
  const auto list = c.out(length);
  // A zero parameter list length changes nothing.
  if (length == 0) return;
  if (list.size() < 4) {
    Check(c, 0x05, 0x1A, 0x00);
    return;
  }
  // Pages start after the 4-byte header and the block descriptors, whose length is in byte 3: a
  // length of 8 puts the first page at byte 12.
  size_t pos = 4 + list.u8(3);
  // New values are kept in locals and committed only after the whole list parses, so a rejected
  // list changes nothing.
  bool wce = writeCache_, rcd = readCacheDisable_;
  // Trailing bytes too short for a page header are ignored.
  while (pos + 2 <= list.size()) {
    const uint8_t page = list.u8(pos) & 0x3F;
    const size_t len = list.u8(pos + 1);
    if (list.u8(pos) & 0x80) {
      // PS is reserved in MODE SELECT: a page sent back as MODE SENSE gave it.
      Check(c, 0x05, 0x26, 0x00);
      return;
    }
    if (!list.has(pos + 2, len)) {
      Check(c, 0x05, 0x1A, 0x00);
      return;
    }
    if (page == 0x08) {
      if (len < 1) {
        Check(c, 0x05, 0x26, 0x00);
        return;
      }
      wce = list.u8(pos + 2) & 0x04;
      rcd = list.u8(pos + 2) & 0x01;
    } else if (page != 0x01) {
      Check(c, 0x05, 0x26, 0x00);  // invalid field in parameter list
      return;
    }
    pos += 2 + len;
  }
  writeCache_ = wce;
  readCacheDisable_ = rcd;
}

void VxoDrive::SynchronizeCache(Cmd& c) {
  if (!MediumReady(c)) return;
  // Sync time is charged only when the cache holds unwritten data.
  if (cacheDirty_) ChargeUs(c, uint64_t{timing_.syncMs} * 1000);
  cacheDirty_ = false;
}

void VxoDrive::WriteBuffer(Cmd& c) {
  const auto [mode, id, offset, length] = BufferFieldsOf(c);
  // Only buffer id 0 and modes 02h, 04h and 05h are accepted. Only mode 05h goes on to commit the
  // stored image.
  if (id != 0 || (mode != 0x02 && mode != 0x04 && mode != 0x05)) {
    Check(c, 0x05, 0x24, 0x00);
    return;
  }
  if (length && !StoreBuffer(c, offset, length)) return;
  if (mode != 0x05) return;
  const std::vector<uint8_t> image = BufferImage();
  if (image.empty()) {
    Check(c, 0x05, 0x2C, 0x00);  // command sequence error: nothing downloaded
    return;
  }
  const std::string before = identity_.revision;
  CommitFirmware(c, image);
  // The update counts if the revision changed or the command still ended with GOOD status.
  if (identity_.revision != before || c.res.scsiStatus == 0) {
    ++firmwareUpdates_;
    AddEvent("Firmware updated");
  }
}

bool VxoDrive::ClearLogPage(uint8_t page) {
  switch (page) {
    // Page FFh clears the drive-specific pages and then everything the base clears; any other page
    // not handled here goes to the base.
    case 0xFF:
      words_ = {};
      loads37_ = 0;
      errors35_.clear();
      events36_.clear();
      return OpticalDrive::ClearLogPage(page);
    case 0x35:
      errors35_.clear();
      return true;
    case 0x36:
      events36_.clear();
      return true;
    case 0x37:
      words_ = {};
      loads37_ = 0;
      return true;
    default:
      return OpticalDrive::ClearLogPage(page);
  }
}

// Text of a text page, as chunks: chunk n is what parameter pointer n returns.
// A short page is one chunk and the chunks of page 38h hold eight
// calibrations each; these begin with a line end, so a reader that strips the
// spaces after a chunk still gets whole lines. A long page (39h) is cut into
// chunks of kChunkText bytes, each filled with text to its end but the last.
std::vector<std::string> VxoDrive::TextChunks(uint8_t page) const {
  std::string t;
  switch (page) {
    case 0x35:
      t = "\r\nError History";
      for (size_t i = 0; i < errors35_.size(); ++i)
        t += Format("\r\n%4zu  Op=", i + 1) + errors35_[i];
      t += "\r\nEnd of Error History\r\n";
      return {t};
    case 0x36:
      t = "\r\nEvent Log";
      for (size_t i = 0; i < events36_.size(); ++i)
        t += Format("\r\n%4zu  %s", i + 1, events36_[i].c_str());
      t += "\r\nEnd of Event Log\r\n";
      return {t};
    case 0x38: {
      std::vector<std::string> chunks;
      t = Format("\r\nOPC History  Nominal=0x%04X  Records=%zu", opcNominal_, opc_.size());
      size_t inChunk = 0;
      for (const OpcRecord& r : opc_) {
        // The break comes before a record is added, so no chunk is left without records. Example:
        // 20 records give chunks of 8, 8 and 4, with the heading in the first chunk.
        if (inChunk == kOpcPerChunk) {
          chunks.push_back(t + "\r\n");
          t.clear();
          inChunk = 0;
        }
        t += Format("\r\nOPC %4u  Side %c  Disc %s", r.number, r.side, r.discSerial.c_str());
        // Raw power is shown in tenths of a milliwatt: raw 579 reads as 57.9 mW.
        t += Format("\r\n  OpcAdj Power = 0x%04X  %u.%u mW", r.raw, r.raw / 10u, r.raw % 10u);
        ++inChunk;
      }
      chunks.push_back(t + "\r\n");
      return chunks;
    }
    case 0x39:
      t = "\r\nDrive Information";
      t += Format("\r\nVendor       : %s", identity_.vendor.c_str());
      t += Format("\r\nProduct      : %s", identity_.product.c_str());
      t += Format("\r\nFirmware     : %s", identity_.revision.c_str());
      t += Format("\r\nSerial       : %s", identity_.serial.c_str());
      // loads_ is the base's load count, unaffected by clearing page 37h.
      t += Format("\r\nDisc Loads   : %u", loads_);
      t += Format("\r\nCleanings    : %u", cleanings_);
      t += Format("\r\nFW Updates   : %u", firmwareUpdates_);
      t += Format("\r\nLens Dirt    : %u", dirt_);
      // The servo calibration table, written at the factory: a long text that
      // fills several chunks of the page from end to end.
      t += "\r\nServo Calibration Table";
      {
        // The table depends only on the serial: each character is folded into the start value, and
        // a linear congruential step gives each 16-bit entry. Every read of the page therefore
        // returns the same text.
        uint32_t v = 0x2545F491u;
        for (char ch : identity_.serial) v = v * 31u + static_cast<uint8_t>(ch);
        for (uint32_t line = 0; line < kServoTableLines; ++line) {
          t += Format("\r\n%05X:", line * 16u);
          for (int k = 0; k < 16; ++k) {
            v = v * 1103515245u + 12345u;
            t += Format(" %04X", (v >> 16) & 0xFFFFu);
          }
        }
      }
      t += "\r\nEnd of Drive Information\r\n";
      return SplitText(t);
    case 0x3A:
    // Any page not matched above gets the configuration text; LogSense calls this only for pages
    // 35h to 3Ah.
    default:
      t = "\r\nDrive Configuration";
      t += Format("\r\nWrite Cache Enable : %d", writeCache_ ? 1 : 0);
      t += Format("\r\nRead Cache Disable : %d", readCacheDisable_ ? 1 : 0);
      t += Format("\r\nLoad Time ms       : %u", timing_.loadMs);
      t += Format("\r\nUnload Time ms     : %u", timing_.unloadMs);
      t += Format("\r\nFull Stroke ms     : %u", timing_.fullStrokeMs);
      t += "\r\n";
      return {t};
  }
}

void VxoDrive::LogSense(Cmd& c) {
  // Pages shared with the base are answered there first; only pages it leaves are handled below.
  if (AnswerCommonLogPage(c, kSupportedPages)) return;
  const auto [pc, page, pointer, allocation] = LogSenseFieldsOf(c);
  switch (page) {
    case 0x37: {
      // Cumulative values for page control 01b; thresholds (00b, 10b) and
      // default cumulative values (11b) read as zeros.
      std::vector<uint8_t> d(page37::kPageBytes, 0);
      d[0] = 0x37;
      platform::putU16(&d[2], page37::kPageBytes - 4);
      if (pc == 1) {
        for (size_t k = 0; k < words_.size(); ++k) platform::putU32(&d[4 + 4 * k], words_[k]);
        platform::putU16(&d[page37::kLoadsOffset], loads37_);
      }
      DataIn(c, d.data(), d.size(), allocation);
      return;
    }
    case 0x35:
    case 0x36:
    case 0x38:
    case 0x39:
    case 0x3A: {
      // A text chunk, then spaces up to the allocation length; bytes 2..3
      // give the number of chunks. A text has only its current (cumulative)
      // form: any other page control is refused.
      if (pc != 1) {
        Check(c, 0x05, 0x24, 0x00);
        return;
      }
      // At least 4 bytes are built so the header fits; DataIn then cuts to the allocation length.
      const size_t size = std::max<size_t>(allocation, 4);
      std::vector<uint8_t> d(size, ' ');
      d[0] = page;
      d[1] = 0;
      // The runaway page reports FFFFh chunks and fills every byte with a repeating 14-character
      // line, so its text never reaches an end line.
      if (page == runawayPage_) {
        platform::putU16(&d[2], 0xFFFF);
        static constexpr char kLine[] = "Runaway text\r\n";
        for (size_t i = 4; i < size; ++i) d[i] = static_cast<uint8_t>(kLine[(i - 4) % 14]);
        DataIn(c, d.data(), d.size(), allocation);
        return;
      }
      const std::vector<std::string> chunks = TextChunks(page);
      platform::putU16(&d[2], static_cast<uint32_t>(chunks.size()));
      // A pointer past the last chunk returns the header and chunk count followed by spaces only.
      if (pointer < chunks.size()) {
        const std::string& t = chunks[pointer];
        // A chunk longer than the space is cut: an allocation of 65,534 leaves exactly 65,530 text
        // bytes, one whole chunk.
        std::memcpy(d.data() + 4, t.data(), std::min(t.size(), size - 4));
      }
      DataIn(c, d.data(), d.size(), allocation);
      return;
    }
    default:
      Check(c, 0x05, 0x24, 0x00);
  }
}

void VxoDrive::ReadDefectData(Cmd& c) {
  if (!MediumReady(c)) return;
  const auto cdb = c.cdb();
  const bool plist = cdb.u8(2) & 0x10;
  const bool glist = cdb.u8(2) & 0x08;
  const uint8_t format = cdb.u8(2) & 0x07;
  // The allocation length is the 32-bit field at byte 6.
  const uint32_t allocation = cdb.u32(6);
  if (format > 1) {
    Check(c, 0x05, 0x24, 0x00);
    return;
  }
  std::vector<DefectEntry> list;
  // Primary defects come first, then grown defects.
  if (plist) list = disc_->PrimaryDefects();
  if (glist) {
    const std::vector<DefectEntry> g = disc_->GrownDefects();
    list.insert(list.end(), g.begin(), g.end());
  }
  // Format 0 uses 4-byte entries with a 24-bit PBA; format 1 uses 16-byte entries.
  const size_t entry = format == 0 ? 4 : 16;
  std::vector<uint8_t> d(8 + list.size() * entry, 0);
  // Bits 0 to 4 of CDB byte 2 are echoed back.
  d[1] = static_cast<uint8_t>(cdb.u8(2) & 0x1F);
  // The list length is given in bytes, not entries.
  platform::putU32(&d[4], static_cast<uint32_t>(list.size() * entry));
  uint8_t* p = d.data() + 8;
  for (const DefectEntry& e : list) {
    const uint8_t flags = static_cast<uint8_t>((e.prime ? 0x80 : 0) | (e.code & 0x1F));
    if (format == 0) {
      p[0] = flags;
      platform::putU24(p + 1, e.pba);
    } else {
      platform::putU32(p, e.pba);
      platform::putU32(p + 4, e.lba);
      platform::putU32(p + 8, e.rpba);
      p[12] = flags;
      platform::putU24(p + 13, e.driveValue);
    }
    p += entry;
  }
  DataIn(c, d.data(), d.size(), allocation);
}

// ---------------------------------------------------------------------------
// State.

void VxoDrive::SaveExtra(nlohmann::json& s) const {
  nlohmann::json words = nlohmann::json::object();
  // Only nonzero words are saved, keyed by their decimal index.
  for (size_t k = 0; k < words_.size(); ++k)
    if (words_[k]) words[std::to_string(k)] = words_[k];
  s["page37"] = words;
  s["loads37"] = loads37_;
  s["lensDirt"] = dirt_;
  s["dirtBlocks"] = dirtBlocks_;
  s["calibrationDue"] = calibrationDue_;
  s["opcCount"] = opcCount_;
  nlohmann::json opc = nlohmann::json::array();
  for (const OpcRecord& r : opc_)
    opc.push_back({r.number, r.raw, std::string(1, r.side), r.discSerial});
  s["opc"] = opc;
  s["errors35"] = errors35_;
  s["events36"] = events36_;
  s["cleanings"] = cleanings_;
  s["firmwareUpdates"] = firmwareUpdates_;
}

bool VxoDrive::LoadExtra(const nlohmann::json& s, std::string& error) {
  // Everything is parsed into locals first and assigned under the lock only when all checks pass,
  // so a failing state leaves the drive unchanged.
  JsonReader r(s, "state", error);
  std::array<uint32_t, page37::kWords> words{};
  if (r.Has("page37")) {
    const nlohmann::json& w = s["page37"];
    if (!w.is_object()) return r.Fail(r.At("page37"), "must be an object");
    for (const auto& item : w.items()) {
      char* end = nullptr;
      const unsigned long k = std::strtoul(item.key().c_str(), &end, 10);
      // The key must be a decimal number with nothing after it and below kWords.
      if (item.key().empty() || *end || k >= page37::kWords || !IsWhole(item.value()))
        return r.Fail(r.At("page37") + "." + item.key(), "must be a word number 0..404 with a whole number");
      words[k] = static_cast<uint32_t>(item.value().get<uint64_t>());
    }
  }
  uint32_t loads = 0, dirt = 0, dirtBlocks = 0, opcCount = 0, cleanings = 0, updates = 0;
  bool due = true;
  if (!r.U32("loads37", loads, 0, 0xFFFF) || !r.U32("lensDirt", dirt, 0, kMaxDirt) ||
      !r.U32("dirtBlocks", dirtBlocks) || !r.U32("opcCount", opcCount) ||
      !r.U32("cleanings", cleanings) || !r.U32("firmwareUpdates", updates) ||
      !r.Bool("calibrationDue", due))
    return false;
  std::deque<OpcRecord> opc;
  if (r.Has("opc")) {
    const nlohmann::json& a = s["opc"];
    if (!a.is_array()) return r.Fail(r.At("opc"), "must be a list");
    for (const auto& e : a) {
      if (!e.is_array() || e.size() != 4 || !IsWhole(e[0]) ||
          !IsWhole(e[1]) || !e[2].is_string() || !e[3].is_string())
        return r.Fail(r.At("opc"), "must hold [number, raw, side, disc serial] records");
      OpcRecord rec;
      rec.number = static_cast<uint32_t>(e[0].get<uint64_t>());
      rec.raw = static_cast<uint16_t>(e[1].get<uint64_t>());
      const std::string side = e[2].get<std::string>();
      // Any side text other than "B" loads as side A.
      rec.side = side == "B" ? 'B' : 'A';
      // Serials are cut to 10 characters; error and event lines are cut to 60.
      rec.discSerial = e[3].get<std::string>().substr(0, 10);
      opc.push_back(rec);
    }
  }
  std::deque<std::string> errors, events;
  // Both history lists go through the same type checks.
  for (auto [key, out] : {std::pair<const char*, std::deque<std::string>*>{"errors35", &errors},
                          {"events36", &events}}) {
    if (!r.Has(key)) continue;
    const nlohmann::json& a = s[key];
    if (!a.is_array()) return r.Fail(r.At(key), "must be a list of texts");
    for (const auto& e : a) {
      if (!e.is_string()) return r.Fail(r.At(key), "must be a list of texts");
      out->push_back(e.get<std::string>().substr(0, 60));
    }
  }
  std::lock_guard lock(stateMutex_);
  words_ = words;
  loads37_ = static_cast<uint16_t>(loads);
  dirt_ = dirt;
  dirtBlocks_ = dirtBlocks;
  calibrationDue_ = due;
  opcCount_ = opcCount;
  opc_ = std::move(opc);
  errors35_ = std::move(errors);
  events36_ = std::move(events);
  cleanings_ = cleanings;
  firmwareUpdates_ = updates;
  return true;
}

std::shared_ptr<VxoDrive> VxoDrive::FromDescription(const nlohmann::json& d,
                                                    const std::string& where, std::string& error) {
  // ApplyDescription handles the shared keys and calls readOwn for the six drive-specific keys. On
  // failure nullptr is returned, with the message in error.
  auto drive = std::make_shared<VxoDrive>();
  auto readOwn = [&drive](JsonReader& r, DriveIdentity& id) {
    bool wce = false;
    // These values are in place before the reader runs: write cache off, nominal 500, dirt 40.
    uint32_t nominal = 500, dirt = 40;
    std::string runaway;
    if (!r.String("dateCode", id.dateCode, 4) || !r.String("identifier", id.identifier, 6) ||
        !r.Bool("writeCache", wce) || !r.U32("opcNominal", nominal, 1, 0xFFFF) ||
        !r.U32("lensDirt", dirt, 0, kMaxDirt) || !r.String("runawayTextPage", runaway, 2))
      return false;
    static constexpr const char* kTextPages[] = {"35", "36", "38", "39", "3A"};
    if (r.Has("runawayTextPage")) {
      // The page must match one of the five names exactly, in upper case, and is parsed as hex:
      // "3A" becomes 3Ah.
      const auto* hit = std::find(std::begin(kTextPages), std::end(kTextPages), runaway);
      if (hit == std::end(kTextPages))
        return r.Fail(r.At("runawayTextPage"), "must be one of \"35\", \"36\", \"38\", \"39\", \"3A\"");
      drive->runawayPage_ = static_cast<uint8_t>(std::stoul(runaway, nullptr, 16));
    }
    drive->writeCache_ = wce;
    drive->opcNominal_ = static_cast<uint16_t>(nominal);
    drive->dirt_ = dirt;
    return true;
  };
  if (!drive->ApplyDescription(d, where, error,
                               {"dateCode", "identifier", "writeCache", "opcNominal", "lensDirt",
                                "runawayTextPage"},
                               readOwn))
    return nullptr;
  return drive;
}

}  // namespace sim
