/*
 * The library map dialog, TMapForm. As it is shown, it reads the library: inquiry, readiness, the
 * Initialize Element Status the operator asks for, then the element map. It shows the map as
 * counts, lists and a grid, and moves discs between slots, drives and IE ports chosen in its
 * source and destination edits. The map lives in model_, which also sends the moves, sorts and
 * readiness waits, and every successful move ends with a fresh map read. The door and magazine
 * buttons send changer commands directly, and the two main-window library menu commands come last.
 */
#include "library/Mapform.h"

#include <algorithm>
#include <cstdlib>

#include "app/DialogKit.h"
#include "app/Prompts.h"
#include "app/StatusMessages.h"
#include "commands/ElementStatus.h"
#include "device/Sense.h"
#include "library/MapGrid.h"
#include "platform/Format.h"

namespace library {
namespace {

using platform::Format;

// TakeNumber looks only at the first 16 characters of an edit.
constexpr size_t kFieldChars = 16;
// The slot list holds four lines of kEntriesPerLine entries.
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

// Headings over the digit spinners of one side (hundreds, tens, units).
int DigitHeadings(ui::Form& f, int firstCol) {
  // The int result is unused; it only lets the call sit inside the constructor's comma
  // expressions.
  LabelAt(f, "Hundreds", 0, firstCol);
  LabelAt(f, "Tens", 0, firstCol + 1);
  LabelAt(f, "Units", 0, firstCol + 2);
  return firstCol;
}

}  // namespace

// Controls are added as the members are initialised, which the language does in the members'
// declaration order; the comma expressions add a row's labels just before its edit. The spinners
// start at positions matching the edits' first text ("001", "1"). Slot digits and drive units wrap
// over 0-9, while the drive tens spinner runs 0-1 without wrapping.
TMapForm::TMapForm(app::AppState& state)
    : Form(state.Application(), "TMapForm", "MAP LIBRARY"),
      SrcSlotEdit((LabelAt(*this, "Source", 0, 0, 2), DigitHeadings(*this, 2),
                   LabelAt(*this, "Slot", 1, 0), Edit(*this, "SrcSlotEdit", "001", 1, 1))),
      SrcSlot100UD(Spinner(*this, "SrcSlot100UD", 1, 2, 9, true, 0)),
      SrcSlot10UD(Spinner(*this, "SrcSlot10UD", 1, 3, 9, true, 0)),
      SrcSlot1UD(Spinner(*this, "SrcSlot1UD", 1, 4, 9, true, 1)),
      SrcDriveEdit((LabelAt(*this, "Drive", 2, 0), Edit(*this, "SrcDriveEdit", "1", 2, 1))),
      SrcDrive10UD(Spinner(*this, "SrcDrive10UD", 2, 3, 1, false, 0)),
      SrcDrive1UD(Spinner(*this, "SrcDrive1UD", 2, 4, 9, true, 1)),
      SrcMBoxEdit((LabelAt(*this, "MBox", 3, 0), Edit(*this, "SrcMBoxEdit", "1", 3, 1))),
      SrcMBoxUD(Spinner(*this, "SrcMBoxUD", 3, 4, 9, true, 1)),
      DstSlotEdit((LabelAt(*this, "Destination", 0, 6, 2), DigitHeadings(*this, 8),
                   LabelAt(*this, "Slot", 1, 6),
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
      info_(state.Application()),
      model_(state) {
  // The volume-tag flag is read only here, so PrepareMap must set it before the form is built.
  model_.SetVolumeTags(state.libraryVolumeTags.load());
  WireHandlers();
}

TMapForm::~TMapForm() {
  // Closes the information box in any case, so it does not outlive the form.
  info_.CloseBox();
}

void TMapForm::WireHandlers() {
  // Each slot or drive spinner writes its own digit into its edit, while the MBox spinners replace
  // the whole edit text, since an IE port has only a single spinner.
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

bool TMapForm::Wait(uint64_t ms) {
  state_.Clock().sleepMs(ms);
  return true;
}

void TMapForm::EnableMoves(bool enabled) {
  for (ui::Control* b : {&MoveSSButton, &MoveSDButton, &MoveSMButton, &MoveDSButton, &MoveDDButton,
                         &MoveDMButton, &MoveMSButton, &MoveMDButton, &MoveMMButton})
    b->SetEnabled(enabled);
}

void TMapForm::ShowIdle() {
  // A non-empty note from model_ takes the place of "Idle".
  const std::string& note = model_.OverflowNote();
  StatusST.SetText(note.empty() ? "Idle" : note);
}

// ---- opening -----------------------------------------------------------------------------

void TMapForm::FormShow() {
  // Counts are cleared and the move buttons disabled before the read, so the buttons cannot be
  // pressed during it. Moves are enabled again whatever the read returned.
  model_.ClearCounts();
  EnableMoves(false);
  for (ui::Control* c : {&NumSlotsST, &NumDrivesST, &NumMBoxsST, &FullSlotsST, &MOSlotsST,
                         &FullDrivesST, &FullMBoxsST, &SlotsLine1ST, &SlotsLine2ST, &SlotsLine3ST,
                         &SlotsLine4ST, &DriveListST, &MBoxListST})
    c->SetText(kBlank);
  info_.ShowText("Initializing the Library");
  Wait(200);
  const StatusCode code = OpenLibrary();
  info_.CloseBox();
  // On failure the status line keeps the text the failing step set, and the code is reported.
  if (code != 0) {
    state_.ReportStatus(code);
  } else {
    ShowIdle();
  }
  EnableMoves(true);
}

// Inquiry, readiness, the element initialisation the operator asks for and
// the map.
StatusCode TMapForm::OpenLibrary() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  // Inquiry data is limited to 56 bytes, and `received` is clipped to the buffer before the model
  // code is parsed, so a larger reported length does not reach past it.
  uint8_t inquiry[56] = {};
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(
      state_.DriveSet().Inquiry(lib.hostAdapter, lib.target, lib.lun, false, 0, sizeof inquiry,
                                inquiry, state_.Sense(), &received));
  if (s != 0) {
    StatusST.SetText("Failed Lib Inquiry");
    return s;
  }
  const commands::LibraryModelCode model =
      commands::LibraryModelCode::FromInquiry(inquiry, std::min<size_t>(received, sizeof inquiry));
  // Release Mag is enabled only for models that offer it.
  RelMagButton.SetEnabled(model.OffersReleaseMagazine());
  // The order is inquiry, readiness, the optional initialisation and only then the map; each
  // failure stops the sequence with its own status text.
  if (!model_.WaitUnitReady(lib, *this)) {
    StatusST.SetText("Library Not Ready");
    return app::kLibraryNotReady;
  }
  const StatusCode init = InitializeIfAsked(lib);
  return init != 0 ? init : ReadElementMap();
}

StatusCode TMapForm::InitializeIfAsked(const device::DeviceAddress& lib) {
  ui::Application& a = state_.Application();
  const char* confirm = app::PromptKindName(app::Prompt::Confirm);
  // A No to the first question skips initialisation and counts as success; the second question
  // picks the slow mode that detects media types.
  if (a.MessageBox({"Do you want to run Initialize Element Status ?", "Initialize Library",
                    ui::MessageButtons::YesNo, true, confirm}) != ui::ModalResult::Yes)
    return 0;
  const bool slow =
      a.MessageBox({"Do Slow Initialize ?", "Detect Media type", ui::MessageButtons::YesNo, true,
                    confirm}) == ui::ModalResult::Yes;
  const StatusCode s = state_.ChangerSet().InitializeElementStatus(
      lib.hostAdapter, lib.target, lib.lun,
      slow ? commands::kInitializeWithMediaType : commands::kInitializeNormal, state_.Sense());
  // A recovered error counts as success.
  if (s == 0 || device::CheckedWith(s, state_.Sense(), device::kRecoveredError)) return 0;
  StatusST.SetText("Init Elem Status Failed");
  return s;
}

// ---- the map -----------------------------------------------------------------------------

StatusCode TMapForm::ReadElementMap() {
  // The map is shown as far as the read got, even when it fails, and the code is returned for
  // reporting.
  const MapRead read = model_.ReadMap(*this);
  ShowMap(read.stage);
  return read.code;
}

void TMapForm::ShowMap(MapStage stage) {
  // Stages are compared by their order: a read that stopped after the slots shows only the slot
  // lines, and NoBuffer leaves everything but the counts alone.
  if (stage != MapStage::NoBuffer) {
    if (stage >= MapStage::Slots) ShowSlotLines();
    if (stage >= MapStage::Drives) ShowDrives();
    if (stage >= MapStage::Complete)
      ShowList(Map().iePorts.data(), Map().numIePorts, MBoxListST, FullMBoxsST);
  }
  // Counts are shown at every stage.
  ShowCounts();
  if (stage != MapStage::NoBuffer) ShowMapGrid(MapGrid, Map());
}

// Slot list: 16 entries a line, four lines. Lines a shorter list no longer
// reaches are cleared, so no slot is shown full after it emptied.
void TMapForm::ShowSlotLines() {
  ui::Control* lines[] = {&SlotsLine1ST, &SlotsLine2ST, &SlotsLine3ST, &SlotsLine4ST};
  for (ui::Control* c : lines) c->SetText(kBlank);
  std::vector<std::pair<int, char>> list;
  for (size_t i = 0; i < Map().numSlots; ++i)
    if (Map().slots[i].Full())
      list.emplace_back(static_cast<int>(i) + 1, SlotLetter(Map().slots[i].media));
  std::string line;
  int k = 0;
  const int entries = static_cast<int>(list.size());
  for (const auto& [number, letter] : list) {
    if (k % kEntriesPerLine == 0) line.clear();
    // Each entry is the three-digit slot number and its letter, as "007V,".
    line += Format("%03d%c,", number, letter);
    ++k;
    if (k == entries || k % kEntriesPerLine == 0) {
      if (k <= kListedSlots) lines[(k - 1) / kEntriesPerLine]->SetText(line);
    }
    if (k >= kListedSlots) break;
  }
}

// A library of fewer than 9 drives limits the units spinners to its drives.
void TMapForm::ShowDrives() {
  // With 5 drives the units spinners run 0-5; with 12 they keep 0-9 and the tens spinner reaches
  // the rest.
  const int units = Map().numDrives < 9 ? Map().numDrives : 9;
  SrcDrive1UD.SetRange(0, units);
  DstDrive1UD.SetRange(0, units);
  ShowList(Map().drives.data(), Map().numDrives, DriveListST, FullDrivesST);
}

void TMapForm::ShowList(const MapElement* elements, size_t count, ui::Control& line,
                        ui::Control& number) {
  std::string text;
  // Entries read like "01M,03V,", with drives and IE ports both using the drive letter rule. The
  // full drive and full IE port counts are set here, not in ShowCounts.
  unsigned listed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!elements[i].Full()) continue;
    text += Format("%02d%c,", static_cast<int>(i) + 1, DriveLetter(elements[i].media));
    ++listed;
  }
  line.SetText(text);
  number.SetText(Format("%u", listed));
}

void TMapForm::ShowCounts() {
  FullSlotsST.SetText(Format("%u", unsigned{Map().discs}));
  NumDiscsST.SetText(Format("%u", unsigned{Map().discs}));
  MOSlotsST.SetText(Format("%u", unsigned{Map().moDiscs}));
  NumSlotsST.SetText(Format("%u", unsigned{Map().numSlots}));
  NumMBoxsST.SetText(Format("%u", unsigned{Map().numIePorts}));
  NumDrivesST.SetText(Format("%u", unsigned{Map().numDrives}));
}

// ---- moves -------------------------------------------------------------------------------

const char* TMapForm::ElementFieldName(ElementKind kind, bool source) {
  // The names must match the edits built in the constructor, which BindMove also fills; IePort
  // falls through to the MBox fields.
  switch (kind) {
    case ElementKind::Slot:
      return source ? "SrcSlotEdit" : "DstSlotEdit";
    case ElementKind::Drive:
      return source ? "SrcDriveEdit" : "DstDriveEdit";
    case ElementKind::IePort:
      break;
  }
  return source ? "SrcMBoxEdit" : "DstMBoxEdit";
}

// The number typed into a field: leading blanks skipped, up to the first
// character below '0'. False (with the error box) for a text that is not a
// decimal number.
bool TMapForm::TakeNumber(ui::Control& field, int& number) {
  // "  12 " gives 12, since the space after the digits is below '0' and ends the text. "12a" is
  // refused, because 'a' is above '0' and stays in the text but is above '9'. "-5" stops at '-'
  // and leaves nothing. At most nine digits are accepted, so atoi stays within int.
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
std::string TMapForm::CheckElement(ElementKind kind, int number, bool source, Chosen& chosen) {
  chosen.index = number > 0 ? static_cast<size_t>(number - 1) : 0;
  const size_t index = chosen.index;
  switch (kind) {
    case ElementKind::Slot:
      // A source must be full and a destination empty, so `source != Full()` refuses both an empty
      // source and a full destination. An empty result means accepted, with `chosen` holding the
      // element address and its zero-based index.
      if (index >= Map().numSlots) return Format("Slot Number to Great = %d", number);
      if (source != Map().slots[index].Full())
        return Format(source ? "Slot Empty = %d" : "Destination Slot Full = %d", number);
      chosen.address = Map().slots[index].address;
      return {};
    case ElementKind::IePort: {
      // IE ports are read again before the check, so their state is current; a failed read is
      // reported and refuses the element.
      const StatusCode s = ReadElementMap();
      if (s != 0) {
        state_.ReportStatus(s);
        return "Read Elem Status Failed";
      }
      if (index >= Map().numIePorts) return Format("MailBox Number to Great = %d", number);
      if (source != Map().iePorts[index].Full())
        return Format(source ? "MailBox Slot Empty = %d" : "MailBox Slot Full = %d", number);
      chosen.address = Map().iePorts[index].address;
      return {};
    }
    case ElementKind::Drive:
      if (index >= Map().numDrives) return Format("Drive Number to Great = %d", number);
      if (source != Map().drives[index].Full())
        return Format(source ? "Drive Empty = %d" : "Drive Full = %d", number);
      chosen.address = Map().drives[index].address;
      return {};
  }
  return {};
}

bool TMapForm::Choose(ElementKind kind, bool source, Chosen& chosen) {
  int number = 0;
  // The number comes from the edit of the element's kind and side.
  if (!TakeNumber(Get(ElementFieldName(kind, source)), number)) return false;
  const std::string why = CheckElement(kind, number, source, chosen);
  if (why.empty()) return true;
  app::ShowErrorBox(
      state_.Application(), why,
      source ? "Source Address Error = NO MOVE" : "Destination Address Error = NO MOVE");
  return false;
}

void TMapForm::MoveElement(ElementKind source, ElementKind destination) {
  Chosen from;
  Chosen to;
  // Both elements are checked before any command is sent, and the destination is not checked once
  // the source is refused.
  if (!Choose(source, true, from) || !Choose(destination, false, to)) return;
  EnableMoves(false);
  // The move buttons stay disabled until the move and its map read are over.
  const StatusCode code = MoveChosen(source, from, destination, to);
  info_.CloseBox();
  if (code != 0) state_.ReportStatus(code);
  EnableMoves(true);
  ShowIdle();
}

StatusCode TMapForm::MoveChosen(ElementKind source, const Chosen& from, ElementKind destination,
                                const Chosen& to) {
  // The addresses are the library's element addresses in four hex digits, as "Move from 0x0010 to
  // 0x0100".
  const std::string moving = Format("Move from 0x%04x to 0x%04x", from.address, to.address);
  info_.ShowText(moving);
  Wait(100);
  // A source drive is unloaded first; if that fails, the move command is never sent.
  if (source == ElementKind::Drive) {
    const StatusCode s = UnloadSourceDrive(from.index, moving);
    if (s != 0) return s;
  }
  // FlipCB decides whether the disc is turned over; a failed move skips the map read.
  const StatusCode s = model_.Move(from.address, to.address, FlipCB.Checked()).code;
  return s != 0 ? s : AfterMove(destination, to.index);
}

// The drive lets its disc go unless it fails for another reason than NOT
// READY.
StatusCode TMapForm::UnloadSourceDrive(size_t index, const std::string& moving) {
  // The status line names each step, so after a failure it shows the step that failed.
  info_.ShowText("Wait for Drive to Unload");
  Wait(100);
  StatusST.SetText("Unloading Disc Drive");
  const StatusCode t = model_.DriveLetsGo(Map().drives[index]);
  if (t != 0) {
    StatusST.SetText("Drive TestUnitReady Failed");
    return t;
  }
  info_.ShowText(moving);
  Wait(300);
  return 0;
}

// After a good move: the map again, once a loaded drive is ready unless the
// operator does not wait for it.
StatusCode TMapForm::AfterMove(ElementKind destination, size_t index) {
  // Unless NoWaitCB is checked, a move into a drive waits for that drive's own device address to
  // be ready. A failed wait returns kLibraryNotReady without reading the map.
  if (destination != ElementKind::Drive || NoWaitCB.Checked()) return ReadElementMap();
  const device::DeviceAddress drive = model_.DriveAddress(Map().drives[index]);
  info_.ShowText("Wait for Drive to Load");
  Wait(100);
  if (!model_.WaitUnitReady(drive, *this)) {
    StatusST.SetText("Wait Drive Ready Failed");
    return app::kLibraryNotReady;
  }
  return ReadElementMap();
}

void TMapForm::SortLibrary() {
  // The map is shown only when the sort read it again.
  const SortResult sorted = model_.Sort(*this);
  if (sorted.reread) ShowMap(sorted.read.stage);
}

// ---- door and magazine ---------------------------------------------------------------------

StatusCode TMapForm::Door(bool open) {
  const device::DeviceAddress lib = state_.SelectedDevice();
  return state_.ChangerSet().OpenCloseDoor(lib.hostAdapter, lib.target, lib.lun, open,
                                           state_.Sense());
}

void TMapForm::OpenButtonClick() {
  // The readiness result is not checked; only the door command's result is judged.
  app::TestUnitReadyTimes(state_.DriveSet(), state_.SelectedDevice(), state_.Sense());
  ReportRefusal(Door(true), "Open Door Failed");
}

void TMapForm::RelMagButtonClick() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  app::TestUnitReadyTimes(state_.DriveSet(), lib, state_.Sense());
  ReportRefusal(
      state_.ChangerSet().ReleaseMagazine(lib.hostAdapter, lib.target, lib.lun, state_.Sense()),
      "Release Mag Failed");
}

// A library without a door or magazine command refuses it with ILLEGAL
// REQUEST, which says nothing; any other failure is the operator's to know
// (the door did not open, the magazine stays latched).
void TMapForm::ReportRefusal(StatusCode s, const char* text) {
  // The sense checked is the one the last command left, so this must be called straight after the
  // command it judges.
  if (s == 0 || device::ReadSense(state_.Sense()).key == device::kIllegalRequest) return;
  StatusST.SetText(text);
  state_.ReportStatus(s);
}

void TMapForm::CloseButtonClick() {
  const device::DeviceAddress lib = state_.SelectedDevice();
  // Close is sent at most twice, and ILLEGAL REQUEST after the second counts as success, as in
  // ReportRefusal.
  app::TestUnitReadyTimes(state_.DriveSet(), lib, state_.Sense(), 1);
  StatusCode s = Door(false);
  if (s != 0) s = Door(false);
  if (s != 0 && device::ReadSense(state_.Sense()).key == device::kIllegalRequest) s = 0;
  if (s != 0) {
    StatusST.SetText("Close Door Failed");
    state_.ReportStatus(s);
    return;
  }
  // After one second and a readiness check called with 3, the map is read again, since closing
  // re-reads the library.
  Wait(1000);
  const StatusCode t = app::TestUnitReadyTimes(state_.DriveSet(), lib, state_.Sense(), 3);
  if (t != 0) {
    StatusST.SetText("Library Not Ready");
    state_.ReportStatus(t);
    return;
  }
  s = ReadElementMap();
  if (s != 0) state_.ReportStatus(s);
}

// ---- spinners ------------------------------------------------------------------------------

void TMapForm::SlotSpin(ui::Control& edit, ui::Control& spinner, int digit) {
  // The edit text is padded to three digits and the spinner's digit replaces one of them: "7" with
  // the tens spinner at 4 becomes "007", then "047". Non-numeric text starts as "000".
  std::string text = Format("%03d", std::atoi(edit.Text().c_str()));
  const size_t at = text.size() - 3 + static_cast<size_t>(digit);
  text[at] = static_cast<char>('0' + spinner.Position());
  edit.SetText(text);
}

void TMapForm::DriveSpin(ui::Control& edit, ui::Control& spinner, int digit) {
  // Same with two digits: "1" with the tens spinner at 1 becomes "01", then "11".
  std::string text = Format("%02d", std::atoi(edit.Text().c_str()));
  const size_t at = text.size() - 2 + static_cast<size_t>(digit);
  text[at] = static_cast<char>('0' + spinner.Position());
  edit.SetText(text);
}

// ---- main window commands ------------------------------------------------------------------

namespace {

void LibraryMenuCommand(app::AppState& state, const char* boxText, const char* doneText,
                        bool recal) {
  const device::DeviceAddress lib = state.SelectedDevice();
  // The readiness result is not checked, and the information box stays up while the changer
  // command runs.
  app::TestUnitReadyTimes(state.DriveSet(), lib, state.Sense());
  app::TInformationDLG box(state.Application());
  box.ShowText(boxText);
  StatusCode s =
      recal ? state.ChangerSet().RezeroUnit(lib.hostAdapter, lib.target, lib.lun, state.Sense())
            : state.ChangerSet().InitializeElementStatus(
                  lib.hostAdapter, lib.target, lib.lun, commands::kInitializeNormal, state.Sense());
  // For initialisation only, a recovered error counts as success; for recalibration, any failure
  // is reported.
  if (!recal && device::CheckedWith(s, state.Sense(), device::kRecoveredError)) s = 0;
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
