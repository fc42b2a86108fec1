#pragma once
// The simulated optical libraries (SCSI medium changers), H-series and
// Hv-series: storage slots, one or two pickers, IE ports, drive elements
// linked to drive devices of the lab, a door and (H-series) a magazine.
// Discs move between the elements with MOVE MEDIUM; a disc moved into a
// drive element is inserted into that drive device, and taken out of it when
// it moves on. Every modelled duration is charged to the clock of the command.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/CommandGate.h"
#include "platform/BigEndian.h"
#include "sim/Disc.h"
#include "sim/LabDevice.h"
#include "sim/LabFile.h"
#include "sim/LibraryFirmware.h"
#include "sim/LibraryLogs.h"
#include "sim/LibraryModes.h"
#include "sim/OpticalDrive.h"

namespace sim {

// Modelled durations of a library ("timing" object, keys as the field names).
struct LibraryTiming {
  uint32_t moveMs = 6000;            // MOVE MEDIUM between two elements
  uint32_t flipMs = 1500;            // added when the disc is turned over
  uint32_t positionMs = 2500;        // POSITION TO ELEMENT
  uint32_t initMs = 20000;           // INITIALIZE ELEMENT STATUS, normal
  uint32_t slowInitPerDiscMs = 4000; // added per disc by the slow initialisation
  uint32_t rezeroMs = 15000;         // REZERO UNIT
  uint32_t doorMs = 2500;            // open or close the door
  uint32_t magazineMs = 2000;        // release the magazine
  // NOT READY (becoming ready) after power-on; 0: the library was switched on
  // before the program started.
  uint32_t powerOnMs = 0;
  uint32_t commandOverheadUs = 500;  // every command

  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json ToJson() const;
};

enum class LibrarySeries { H, Hv };

// Element address ranges: slots from 1 (a slot's index is its address minus 1),
// pickers from 0300h, IE ports from 0310h, drives from 0320h.
inline constexpr uint16_t kFirstSlotAddress = 0x0001;
inline constexpr uint16_t kFirstPickerAddress = 0x0300;
inline constexpr uint16_t kFirstIePortAddress = 0x0310;
inline constexpr uint16_t kFirstDriveAddress = 0x0320;
// Descriptor lengths: 12 standard bytes + 4 vendor bytes whose last is the
// media type code; with volume tags 36 more (primary tag and its sequence).
inline constexpr uint16_t kDescriptorLength = 16;
inline constexpr uint16_t kTaggedDescriptorLength = 52;
// With alternate volume tags too: 36 more after the primary tag.
inline constexpr uint16_t kAlternateTaggedDescriptorLength = 88;

class Library final : public LabDevice {
 public:
  // A drive element's link to a drive device of the lab.
  struct DriveLink {
    uint8_t port = 0;
    uint8_t target = 0;
    std::shared_ptr<OpticalDrive> drive;
    // The element reports the drive's target id (ID valid); a drive whose
    // address the library does not know reports none.
    bool idValid = true;
  };
  // What an element (other than a drive) holds, and how the disc came there.
  struct Content {
    // null: empty; for a drive element the disc the library put into the drive
    std::shared_ptr<Disc> disc;
    std::string barcodeB;        // the label of side B; side A's is the disc's barcode
    bool sourceValid = false;
    uint16_t source = 0;
    bool invert = false;
  };
  struct Config {
    LibrarySeries series = LibrarySeries::H;
    std::string vendor = "VARNHOLT";
    std::string product;
    std::string revision;
    std::string serial;
    uint8_t modelCode = 0;
    // Inquiry page C0h; 0: the slot count names the model ("H32", "Hv24").
    uint16_t modelNumber = 0;
    bool barcodeReader = true;  // inquiry page C0h
    // READ ELEMENT STATUS with volume tags also reports the alternate tag:
    // the label of the side facing down.
    bool alternateTags = false;
    uint8_t port = 0;  // the port the library itself sits on
    size_t slots = 20;
    size_t pickers = 1;
    size_t iePorts = 1;
    bool powerOnAttention = true;
    LibraryTiming timing;
  };

  Library(Config config, std::vector<DriveLink> drives);

  // Builds a library from its lab description; `where` is its place in the lab
  // file ("ports[0].devices[4]"), which also gives the port it sits on.
  static std::shared_ptr<Library> FromDescription(LibrarySeries series,
                                                  const nlohmann::json& d,
                                                  const std::string& where,
                                                  const LabDeviceLookup& lookup,
                                                  std::string& error);

  std::string Kind() const override;
  platform::TargetInfo Identity() const override;
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock& clock) override;
  nlohmann::json SaveState() const override;
  bool LoadState(const nlohmann::json& state, std::string& error) override;

  // Readers for tests and the user interface.
  const Config& Settings() const { return config_; }
  size_t SlotCount() const { return config_.slots; }
  // The disc at an element address (for a drive: the disc in the drive).
  std::shared_ptr<Disc> DiscAt(uint16_t address) const;
  // Puts a disc into an empty slot or IE port by hand (the door is open).
  bool PlaceDisc(uint16_t address, std::shared_ptr<Disc> disc, const std::string& barcodeB,
                 std::string& error);
  bool DoorOpen() const;
  bool MagazineReleased() const;
  uint64_t MoveCount() const;
  // The drive elements' links in element order (fixed once built).
  const std::vector<DriveLink>& DriveLinks() const { return drives_; }
  std::vector<std::pair<uint8_t, uint8_t>> Parts() const override;
  // Takes the disc out of an IE port (within reach with the door shut) or a
  // slot (only with the door open) by hand; nullptr with a message when the
  // element is empty or out of reach. `barcodeB` gets the label of side B.
  std::shared_ptr<Disc> TakeDisc(uint16_t address, std::string& barcodeB, std::string& error);
  // Another initiator on the library's bus reserves the library or releases
  // it; false when the library is reserved already.
  bool ReserveForOtherInitiator(uint8_t initiator);
  void ReleaseByOtherInitiator();
  std::optional<uint8_t> ReservedByOtherInitiator() const;
  bool ReservedByHost() const;
  // Page 20h asks for recovered errors to be reported.
  bool ReportsRecoveredErrors() const;

 private:
  // One command on its way through the library.
  using Cmd = DeviceCommand;
  enum class Type : uint8_t { Picker = 1, Slot = 2, IePort = 3, Drive = 4 };
  struct Element {
    Type type;
    uint16_t address;
    size_t index;  // within its type
  };

  std::vector<Element> ElementsOf(uint8_t type) const;
  std::optional<Element> Find(uint16_t address) const;
  Content* ContentOf(const Element& e);
  const Content* ContentOf(const Element& e) const;
  std::shared_ptr<Disc> DiscOf(const Element& e) const;
  void Descriptor(const Element& e, bool tags, uint8_t* d) const;
  uint16_t DescriptorLength(bool tags) const;
  // Puts a disc staged by the lab file into a picker or a drive element, as
  // left there by a move from `source` (0: a source the library does not know).
  bool StageDisc(const Element& e, std::shared_ptr<Disc> disc, const std::string& barcodeB,
                 uint16_t source, bool invert, std::string& error);
  // The door is open or the magazine is out: the robot does not move.
  bool RobotStopped() const { return doorOpen_ || magazineReleased_; }
  // Binds restored drive records to the discs their drives restored.
  void BindDriveRecords();

  void Run(Cmd& c);
  void Inquiry(Cmd& c);
  void RequestSense(Cmd& c);
  void ReadElementStatus(Cmd& c);
  void MoveMedium(Cmd& c);
  void InitializeElementStatus(Cmd& c);
  void PositionToElement(Cmd& c);
  void Door(Cmd& c);
  // CHECK CONDITION with this sense, kept for REQUEST SENSE.
  void Fail(Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq);

  // LibraryModes.cpp
  void ModeSense(Cmd& c);
  void ModeSelect(Cmd& c);
  // Pages 1Dh, 1Eh and 1Fh from the library's layout; nullopt for another.
  std::optional<ModePageBytes> LayoutPage(uint8_t code) const;
  // Page `i` of the vendor pages (20h-22h) with the values of page control
  // `control`, appended to a MODE SENSE reply.
  void AppendModePage(std::vector<uint8_t>& reply, size_t i, uint8_t control) const;
  bool Refused(Cmd& c);
  // Builds the mode pages for this library, applies the description's
  // "modePages" and "faults" and switches off the drives staged off.
  bool ApplyModes(const nlohmann::json& description, const std::string& where, std::string& error);
  // A move into a drive staged to fail its load: 04/15/01, nothing moved.
  bool LoadFails(Cmd& c, const Element& from, const Element& to);
  // A robot motion (move, positioning) or an initialisation completed: a
  // staged recovery ends it with RECOVERED ERROR when page 20h asks for it.
  void MotionDone(Cmd& c);
  void InitializeDone(Cmd& c, bool slow);
  // LibraryLogs.cpp
  void LogSense(Cmd& c);
  void LogSelect(Cmd& c);
  void ReadBuffer(Cmd& c);
  // A log page as the library sends it; nullopt for a page it does not keep.
  std::optional<std::vector<uint8_t>> LogPage(uint8_t page, uint64_t nowMs) const;
  // Records a command the library answered (events, counters, traces).
  void LogCommand(const Cmd& c);
  // The library (re)starts at `nowMs`: its clock base and power-on event.
  void PowerOnLog(uint64_t nowMs);
  // LibraryFirmware.cpp
  void WriteBuffer(Cmd& c);
  void VendorCommand(Cmd& c);
  bool NotAnswering(Cmd& c);
  // No answer for `silentMs` after this command, then a start as from power-on.
  void StartRestart(Cmd& c, uint32_t silentMs);
  // Restores the firmware state and the settings it keeps (serial, model, slots).
  bool LoadFirmware(const nlohmann::json& state, std::string& error);

  Config config_;
  std::vector<DriveLink> drives_;
  mutable std::mutex mutex_;
  CommandGate gate_;
  std::vector<Content> slots_, pickers_, iePorts_, driveContents_;
  bool started_ = false;  // the first command after power-on has come
  // Restored from the saved state: the library stayed on between programs,
  // with only the attention it had pending then.
  bool restored_ = false;
  uint64_t readyAtMs_ = 0;
  std::optional<std::pair<uint8_t, uint8_t>> unitAttention_;
  std::optional<std::array<uint8_t, 18>> lastSense_;
  bool doorOpen_ = false;
  bool magazineReleased_ = false;
  bool reserved_ = false;
  bool bindPending_ = false;
  uint64_t moves_ = 0;
  uint64_t carryUs_ = 0;
  LibraryModes modes_;
  LibraryLogs logs_;
  LibraryFirmware firmware_;
};

// "h-library" and "hv-library" for the lab registry.
LinkedLabDeviceFactory HLibraryFactory();
LinkedLabDeviceFactory HvLibraryFactory();

}  // namespace sim
