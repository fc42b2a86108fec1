#pragma once
// The library map: what the selected library holds (slots, pickers, drives,
// IE ports), single moves between any two elements, the sort, the door and
// the magazine. Everything runs on the user-interface thread; each command
// blocks the dialog until its commands and waits are done and shows the
// information box meanwhile. The map itself is the library model's
// (ElementMap.h); the dialog shows it and tells what the model tells.

#include <cstdint>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/Informationdialog.h"
#include "library/ElementMap.h"
#include "ui/Control.h"
#include "ui/Form.h"

namespace library {

// The captions of the two questions the map's opening asks.
inline constexpr char kInitializeCaption[] = "Initialize Library";
inline constexpr char kSlowInitializeCaption[] = "Detect Media type";

class TMapForm : public ui::Form, private MapObserver {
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
  const ElementMap& Map() const { return model_.Map(); }
  // Its elements in the library's order: pickers, slots, IE ports, drives.
  std::vector<ListedElement> Elements() const { return model_.Elements(); }
  // Element status is read with volume tags (barcodes) when set; the dialog
  // itself reads without, unless the program asks for them
  // (AppState::libraryVolumeTags, vxo lib-map --barcodes).
  void SetReadVolumeTags(bool on) { model_.SetVolumeTags(on); }
  // The edit that takes the number of an element of a kind, on the source
  // or the destination side of a move.
  static const char* ElementFieldName(ElementKind kind, bool source);

 protected:
  void FormShow() override;

 private:
  // An element chosen in a source or destination field.
  struct Chosen {
    uint16_t address = 0;
    size_t index = 0;
  };

  // MapObserver: the model's texts go to the status field, its waits to the
  // clock.
  void Status(const std::string& text) override { StatusST.SetText(text); }
  bool Wait(uint64_t ms) override;

  void WireHandlers();
  StatusCode OpenLibrary();
  StatusCode InitializeIfAsked(const device::DeviceAddress& lib);
  // Draws the map as far as the last read came.
  void ShowMap(MapStage stage);
  void ShowSlotLines();
  void ShowDrives();
  void ShowCounts();
  // A list of full drives or IE ports ("%02d%c,") and its count.
  static void ShowList(const MapElement* elements, size_t count, ui::Control& line,
                       ui::Control& number);
  void ShowIdle();
  void EnableMoves(bool enabled);

  bool TakeNumber(ui::Control& field, int& number);
  std::string CheckElement(ElementKind kind, int number, bool source, Chosen& chosen);
  // Reads and checks a field; a refusal is shown in its box. False: no move.
  bool Choose(ElementKind kind, bool source, Chosen& chosen);
  StatusCode MoveChosen(ElementKind source, const Chosen& from, ElementKind destination,
                        const Chosen& to);
  StatusCode UnloadSourceDrive(size_t index, const std::string& moving);
  StatusCode AfterMove(ElementKind destination, size_t index);

  StatusCode Door(bool open);
  // A door or magazine command the library refused with ILLEGAL REQUEST
  // says nothing; any other failure is reported with its text.
  void ReportRefusal(StatusCode s, const char* text);
  void SlotSpin(ui::Control& edit, ui::Control& spinner, int digit);
  void DriveSpin(ui::Control& edit, ui::Control& spinner, int digit);

  app::AppState& state_;
  app::TInformationDLG info_;
  LibraryModel model_;
};

// The main window's "Initialize Library" and "Recal H Library".
void InitializeLibrary1Click(app::AppState& state);
void ReCalLibrary1Click(app::AppState& state);

}  // namespace library
