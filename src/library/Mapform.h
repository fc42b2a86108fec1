#pragma once
// The library map: what the selected library holds (slots, pickers, drives,
// IE ports), single moves between any two elements, the sort, the door and
// the magazine. Everything runs on the user-interface thread; each command
// blocks the dialog until its commands and waits are done and shows the
// information box meanwhile.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/Informationdialog.h"
#include "ui/Control.h"
#include "ui/Form.h"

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
  // Where the disc came from, as the library tells it.
  bool sourceValid = false;
  uint16_t source = 0;
  bool invert = false;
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
  uint16_t discs = 0;
  uint16_t moDiscs = 0;
  uint16_t numSlots = 0;
  uint16_t numIePorts = 0;
  uint16_t numDrives = 0;
  uint16_t numPickers = 0;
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
  std::optional<std::string> barcode;
};

// What the dialog does right after it has opened, for runs without an
// operator (the map, move and door commands of vxo).
struct PendingAction {
  enum class Kind { None, Move, OpenDoor, CloseDoor, Sort, ReleaseMagazine } kind = Kind::None;
  bool volumeTags = false;  // read the barcodes with the element status
  ElementKind source = ElementKind::Slot;
  ElementKind destination = ElementKind::Slot;
  std::string sourceText;
  std::string destinationText;
  bool flip = false;
  bool noWait = false;
};

class TMapForm : public ui::Form {
 public:
  explicit TMapForm(app::AppState& state);
  ~TMapForm() override;

  ui::Control& SrcSlotEdit;
  ui::Control& SrcSlot100UD;
  ui::Control& SrcSlot10UD;
  ui::Control& SrcSlot1UD;
  ui::Control& SrcDriveEdit;
  ui::Control& SrcDrive10UD;
  ui::Control& SrcDrive1UD;
  ui::Control& SrcMBoxEdit;
  ui::Control& SrcMBoxUD;
  ui::Control& DstSlotEdit;
  ui::Control& DstSlot100UD;
  ui::Control& DstSlot10UD;
  ui::Control& DstSlot1UD;
  ui::Control& DstDriveEdit;
  ui::Control& DstDrive10UD;
  ui::Control& DstDrive1UD;
  ui::Control& DstMBoxEdit;
  ui::Control& DstMBoxUD;
  ui::Control& MoveSSButton;
  ui::Control& MoveSDButton;
  ui::Control& MoveSMButton;
  ui::Control& MoveDSButton;
  ui::Control& MoveDDButton;
  ui::Control& MoveDMButton;
  ui::Control& MoveMSButton;
  ui::Control& MoveMDButton;
  ui::Control& MoveMMButton;
  ui::Control& FlipCB;
  ui::Control& NoWaitCB;
  ui::Control& OpenButton;
  ui::Control& CloseButton;
  ui::Control& RelMagButton;
  ui::Control& SortButton;
  ui::Control& ExitButton;
  ui::Control& StatusST;
  ui::Control& NumDiscsST;
  ui::Control& MOSlotsST;
  ui::Control& NumSlotsST;
  ui::Control& FullSlotsST;
  ui::Control& NumMBoxsST;
  ui::Control& FullMBoxsST;
  ui::Control& NumDrivesST;
  ui::Control& FullDrivesST;
  ui::Control& SlotsLine1ST;
  ui::Control& SlotsLine2ST;
  ui::Control& SlotsLine3ST;
  ui::Control& SlotsLine4ST;
  ui::Control& DriveListST;
  ui::Control& MBoxListST;
  // The map as coloured cells (slots, drives, IE ports).
  ui::Control& MapGrid;

  // Re-reads the whole library, empties a full picker, refreshes the fields.
  StatusCode ReadElementMap();
  void MoveElement(ElementKind source, ElementKind destination);
  void SortLibrary();

  void MoveSSButtonClick() { MoveElement(ElementKind::Slot, ElementKind::Slot); }
  void MoveSDButtonClick() { MoveElement(ElementKind::Slot, ElementKind::Drive); }
  void MoveSMButtonClick() { MoveElement(ElementKind::Slot, ElementKind::IePort); }
  void MoveDSButtonClick() { MoveElement(ElementKind::Drive, ElementKind::Slot); }
  void MoveDDButtonClick() { MoveElement(ElementKind::Drive, ElementKind::Drive); }
  void MoveDMButtonClick() { MoveElement(ElementKind::Drive, ElementKind::IePort); }
  void MoveMSButtonClick() { MoveElement(ElementKind::IePort, ElementKind::Slot); }
  void MoveMDButtonClick() { MoveElement(ElementKind::IePort, ElementKind::Drive); }
  void MoveMMButtonClick() { MoveElement(ElementKind::IePort, ElementKind::IePort); }
  void SortButtonClick() { SortLibrary(); }
  void OpenButtonClick();
  void CloseButtonClick();
  void RelMagButtonClick();
  void ExitButtonClick() { Close(); }

  // The map as read by the last ReadElementMap.
  const ElementMap& Map() const { return map_; }
  // Its elements in the library's order: pickers, slots, IE ports, drives.
  std::vector<ListedElement> Elements() const;
  // Element status is read with volume tags (barcodes) when set; the dialog
  // itself reads without.
  void SetReadVolumeTags(bool on) { volumeTags_ = on; }
  // Runs once the dialog has opened (see PendingAction).
  void SetPendingAction(PendingAction action) {
    volumeTags_ = action.volumeTags;
    pending_ = std::move(action);
  }

 protected:
  void FormShow() override;

 private:
  bool TakeNumber(ui::Control& field, int& number);
  std::string CheckElement(ElementKind kind, int number, bool source, uint16_t& address,
                           size_t& index);
  StatusCode ReadElements(uint8_t type, uint16_t count, const char* failure, void* buffer,
                          uint32_t size, std::vector<MapElement>& out, uint16_t& descriptors);
  void EnableMoves(bool enabled);
  void ShowCounts();
  void ReportRefusal(StatusCode s, const char* text);
  // Takes an element as read into the map; a full one is counted when
  // `counts` (its state and media stay empty otherwise). True: counted.
  bool Adopt(MapElement& e, const MapElement& read, bool counts);
  void CountDisc(MapElement& e, uint8_t media);
  // A list of full drives or IE ports ("%02d%c,") and its count.
  static void ShowList(const std::vector<std::pair<int, char>>& list, ui::Control& line,
                       ui::Control& count);
  void ShowIdle();
  bool Recovered(StatusCode status) const;
  StatusCode Move(uint16_t source, uint16_t destination, bool invert);
  int LowestEmptySlot() const;
  int HighestEmptySlot() const;
  void SlotSpin(ui::Control& edit, ui::Control& spinner, int digit);
  void DriveSpin(ui::Control& edit, ui::Control& spinner, int digit);
  void Wait(uint64_t ms);

  app::AppState& state_;
  app::TInformationDLG info_;
  ElementMap map_;
  bool volumeTags_ = false;
  // Descriptors the map had no room for at the last read ("" when none).
  std::string overflowNote_;
  std::optional<PendingAction> pending_;
};

// The main window's "Initialize Library" and "Recal H Library".
void InitializeLibrary1Click(app::AppState& state);
void ReCalLibrary1Click(app::AppState& state);

}  // namespace library
