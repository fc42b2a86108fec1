/*
 * Keeps a map of a media changer's elements (slots, pickers, drives and I/O ports) and moves discs
 * between them. ReadMap allocates one data buffer and reads the groups in a fixed order: slots,
 * then pickers, then drives, then I/O ports. A disc found in a picker is moved to a free slot at
 * once, and a drive on another bus gets its host adapter from a probe. Fit cuts a group down to
 * the map's room and collects a note, which is shown once the whole read has succeeded. Sort moves
 * VXO discs to low slots and all other discs to high slots, then reads the map again.
 */
#include "library/ElementMap.h"

#include <algorithm>

#include "app/DialogKit.h"
#include "app/StatusMessages.h"
#include "commands/ElementStatus.h"
#include "device/Sense.h"
#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

// Size asked of AllocateDataBuffer; the size is passed by reference, so the buffer may end up
// smaller or larger.
constexpr uint32_t kMapBufferSize = 65536;
// Handed to PollReady as the poll count and interval: 180 polls 500 ms apart is 90 seconds.
constexpr int kReadyPolls = 180;
constexpr uint64_t kReadyPollMs = 500;
constexpr uint16_t kPickersAsked = 2;
// Compared with MapElement::media: VXO discs sort to low slots, and only kMoMedia discs add to
// moDiscs.
constexpr uint8_t kVxoMedia = 1;
constexpr uint8_t kMoMedia = 0;
// NOT READY with this code: the drive has done a cleaning with the cleaning
// disc it holds.
constexpr uint8_t kCleaningDoneAsc = 0x40;
constexpr uint8_t kCleaningDoneAscq = 0x86;

// A volume tag without its blank or NUL padding.
std::string Barcode(const commands::VolumeTag& volumeTag) {
  // Only trailing padding goes: "AB12 \0\0" becomes "AB12", and an all-blank tag becomes an empty
  // string.
  std::string tag = volumeTag.str();
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\0')) tag.pop_back();
  return tag;
}

}  // namespace

// What a sort keeps between its moves.
struct LibraryModel::SortRun {
  bool attempted = false;  // a move was tried
  bool lastGood = true;    // the last move tried was done
  int skipped = 0;         // discs no empty slot was left for
};

// A null sense pointer means the program state's shared sense buffer is used.
LibraryModel::LibraryModel(app::AppState& state, uint8_t* sense)
    : state_(state), sense_(sense != nullptr ? sense : state.Sense()) {}

// Only the counters are reset; the element entries keep their contents.
void LibraryModel::ClearCounts() {
  map_.discs = map_.moDiscs = map_.numSlots = map_.numIePorts = map_.numDrives = 0;
}

// ---- reading ---------------------------------------------------------------------------

StatusCode LibraryModel::ReadElements(uint8_t type, uint16_t count, void* buffer, uint32_t size,
                                      std::vector<MapElement>& out) {
  // Cleared first, so on a failed read the caller gets no elements.
  out.clear();
  const device::DeviceAddress lib = Library();
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(
      state_.ChangerSet().ReadElementStatus(lib.hostAdapter, lib.target, lib.lun, type, 0, count,
                                            volumeTags_, size, buffer, sense_, &received));
  if (s != 0) return s;
  // Only the bytes the library sent are decoded.
  const commands::ElementStatusPage page = commands::DecodeElementStatus(
      static_cast<const uint8_t*>(buffer), std::min(received, size), volumeTags_);
  // A full descriptor gives state 2, an empty one state 0. A disc is marked cleaning only when the
  // element is full. A barcode exists only when volume tags are read, so nullopt means "not read"
  // rather than "no label".
  for (const commands::ElementDescriptor& d : page.descriptors) {
    out.push_back({.state = static_cast<uint8_t>(d.full ? 2 : 0),
                   .media = d.mediaType,
                   .address = d.address,
                   .scsiId = d.scsiId,
                   .idValid = d.idValid,
                   .notBus = d.notBus,
                   .except = d.except,
                   .asc = d.asc,
                   .ascq = d.ascq,
                   .sourceValid = d.sourceValid,
                   .source = d.sourceAddress,
                   .invert = d.invert,
                   .cleaning = d.full && d.mediumType == commands::kCleaningMedium,
                   .barcode = volumeTags_ ? std::optional(Barcode(d.volumeTag)) : std::nullopt});
  }
  return 0;
}

StatusCode LibraryModel::ReadType(uint8_t type, uint16_t count, const char* failure, void* buffer,
                                  uint32_t size, MapObserver& observer,
                                  std::vector<MapElement>& out) {
  const StatusCode s = ReadElements(type, count, buffer, size, out);
  if (s != 0) observer.Status(failure);
  return s;
}

// The whole map is reset, then every drive starts on the library's own host adapter; FindDriveBus
// may change this later.
MapRead LibraryModel::ReadMap(MapObserver& observer) {
  const uint8_t hostAdapter = Library().hostAdapter;
  map_ = ElementMap{};
  for (MapElement& d : map_.drives) d.hostAdapter = hostAdapter;
  overflowNote_.clear();

  void* buffer = nullptr;
  uint32_t size = kMapBufferSize;
  const StatusCode allocated = state_.AllocateDataBuffer(buffer, size);
  if (allocated != 0 || buffer == nullptr) {
    observer.Status("Failed Buffer Allocation");
    // An allocator that reports success but gives no buffer is turned into
    // kBufferAllocationFailure.
    return {allocated != 0 ? allocated : app::kBufferAllocationFailure, MapStage::NoBuffer};
  }
  MapRead read{0, MapStage::Started};
  read.code = ReadStages(buffer, size, observer, read.stage);
  // The buffer is freed whether or not the read succeeded.
  state_.FreeDataBuffer(buffer, size);
  // On failure the failing step has already set the status text, so the overflow note only appears
  // after a complete read.
  if (!overflowNote_.empty() && read.code == 0) observer.Status(overflowNote_);
  return read;
}

// The stage moves on only after a group is fully done. A failed drive read leaves Slots, and a
// failed I/O port read leaves Drives. The vector got is reused, because ReadElements clears it
// each time.
StatusCode LibraryModel::ReadStages(void* buffer, uint32_t size, MapObserver& observer,
                                    MapStage& stage) {
  std::vector<MapElement> got;
  StatusCode s = ReadType(commands::kElementSlot, ElementMap::kSlots, "Slot RdElmStatus Failed",
                          buffer, size, observer, got);
  if (s != 0) return s;
  map_.numSlots = Fit(got.size(), ElementMap::kSlots, "Slots");
  for (size_t i = 0; i < map_.numSlots; ++i) Adopt(map_.slots[i], got[i], true);
  s = ReadType(commands::kElementPicker, kPickersAsked, "Robot RdElmStatus Failed", buffer, size,
               observer, got);
  // Pickers come after slots because unloading a picker needs the slot map to find an empty slot.
  if (s == 0) s = TakePickers(got, observer);
  if (s != 0) return s;
  stage = MapStage::Slots;

  s = ReadType(commands::kElementDrive, ElementMap::kDrives, "Drv RdElmStatus Failed", buffer, size,
               observer, got);
  if (s != 0) return s;
  TakeDrives(got);
  stage = MapStage::Drives;

  s = ReadType(commands::kElementIePort, ElementMap::kIePorts, "I/O Port RdElmStatus Failed",
               buffer, size, observer, got);
  if (s != 0) return s;
  map_.numIePorts = Fit(got.size(), ElementMap::kIePorts, "I/O Ports");
  for (size_t i = 0; i < map_.numIePorts; ++i) Adopt(map_.iePorts[i], got[i], true);
  stage = MapStage::Complete;
  return 0;
}

// A disc left in a picker goes to the lowest empty slot.
StatusCode LibraryModel::TakePickers(const std::vector<MapElement>& got, MapObserver& observer) {
  // Adopt does not count picker discs, and it resets media. The media is put back so that
  // UnloadPicker counts the disc in the slot it moves to.
  map_.numPickers = Fit(got.size(), ElementMap::kPickers, "Pickers");
  for (size_t i = 0; i < map_.numPickers; ++i) {
    MapElement& p = map_.pickers[i];
    Adopt(p, got[i], false);
    p.present = true;
    if (!got[i].Full()) continue;
    p.media = got[i].media;
    const StatusCode s = UnloadPicker(i, observer);
    if (s != 0) return s;
  }
  return 0;
}

void LibraryModel::TakeDrives(const std::vector<MapElement>& got) {
  map_.numDrives = Fit(got.size(), ElementMap::kDrives, "Drives");
  for (size_t i = 0; i < map_.numDrives; ++i) {
    MapElement& d = map_.drives[i];
    // The disc of a drive without a valid id is neither counted nor looked up on another bus.
    Adopt(d, got[i], got[i].idValid);
    if (d.idValid && got[i].notBus) FindDriveBus(d);  // drives without a valid id are ignored
  }
}

// A drive on another bus than the library sits on a neighbouring host
// adapter: the next one up, else the next one down, whichever answers.
void LibraryModel::FindDriveBus(MapElement& drive) {
  const device::DeviceAddress lib = Library();
  // CHECK CONDITION counts as an answer too, since only a present device can report sense.
  auto answers = [&](uint8_t ha) {
    const StatusCode t = state_.DriveSet().TestUnitReady(ha, drive.scsiId, lib.lun, sense_);
    return t == 0 || t == device::kCheckCondition;
  };
  // The bounds keep the adapter number from wrapping at 255 or 0. If neither neighbour answers,
  // the drive stays on the library's adapter.
  if (lib.hostAdapter < 0xFF && answers(static_cast<uint8_t>(lib.hostAdapter + 1))) {
    drive.hostAdapter = static_cast<uint8_t>(lib.hostAdapter + 1);
  } else if (lib.hostAdapter > 0 && answers(static_cast<uint8_t>(lib.hostAdapter - 1))) {
    drive.hostAdapter = static_cast<uint8_t>(lib.hostAdapter - 1);
  }
}

// Descriptors beyond what the map holds are left out, and the operator is
// told (run log now, status text at the end of the read).
uint16_t LibraryModel::Fit(size_t got, size_t room, const char* what) {
  // Example: the library reports 120 slots and the map holds 100. The note reads "Map shows 100 of
  // 120 Slots" and 100 is returned. Notes from several groups are joined with "; ".
  if (got <= room) return static_cast<uint16_t>(got);
  const std::string note = Format("Map shows %u of %u %s", static_cast<unsigned>(room),
                                  static_cast<unsigned>(got), what);
  overflowNote_ = overflowNote_.empty() ? note : overflowNote_ + "; " + note;
  state_.AppendRunLog(note + "\r\n");
  return static_cast<uint16_t>(room);
}

// Copies the element as read but keeps the entry's own host adapter, then marks it empty with
// media 0xFF. Only a full element with counts set is made full again and counted. The return value
// says whether it was counted.
bool LibraryModel::Adopt(MapElement& e, const MapElement& read, bool counts) {
  const uint8_t hostAdapter = e.hostAdapter;
  e = read;
  e.hostAdapter = hostAdapter;
  e.state = 0;
  e.media = 0xFF;
  if (!counts || !read.Full()) return false;
  CountDisc(e, read.media);
  return true;
}

void LibraryModel::CountDisc(MapElement& e, uint8_t media) {
  e.state = 2;
  e.media = media;
  ++map_.discs;
  if (media == kMoMedia) ++map_.moDiscs;
}

// ---- queries and moves -----------------------------------------------------------------

int LibraryModel::LowestEmptySlot() const {
  // Returns a slot index, not an element address; -1 means no empty slot.
  for (size_t i = 0; i < map_.numSlots; ++i)
    if (!map_.slots[i].Full()) return static_cast<int>(i);
  return -1;
}

int LibraryModel::HighestEmptySlot() const {
  // The loop i-- > 0 runs from numSlots-1 down to 0 without wrapping the unsigned index.
  for (size_t i = map_.numSlots; i-- > 0;)
    if (!map_.slots[i].Full()) return static_cast<int>(i);
  return -1;
}

MoveResult LibraryModel::Move(uint16_t source, uint16_t destination, bool invert) {
  const device::DeviceAddress lib = Library();
  const StatusCode s = state_.ChangerSet().MoveMedium(lib.hostAdapter, lib.target, lib.lun, 0,
                                                      source, destination, invert, sense_);
  // RECOVERED ERROR counts as a done move, with code 0 and the flag set.
  if (device::CheckedWith(s, sense_, device::kRecoveredError)) return {0, true};
  return {s, false};
}

StatusCode LibraryModel::UnloadPicker(size_t picker, MapObserver& observer) {
  MapElement& p = map_.pickers.at(picker);
  const int slot = LowestEmptySlot();
  if (slot < 0) {
    observer.Status("Unable to Unload Robot");
    return app::kInvalidNumberOfDiscs;
  }
  MapElement& to = map_.slots[static_cast<size_t>(slot)];
  const StatusCode s = Move(p.address, to.address, false).code;
  if (s != 0) {
    observer.Status("Unload Robot Failed");
    return s;
  }
  // The disc takes its label and where it came from along; a disc the
  // library knew no source for came from the picker.
  CountDisc(to, p.media);
  to.barcode = p.barcode;
  to.sourceValid = true;
  // Example: a disc in the picker at address 1 with no valid source gets source 1 in its new slot.
  to.source = p.sourceValid ? p.source : p.address;
  to.invert = p.sourceValid && p.invert;
  to.cleaning = p.cleaning;
  p.media = 0xFF;
  p.cleaning = false;
  // The barcode is emptied only when one was read, so an untagged map keeps nullopt.
  if (p.barcode) p.barcode = std::string();
  p.sourceValid = false;
  p.source = 0;
  p.invert = false;
  return 0;
}

device::DeviceAddress LibraryModel::DriveAddress(const MapElement& drive) const {
  return {drive.hostAdapter, drive.scsiId, Library().lun};
}

// Tests the unit repeatedly through PollReady, and observer.Wait supplies the pauses. Polling
// stops when the unit is ready, or when NOT READY carries the cleaning-done code. That case
// returns kCheckCondition, so callers can tell it from ready (0) and from a timeout
// (kLibraryNotReady).
StatusCode LibraryModel::WaitUnitReady(const device::DeviceAddress& unit,
                                       MapObserver& observer) {
  bool cleaned = false;
  const app::PollResult polled = app::PollReady(
      kReadyPolls, kReadyPollMs, false, [&](uint64_t ms) { return observer.Wait(ms); }, [&] {
        const StatusCode t =
            state_.DriveSet().TestUnitReady(unit.hostAdapter, unit.target, unit.lun, sense_);
        const device::Sense sense = device::ReadSense(sense_);
        cleaned = device::CheckedWith(t, sense_, device::kNotReady) &&
                  sense.asc == kCleaningDoneAsc && sense.ascq == kCleaningDoneAscq;
        return t == 0 || cleaned;
      });
  if (cleaned) return device::kCheckCondition;
  return polled == app::PollResult::Ready ? 0 : app::kLibraryNotReady;
}

StatusCode LibraryModel::DriveLetsGo(const MapElement& drive) {
  const StatusCode t = app::TestUnitReadyTimes(state_.DriveSet(), DriveAddress(drive), sense_);
  // NOT READY lets the drive go too; any other failed status is returned. Sense is read only after
  // a failure.
  if (t != 0 && device::ReadSense(sense_).key != device::kNotReady) return t;
  return 0;
}

// ---- the sort --------------------------------------------------------------------------

// One move of the sort into slot `slot`; the map follows a done move.
bool LibraryModel::SortMove(SortRun& run, MapElement& from, int slot, const char* failure,
                            MapObserver& observer) {
  // Only state and media follow the disc; source, barcode and cleaning stay where they were until
  // Sort reads the map again.
  MapElement& to = map_.slots[static_cast<size_t>(slot)];
  run.attempted = true;
  // Each move overwrites lastGood, so only the last move tried decides whether Sort reads the map
  // again.
  run.lastGood = Move(from.address, to.address, false).code == 0;
  if (!run.lastGood) {
    observer.Status(Format(failure, from.address, to.address));
    return false;
  }
  to.state = 2;
  to.media = from.media;
  from.state = 0;
  from.media = 0xFF;
  return true;
}

// VXO discs down, all others up. A slot disc with no empty slot left already
// sits in a slot and stays.
void LibraryModel::SortSlots(SortRun& run, MapObserver& observer) {
  for (size_t i = 0; i < map_.numSlots; ++i) {
    MapElement& e = map_.slots[i];
    if (!e.Full()) continue;
    const bool vxo = e.media == kVxoMedia;
    const int t = vxo ? LowestEmptySlot() : HighestEmptySlot();
    if (t < 0) continue;
    // A disc moves only if the target brings it nearer its end. Example: an MO disc in slot 3
    // whose highest empty slot is 9 moves there. A VXO disc in slot 3 whose lowest empty slot is 5
    // stays.
    const bool better = vxo ? t < static_cast<int>(i) : t > static_cast<int>(i);
    // A failed move ends the slot pass; Sort still goes on with the I/O ports and drives.
    if (better && !SortMove(run, e, t, "Move from Slot %d to %d Failed", observer)) break;
  }
}

// Every disc out of the IE ports or the drives. A disc with no empty slot
// left stays where it is, and the operator is told.
void LibraryModel::SortOut(SortRun& run, MapElement* elements, size_t count, bool drives,
                           MapObserver& observer) {
  for (size_t i = 0; i < count; ++i) {
    MapElement& e = elements[i];
    if (!e.Full()) continue;
    const bool vxo = e.media == kVxoMedia;
    // Numbers shown to the operator count from 1.
    const unsigned number = static_cast<unsigned>(i + 1);
    if (drives)
      observer.Status(Format(vxo ? "Unloading VXO Drive %u" : "Unloading MO Drive %u", number));
    const int t = vxo ? LowestEmptySlot() : HighestEmptySlot();
    if (t < 0) {
      ++run.skipped;
      observer.Status(Format("No Empty Slot for %s %u", drives ? "Drive" : "I/O Port", number));
      continue;
    }
    const char* failure =
        drives ? "Move from Drive %d to %d Failed" : "Move from IOP %d to %d Failed";
    if (!SortMove(run, e, t, failure, observer)) break;
  }
}

SortResult LibraryModel::Sort(MapObserver& observer) {
  SortRun run;
  observer.Status("Sorting Slots");
  observer.Wait(100);
  SortSlots(run, observer);
  observer.Status("Unloading I/O Ports");
  observer.Wait(100);
  SortOut(run, map_.iePorts.data(), map_.numIePorts, false, observer);
  observer.Status("Unloading Disc Drives");
  observer.Wait(100);
  SortOut(run, map_.drives.data(), map_.numDrives, true, observer);
  // A failed last move returns the default result without a new read. If no move was tried, the
  // map is read again all the same.
  if (run.attempted && !run.lastGood) return {};
  observer.Status("Updating Element Status");
  // The new read replaces the moved map with the library's own report, which also brings barcodes
  // and sources up to date.
  SortResult result{true, ReadMap(observer)};
  if (result.read.code == 0)
    observer.Status(run.skipped == 0
                        ? std::string("Sort Complete")
                        : Format("Sort Complete, No Empty Slot for %d Discs", run.skipped));
  return result;
}

// ---- listing ---------------------------------------------------------------------------

std::vector<ListedElement> LibraryModel::Elements() const {
  // Elements are listed as pickers, slots, I/O ports and drives, each type numbered from 1.
  // Cleaning is reported only for full elements.
  std::vector<ListedElement> out;
  auto add = [&out](const char* type, const MapElement* first, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const MapElement& e = first[i];
      ListedElement l;
      l.type = type;
      l.number = static_cast<int>(i) + 1;
      l.address = e.address;
      l.full = e.Full();
      l.mediaType = e.media;
      l.sourceValid = e.sourceValid;
      l.source = e.source;
      l.invert = e.invert;
      l.cleaning = e.Full() && e.cleaning;
      l.barcode = e.barcode;
      out.push_back(std::move(l));
    }
  };
  add("picker", map_.pickers.data(), map_.numPickers);
  add("slot", map_.slots.data(), map_.numSlots);
  add("ie", map_.iePorts.data(), map_.numIePorts);
  add("drive", map_.drives.data(), map_.numDrives);
  return out;
}

}  // namespace library
