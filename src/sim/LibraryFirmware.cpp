/*
 * Models the firmware side of the simulated libraries: two firmware banks with CRC-16 check
 * values, a firmware image downloaded in blocks, the vendor unlock and model selection of the
 * Hv-series, and the silent restart that follows a download or a model change. LibraryFirmware
 * holds this state, reads it from the lab description (Apply), and saves and restores it (Save,
 * Load). The Library methods run it per command. NotAnswering is consulted first: it seeds the
 * banks, stays silent until silentUntilMs, and then completes a restart begun by WriteBuffer or
 * VendorCommand through StartRestart.
 */
#include "sim/LibraryFirmware.h"

#include <algorithm>
#include <cstring>

#include "commands/VendorConstants.h"
#include "platform/BigEndian.h"
#include "sim/DriveJson.h"
#include "sim/Library.h"

namespace sim {

namespace {

namespace vendor = commands::vendor;

// Host status set on the result while the library does not answer, and as the reply to the command
// that starts a restart.
constexpr uint16_t kDidNoConnect = 0x01;

// The Hv-series models that the configuration item 1 selects (values 1..4).
struct HvModel {
  uint8_t modelCode;
  uint32_t slots;
};
// Indexed by the configuration value minus 1; for example, value 3 selects model code 102 with 72
// slots.
constexpr HvModel kHvModels[] = {{100, 24}, {101, 32}, {102, 72}, {103, 80}};
constexpr const char* kHvDefaultProduct = "HV-LIBRARY";

// CRC-16/CCITT (polynomial 1021h, start FFFFh): the banks' check value.
uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    // Each byte is XORed into the high half, then shifted out bit by bit, XORing 1021h whenever a
    // set top bit leaves.
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; });
}

// A library image carries "LBFW" and its 4-character revision in bytes 0..7.
std::string HeaderRevision(const std::vector<uint8_t>& image) {
  // An image shorter than 8 bytes, without the marker, or with a non-printable revision yields an
  // empty string, so the caller falls back to another revision.
  if (image.size() < 8 || std::memcmp(image.data(), "LBFW", 4) != 0) return {};
  std::string rev(image.begin() + 4, image.begin() + 8);
  return Printable(rev) ? rev : std::string();
}

}  // namespace

void LibraryFirmware::Seed(const std::string& running) {
  // Only the first call counts; banks loaded from the description or the saved state set banksSet
  // and are never overwritten here.
  if (banksSet) return;
  banksSet = true;
  const uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(running.data()), running.size());
  // Both banks start with the running revision, and their check equals the expected value, taken
  // over the revision text.
  for (Bank& b : banks) b = {running, crc, crc};
}

bool LibraryFirmware::Apply(const nlohmann::json& j, const std::string& where,
                            std::string& error) {
  try {
    JsonReader r(j, where, error);
    if (!r.Object() ||
        !r.OnlyKeys({"imageBlocks", "newRevision", "selectionTimeoutMs", "updateMs",
                     "restartReadyMs", "powerCycleMs", "neverCompletes", "failAtBlock",
                     "failSense", "neverReady", "serialNoAnswer", "unlocked", "banks"}))
      return false;
    // Parsed into a copy, so a failure anywhere leaves the current settings unchanged.
    LibraryFirmware f = *this;
    uint32_t failAt = 0;
    if (!r.U32("imageBlocks", f.imageBlocks, 1, 65000) ||
        !r.String("newRevision", f.newRevision, 4) ||
        !r.U32("selectionTimeoutMs", f.selectionTimeoutMs, 0, 60000) ||
        !r.U32("updateMs", f.updateMs, 0, 3600000) ||
        !r.U32("restartReadyMs", f.restartReadyMs, 0, 3600000) ||
        !r.U32("powerCycleMs", f.powerCycleMs, 0, 3600000) ||
        !r.Bool("neverCompletes", f.neverCompletes) || !r.U32("failAtBlock", failAt, 0, 65000) ||
        !r.Bool("neverReady", f.neverReady) || !r.Bool("serialNoAnswer", f.serialNoAnswer) ||
        !r.Bool("unlocked", f.unlocked))
      return false;
    if (!Printable(f.newRevision)) return r.Fail(r.At("newRevision"), "must be printable");
    // failAtBlock stays unset unless the key is present; block 0 cannot be chosen, since
    // WriteBuffer treats 0 as no fault.
    if (r.Has("failAtBlock")) f.failAtBlock = failAt;
    if (r.Has("failSense")) {
      const auto& s = j["failSense"];
      if (!s.is_array() || s.size() != 3 ||
          !std::all_of(s.begin(), s.end(), [](const auto& v) { return IsWhole(v) && v <= 255; }) ||
          s[0].get<int>() < 1 || s[0].get<int>() > 15)
        return r.Fail(r.At("failSense"), "must be [key, asc, ascq] with a key of 1..15");
      for (size_t i = 0; i < 3; ++i) f.failSense[i] = s[i].get<uint8_t>();
    }
    if (r.Has("banks")) {
      const auto& list = j["banks"];
      if (!list.is_array() || list.size() != 2)
        return r.Fail(r.At("banks"), "must be a list of the two banks");
      for (size_t i = 0; i < 2; ++i) {
        JsonReader br(list[i], r.At("banks") + "[" + std::to_string(i) + "]", error);
        uint32_t check = 0, expected = 0;
        Bank b;
        if (!br.Object() || !br.OnlyKeys({"revision", "check", "expected"}) ||
            !br.String("revision", b.revision, 4) || !br.U32("check", check, 0, 0xFFFF) ||
            !br.U32("expected", expected, 0, 0xFFFF))
          return false;
        b.check = static_cast<uint16_t>(check);
        // A bank without "expected" gets its check as the expected value.
        b.expected = static_cast<uint16_t>(br.Has("expected") ? expected : check);
        f.banks[i] = b;
      }
      f.banksSet = true;
    }
    *this = std::move(f);
    return true;
  } catch (const std::exception& e) {
    error = where + ": " + e.what();
    return false;
  }
}

nlohmann::json LibraryFirmware::Save() const {
  nlohmann::json j;
  // Unseeded banks are left out, so Seed takes the running revision again after a restore.
  if (banksSet) {
    nlohmann::json list = nlohmann::json::array();
    for (const Bank& b : banks)
      list.push_back({{"revision", b.revision}, {"check", b.check}, {"expected", b.expected}});
    j["banks"] = list;
  }
  j["nextBank"] = nextBank;
  j["downloads"] = downloads;
  j["unlocked"] = unlocked;
  if (pendingModel) j["pendingModel"] = *pendingModel;
  if (serial) j["serial"] = *serial;
  if (product) j["product"] = *product;
  if (revision) j["revision"] = *revision;
  if (modelCode) j["modelCode"] = *modelCode;
  if (slots) j["slots"] = *slots;
  return j;
}

bool LibraryFirmware::Load(const nlohmann::json& j, std::string& error) {
  try {
    JsonReader r(j, "firmware", error);
    if (!r.Object() || !r.OnlyKeys({"banks", "nextBank", "downloads", "unlocked", "pendingModel",
                                    "serial", "product", "revision", "modelCode", "slots"}))
      return false;
    LibraryFirmware f = *this;
    if (r.Has("banks")) {
      // Bank parsing reuses Apply by wrapping the list in an object, so the same rules hold in
      // both places.
      nlohmann::json banksOnly{{"banks", j["banks"]}};
      if (!f.Apply(banksOnly, "firmware", error)) return false;
    }
    uint32_t next = 0, model = 0, code = 0, slotCount = 0;
    std::string text;
    if (!r.U32("nextBank", next, 0, 1) || !r.U32("downloads", f.downloads) ||
        !r.Bool("unlocked", f.unlocked) || !r.U32("pendingModel", model, 1, 4) ||
        !r.U32("modelCode", code, 0, 255) || !r.U32("slots", slotCount, 10, 638))
      return false;
    f.nextBank = static_cast<uint8_t>(next);
    if (r.Has("pendingModel")) f.pendingModel = static_cast<uint8_t>(model);
    if (r.Has("modelCode")) f.modelCode = static_cast<uint8_t>(code);
    if (r.Has("slots")) f.slots = slotCount;
    // Each optional text is checked against its own maximum length: serial 20, product 16,
    // revision 4.
    for (auto [key, out, max] : {std::tuple{"serial", &f.serial, size_t{20}},
                                 std::tuple{"product", &f.product, size_t{16}},
                                 std::tuple{"revision", &f.revision, size_t{4}}}) {
      if (!r.Has(key)) continue;
      if (!r.String(key, text, max)) return false;
      *out = text;
    }
    *this = std::move(f);
    return true;
  } catch (const std::exception& e) {
    error = std::string("firmware: ") + e.what();
    return false;
  }
}

// ---------------------------------------------------------------------------
// The library.

bool Library::LoadFirmware(const nlohmann::json& state, std::string& error) {
  if (!firmware_.Load(state, error)) return false;
  const LibraryFirmware& f = firmware_;
  if (f.serial) config_.serial = *f.serial;
  if (f.product) config_.product = *f.product;
  if (f.revision) config_.revision = *f.revision;
  if (f.modelCode) config_.modelCode = *f.modelCode;
  // The resize drops the contents of any slot past the restored count.
  if (f.slots) {
    config_.slots = *f.slots;
    slots_.resize(*f.slots);
  }
  return true;
}

// True while the library does not answer selection (restarting after a new
// firmware image, or switched off by the operator); at the end of that time
// the library starts again as from power-on.
bool Library::NotAnswering(Cmd& c) {
  LibraryFirmware& f = firmware_;
  f.Seed(config_.revision);
  // Every command inside the silent window gets no connection and no other work.
  if (c.nowMs < f.silentUntilMs) {
    c.res.hostStatus = kDidNoConnect;
    return true;
  }
  if (f.restarting) {
    f.restarting = false;
    f.unlocked = false;
    // A model chosen by VendorCommand takes effect only here, after the restart; the unlock
    // granted before it is lost.
    if (f.pendingModel) {
      const HvModel& m = kHvModels[*f.pendingModel - 1];
      f.pendingModel.reset();
      config_.modelCode = m.modelCode;
      config_.slots = m.slots;
      slots_.resize(m.slots);
      f.modelCode = m.modelCode;
      f.slots = m.slots;
    }
    // For example, silentUntilMs 10000 and restartReadyMs 5000 make the library ready at 15000 ms;
    // with neverReady it never becomes ready.
    readyAtMs_ = f.neverReady ? UINT64_MAX : f.silentUntilMs + f.restartReadyMs;
    f.attentionPending = true;
    unitAttention_.reset();
    lastSense_.reset();
    PowerOnLog(f.silentUntilMs);
  }
  // The power-on attention (29h/00h) waits until the library is ready, so NOT READY comes first
  // and the attention follows.
  if (f.attentionPending && c.nowMs >= readyAtMs_) {
    f.attentionPending = false;
    unitAttention_ = std::make_pair(uint8_t{0x29}, uint8_t{0x00});
  }
  return false;
}

void Library::StartRestart(Cmd& c, uint32_t silentMs) {
  // The command's own elapsed microseconds are counted too: nowMs 1000 with us 2500 gives a
  // silence that starts at 1002 ms.
  firmware_.silentUntilMs = c.nowMs + c.us / 1000 + silentMs;
  firmware_.restarting = true;
}

// WRITE BUFFER. Mode 1 (vendor specific) takes the serial number: 00h, the
// text length, the text (blank padded). Mode 7 takes a firmware image in
// blocks; the block that completes it is not answered: the library writes the
// image into its next bank and restarts.
void Library::WriteBuffer(Cmd& c) {
  const auto [mode, id, offset, length] = BufferFieldsOf(c);
  const bool hasData = c.req.direction == platform::DataDirection::Out && c.req.data;
  // Only bytes actually sent count; a shorter transfer than the CDB length fails with a parameter
  // list length error.
  const uint32_t n = hasData ? std::min(length, c.req.length) : 0;
  LibraryFirmware& f = firmware_;
  if (id != 0 || (mode != 0x01 && mode != 0x07)) return Fail(c, 0x05, 0x24, 0x00);
  if (n < length) return Fail(c, 0x05, 0x1A, 0x00);  // parameter list length error
  const platform::ByteReader data(c.req.data, n);
  if (mode == 0x01) {
    // A protected write: an Hv-series library takes it only once unlocked.
    if (config_.series == LibrarySeries::Hv && !f.unlocked) return Fail(c, 0x05, 0x2C, 0x00);
    if (offset != 0) return Fail(c, 0x05, 0x24, 0x00);
    const uint8_t textLength = data.u8(1);
    // The checks run in order: byte 0 must be 00h, the length at most 20, and the text inside the
    // data sent.
    if (n < 2 || data.u8(0) != 0 || textLength > 20 || 2u + textLength > n)
      return Fail(c, 0x05, 0x26, 0x00);
    std::string text = data.text(2, textLength);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Trailing blanks are padding, so a text made only of blanks counts as empty and is refused.
    if (text.empty() || !Printable(text)) return Fail(c, 0x05, 0x26, 0x00);
    c.res.transferred = n;
    config_.serial = text;
    f.serial = text;
    // The serial is kept, yet the host sees no connection for this command.
    if (f.serialNoAnswer) c.res.hostStatus = kDidNoConnect;
    return;
  }
  // An offset of twice kLibraryFirmwareBlock is block 2; a fault staged for that block fails it
  // with the staged sense.
  const uint32_t block = offset / kLibraryFirmwareBlock;
  if (f.failAtBlock && block == *f.failAtBlock)
    return Fail(c, f.failSense[0], f.failSense[1], f.failSense[2]);
  c.res.transferred = n;
  if (f.neverCompletes) return;  // takes every block and never has an image
  // The image grows without gaps: a block at offset 0 starts a new one.
  if (offset == 0) f.image.clear();
  // An offset past the bytes received so far would leave a gap, so it is refused; earlier blocks
  // may be sent again.
  if (offset > f.image.size()) return Fail(c, 0x05, 0x24, 0x00);
  if (f.image.size() < offset + n) f.image.resize(offset + n);
  if (n) std::memcpy(f.image.data() + offset, c.req.data, n);
  // Until the image reaches ImageBytes the block is simply accepted; any excess from the last
  // block is cut off below.
  if (f.image.size() < f.ImageBytes()) return;
  f.image.resize(f.ImageBytes());
  // The revision comes from newRevision if staged, otherwise from the image header, otherwise it
  // stays the current one.
  std::string revision = f.newRevision;
  if (revision.empty()) revision = HeaderRevision(f.image);
  if (revision.empty()) revision = config_.revision;
  const uint16_t crc = Crc16(f.image.data(), f.image.size());
  // Banks alternate: with nextBank 0, bank 0 takes the image and the next download goes to bank 1.
  f.banks[f.nextBank] = {revision, crc, crc};
  f.nextBank ^= 1;
  ++f.downloads;
  f.image.clear();
  f.image.shrink_to_fit();
  config_.revision = revision;
  f.revision = revision;
  c.res.hostStatus = kDidNoConnect;
  // The library stays silent for the selection timeout plus the update time, then NotAnswering
  // restarts it.
  StartRestart(c, f.selectionTimeoutMs + f.updateMs);
}

// The vendor E0h commands of an Hv-series library: UnlockLibrary and
// SetLibraryConfiguration, both signed. An H-series library has neither: its
// protected settings need no unlock.
void Library::VendorCommand(Cmd& c) {
  const auto cdb = c.cdb();
  // An H-series library rejects the opcode itself (05/20/00).
  if (config_.series == LibrarySeries::H) return Fail(c, 0x05, 0x20, 0x00);
  // The signature is compared byte by byte from CDB byte 6; the item is byte 1 and the value the
  // four bytes from byte 2.
  for (size_t i = 0; i < vendor::kCommandSignature.size(); ++i)
    if (cdb.u8(6 + i) != vendor::kCommandSignature[i]) return Fail(c, 0x05, 0x24, 0x00);
  LibraryFirmware& f = firmware_;
  const uint8_t item = cdb.u8(1);
  const uint32_t value = cdb.u32(2);
  if (item == vendor::kUnlockSubFunction) {
    if (value != vendor::kUnlockOperand) return Fail(c, 0x05, 0x24, 0x00);
    // The unlock lasts until the next restart, which clears it in NotAnswering.
    f.unlocked = true;
    return;
  }
  if (item != vendor::kConfigItemPersonality && item != vendor::kConfigItemModel)
    return Fail(c, 0x05, 0x24, 0x00);
  if (!f.unlocked) return Fail(c, 0x05, 0x2C, 0x00);  // command sequence error: not unlocked
  if (item == vendor::kConfigItemPersonality) {
    // Only value 0 is accepted and it restores the default product name; the change is immediate
    // and needs no restart.
    if (value != 0) return Fail(c, 0x05, 0x24, 0x00);
    config_.product = kHvDefaultProduct;
    f.product = config_.product;
    return;
  }
  // Values 1..4 name the entries of kHvModels.
  if (value < 1 || value > std::size(kHvModels)) return Fail(c, 0x05, 0x24, 0x00);
  // A model with fewer slots is refused while a disc sits in a slot it drops.
  for (size_t i = kHvModels[value - 1].slots; i < slots_.size(); ++i)
    if (slots_[i].disc) return Fail(c, 0x05, 0x24, 0x00);
  // The model is held as pending and takes effect when the silent period of the power cycle ends.
  f.pendingModel = static_cast<uint8_t>(value);
  // The operator switches the library off and on again.
  StartRestart(c, f.powerCycleMs);
}

}  // namespace sim
