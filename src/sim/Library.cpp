/*
 * Simulates a medium-changer library: its slots, pickers, import/export ports and linked optical
 * drives are elements with addresses, and it answers SCSI commands sent to them. Execute
 * serialises each command through gate_ under mutex_. Run checks power-on, unit attention and
 * readiness, then dispatches by opcode. Each handler adds its simulated time to c.us. A drive
 * element keeps a record (source, invert, side-B label) next to the drive's own disc. The const
 * ContentOf honours that record only while the drive still holds the same disc object. After
 * LoadState, BindDriveRecords attaches the records to the discs the drives restored.
 * FromDescription builds a library from the lab file, and SaveState and LoadState save and restore
 * its contents.
 */
#include "sim/Library.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/BigEndian.h"
#include "sim/DriveJson.h"

namespace sim {

namespace {

// Pairs each JSON key with its member pointer, so Apply and ToJson share one table. A field added
// to kTimingFields becomes both readable and saved.
struct TimingField {
  const char* name;
  uint32_t LibraryTiming::*field;
};

constexpr TimingField kTimingFields[] = {
    {"moveMs", &LibraryTiming::moveMs},
    {"flipMs", &LibraryTiming::flipMs},
    {"positionMs", &LibraryTiming::positionMs},
    {"initMs", &LibraryTiming::initMs},
    {"slowInitPerDiscMs", &LibraryTiming::slowInitPerDiscMs},
    {"rezeroMs", &LibraryTiming::rezeroMs},
    {"doorMs", &LibraryTiming::doorMs},
    {"magazineMs", &LibraryTiming::magazineMs},
    {"powerOnMs", &LibraryTiming::powerOnMs},
    {"commandOverheadUs", &LibraryTiming::commandOverheadUs},
};

// Byte 9 bits 2-0 of a descriptor holding a cleaning disc.
constexpr uint8_t kCleaningMediumType = 2;

// Gives the last descriptor byte of a slot, picker or IE port holding a disc: 0 for a
// magneto-optical disc, 1 for any other kind.
uint8_t MediaTypeOf(const Disc& disc) {
  return disc.Kind() == DiscKind::MagnetoOptical ? 0 : 1;
}

// When Run leaves this host status, Execute charges the firmware's selection time-out instead of
// the command time and does not log the command.
constexpr uint8_t kDidNoConnect = 0x01;

}  // namespace

// Every key is read into a copy, and the copy is assigned only after all keys pass. A bad value or
// an unknown key therefore leaves the timing unchanged. Each value must lie in 0..3600000.
bool LibraryTiming::Apply(const nlohmann::json& j, const std::string& where,
                          std::string& error) {
  JsonReader r(j, where, error);
  if (!r.Object()) return false;
  LibraryTiming t = *this;
  for (const auto& item : j.items()) {
    bool known = false;
    for (const TimingField& f : kTimingFields)
      if (item.key() == f.name) {
        known = true;
        if (!r.U32(f.name, t.*(f.field), 0, 3600000)) return false;
      }
    if (!known) return r.Fail(r.At(item.key()), "unknown key");
  }
  *this = t;
  return true;
}

// Writes every field in the table, so its output is always accepted again by Apply.
nlohmann::json LibraryTiming::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  for (const TimingField& f : kTimingFields) j[f.name] = this->*(f.field);
  return j;
}

// Each element vector is sized from the config. driveContents_ holds one record per linked drive
// and runs parallel to drives_ by index.
Library::Library(Config config, std::vector<DriveLink> drives)
    : config_(std::move(config)), drives_(std::move(drives)) {
  slots_.resize(config_.slots);
  pickers_.resize(config_.pickers);
  iePorts_.resize(config_.iePorts);
  driveContents_.resize(drives_.size());
}

std::string Library::Kind() const {
  return config_.series == LibrarySeries::H ? "h-library" : "hv-library";
}

platform::TargetInfo Library::Identity() const {
  platform::TargetInfo t;
  t.peripheralType = 0x08;
  t.vendor = config_.vendor;
  t.product = config_.product;
  t.revision = config_.revision;
  return t;
}

// Type 0 selects all elements. Types 1 to 4 select pickers, slots, IE ports and drives
// respectively. The result lists pickers, then slots, then IE ports, then drives, each ascending
// from its first address. index is the element's position in its own vector.
std::vector<Library::Element> Library::ElementsOf(uint8_t type) const {
  std::vector<Element> out;
  auto add = [&out](Type t, uint16_t first, size_t count) {
    for (size_t i = 0; i < count; ++i)
      out.push_back({t, static_cast<uint16_t>(first + i), i});
  };
  if (type == 0 || type == 1) add(Type::Picker, kFirstPickerAddress, pickers_.size());
  if (type == 0 || type == 2) add(Type::Slot, kFirstSlotAddress, slots_.size());
  if (type == 0 || type == 3) add(Type::IePort, kFirstIePortAddress, iePorts_.size());
  if (type == 0 || type == 4) add(Type::Drive, kFirstDriveAddress, drives_.size());
  return out;
}

// Tries slots, pickers, IE ports and drives in that order and returns the first range that
// contains the address. An address outside every range gives nullopt.
std::optional<Library::Element> Library::Find(uint16_t address) const {
  auto in = [address](uint16_t first, size_t count) {
    return address >= first && address - first < static_cast<int>(count);
  };
  if (in(kFirstSlotAddress, slots_.size()))
    return Element{Type::Slot, address, size_t(address - kFirstSlotAddress)};
  if (in(kFirstPickerAddress, pickers_.size()))
    return Element{Type::Picker, address, size_t(address - kFirstPickerAddress)};
  if (in(kFirstIePortAddress, iePorts_.size()))
    return Element{Type::IePort, address, size_t(address - kFirstIePortAddress)};
  if (in(kFirstDriveAddress, drives_.size()))
    return Element{Type::Drive, address, size_t(address - kFirstDriveAddress)};
  return std::nullopt;
}

// Returns the raw record. For a drive it returns the record whatever disc the drive holds now.
// Only the const overload below checks that.
Library::Content* Library::ContentOf(const Element& e) {
  switch (e.type) {
    case Type::Picker: return &pickers_[e.index];
    case Type::Slot: return &slots_[e.index];
    case Type::IePort: return &iePorts_[e.index];
    case Type::Drive: return &driveContents_[e.index];
  }
  return nullptr;
}

// A drive record whose disc is not the drive's current disc counts as empty. A disc the operator
// put in or swapped by hand then shows no source or side-B label.
const Library::Content* Library::ContentOf(const Element& e) const {
  if (e.type == Type::Drive) {
    // The record of a drive element holds while the drive keeps the disc the
    // library put into it; the operator's hands may have changed it since.
    static const Content kNone;
    const Content& c = driveContents_[e.index];
    std::shared_ptr<Disc> inDrive = drives_[e.index].drive->CurrentDisc();
    if (!inDrive || c.disc != inDrive) return &kNone;
    return &c;
  }
  return const_cast<Library*>(this)->ContentOf(e);
}

// Runs once after LoadState sets bindPending_. A restored drive record that carries a source or a
// side-B label but no disc pointer takes the drive's current disc. The identity check in the const
// ContentOf then accepts it. Records with neither stay empty.
void Library::BindDriveRecords() {
  if (!bindPending_) return;
  bindPending_ = false;
  for (size_t i = 0; i < driveContents_.size(); ++i) {
    Content& c = driveContents_[i];
    if (c.disc == nullptr && (c.sourceValid || !c.barcodeB.empty()))
      c.disc = drives_[i].drive->CurrentDisc();
  }
}

// A drive element reports the drive's disc directly, so a disc inserted by hand still makes the
// element full.
std::shared_ptr<Disc> Library::DiscOf(const Element& e) const {
  if (e.type == Type::Drive) return drives_[e.index].drive->CurrentDisc();
  return ContentOf(e)->disc;
}

// Binds the pending drive records first, so the answer matches the restored state even before any
// command arrives.
std::shared_ptr<Disc> Library::DiscAt(uint16_t address) const {
  std::lock_guard lock(mutex_);
  const_cast<Library*>(this)->BindDriveRecords();
  const auto e = Find(address);
  return e ? DiscOf(*e) : nullptr;
}

// Only slots and IE ports take a disc this way. The record is reset before the disc is stored, so
// no stale source or invert survives from an earlier occupant.
bool Library::PlaceDisc(uint16_t address, std::shared_ptr<Disc> disc, const std::string& barcodeB,
                        std::string& error) {
  std::lock_guard lock(mutex_);
  const auto e = Find(address);
  if (!e || (e->type != Type::Slot && e->type != Type::IePort)) {
    error = "no slot or IE port at that address";
    return false;
  }
  Content* c = ContentOf(*e);
  if (c->disc) {
    error = "the element is full";
    return false;
  }
  *c = Content{};
  c->disc = std::move(disc);
  c->barcodeB = barcodeB;
  return true;
}

bool Library::DoorOpen() const {
  std::lock_guard lock(mutex_);
  return doorOpen_;
}

bool Library::MagazineReleased() const {
  std::lock_guard lock(mutex_);
  return magazineReleased_;
}

uint64_t Library::MoveCount() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

// The callback runs under mutex_ and returns the command's duration in milliseconds. That duration
// comes from TakeWholeMs, given carryUs_ and this command's microseconds plus the per-command
// overhead.
void Library::Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
                      platform::Clock& clock) {
  gate_.Serve(clock, mutex_, "waiting for a simulated library to finish a command",
              [&]() -> uint64_t {
                Cmd c{request, result, clock.monotonicMs()};
                Run(c);
                // Nobody answers: the host waits out its selection time-out.
                if (result.hostStatus == kDidNoConnect) return firmware_.selectionTimeoutMs;
                LogCommand(c);
                return TakeWholeMs(carryUs_, c.us + config_.timing.commandOverheadUs);
              });
}

namespace {

// Besides setting the check condition, this keeps the first 18 sense bytes, which the next REQUEST
// SENSE returns.
void Check(platform::ScsiResult& res, std::optional<std::array<uint8_t, 18>>& last, uint8_t key,
           uint8_t asc, uint8_t ascq) {
  SetCheckCondition(res, key, asc, ascq);
  std::array<uint8_t, 18> s{};
  std::memcpy(s.data(), res.sense.data(), s.size());
  last = s;
}

}  // namespace

void Library::Fail(Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq) {
  Check(c.res, lastSense_, key, asc, ascq);
}

// Any command other than REQUEST SENSE clears the kept sense, so sense survives only until the
// next command. The first command of a library that was not restored starts the power-on delay.
// INQUIRY and REQUEST SENSE are answered before the unit attention and readiness checks, so they
// neither consume the attention nor wait. An unknown opcode gives ILLEGAL REQUEST 20/00. The H
// series also accepts 0x0C (door) and 0xC3 (magazine).
void Library::Run(Cmd& c) {
  const uint8_t op = c.op();
  auto fail = [&](uint8_t key, uint8_t asc, uint8_t ascq) {
    Check(c.res, lastSense_, key, asc, ascq);
  };
  if (op != 0x03) lastSense_.reset();
  BindDriveRecords();
  // For example, with powerOnMs 5000 and a first command at 1000 ms, readyAtMs_ becomes 6000. A
  // command at 3000 ms gets NOT READY 04/01. A restored library skips this step and keeps the
  // state it saved.
  if (!started_ && !restored_) {
    readyAtMs_ = c.nowMs + config_.timing.powerOnMs;
    if (config_.powerOnAttention) unitAttention_ = std::make_pair(uint8_t{0x29}, uint8_t{0x00});
  }
  started_ = true;
  if (NotAnswering(c)) return;
  if (Refused(c)) return;
  if (op == 0x12) return Inquiry(c);
  if (op == 0x03) return RequestSense(c);
  // A pending unit attention is reported once, to whichever command comes first, and then cleared.
  if (unitAttention_) {
    const auto ua = *unitAttention_;
    unitAttention_.reset();
    return fail(0x06, ua.first, ua.second);
  }
  const bool known = op == 0x00 || op == 0x01 || op == 0x07 || op == 0x16 || op == 0x17 ||
                     op == 0x2B || op == 0xA5 || op == 0xB8 || op == 0x15 || op == 0x1A ||
                     op == 0x3B || op == 0x3C || op == 0x4C || op == 0x4D || op == 0xE0 ||
                     (config_.series == LibrarySeries::H && (op == 0x0C || op == 0xC3));
  if (!known) return fail(0x05, 0x20, 0x00);
  if (c.nowMs < readyAtMs_) return fail(0x02, 0x04, 0x01);
  const auto cdb = c.cdb();
  switch (op) {
    case 0x00:
      // An open door stops the robot, not the library: only the commands
      // that move something report it.
      return;
    case 0x01:
      // The control byte may only be 0x00 or 0x80. While the robot is stopped, the rezero fails
      // NOT READY 04/03.
      if (cdb.u8(5) != 0x00 && cdb.u8(5) != 0x80) return fail(0x05, 0x24, 0x00);
      if (RobotStopped()) return fail(0x02, 0x04, 0x03);
      c.us += uint64_t{config_.timing.rezeroMs} * 1000;
      return;
    case 0x07:
      return InitializeElementStatus(c);
    case 0x0C:
      return Door(c);
    case 0x15:
      return ModeSelect(c);
    case 0x1A:
      return ModeSense(c);
    case 0x3B:
      return WriteBuffer(c);
    case 0x3C:
      return ReadBuffer(c);
    case 0x4C:
      return LogSelect(c);
    case 0x4D:
      return LogSense(c);
    case 0xE0:
      return VendorCommand(c);
    case 0x16:
      reserved_ = true;
      return;
    case 0x17:
      reserved_ = false;
      return;
    case 0x2B:
      return PositionToElement(c);
    case 0xA5:
      return MoveMedium(c);
    case 0xB8:
      return ReadElementStatus(c);
    case 0xC3:
      magazineReleased_ = true;
      c.us += uint64_t{config_.timing.magazineMs} * 1000;
      return;
    default:
      return fail(0x05, 0x20, 0x00);
  }
}

// Without EVPD, page must be 0 and the 60-byte standard data carries the model code in byte 44.
// Page 0x00 lists the three pages served: 0x00, 0x80 and 0xC0. The other pages give INVALID FIELD
// 24/00.
void Library::Inquiry(Cmd& c) {
  const auto [evpd, page, allocation] = InquiryFieldsOf(c);
  if (!evpd) {
    if (page != 0) return Check(c.res, lastSense_, 0x05, 0x24, 0x00);
    uint8_t d[60] = {};
    PutStandardInquiry(d, sizeof d, 0x08, config_.vendor, config_.product, config_.revision);
    d[44] = config_.modelCode;
    return DataIn(c, d, sizeof d, allocation);
  }
  if (page == 0x00) {
    const uint8_t d[] = {0x08, 0x00, 0x00, 0x03, 0x00, 0x80, 0xC0};
    DataIn(c, d, sizeof d, allocation);
  } else if (page == 0xC0) {
    // The library's model page: byte 6 bit 1 a barcode reader is fitted,
    // bytes 7-8 the model number.
    uint8_t d[56] = {};
    d[0] = 0x08;
    d[1] = 0xC0;
    d[3] = sizeof d - 4;
    d[6] = config_.barcodeReader ? 0x02 : 0x00;
    // An unset modelNumber (0) falls back to the slot count. For example, 20 slots and no
    // modelNumber put 0x0014 in bytes 7-8.
    const size_t model = config_.modelNumber ? config_.modelNumber : config_.slots;
    platform::putU16(d + 7, static_cast<uint32_t>(model));
    DataIn(c, d, sizeof d, allocation);
  } else if (page == 0x80) {
    const std::vector<uint8_t> d = ListPage(0x08, 0x80, TextBytes(config_.serial));
    DataIn(c, d.data(), d.size(), allocation);
  } else {
    Check(c.res, lastSense_, 0x05, 0x24, 0x00);
  }
}

// With no kept sense it returns fixed-format NO SENSE (0x70, additional length 10). Either way the
// kept sense is then cleared. Byte 4 of the CDB gives the allocation length.
void Library::RequestSense(Cmd& c) {
  std::array<uint8_t, 18> s{};
  if (lastSense_) {
    s = *lastSense_;
  } else {
    s[0] = 0x70;
    s[7] = 10;
  }
  lastSense_.reset();
  DataIn(c, s.data(), s.size(), c.cdb().u8(4));
}

uint16_t Library::DescriptorLength(bool tags) const {
  if (!tags) return kDescriptorLength;
  return config_.alternateTags ? kAlternateTaggedDescriptorLength : kTaggedDescriptorLength;
}

// The descriptor layout works as follows. Bytes 0-1 hold the address and byte 2 the flags. For a
// drive, byte 4 carries an ASC, byte 6 the ID-valid (0x20) and other-port (0x80) bits, and byte 7
// the target. Byte 9 holds SValid (0x80), Invert (0x40) and the medium type, with bytes 10-11 the
// source. The primary tag sits at byte 12 and the alternate tag at byte 48. The record comes from
// the const ContentOf, so a drive disc not placed by the library shows as full but without a
// source.
void Library::Descriptor(const Element& e, bool tags, uint8_t* d) const {
  const uint16_t length = DescriptorLength(tags);
  std::memset(d, 0, length);
  platform::putU16(d, e.address);
  const Content& content = *ContentOf(e);
  std::shared_ptr<Disc> disc = DiscOf(e);
  uint8_t flags = 0;
  if (disc) flags |= 0x01;
  if (e.type == Type::IePort) {
    flags |= 0x08 | 0x10 | 0x20;  // Access, ExEnab, InEnab
    // ImpExp: an operator put the disc in (the robot's moves give it a source).
    if (disc && !content.sourceValid) flags |= 0x02;
  }
  // Access: the robot reaches the slots only with the door shut and the
  // magazine in, and a drive only while it answers.
  if (e.type == Type::Slot && !RobotStopped()) flags |= 0x08;
  if (e.type == Type::Drive) {
    const DriveLink& link = drives_[e.index];
    if (link.drive->Vanished()) {
      flags |= 0x04;  // Except: the drive does not answer
      d[4] = 0x08;    // logical unit communication failure
    } else {
      flags |= 0x08;
    }
    d[6] = static_cast<uint8_t>((link.idValid ? 0x20 : 0) | (link.port != config_.port ? 0x80 : 0));
    if (link.idValid) d[7] = link.target;
    // A drive element names its drive's kind whether it holds a disc or not.
    d[length - 1] = link.drive->Kind() == "mo" ? 0 : 1;
  }
  d[2] = flags;
  if (disc) {
    // A disc put into a drive by hand has no source or side B label the
    // library knows.
    if (content.sourceValid) {
      d[9] = static_cast<uint8_t>(0x80 | (content.invert ? 0x40 : 0));
      platform::putU16(d + 10, content.source);
    }
    // The medium type: a cleaning disc says so; other discs leave it
    // unspecified.
    if (disc->IsCleaning()) d[9] |= kCleaningMediumType;
    if (tags) {
      // The primary tag shows the label of the side the disc currently presents. A disc on side B
      // swaps the two labels.
      const bool sideA = disc->Side() == 0;
      PutText(d + 12, sideA ? disc->Barcode() : content.barcodeB, 32);
      if (config_.alternateTags) PutText(d + 48, sideA ? content.barcodeB : disc->Barcode(), 32);
    }
    if (e.type != Type::Drive) d[length - 1] = MediaTypeOf(*disc);
  } else if (tags) {
    PutText(d + 12, "", 32);
    if (config_.alternateTags) PutText(d + 48, "", 32);
  }
}

// A type above 4, or a non-zero byte 6 or 10, gives INVALID FIELD. The elements are sorted by
// address, and those at or after start are taken until count is reached, so a count of 0 gives
// only the 8-byte header. Consecutive elements of one type share a page. Each page has an 8-byte
// header: type, tag flags, descriptor length and byte count. DataIn cuts the reply to the
// allocation length.
void Library::ReadElementStatus(Cmd& c) {
  const auto cdb = c.cdb();
  const uint8_t type = cdb.u8(1) & 0x0F;
  const bool tags = (cdb.u8(1) & 0x10) != 0;
  const uint16_t start = cdb.u16(2);
  const uint16_t count = cdb.u16(4);
  const uint32_t allocation = cdb.u24(7);
  if (type > 4 || cdb.u8(6) != 0 || cdb.u8(10) != 0)
    return Check(c.res, lastSense_, 0x05, 0x24, 0x00);
  const uint16_t length = DescriptorLength(tags);
  // Elements of the type(s) from the start address on, at most `count`, in
  // ascending address order (all types: slots, pickers, IE ports, drives);
  // one page per element type.
  std::vector<Element> all = ElementsOf(type);
  std::stable_sort(all.begin(), all.end(),
                   [](const Element& a, const Element& b) { return a.address < b.address; });
  std::vector<Element> chosen;
  for (const Element& e : all) {
    if (chosen.size() >= count) break;
    if (e.address >= start) chosen.push_back(e);
  }
  std::vector<uint8_t> reply(8, 0);
  size_t i = 0;
  while (i < chosen.size()) {
    size_t j = i;
    while (j < chosen.size() && chosen[j].type == chosen[i].type) ++j;
    const size_t bytes = (j - i) * length;
    const size_t at = reply.size();
    reply.resize(at + 8 + bytes, 0);
    uint8_t* page = reply.data() + at;
    page[0] = static_cast<uint8_t>(chosen[i].type);
    // PVolTag, and AVolTag when the alternate tags follow.
    page[1] = tags ? (config_.alternateTags ? 0xC0 : 0x80) : 0x00;
    platform::putU16(page + 2, length);
    platform::putU24(page + 5, static_cast<uint32_t>(bytes));
    for (size_t k = i; k < j; ++k) Descriptor(chosen[k], tags, page + 8 + (k - i) * length);
    i = j;
  }
  // The overall header gives the first reported address (left 0 when none), the number of
  // elements, and the bytes that follow the 8-byte header.
  if (!chosen.empty()) platform::putU16(reply.data(), chosen.front().address);
  platform::putU16(reply.data() + 2, static_cast<uint32_t>(chosen.size()));
  platform::putU24(reply.data() + 5, static_cast<uint32_t>(reply.size() - 8));
  DataIn(c, reply.data(), reply.size(), allocation);
}

// The checks run in this order. Reserved bits or an invert byte other than 0 or 1 give 24/00. A
// bad transport, source or destination gives 21/01. A stopped robot gives NOT READY 04/03. A
// picker other than the named transport gives 21/01. A drive that has vanished gives HARDWARE
// ERROR 08/00. An empty source gives 3B/0E, and a full destination gives 3B/0D unless source and
// destination are the same element. Turning over a one-sided disc gives 24/00.
void Library::MoveMedium(Cmd& c) {
  const auto cdb = c.cdb();
  auto fail = [&](uint8_t key, uint8_t asc, uint8_t ascq) {
    Check(c.res, lastSense_, key, asc, ascq);
  };
  const uint16_t transport = cdb.u16(2);
  const uint16_t source = cdb.u16(4);
  const uint16_t destination = cdb.u16(6);
  const uint8_t invertByte = cdb.u8(10);
  if (cdb.u8(1) & 0x1F || cdb.u8(8) || cdb.u8(9) || (invertByte & 0xFE))
    return fail(0x05, 0x24, 0x00);
  const bool invert = invertByte & 0x01;
  if (transport != 0) {
    const auto t = Find(transport);
    if (!t || t->type != Type::Picker) return fail(0x05, 0x21, 0x01);
  }
  const auto from = Find(source);
  const auto to = Find(destination);
  if (!from || !to) return fail(0x05, 0x21, 0x01);
  if (RobotStopped()) return fail(0x02, 0x04, 0x03);
  // A picker given as the transport is the only picker the move may leave a
  // disc in or take one from.
  if ((from->type == Type::Picker && transport != 0 && transport != source) ||
      (to->type == Type::Picker && transport != 0 && transport != destination))
    return fail(0x05, 0x21, 0x01);
  for (const auto& e : {*from, *to})
    if (e.type == Type::Drive && drives_[e.index].drive->Vanished())
      return fail(0x04, 0x08, 0x00);
  std::shared_ptr<Disc> disc = DiscOf(*from);
  if (!disc) return fail(0x05, 0x3B, 0x0E);
  if (source != destination && DiscOf(*to)) return fail(0x05, 0x3B, 0x0D);
  if (invert && disc->SideCount() < 2) return fail(0x05, 0x24, 0x00);
  if (LoadFails(c, *from, *to)) return;
  // The record is read through the const ContentOf, so a hand-inserted disc taken from a drive
  // travels with a blank record.
  Content moving = *static_cast<const Library*>(this)->ContentOf(*from);
  if (to->type == Type::Drive && source != destination) {
    OpticalDrive& drive = *drives_[to->index].drive;
    if (from->type == Type::Drive) {
      // Drive to drive: the first drive gives the disc up before the second takes it.
      OpticalDrive& first = *drives_[from->index].drive;
      const bool loaded = first.Media() != MediaState::Ejected;
      first.RemoveDisc();
      if (loaded) c.us += uint64_t{first.Timing().unloadMs} * 1000;
      if (invert) disc->Flip();
      std::string why;
      // The disc is flipped before the second drive sees it. If that drive refuses it, the flip is
      // undone and the first drive takes the disc back, so nothing is lost. The command then fails
      // with 30/00.
      if (!drive.InsertDisc(disc, why)) {
        if (invert) disc->Flip();
        first.InsertDisc(disc, why);
        return fail(0x05, 0x30, 0x00);
      }
    } else {
      if (invert) disc->Flip();
      std::string why;
      if (!drive.InsertDisc(disc, why)) {
        if (invert) disc->Flip();
        return fail(0x05, 0x30, 0x00);  // incompatible medium
      }
    }
  } else if (from->type == Type::Drive && source != destination) {
    OpticalDrive& drive = *drives_[from->index].drive;
    // Unload time is charged only when the drive had the disc loaded. A disc already ejected comes
    // out for free.
    const bool loaded = drive.Media() != MediaState::Ejected;
    drive.RemoveDisc();
    if (loaded) c.us += uint64_t{drive.Timing().unloadMs} * 1000;
    if (invert) disc->Flip();
  } else if (invert && from->type == Type::Drive) {
    // Turned over in place: the drive gives the disc up and loads it again.
    OpticalDrive& drive = *drives_[from->index].drive;
    const bool loaded = drive.Media() != MediaState::Ejected;
    drive.RemoveDisc();
    if (loaded) c.us += uint64_t{drive.Timing().unloadMs} * 1000;
    disc->Flip();
    std::string why;
    drive.InsertDisc(disc, why);
  } else if (invert) {
    disc->Flip();
  }
  // The source is cleared before the destination is written. When source equals destination, the
  // element therefore keeps the record it had.
  if (source != destination) *ContentOf(*from) = Content{};
  Content& dest = *ContentOf(*to);
  dest = moving;
  dest.disc = disc;
  // The source of the last move stays with the disc while it travels on
  // through pickers or is turned over in place, and Invert tells whether the
  // disc lies the other side up than at that source: a move from another
  // element starts both anew (Invert: this move turned it over); a flip on
  // the way or in place turns it relative to the source it keeps.
  if (source != destination && (from->type != Type::Picker || !moving.sourceValid)) {
    dest.sourceValid = true;
    dest.source = source;
    dest.invert = invert;
  } else if (invert) {
    dest.invert = !moving.invert;
  }
  // Every successful move counts, including a turn in place. The time charged is moveMs, plus
  // flipMs when inverted, plus any unload time added above.
  ++moves_;
  c.us += uint64_t{config_.timing.moveMs} * 1000;
  if (invert) c.us += uint64_t{config_.timing.flipMs} * 1000;
  MotionDone(c);
}

// Only byte 5 values 0x00 and 0xC0 are accepted. Mode 0xC0 adds a per-disc time for every full
// element, drives included. For example, initMs 10000, slowInitPerDiscMs 500 and 12 discs give
// 16000 ms.
void Library::InitializeElementStatus(Cmd& c) {
  const auto cdb = c.cdb();
  const uint8_t mode = cdb.u8(5);
  if ((cdb.u8(1) & 0x1F) || cdb.u8(2) || cdb.u8(3) || cdb.u8(4) || (mode != 0x00 && mode != 0xC0))
    return Check(c.res, lastSense_, 0x05, 0x24, 0x00);
  if (RobotStopped()) return Check(c.res, lastSense_, 0x02, 0x04, 0x03);
  uint64_t ms = config_.timing.initMs;
  if (mode == 0xC0) {
    size_t discs = 0;
    for (const Element& e : ElementsOf(0))
      if (DiscOf(e)) ++discs;
    ms += uint64_t{config_.timing.slowInitPerDiscMs} * discs;
  }
  c.us += ms * 1000;
  InitializeDone(c, mode == 0xC0);
}

// Only bit 0 of byte 8 may be set. The transport must be 0 or a picker, and the destination must
// exist. The command only costs positionMs: no content changes.
void Library::PositionToElement(Cmd& c) {
  const auto cdb = c.cdb();
  if (cdb.u8(8) & 0xFE) return Check(c.res, lastSense_, 0x05, 0x24, 0x00);
  const uint16_t transport = cdb.u16(2);
  if (transport != 0) {
    const auto t = Find(transport);
    if (!t || t->type != Type::Picker) return Check(c.res, lastSense_, 0x05, 0x21, 0x01);
  }
  if (!Find(cdb.u16(4))) return Check(c.res, lastSense_, 0x05, 0x21, 0x01);
  if (RobotStopped()) return Check(c.res, lastSense_, 0x02, 0x04, 0x03);
  c.us += uint64_t{config_.timing.positionMs} * 1000;
  MotionDone(c);
}

// When the door already is where it was asked to be, nothing happens, with one exception. Closing
// a shut door while the magazine is released latches the magazine and raises the attention,
// without door time. Door time is charged only when the door actually moves. Every close raises
// UNIT ATTENTION 28/00.
void Library::Door(Cmd& c) {
  const uint8_t b4 = c.cdb().u8(4);
  if (b4 & 0xFE) return Check(c.res, lastSense_, 0x05, 0x24, 0x00);
  const bool open = b4 & 0x01;
  // Closing also latches a released magazine that was put back.
  if (open == doorOpen_ && (open || !magazineReleased_)) return;
  if (open != doorOpen_) c.us += uint64_t{config_.timing.doorMs} * 1000;
  doorOpen_ = open;
  // With the door shut again the contents may have changed.
  if (!open) {
    magazineReleased_ = false;
    unitAttention_ = std::make_pair(uint8_t{0x28}, uint8_t{0x00});
  }
}

// Elements go through the const ContentOf, so a drive whose disc was swapped by hand saves no
// record. A drive record is saved only when it carries a source or a side-B label.
nlohmann::json Library::SaveState() const {
  std::lock_guard lock(mutex_);
  const_cast<Library*>(this)->BindDriveRecords();
  nlohmann::json elements = nlohmann::json::array();
  for (const Element& e : ElementsOf(0)) {
    const Content& content = *ContentOf(e);
    if (!content.disc) continue;
    if (e.type == Type::Drive && !content.sourceValid && content.barcodeB.empty()) continue;
    nlohmann::json j;
    j["address"] = e.address;
    // A drive saves its own disc.
    if (e.type != Type::Drive) j["disc"] = content.disc->ToJson();
    if (!content.barcodeB.empty()) j["barcodeB"] = content.barcodeB;
    if (content.sourceValid) j["source"] = content.source;
    if (content.invert) j["invert"] = true;
    elements.push_back(j);
  }
  nlohmann::json state = {{"elements", elements},
          {"doorOpen", doorOpen_},
          {"magazineReleased", magazineReleased_},
          {"moves", moves_},
          {"modePages", modes_.Save()},
          {"logs", logs_.Save()},
          {"firmware", firmware_.Save()}};
  // A UNIT ATTENTION not yet heard waits for the next program's first
  // command (the library stays on); so does the power-on of a library no
  // command has reached yet.
  std::optional<std::pair<uint8_t, uint8_t>> pending = unitAttention_;
  if (!pending && !started_ && !restored_ && config_.powerOnAttention)
    pending = std::make_pair(uint8_t{0x29}, uint8_t{0x00});
  if (pending) state["attention"] = {pending->first, pending->second};
  return state;
}

// New element vectors are filled and committed only after everything parses. A failing state
// therefore leaves the contents, the door and the move count as they were. The firmware, mode
// pages and logs are loaded before the commit and may already have changed. Drive entries get no
// disc pointer here; BindDriveRecords fills it in later.
bool Library::LoadState(const nlohmann::json& state, std::string& error) {
  try {
    std::lock_guard lock(mutex_);
    if (!state.is_object() || !state.contains("elements") || !state["elements"].is_array()) {
      error = "elements: missing";
      return false;
    }
    // The firmware state first: it may change the number of slots.
    if (state.contains("firmware") && !LoadFirmware(state["firmware"], error)) return false;
    // The vectors are sized after the firmware load, so the slot count it may change is already in
    // effect.
    std::vector<Content> slots(slots_.size()), pickers(pickers_.size()),
        ie(iePorts_.size()), drives(driveContents_.size());
    auto target = [&](const Element& e) -> Content& {
      switch (e.type) {
        case Type::Picker: return pickers[e.index];
        case Type::Slot: return slots[e.index];
        case Type::IePort: return ie[e.index];
        case Type::Drive: break;
      }
      return drives[e.index];
    };
    size_t n = 0;
    for (const auto& j : state["elements"]) {
      const std::string where = "elements[" + std::to_string(n++) + "]";
      if (!j.is_object() || !j.contains("address") || !IsWhole(j["address"])) {
        error = where + ".address: missing";
        return false;
      }
      const auto e = Find(static_cast<uint16_t>(j["address"].get<uint64_t>()));
      if (!e) {
        error = where + ".address: no such element";
        return false;
      }
      Content& c = target(*e);
      if (j.contains("disc")) {
        if (e->type == Type::Drive) {
          error = where + ".disc: a drive keeps its own disc";
          return false;
        }
        c.disc = Disc::FromJson(j["disc"], where + ".disc", error);
        if (!c.disc) return false;
      }
      c.barcodeB = j.value("barcodeB", std::string());
      if (j.contains("source")) {
        c.sourceValid = true;
        c.source = static_cast<uint16_t>(j["source"].get<uint64_t>());
      }
      c.invert = j.value("invert", false);
    }
    std::optional<std::pair<uint8_t, uint8_t>> attention;
    if (!JsonReader(state, "", error).Attention("attention", attention)) return false;
    if (state.contains("modePages") && !modes_.Load(state["modePages"], error)) return false;
    if (state.contains("logs") && !logs_.Load(state["logs"], error)) return false;
    slots_ = std::move(slots);
    pickers_ = std::move(pickers);
    iePorts_ = std::move(ie);
    driveContents_ = std::move(drives);
    // The drives may restore their discs after the library: the drive records
    // are bound to them at the next command.
    bindPending_ = true;
    doorOpen_ = state.value("doorOpen", false);
    magazineReleased_ = state.value("magazineReleased", false);
    moves_ = state.value("moves", uint64_t{0});
    unitAttention_ = attention;
    restored_ = true;
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

std::shared_ptr<Library> Library::FromDescription(LibrarySeries series, const nlohmann::json& d,
                                                  const std::string& where,
                                                  const LabDeviceLookup& lookup,
                                                  std::string& error) {
  try {
    JsonReader r(d, where, error);
    if (!r.Object() ||
        !r.OnlyKeys({"vendor", "product", "revision", "serial", "modelCode", "slots", "pickers",
                     "iePorts", "drives", "discs", "timing", "powerOnAttention", "modelNumber",
                     "barcodeReader", "alternateVolumeTags", "modePages",
                     "faults", "logs", "firmware"}))
      return nullptr;
    Config cfg;
    cfg.series = series;
    const bool h = series == LibrarySeries::H;
    cfg.product = h ? "H-LIBRARY" : "HV-LIBRARY";
    cfg.revision = h ? "H120" : "V310";
    cfg.serial = h ? "HL00000001" : "HV00000001";
    cfg.modelCode = h ? 3 : 100;
    // The port comes from the place in the lab file: "ports[N]...".
    if (where.rfind("ports[", 0) == 0) cfg.port = static_cast<uint8_t>(std::stoi(where.substr(6)));
    uint32_t model = cfg.modelCode, slots = 20, pickers = 1, ie = 1;
    if (!r.String("vendor", cfg.vendor, 8) || !r.String("product", cfg.product, 16) ||
        !r.String("revision", cfg.revision, 4) || !r.String("serial", cfg.serial, 10) ||
        !r.U32("modelCode", model, 0, 255) || !r.U32("slots", slots, 10, 638) ||
        !r.U32("pickers", pickers, 1, 2) || !r.U32("iePorts", ie, 1, 12) ||
        !r.Bool("powerOnAttention", cfg.powerOnAttention) ||
        !r.Bool("barcodeReader", cfg.barcodeReader) ||
        !r.Bool("alternateVolumeTags", cfg.alternateTags))
      return nullptr;
    // For example, model 110 is accepted for an H-series library, while 100 is accepted only for
    // an Hv-series one.
    const bool hModel = model <= 6 || (model >= 110 && model <= 115);
    const bool hvModel = model >= 100 && model <= 109;
    if ((h && !hModel) || (!h && !hvModel))
      return r.Fail(r.At("modelCode"), "%u is not a model code of %s", model,
                    h ? "an H-series library (0..6, 110..115)"
                      : "an Hv-series library (100..109)"),
             nullptr;
    cfg.modelCode = static_cast<uint8_t>(model);
    cfg.slots = slots;
    uint32_t modelNumber = 0;
    if (!r.U32("modelNumber", modelNumber, 1, 65535)) return nullptr;
    cfg.modelNumber = static_cast<uint16_t>(modelNumber);
    cfg.pickers = pickers;
    cfg.iePorts = ie;
    if (r.Has("timing") && !cfg.timing.Apply(d["timing"], r.At("timing"), error)) return nullptr;
    std::vector<DriveLink> links;
    if (r.Has("drives")) {
      const auto& list = d["drives"];
      if (!list.is_array() || list.size() > 12)
        return r.Fail(r.At("drives"), "must be a list of at most 12 drives"), nullptr;
      for (size_t i = 0; i < list.size(); ++i) {
        JsonReader dr(list[i], r.At("drives") + "[" + std::to_string(i) + "]", error);
        uint32_t port = 0, target = 0;
        bool idValid = true;
        if (!dr.Object() || !dr.OnlyKeys({"port", "target", "idValid"}) || !dr.Has("port") ||
            !dr.Has("target"))
          return error.empty() ? dr.Fail(dr.Where(), "needs \"port\" and \"target\""), nullptr
                               : nullptr;
        if (!dr.U32("port", port, 0, 7) || !dr.U32("target", target, 0, 15) ||
            !dr.Bool("idValid", idValid))
          return nullptr;
        auto drive = std::dynamic_pointer_cast<OpticalDrive>(
            lookup(static_cast<uint8_t>(port), static_cast<uint8_t>(target)));
        if (!drive)
          return dr.Fail(dr.Where(), "no drive on port %u, target %u", port, target), nullptr;
        for (const DriveLink& l : links)
          if (l.drive == drive)
            return dr.Fail(dr.Where(), "drive %u:%u is linked twice", port, target), nullptr;
        links.push_back({static_cast<uint8_t>(port), static_cast<uint8_t>(target), drive, idValid});
      }
    }
    auto lib = std::make_shared<Library>(cfg, links);
    if (!lib->ApplyModes(d, where, error)) return nullptr;
    if (r.Has("logs") && !lib->logs_.Apply(d["logs"], r.At("logs"), error)) return nullptr;
    if (r.Has("firmware") && !lib->firmware_.Apply(d["firmware"], r.At("firmware"), error))
      return nullptr;
    if (r.Has("discs")) {
      const auto& list = d["discs"];
      if (!list.is_array()) return r.Fail(r.At("discs"), "must be a list"), nullptr;
      for (size_t i = 0; i < list.size(); ++i) {
        JsonReader dr(list[i], r.At("discs") + "[" + std::to_string(i) + "]", error);
        uint32_t slot = 0, port = 0, picker = 0, drive = 0, source = 0;
        bool invert = false;
        std::string barcodeB;
        if (!dr.Object() ||
            !dr.OnlyKeys({"slot", "iePort", "picker", "drive", "source", "invert", "disc",
                          "barcodeB"}) ||
            !dr.U32("slot", slot, 1, slots) || !dr.U32("iePort", port, 1, ie) ||
            !dr.U32("picker", picker, 1, pickers) ||
            !dr.U32("drive", drive, 1, static_cast<uint32_t>(links.size())) ||
            !dr.U32("source", source, 1, slots) || !dr.Bool("invert", invert) ||
            !dr.String("barcodeB", barcodeB, 32))
          return nullptr;
        // Each placement number is 1-based and 0 means absent, so exactly one of the four must be
        // non-zero.
        const int places = (slot != 0) + (port != 0) + (picker != 0) + (drive != 0);
        if (places != 1 || !dr.Has("disc"))
          return dr.Fail(dr.Where(),
                         "needs \"disc\" and one of \"slot\", \"iePort\", \"picker\", "
                         "\"drive\""),
                 nullptr;
        if ((slot || port) && (source || invert))
          return dr.Fail(dr.Where(), "\"source\" and \"invert\" are for a picker or a drive"),
                 nullptr;
        auto disc = Disc::FromJson(list[i]["disc"], dr.At("disc"), error);
        if (!disc) return nullptr;
        std::string why;
        bool placed = false;
        if (slot || port) {
          // Numbering is 1-based, so slot 1 maps to kFirstSlotAddress and iePort 1 to
          // kFirstIePortAddress.
          const uint16_t address = slot ? static_cast<uint16_t>(kFirstSlotAddress + slot - 1)
                                        : static_cast<uint16_t>(kFirstIePortAddress + port - 1);
          placed = lib->PlaceDisc(address, disc, barcodeB, why);
        } else {
          const Element e = picker ? Element{Type::Picker,
                                             static_cast<uint16_t>(kFirstPickerAddress + picker - 1),
                                             picker - 1}
                                   : Element{Type::Drive,
                                             static_cast<uint16_t>(kFirstDriveAddress + drive - 1),
                                             drive - 1};
          // A source of 0 means none, which makes StageDisc leave sourceValid false.
          const uint16_t from = source ? static_cast<uint16_t>(kFirstSlotAddress + source - 1) : 0;
          placed = lib->StageDisc(e, disc, barcodeB, from, invert, why);
        }
        if (!placed) return dr.Fail(dr.Where(), "%s", why.c_str()), nullptr;
      }
    }
    return lib;
  } catch (const std::exception& e) {
    error = where + ": " + e.what();
    return nullptr;
  }
}

// The fullness check goes through DiscOf, so a drive already holding a disc counts as full. A
// drive may refuse the disc with its own error, and then no record is written. The stored disc
// pointer is the one the drive now holds, so the const ContentOf accepts the record.
bool Library::StageDisc(const Element& e, std::shared_ptr<Disc> disc, const std::string& barcodeB,
                        uint16_t source, bool invert, std::string& error) {
  if (invert && disc->SideCount() < 2) {
    error = "a one-sided disc cannot lie turned over";
    return false;
  }
  Content& c = *ContentOf(e);
  if (DiscOf(e)) {
    error = "the element is full";
    return false;
  }
  if (e.type == Type::Drive && !drives_[e.index].drive->InsertDisc(disc, error)) return false;
  c = Content{};
  c.disc = std::move(disc);
  c.barcodeB = barcodeB;
  c.sourceValid = source != 0;
  c.source = source;
  c.invert = invert;
  return true;
}

// The returned factory builds H-series libraries. It is used as a linked factory, because drive
// links need the lookup to find drives that are already built.
LinkedLabDeviceFactory HLibraryFactory() {
  return [](const nlohmann::json& d, const std::string& where, const LabDeviceLookup& lookup,
            std::string& error) -> std::shared_ptr<LabDevice> {
    return Library::FromDescription(LibrarySeries::H, d, where, lookup, error);
  };
}

LinkedLabDeviceFactory HvLibraryFactory() {
  return [](const nlohmann::json& d, const std::string& where, const LabDeviceLookup& lookup,
            std::string& error) -> std::shared_ptr<LabDevice> {
    return Library::FromDescription(LibrarySeries::Hv, d, where, lookup, error);
  };
}

// Returns the port and target of each linked drive, in link order.
std::vector<std::pair<uint8_t, uint8_t>> Library::Parts() const {
  std::vector<std::pair<uint8_t, uint8_t>> parts;
  for (const DriveLink& link : drives_) parts.emplace_back(link.port, link.target);
  return parts;
}

}  // namespace sim
