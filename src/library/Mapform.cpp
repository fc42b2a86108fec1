#include "library/Mapform.h"

#include <algorithm>
#include <cstdlib>

#include "app/Prompts.h"
#include "app/StatusMessages.h"
#include "commands/ElementStatus.h"
#include "library/MapGrid.h"
#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

constexpr StatusCode kOverUnderRun = 18;
constexpr uint32_t kMapBufferSize = 65536;
constexpr int kReadyPolls = 180;
constexpr uint64_t kReadyPollMs = 500;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kRecovered = 0x01;
constexpr size_t kFieldChars = 16;
constexpr int kListedSlots = 64;
constexpr int kEntriesPerLine = 16;
constexpr char kBlank[] = "  ";

ui::Control& LabelAt(ui::Form& f, const char* text, int row, int col, int colSpan = 1) {
  return f.Add(ui::ControlKind::Label, "", text, {.row = row, .col = col, .colSpan = colSpan});
}

ui::Control& Edit(ui::Form& f, const char* name, const char* text, int row, int col) {
  return f.Add(ui::ControlKind::Edit, name, text, {.row = row, .col = col, .width = 40});
}

ui::Control& Spinner(ui::Form& f, const char* name, int row, int col, int max, bool wrap,
                     int position) {
  ui::Control& c = f.Add(ui::ControlKind::UpDown, name, "", {.row = row, .col = col});
  c.SetRange(0, max);
  c.SetWrap(wrap);
  c.SetPosition(position);
  return c;
}

ui::Control& Button(ui::Form& f, const char* name, const char* text, int row, int col) {
  return f.Add(ui::ControlKind::Button, name, text, {.row = row, .col = col});
}

// A read-only field with its caption label before it.
ui::Control& Field(ui::Form& f, const char* name, const char* caption, int row, int col,
                   int width = 60) {
  LabelAt(f, caption, row, col);
  return f.Add(ui::ControlKind::StaticText, name, "", {.row = row, .col = col + 1, .width = width});
}

// A list field whose caption is its own text (the slot lines, drives, IE ports).
ui::Control& ListLine(ui::Form& f, const char* name, const char* caption, int row) {
  LabelAt(f, caption, row, 0);
  return f.Add(ui::ControlKind::StaticText, name, "",
               {.row = row, .col = 1, .colSpan = 5, .width = 420});
}

}  // namespace

TMapForm::TMapForm(app::AppState& state)
    : Form(state.Application(), "TMapForm", "MAP LIBRARY"),
      SrcSlotEdit((LabelAt(*this, "Source", 0, 0, 2), LabelAt(*this, "Slot", 1, 0),
                   Edit(*this, "SrcSlotEdit", "001", 1, 1))),
      SrcSlot100UD(Spinner(*this, "SrcSlot100UD", 1, 2, 9, true, 0)),
      SrcSlot10UD(Spinner(*this, "SrcSlot10UD", 1, 3, 9, true, 0)),
      SrcSlot1UD(Spinner(*this, "SrcSlot1UD", 1, 4, 9, true, 1)),
      SrcDriveEdit((LabelAt(*this, "Drive", 2, 0), Edit(*this, "SrcDriveEdit", "1", 2, 1))),
      SrcDrive10UD(Spinner(*this, "SrcDrive10UD", 2, 3, 1, false, 0)),
      SrcDrive1UD(Spinner(*this, "SrcDrive1UD", 2, 4, 9, true, 1)),
      SrcMBoxEdit((LabelAt(*this, "MBox", 3, 0), Edit(*this, "SrcMBoxEdit", "1", 3, 1))),
      SrcMBoxUD(Spinner(*this, "SrcMBoxUD", 3, 4, 9, true, 1)),
      DstSlotEdit((LabelAt(*this, "Destination", 0, 6, 2), LabelAt(*this, "Slot", 1, 6),
                   Edit(*this, "DstSlotEdit", "001", 1, 7))),
      DstSlot100UD(Spinner(*this, "DstSlot100UD", 1, 8, 9, true, 0)),
      DstSlot10UD(Spinner(*this, "DstSlot10UD", 1, 9, 9, true, 0)),
      DstSlot1UD(Spinner(*this, "DstSlot1UD", 1, 10, 9, true, 1)),
      DstDriveEdit((LabelAt(*this, "Drive", 2, 6), Edit(*this, "DstDriveEdit", "1", 2, 7))),
      DstDrive10UD(Spinner(*this, "DstDrive10UD", 2, 9, 1, false, 0)),
      DstDrive1UD(Spinner(*this, "DstDrive1UD", 2, 10, 9, true, 1)),
      DstMBoxEdit((LabelAt(*this, "MBox", 3, 6), Edit(*this, "DstMBoxEdit", "1", 3, 7))),
      DstMBoxUD(Spinner(*this, "DstMBoxUD", 3, 10, 9, true, 1)),
      MoveSSButton(Button(*this, "MoveSSButton", "Move Slot to Slot", 4, 0)),
      MoveSDButton(Button(*this, "MoveSDButton", "Move Slot to Drive", 4, 2)),
      MoveSMButton(Button(*this, "MoveSMButton", "Move Slot to MBox", 4, 4)),
      MoveDSButton(Button(*this, "MoveDSButton", "Move Drive to Slot", 5, 0)),
      MoveDDButton(Button(*this, "MoveDDButton", "Move Drive to Drive", 5, 2)),
      MoveDMButton(Button(*this, "MoveDMButton", "Move Drive to MBox", 5, 4)),
      MoveMSButton(Button(*this, "MoveMSButton", "Move MBox to Slot", 6, 0)),
      MoveMDButton(Button(*this, "MoveMDButton", "Move MBox to Drive", 6, 2)),
      MoveMMButton(Button(*this, "MoveMMButton", "Move MBox to MBox", 6, 4)),
      FlipCB(Add(ui::ControlKind::CheckBox, "FlipCB", "Flip disc on move",
                 {.row = 4, .col = 6, .colSpan = 2})),
      NoWaitCB(Add(ui::ControlKind::CheckBox, "NoWaitCB", "No Wait for Load",
                   {.row = 5, .col = 6, .colSpan = 2})),
      OpenButton(Button(*this, "OpenButton", "Open Door", 7, 0)),
      CloseButton(Button(*this, "CloseButton", "Close/Cont.", 7, 1)),
      RelMagButton(Button(*this, "RelMagButton", "Release  Mag", 7, 2)),
      SortButton(Button(*this, "SortButton", "Sort", 7, 3)),
      ExitButton(Button(*this, "ExitButton", "Exit", 7, 4)),
      StatusST(
          (LabelAt(*this, "Status:", 8, 0), Add(ui::ControlKind::StaticText, "StatusST", "Idle",
                                                {.row = 8, .col = 1, .colSpan = 5, .width = 300}))),
      NumDiscsST(Field(*this, "NumDiscsST", "Total number of Discs:", 9, 0)),
      MOSlotsST(Field(*this, "MOSlotsST", "Number of MO Discs:", 9, 2)),
      NumSlotsST(Field(*this, "NumSlotsST", "Number of Slots:", 10, 0)),
      FullSlotsST(Field(*this, "FullSlotsST", "Number of Full Slots:", 10, 2)),
      NumMBoxsST(Field(*this, "NumMBoxsST", "Number of MBoxs:", 11, 0)),
      FullMBoxsST(Field(*this, "FullMBoxsST", "Number of Full MBoxs:", 11, 2)),
      NumDrivesST(Field(*this, "NumDrivesST", "Number of Drives:", 12, 0)),
      FullDrivesST(Field(*this, "FullDrivesST", "Number of Full Drives:", 12, 2)),
      SlotsLine1ST(ListLine(*this, "SlotsLine1ST", "Full Slots:", 13)),
      SlotsLine2ST(Add(ui::ControlKind::StaticText, "SlotsLine2ST", "",
                       {.row = 14, .col = 1, .colSpan = 5, .width = 420})),
      SlotsLine3ST(Add(ui::ControlKind::StaticText, "SlotsLine3ST", "",
                       {.row = 15, .col = 1, .colSpan = 5, .width = 420})),
      SlotsLine4ST(Add(ui::ControlKind::StaticText, "SlotsLine4ST", "",
                       {.row = 16, .col = 1, .colSpan = 5, .width = 420})),
      DriveListST(ListLine(*this, "DriveListST", "Full Drives:", 17)),
      MBoxListST(ListLine(*this, "MBoxListST", "Full Mail Slots:", 18)),
      MapGrid(Add(ui::ControlKind::Grid, "MapGrid", "",
                  {.row = 19, .col = 0, .colSpan = 11, .width = 560, .height = 220})),
      state_(state),
      info_(state.Application()) {
  MoveSSButton.OnClick = [this] { MoveSSButtonClick(); };
  MoveSDButton.OnClick = [this] { MoveSDButtonClick(); };
  MoveSMButton.OnClick = [this] { MoveSMButtonClick(); };
  MoveDSButton.OnClick = [this] { MoveDSButtonClick(); };
  MoveDDButton.OnClick = [this] { MoveDDButtonClick(); };
  MoveDMButton.OnClick = [this] { MoveDMButtonClick(); };
  MoveMSButton.OnClick = [this] { MoveMSButtonClick(); };
  MoveMDButton.OnClick = [this] { MoveMDButtonClick(); };
  MoveMMButton.OnClick = [this] { MoveMMButtonClick(); };
  SortButton.OnClick = [this] { SortButtonClick(); };
  OpenButton.OnClick = [this] { OpenButtonClick(); };
  CloseButton.OnClick = [this] { CloseButtonClick(); };
  RelMagButton.OnClick = [this] { RelMagButtonClick(); };
  ExitButton.OnClick = [this] { ExitButtonClick(); };
  SrcSlot100UD.OnClick = [this] { SlotSpin(SrcSlotEdit, SrcSlot100UD, 0); };
  SrcSlot10UD.OnClick = [this] { SlotSpin(SrcSlotEdit, SrcSlot10UD, 1); };
  SrcSlot1UD.OnClick = [this] { SlotSpin(SrcSlotEdit, SrcSlot1UD, 2); };
  DstSlot100UD.OnClick = [this] { SlotSpin(DstSlotEdit, DstSlot100UD, 0); };
  DstSlot10UD.OnClick = [this] { SlotSpin(DstSlotEdit, DstSlot10UD, 1); };
  DstSlot1UD.OnClick = [this] { SlotSpin(DstSlotEdit, DstSlot1UD, 2); };
  SrcDrive10UD.OnClick = [this] { DriveSpin(SrcDriveEdit, SrcDrive10UD, 0); };
  SrcDrive1UD.OnClick = [this] { DriveSpin(SrcDriveEdit, SrcDrive1UD, 1); };
  DstDrive10UD.OnClick = [this] { DriveSpin(DstDriveEdit, DstDrive10UD, 0); };
  DstDrive1UD.OnClick = [this] { DriveSpin(DstDriveEdit, DstDrive1UD, 1); };
  SrcMBoxUD.OnClick = [this] { SrcMBoxEdit.SetText(Format("%d", SrcMBoxUD.Position())); };
  DstMBoxUD.OnClick = [this] { DstMBoxEdit.SetText(Format("%d", DstMBoxUD.Position())); };
}

TMapForm::~TMapForm() {
  info_.CloseBox();
}

void TMapForm::Wait(uint64_t ms) {
  state_.Clock().sleepMs(ms);
}

bool TMapForm::Recovered(StatusCode status) const {
  return status == app::kCheckCondition && state_.senseBuffer[2] == kRecovered;
}

void TMapForm::EnableMoves(bool enabled) {
  for (ui::Control* b : {&MoveSSButton, &MoveSDButton, &MoveSMButton, &MoveDSButton, &MoveDDButton,
                         &MoveDMButton, &MoveMSButton, &MoveMDButton, &MoveMMButton})
    b->SetEnabled(enabled);
}

void TMapForm::ShowIdle() {
  StatusST.SetText(overflowNote_.empty() ? "Idle" : overflowNote_);
}

void TMapForm::FormShow() {
  map_.discs = map_.moDiscs = map_.numSlots = map_.numIePorts = map_.numDrives = 0;
  EnableMoves(false);
  for (ui::Control* c : {&NumSlotsST, &NumDrivesST, &NumMBoxsST, &FullSlotsST, &MOSlotsST,
                         &FullDrivesST, &FullMBoxsST, &SlotsLine1ST, &SlotsLine2ST, &SlotsLine3ST,
                         &SlotsLine4ST, &DriveListST, &MBoxListST})
    c->SetText(kBlank);
  info_.ShowText("Initializing the Library");
  Wait(200);

  const device::DeviceAddress lib = state_.SelectedDevice();
  StatusCode code = 0;
  uint8_t inquiry[56] = {};
  uint32_t received = 0;
  StatusCode s = state_.DriveSet().Inquiry(lib.hostAdapter, lib.target, lib.lun, false, 0,
                                           sizeof inquiry, inquiry, state_.Sense(), &received);
  if (s == kOverUnderRun) s = 0;
  if (s != 0) {
    StatusST.SetText("Failed Lib Inquiry");
    code = s;
  } else {
    const commands::LibraryModelCode model = commands::LibraryModelCode::FromInquiry(
        inquiry, std::min<size_t>(received, sizeof inquiry));
    RelMagButton.SetEnabled(model.OffersReleaseMagazine());
    bool ready = false;
    for (int i = 0; i < kReadyPolls && !ready; ++i) {
      if (i > 0) Wait(kReadyPollMs);
      ready = state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun,
                                              state_.Sense()) == 0;
    }
    if (!ready) {
      StatusST.SetText("Library Not Ready");
      code = app::kLibraryNotReady;
    } else {
      ui::Application& a = state_.Application();
      const char* confirm = app::PromptKindName(app::Prompt::Confirm);
      if (a.MessageBox({"Do you want to run Initialize Element Status ?", "Initialize Library",
                        ui::MessageButtons::YesNo, true, confirm}) == ui::ModalResult::Yes) {
        const bool slow =
            a.MessageBox({"Do Slow Initialize ?", "Detect Media type", ui::MessageButtons::YesNo,
                          true, confirm}) == ui::ModalResult::Yes;
        s = state_.ChangerSet().InitializeElementStatus(
            lib.hostAdapter, lib.target, lib.lun,
            slow ? commands::kInitializeWithMediaType : commands::kInitializeNormal,
            state_.Sense());
        if (s != 0 && !Recovered(s)) {
          StatusST.SetText("Init Elem Status Failed");
          code = s;
        }
      }
      if (code == 0) code = ReadElementMap();
    }
  }
  info_.CloseBox();
  if (code != 0) {
    state_.ReportStatus(code);
  } else {
    ShowIdle();
  }
  EnableMoves(true);

  if (pending_) {
    const PendingAction p = *pending_;
    pending_.reset();
    switch (p.kind) {
      case PendingAction::Kind::None:
        break;
      case PendingAction::Kind::Move: {
        auto field = [this](ElementKind k, bool src) -> ui::Control& {
          switch (k) {
            case ElementKind::Slot:
              return src ? SrcSlotEdit : DstSlotEdit;
            case ElementKind::Drive:
              return src ? SrcDriveEdit : DstDriveEdit;
            case ElementKind::IePort:
              break;
          }
          return src ? SrcMBoxEdit : DstMBoxEdit;
        };
        field(p.source, true).SetText(p.sourceText);
        field(p.destination, false).SetText(p.destinationText);
        FlipCB.SetChecked(p.flip);
        NoWaitCB.SetChecked(p.noWait);
        MoveElement(p.source, p.destination);
        break;
      }
      case PendingAction::Kind::OpenDoor:
        OpenButtonClick();
        break;
      case PendingAction::Kind::CloseDoor:
        CloseButtonClick();
        break;
      case PendingAction::Kind::Sort:
        SortButtonClick();
        break;
      case PendingAction::Kind::ReleaseMagazine:
        RelMagButtonClick();
        break;
    }
  }
}

// Reads one element type into descriptors; failure sets its status text.
StatusCode TMapForm::ReadElements(uint8_t type, uint16_t count, const char* failure, void* buffer,
                                  uint32_t size, std::vector<MapElement>& out,
                                  uint16_t& descriptors) {
  out.clear();
  descriptors = 0;
  const device::DeviceAddress lib = state_.SelectedDevice();
  uint32_t received = 0;
  StatusCode s =
      state_.ChangerSet().ReadElementStatus(lib.hostAdapter, lib.target, lib.lun, type, 0, count,
                                            volumeTags_, size, buffer, state_.Sense(), &received);
  if (s == kOverUnderRun) s = 0;
  if (s != 0) {
    StatusST.SetText(failure);
    return s;
  }
  // Only the bytes the library sent are decoded.
  const commands::ElementStatusPage page = commands::DecodeElementStatus(
      static_cast<const uint8_t*>(buffer), std::min(received, size), volumeTags_);
  descriptors = static_cast<uint16_t>(page.descriptors.size());
  for (const commands::ElementDescriptor& d : page.descriptors) {
    MapElement e;
    e.address = d.address;
    e.state = d.full ? 2 : 0;
    e.media = d.mediaType;
    e.scsiId = d.scsiId;
    e.idValid = d.idValid;
    e.notBus = d.notBus;
    e.except = d.except;
    e.sourceValid = d.sourceValid;
    e.source = d.sourceAddress;
    e.invert = d.invert;
    if (volumeTags_) {
      std::string tag = d.volumeTag.str();
      while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\0')) tag.pop_back();
      e.barcode = tag;
    }
    out.push_back(std::move(e));
  }
  return 0;
}

StatusCode TMapForm::ReadElementMap() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  map_ = ElementMap{};
  for (MapElement& d : map_.drives) d.hostAdapter = lib.hostAdapter;
  overflowNote_.clear();

  void* buffer = nullptr;
  uint32_t size = kMapBufferSize;
  StatusCode code = state_.AllocateDataBuffer(buffer, size);
  if (code != 0 || buffer == nullptr) {
    StatusST.SetText("Failed Buffer Allocation");
    ShowCounts();
    return code != 0 ? code : app::kBufferAllocationFailure;
  }
  // Descriptors beyond what the map holds are left out, and the operator
  // is told.
  auto fit = [this](size_t got, size_t room, const char* what) {
    if (got <= room) return got;
    const std::string note = Format("Map shows %u of %u %s", static_cast<unsigned>(room),
                                    static_cast<unsigned>(got), what);
    overflowNote_ = overflowNote_.empty() ? note : overflowNote_ + "; " + note;
    state_.AppendRunLog(note + "\r\n");
    return room;
  };
  std::vector<MapElement> got;
  uint16_t n = 0;
  std::vector<std::pair<int, char>> list;

  auto run = [&]() -> StatusCode {
    // Slots.
    StatusCode s = ReadElements(commands::kElementSlot, ElementMap::kSlots,
                                "Slot RdElmStatus Failed", buffer, size, got, n);
    if (s != 0) return s;
    map_.numSlots = static_cast<uint16_t>(fit(got.size(), ElementMap::kSlots, "Slots"));
    for (size_t i = 0; i < map_.numSlots; ++i) Adopt(map_.slots[i], got[i], true);
    // Pickers: a disc left in one goes to the lowest empty slot.
    s = ReadElements(commands::kElementPicker, 2, "Robot RdElmStatus Failed", buffer, size, got, n);
    if (s != 0) return s;
    map_.numPickers = static_cast<uint16_t>(fit(got.size(), ElementMap::kPickers, "Pickers"));
    for (size_t i = 0; i < map_.numPickers; ++i) {
      MapElement& p = map_.pickers[i];
      p.address = got[i].address;
      p.present = true;
      p.barcode = got[i].barcode;
      if (!got[i].Full()) continue;
      p.media = got[i].media;
      const int slot = LowestEmptySlot();
      if (slot < 0) {
        StatusST.SetText("Unable to Unload Robot");
        return app::kInvalidNumberOfDiscs;
      }
      s = Move(p.address, map_.slots[static_cast<size_t>(slot)].address, false);
      if (s != 0) {
        StatusST.SetText("Unload Robot Failed");
        return s;
      }
      CountDisc(map_.slots[static_cast<size_t>(slot)], p.media);
      p.media = 0xFF;
    }
    // Slot list: 16 entries a line, four lines. Lines a shorter list no
    // longer reaches are cleared, so no slot is shown full after it emptied.
    for (ui::Control* c : {&SlotsLine1ST, &SlotsLine2ST, &SlotsLine3ST, &SlotsLine4ST})
      c->SetText(kBlank);
    std::string line;
    int k = 0;
    for (size_t i = 0; i < map_.numSlots; ++i)
      if (map_.slots[i].Full())
        list.emplace_back(static_cast<int>(i) + 1, SlotLetter(map_.slots[i].media));
    ui::Control* lines[] = {&SlotsLine1ST, &SlotsLine2ST, &SlotsLine3ST, &SlotsLine4ST};
    const int entries = static_cast<int>(list.size());
    for (const auto& [number, letter] : list) {
      if (k % kEntriesPerLine == 0) line.clear();
      line += Format("%03d%c,", number, letter);
      ++k;
      if (k == entries || k % kEntriesPerLine == 0) {
        if (k <= kListedSlots) lines[(k - 1) / kEntriesPerLine]->SetText(line);
      }
      if (k >= kListedSlots) break;
    }
    // Drives.
    s = ReadElements(commands::kElementDrive, ElementMap::kDrives, "Drv RdElmStatus Failed", buffer,
                     size, got, n);
    if (s != 0) return s;
    map_.numDrives = static_cast<uint16_t>(fit(got.size(), ElementMap::kDrives, "Drives"));
    if (map_.numDrives < 9) {
      SrcDrive1UD.SetRange(0, map_.numDrives);
      DstDrive1UD.SetRange(0, map_.numDrives);
    } else {
      SrcDrive1UD.SetRange(0, 9);
      DstDrive1UD.SetRange(0, 9);
    }
    list.clear();
    for (size_t i = 0; i < map_.numDrives; ++i) {
      MapElement& d = map_.drives[i];
      Adopt(d, got[i], got[i].idValid);
      if (!d.idValid) continue;  // drives without a valid SCSI id are ignored
      if (got[i].notBus) {       // the drive is on a neighbouring host adapter
        auto answers = [&](uint8_t ha) {
          const StatusCode t =
              state_.DriveSet().TestUnitReady(ha, d.scsiId, lib.lun, state_.Sense());
          return t == 0 || t == app::kCheckCondition;
        };
        if (lib.hostAdapter < 0xFF && answers(static_cast<uint8_t>(lib.hostAdapter + 1))) {
          d.hostAdapter = static_cast<uint8_t>(lib.hostAdapter + 1);
        } else if (lib.hostAdapter > 0 && answers(static_cast<uint8_t>(lib.hostAdapter - 1))) {
          d.hostAdapter = static_cast<uint8_t>(lib.hostAdapter - 1);
        }
      }
      if (d.Full()) list.emplace_back(static_cast<int>(i) + 1, DriveLetter(d.media));
    }
    ShowList(list, DriveListST, FullDrivesST);
    // IE ports.
    s = ReadElements(commands::kElementIePort, ElementMap::kIePorts, "I/O Port RdElmStatus Failed",
                     buffer, size, got, n);
    if (s != 0) return s;
    map_.numIePorts = static_cast<uint16_t>(fit(got.size(), ElementMap::kIePorts, "I/O Ports"));
    list.clear();
    for (size_t i = 0; i < map_.numIePorts; ++i)
      if (Adopt(map_.iePorts[i], got[i], true))
        list.emplace_back(static_cast<int>(i) + 1, DriveLetter(map_.iePorts[i].media));
    ShowList(list, MBoxListST, FullMBoxsST);
    return 0;
  };
  code = run();
  ShowCounts();
  ShowMapGrid(MapGrid, map_);
  state_.FreeDataBuffer(buffer, size);
  if (!overflowNote_.empty() && code == 0) StatusST.SetText(overflowNote_);
  return code;
}

bool TMapForm::Adopt(MapElement& e, const MapElement& read, bool counts) {
  const uint8_t hostAdapter = e.hostAdapter;
  e = read;
  e.hostAdapter = hostAdapter;
  e.state = 0;
  e.media = 0xFF;
  if (!counts || !read.Full()) return false;
  CountDisc(e, read.media);
  return true;
}

void TMapForm::CountDisc(MapElement& e, uint8_t media) {
  e.state = 2;
  e.media = media;
  ++map_.discs;
  if (media == 0) ++map_.moDiscs;
}

void TMapForm::ShowList(const std::vector<std::pair<int, char>>& list, ui::Control& line,
                        ui::Control& count) {
  std::string text;
  for (const auto& [number, letter] : list) text += Format("%02d%c,", number, letter);
  line.SetText(text);
  count.SetText(Format("%u", static_cast<unsigned>(list.size())));
}

void TMapForm::ShowCounts() {
  FullSlotsST.SetText(Format("%u", unsigned{map_.discs}));
  NumDiscsST.SetText(Format("%u", unsigned{map_.discs}));
  MOSlotsST.SetText(Format("%u", unsigned{map_.moDiscs}));
  NumSlotsST.SetText(Format("%u", unsigned{map_.numSlots}));
  NumMBoxsST.SetText(Format("%u", unsigned{map_.numIePorts}));
  NumDrivesST.SetText(Format("%u", unsigned{map_.numDrives}));
}

int TMapForm::LowestEmptySlot() const {
  for (size_t i = 0; i < map_.numSlots; ++i)
    if (!map_.slots[i].Full()) return static_cast<int>(i);
  return -1;
}

int TMapForm::HighestEmptySlot() const {
  for (size_t i = map_.numSlots; i-- > 0;)
    if (!map_.slots[i].Full()) return static_cast<int>(i);
  return -1;
}

StatusCode TMapForm::Move(uint16_t source, uint16_t destination, bool invert) {
  const device::DeviceAddress lib = state_.SelectedDevice();
  const StatusCode s = state_.ChangerSet().MoveMedium(lib.hostAdapter, lib.target, lib.lun, 0,
                                                      source, destination, invert, state_.Sense());
  return Recovered(s) ? 0 : s;
}

// The number typed into a field: leading blanks skipped, up to the first
// character below '0'. False (with the error box) for a text that is not a
// decimal number.
bool TMapForm::TakeNumber(ui::Control& field, int& number) {
  std::string text = field.Text().substr(0, kFieldChars);
  size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  size_t e = p;
  while (e < text.size() && text[e] >= '0') ++e;
  text = text.substr(p, e - p);
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c <= '9'; });
  if (!digits) {
    app::ShowErrorBox(state_.Application(), "'" + text + "' is not a valid integer value",
                      app::kAppTitle);
    return false;
  }
  number = std::atoi(text.c_str());
  return true;
}

// The message that refuses an element, or "" with its address and index.
std::string TMapForm::CheckElement(ElementKind kind, int number, bool source, uint16_t& address,
                                   size_t& index) {
  index = number > 0 ? static_cast<size_t>(number - 1) : 0;
  switch (kind) {
    case ElementKind::Slot:
      if (index >= map_.numSlots) return Format("Slot Number to Great = %d", number);
      if (source != map_.slots[index].Full())
        return Format(source ? "Slot Empty = %d" : "Destination Slot Full = %d", number);
      address = map_.slots[index].address;
      return {};
    case ElementKind::IePort: {
      const StatusCode s = ReadElementMap();
      if (s != 0) {
        state_.ReportStatus(s);
        return "Read Elem Status Failed";
      }
      if (index >= map_.numIePorts) return Format("MailBox Number to Great = %d", number);
      if (source != map_.iePorts[index].Full())
        return Format(source ? "MailBox Slot Empty = %d" : "MailBox Slot Full = %d", number);
      address = map_.iePorts[index].address;
      return {};
    }
    case ElementKind::Drive:
      if (index >= map_.numDrives) return Format("Drive Number to Great = %d", number);
      if (source != map_.drives[index].Full())
        return Format(source ? "Drive Empty = %d" : "Drive Full = %d", number);
      address = map_.drives[index].address;
      return {};
  }
  return {};
}

void TMapForm::MoveElement(ElementKind source, ElementKind destination) {
  auto field = [this](ElementKind k, bool src) -> ui::Control& {
    switch (k) {
      case ElementKind::Slot:
        return src ? SrcSlotEdit : DstSlotEdit;
      case ElementKind::Drive:
        return src ? SrcDriveEdit : DstDriveEdit;
      case ElementKind::IePort:
        break;
    }
    return src ? SrcMBoxEdit : DstMBoxEdit;
  };
  int srcNumber = 0;
  int dstNumber = 0;
  uint16_t srcAddress = 0;
  uint16_t dstAddress = 0;
  size_t srcIndex = 0;
  size_t dstIndex = 0;
  if (!TakeNumber(field(source, true), srcNumber)) return;
  std::string why = CheckElement(source, srcNumber, true, srcAddress, srcIndex);
  if (!why.empty()) {
    app::ShowErrorBox(state_.Application(), why, "Source Address Error = NO MOVE");
    return;
  }
  if (!TakeNumber(field(destination, false), dstNumber)) return;
  why = CheckElement(destination, dstNumber, false, dstAddress, dstIndex);
  if (!why.empty()) {
    app::ShowErrorBox(state_.Application(), why, "Destination Address Error = NO MOVE");
    return;
  }

  EnableMoves(false);
  const std::string moving = Format("Move from 0x%04x to 0x%04x", srcAddress, dstAddress);
  info_.ShowText(moving);
  Wait(100);
  const device::DeviceAddress lib = state_.SelectedDevice();
  StatusCode code = 0;
  bool moved = false;
  if (source == ElementKind::Drive) {
    const MapElement& d = map_.drives[srcIndex];
    info_.ShowText("Wait for Drive to Unload");
    Wait(100);
    StatusST.SetText("Unloading Disc Drive");
    state_.DriveSet().TestUnitReady(d.hostAdapter, d.scsiId, lib.lun, state_.Sense());
    const StatusCode t =
        state_.DriveSet().TestUnitReady(d.hostAdapter, d.scsiId, lib.lun, state_.Sense());
    if (t != 0 && (state_.senseBuffer[2] & 0x0F) != kNotReady) {
      StatusST.SetText("Drive TestUnitReady Failed");
      code = t;
    } else {
      info_.ShowText(moving);
      Wait(300);
    }
  }
  if (code == 0) {
    code = Move(srcAddress, dstAddress, FlipCB.Checked());
    moved = code == 0;
  }
  if (moved) {
    if (destination != ElementKind::Drive || NoWaitCB.Checked()) {
      code = ReadElementMap();
    } else {
      const MapElement& d = map_.drives[dstIndex];
      info_.ShowText("Wait for Drive to Load");
      Wait(100);
      bool ready = false;
      for (int i = 0; i < kReadyPolls && !ready; ++i) {
        if (i > 0) Wait(kReadyPollMs);
        ready =
            state_.DriveSet().TestUnitReady(d.hostAdapter, d.scsiId, lib.lun, state_.Sense()) == 0;
      }
      if (!ready) {
        StatusST.SetText("Wait Drive Ready Failed");
        code = app::kLibraryNotReady;
      } else {
        code = ReadElementMap();
      }
    }
  }
  info_.CloseBox();
  if (code != 0) state_.ReportStatus(code);
  EnableMoves(true);
  ShowIdle();
}

void TMapForm::SortLibrary() {
  StatusST.SetText("Sorting Slots");
  Wait(100);
  // Returns the slot a disc goes to, or -1 when no empty slot is left.
  auto target = [this](uint8_t media) {
    return media == 1 ? LowestEmptySlot() : HighestEmptySlot();
  };
  bool attempted = false;
  bool lastGood = true;
  int skipped = 0;
  auto move = [&](MapElement& from, int slot, const char* failure) {
    MapElement& to = map_.slots[static_cast<size_t>(slot)];
    attempted = true;
    if (Move(from.address, to.address, false) != 0) {
      lastGood = false;
      StatusST.SetText(Format(failure, from.address, to.address));
      return false;
    }
    lastGood = true;
    to.state = 2;
    to.media = from.media;
    from.state = 0;
    from.media = 0xFF;
    return true;
  };
  // Phase 1: VXO discs down, all others up. A slot disc with no empty slot
  // left already sits in a slot and stays.
  for (size_t i = 0; i < map_.numSlots; ++i) {
    MapElement& e = map_.slots[i];
    if (!e.Full()) continue;
    const int t = target(e.media);
    if (t < 0) continue;
    const bool better = e.media == 1 ? t < static_cast<int>(i) : t > static_cast<int>(i);
    if (better && !move(e, t, "Move from Slot %d to %d Failed")) break;
  }
  // Phases 2 and 3: every disc out of the IE ports and the drives. A disc
  // with no empty slot left stays where it is, and the operator is told.
  auto noRoom = [&](const char* what, size_t number) {
    ++skipped;
    StatusST.SetText(Format("No Empty Slot for %s %u", what, static_cast<unsigned>(number)));
  };
  StatusST.SetText("Unloading I/O Ports");
  Wait(100);
  for (size_t i = 0; i < map_.numIePorts; ++i) {
    MapElement& e = map_.iePorts[i];
    if (!e.Full()) continue;
    const int t = target(e.media);
    if (t < 0) {
      noRoom("I/O Port", i + 1);
      continue;
    }
    if (!move(e, t, "Move from IOP %d to %d Failed")) break;
  }
  StatusST.SetText("Unloading Disc Drives");
  Wait(100);
  for (size_t i = 0; i < map_.numDrives; ++i) {
    MapElement& e = map_.drives[i];
    if (!e.Full()) continue;
    StatusST.SetText(Format(e.media == 1 ? "Unloading VXO Drive %u" : "Unloading MO Drive %u",
                            static_cast<unsigned>(i + 1)));
    const int t = target(e.media);
    if (t < 0) {
      noRoom("Drive", i + 1);
      continue;
    }
    if (!move(e, t, "Move from Drive %d to %d Failed")) break;
  }
  if (attempted && !lastGood) return;
  StatusST.SetText("Updating Element Status");
  if (ReadElementMap() == 0)
    StatusST.SetText(skipped == 0 ? std::string("Sort Complete")
                                  : Format("Sort Complete, No Empty Slot for %d Discs", skipped));
}

void TMapForm::OpenButtonClick() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state_.Sense());
  state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state_.Sense());
  ReportRefusal(
      state_.ChangerSet().OpenCloseDoor(lib.hostAdapter, lib.target, lib.lun, true, state_.Sense()),
      "Open Door Failed");
}

void TMapForm::RelMagButtonClick() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state_.Sense());
  state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state_.Sense());
  ReportRefusal(
      state_.ChangerSet().ReleaseMagazine(lib.hostAdapter, lib.target, lib.lun, state_.Sense()),
      "Release Mag Failed");
}

// A library without a door or magazine command refuses it with ILLEGAL
// REQUEST, which says nothing; any other failure is the operator's to know
// (the door did not open, the magazine stays latched).
void TMapForm::ReportRefusal(StatusCode s, const char* text) {
  if (s == 0 || (state_.senseBuffer[2] & 0x0F) == kIllegalRequest) return;
  StatusST.SetText(text);
  state_.ReportStatus(s);
}

void TMapForm::CloseButtonClick() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state_.Sense());
  StatusCode s = state_.ChangerSet().OpenCloseDoor(lib.hostAdapter, lib.target, lib.lun, false,
                                                   state_.Sense());
  if (s != 0)
    s = state_.ChangerSet().OpenCloseDoor(lib.hostAdapter, lib.target, lib.lun, false,
                                          state_.Sense());
  if (s != 0 && (state_.senseBuffer[2] & 0x0F) == kIllegalRequest) s = 0;
  if (s != 0) {
    StatusST.SetText("Close Door Failed");
    state_.ReportStatus(s);
    return;
  }
  Wait(1000);
  StatusCode t = 0;
  for (int i = 0; i < 3; ++i)
    t = state_.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state_.Sense());
  if (t != 0) {
    StatusST.SetText("Library Not Ready");
    state_.ReportStatus(t);
    return;
  }
  s = ReadElementMap();
  if (s != 0) state_.ReportStatus(s);
}

void TMapForm::SlotSpin(ui::Control& edit, ui::Control& spinner, int digit) {
  std::string text = Format("%03d", std::atoi(edit.Text().c_str()));
  const size_t at = text.size() - 3 + static_cast<size_t>(digit);
  text[at] = static_cast<char>('0' + spinner.Position());
  edit.SetText(text);
}

void TMapForm::DriveSpin(ui::Control& edit, ui::Control& spinner, int digit) {
  std::string text = Format("%02d", std::atoi(edit.Text().c_str()));
  const size_t at = text.size() - 2 + static_cast<size_t>(digit);
  text[at] = static_cast<char>('0' + spinner.Position());
  edit.SetText(text);
}

std::vector<ListedElement> TMapForm::Elements() const {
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

namespace {

void LibraryMenuCommand(app::AppState& state, const char* boxText, const char* doneText,
                        bool recal) {
  const device::DeviceAddress lib = state.SelectedDevice();
  state.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state.Sense());
  state.DriveSet().TestUnitReady(lib.hostAdapter, lib.target, lib.lun, state.Sense());
  app::TInformationDLG box(state.Application());
  box.ShowText(boxText);
  StatusCode s =
      recal ? state.ChangerSet().RezeroUnit(lib.hostAdapter, lib.target, lib.lun, state.Sense())
            : state.ChangerSet().InitializeElementStatus(
                  lib.hostAdapter, lib.target, lib.lun, commands::kInitializeNormal, state.Sense());
  if (!recal && s == app::kCheckCondition && state.senseBuffer[2] == kRecovered) s = 0;
  box.CloseBox();
  if (s != 0) {
    state.ReportStatus(s);
  } else {
    state.Application().MessageBox(doneText, "Library Status");
  }
}

}  // namespace

void InitializeLibrary1Click(app::AppState& state) {
  LibraryMenuCommand(state, "Initializing the Library", "Initialization Complete", false);
}

void ReCalLibrary1Click(app::AppState& state) {
  LibraryMenuCommand(state, "Calibrating the Library", "Calibration Complete.", true);
}

}  // namespace library
