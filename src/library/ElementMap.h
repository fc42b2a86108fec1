#pragma once
// The library's elements as data: its slots, pickers, drives and IE ports
// (full or empty, the disc's media type, barcodes, where a disc came from and
// whether it was turned over, the trouble flag, the bus and SCSI id of a
// drive), read through the changer command set, with the queries and moves
// the library functions share: the whole map with or without volume tags,
// the lowest and highest empty slot, a move (a move the library recovered is
// done), the unload of a full picker, the sort, and the elements in the
// library's order.
//
// It touches no control. What the operator is to see goes to a MapObserver
// (status texts, waits) in the order the map dialog has always shown it;
// outcomes come back as codes and small results. The library is the selected
// device at each call; the commands fill the sense buffer the model was given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"

namespace library {

using device::StatusCode;

// One element of the map.
struct MapElement {
  uint8_t state = 0;     // 0 empty, 2 full
  uint8_t media = 0xFF;  // MediaTypeCode, FFh when none
  uint16_t address = 0;
  bool present = false;  // pickers: a descriptor was read
  // Drives: the host adapter and SCSI id where the drive answers.
  uint8_t hostAdapter = 0;
  uint8_t scsiId = 0;
  bool idValid = false;
  bool notBus = false;  // on another SCSI bus than the library
  bool except = false;  // the library reports the element in trouble
  uint8_t asc = 0;      // ... and why: additional sense code and qualifier
  uint8_t ascq = 0;
  // Where the disc came from, as the library tells it.
  bool sourceValid = false;
  uint16_t source = 0;
  bool invert = false;
  bool cleaning = false;  // the library reports a cleaning disc
  std::optional<std::string> barcode;  // only when volume tags were read

  bool Full() const { return state == 2; }
};

struct ElementMap {
  static constexpr size_t kSlots = 638;
  static constexpr size_t kPickers = 3;
  static constexpr size_t kDrives = 12;
  static constexpr size_t kIePorts = 12;

  std::array<MapElement, kSlots> slots{};
  std::array<MapElement, kPickers> pickers{};
  std::array<MapElement, kDrives> drives{};
  std::array<MapElement, kIePorts> iePorts{};
  uint16_t discs = 0, moDiscs = 0;
  // Elements of each type the library reported.
  uint16_t numSlots = 0, numIePorts = 0, numDrives = 0, numPickers = 0;
};

// Element kinds of a move: slot, drive, IE port ("MBox").
enum class ElementKind : char { Slot = 'S', Drive = 'D', IePort = 'M' };

// One element as the command line lists it.
struct ListedElement {
  std::string type;  // "picker", "slot", "ie", "drive"
  int number = 0;    // 1-based position in the library's order
  uint16_t address = 0;
  bool full = false;
  uint8_t mediaType = 0xFF;
  bool sourceValid = false;
  uint16_t source = 0;
  bool invert = false;
  bool cleaning = false;  // a cleaning disc
  std::optional<std::string> barcode;
};

// What the model tells while it works: the map dialog shows the texts in its
// status field and waits on the clock; a worker waits with its own sleep.
class MapObserver {
 public:
  virtual ~MapObserver() = default;
  // A status text for the operator.
  virtual void Status(const std::string& text) = 0;
  // Waits `ms` milliseconds; false when the run was cancelled meanwhile.
  virtual bool Wait(uint64_t ms) = 0;
};

// How far a read of the whole map came, so the caller shows what was read.
enum class MapStage {
  NoBuffer,  // no transfer buffer: nothing was read
  Started,   // the slots or pickers failed (or the picker could not be emptied)
  Slots,     // slots and pickers are in
  Drives,    // ... and the drives
  Complete,  // ... and the IE ports
};

struct MapRead {
  StatusCode code = 0;
  MapStage stage = MapStage::NoBuffer;
};

struct MoveResult {
  StatusCode code = 0;     // 0 for a done move, also a recovered one
  bool recovered = false;  // the library reported RECOVERED ERROR
};

struct SortResult {
  bool reread = false;  // the map was read again at the end
  MapRead read;         // that read
};

class LibraryModel {
 public:
  // sense: the buffer the commands fill (null: the program's shared one).
  explicit LibraryModel(app::AppState& state, uint8_t* sense = nullptr);

  const ElementMap& Map() const { return map_; }
  // Element status is read with volume tags (barcodes) when set.
  void SetVolumeTags(bool on) { volumeTags_ = on; }
  bool VolumeTags() const { return volumeTags_; }
  // Descriptors the map had no room for at the last read ("" when none).
  const std::string& OverflowNote() const { return overflowNote_; }
  // Forgets the counters (discs, MO discs, slots, IE ports, drives).
  void ClearCounts();

  // READ ELEMENT STATUS of one element type from element 0: the descriptors
  // received whole, as elements (full ones with their media type).
  StatusCode ReadElements(uint8_t type, uint16_t count, void* buffer, uint32_t size,
                          std::vector<MapElement>& out);
  // Re-reads the whole library (slots, pickers, drives, IE ports); a disc
  // left in a picker goes to the lowest empty slot. A failure is told by its
  // status text ("Slot RdElmStatus Failed" ...).
  MapRead ReadMap(MapObserver& observer);

  // 0-based index of the lowest or highest empty slot, -1 when none.
  int LowestEmptySlot() const;
  int HighestEmptySlot() const;
  // MOVE MEDIUM with transport 0 (the library chooses the picker).
  MoveResult Move(uint16_t source, uint16_t destination, bool invert);
  // Puts the disc of a picker the last read found full into the lowest
  // empty slot and counts it there ("Unable to Unload Robot", "Unload Robot
  // Failed").
  StatusCode UnloadPicker(size_t picker, MapObserver& observer);
  // VXO discs to the lowest empty slots, all others to the highest, then
  // every disc out of the IE ports and the drives; the map is read again at
  // the end unless the last move failed. Tells only through status texts.
  SortResult Sort(MapObserver& observer);

  // Where a drive element answers (its host adapter and id, the library's LUN).
  device::DeviceAddress DriveAddress(const MapElement& drive) const;
  // TEST UNIT READY up to 180 times, 500 ms apart, until it is GOOD: 0.
  // A drive that tells it has finished a cleaning (NOT READY 40h/86h: the
  // cleaning disc will not make it ready) ends the wait with its answer,
  // CHECK CONDITION, its sense in the buffer; otherwise kLibraryNotReady.
  StatusCode WaitUnitReady(const device::DeviceAddress& unit, MapObserver& observer);
  // A drive about to give its disc up: TEST UNIT READY twice; NOT READY (no
  // disc spinning) lets it go. 0, or the status of the second.
  StatusCode DriveLetsGo(const MapElement& drive);

  // The elements in the library's order: pickers, slots, IE ports, drives.
  std::vector<ListedElement> Elements() const;

 private:
  struct SortRun;
  device::DeviceAddress Library() const { return state_.SelectedDevice(); }
  StatusCode ReadType(uint8_t type, uint16_t count, const char* failure, void* buffer,
                      uint32_t size, MapObserver& observer, std::vector<MapElement>& out);
  StatusCode ReadStages(void* buffer, uint32_t size, MapObserver& observer, MapStage& stage);
  StatusCode TakePickers(const std::vector<MapElement>& got, MapObserver& observer);
  void TakeDrives(const std::vector<MapElement>& got);
  void FindDriveBus(MapElement& drive);
  // The number of descriptors the map keeps; more are left out and noted.
  uint16_t Fit(size_t got, size_t room, const char* what);
  // Takes an element as read into the map; a full one is counted when
  // `counts` (its state and media stay empty otherwise). True: counted.
  bool Adopt(MapElement& e, const MapElement& read, bool counts);
  void CountDisc(MapElement& e, uint8_t media);
  bool SortMove(SortRun& run, MapElement& from, int slot, const char* failure,
                MapObserver& observer);
  void SortSlots(SortRun& run, MapObserver& observer);
  void SortOut(SortRun& run, MapElement* elements, size_t count, bool drives,
               MapObserver& observer);

  app::AppState& state_;
  uint8_t* sense_;
  ElementMap map_;
  bool volumeTags_ = false;
  std::string overflowNote_;
};

}  // namespace library
