/*
 * Shows a changer library's personality, model type and serial number, and changes them after
 * checking an access word typed into the dialog. A change runs in this order: check the access
 * word, unlock the library, send SET LIBRARY CONFIGURATION, for a model wait for the library's
 * power cycle, then read the personality back. "Set Defaults" first writes option pages 20h and
 * 21h by mode select, then resets the personality through the same path. Outside the dialog,
 * `MidRangeLogging1Click` reads page 20h into an allocated buffer, asks the operator, and writes
 * the page back with logging on or off.
 */
#include "utilities/Setlibcfg.h"

#include <algorithm>
#include <array>

#include "app/DialogKit.h"
#include "app/Prompts.h"
#include "app/StatusMessages.h"
#include "commands/CommandHelpers.h"
#include "commands/ElementStatus.h"
#include "commands/LibraryPages.h"
#include "device/Sense.h"
#include "device/Status.h"
#include "utilities/AccessWord.h"

namespace utilities {
namespace {

constexpr uint8_t kInquiryLength = 46;
constexpr uint8_t kModelItem = 1;
constexpr uint8_t kPersonalityItem = 0;
constexpr int kReadyPolls = 60;
constexpr uint64_t kReadyPollMs = 1000;
constexpr uint64_t kShownWaitMs = 200;
// Value 2 in the page control field asks MODE SENSE for the library's default values rather than
// its current ones.
constexpr uint8_t kDefaultValues = 2;  // MODE SENSE page control

struct ModelEntry {
  uint8_t code;          // LibraryModelCode
  const char* opening;   // type text when the dialog opens
  const char* set;       // type text after a configuration was set
  const char* button;
  uint32_t value;        // SetLibraryConfiguration item 1
};

// Each button's click sends its entry's `value` as item 1. For example, the second entry sends
// value 2. Codes not listed here get "Unknown" from both type-text lookups.
constexpr ModelEntry kModels[] = {
    {100, "Korrin 24", "Hv 24", "Kor24Button", 1},
    {101, "Korrin 32", "Hv 32", "Kor32Button", 2},
    {102, "Zephal 72", "Hv 72", "Zeph72Button", 3},
    {103, "Zephal 80", "Hv 80", "Zeph80Button", 4},
};

// A linear search over the four entries. It returns null when no entry has this model code.
const ModelEntry* FindModel(uint8_t code) {
  for (const ModelEntry& m : kModels)
    if (m.code == code) return &m;
  return nullptr;
}

// Every model button goes on row 3. It is captioned with the type text for after a set, and named
// so that the command layer can press it by name.
ui::Control& AddModelButton(ui::Form& form, const ModelEntry& m, int col) {
  return form.Add(ui::ControlKind::Button, m.button, m.set, {.row = 3, .col = col});
}

}  // namespace

// For example, code 101 gives the second entry's opening text, and code 0 gives "Unknown".
const char* OpeningTypeText(uint8_t modelCode) {
  const ModelEntry* m = FindModel(modelCode);
  return m ? m->opening : "Unknown";
}

const char* SetTypeText(uint8_t modelCode) {
  const ModelEntry* m = FindModel(modelCode);
  return m ? m->set : "Unknown";
}

TSetLibCfgForm::TSetLibCfgForm(app::AppState& state)
    : ui::Form(state.Application(), "TSetLibCfgForm", "Set Library Configuration"),
      VendEdit(app::AddLabelled(*this, "Library Personality:", ui::ControlKind::Edit, "VendEdit",
                                "?", 0, 0, 160, 3)),
      TypeEdit(app::AddLabelled(*this, "Library Type:", ui::ControlKind::Edit, "TypeEdit", "?", 1,
                                0, 160, 3)),
      SetDefaultButton(Add(ui::ControlKind::Button, "SetDefaultButton", "Set Defaults",
                           {.row = 2, .col = 1})),
      Kor24Button(AddModelButton(*this, kModels[0], 1)),
      Kor32Button(AddModelButton(*this, kModels[1], 2)),
      Zeph72Button(AddModelButton(*this, kModels[2], 3)),
      Zeph80Button(AddModelButton(*this, kModels[3], 4)),
      AuthorizeEdit(app::AddLabelled(*this, "Authorization", ui::ControlKind::Edit,
                                     "AuthorizeEdit", "", 4, 0, 160, 3)),
      StatusST(app::AddLabelled(*this, "Status:", ui::ControlKind::StaticText, "StatusST",
                                "StatusST", 5, 0, 240, 3)),
      LibSNST(app::AddLabelled(*this, "Library SN:", ui::ControlKind::StaticText, "LibSNST", "? ",
                               6, 0, 160, 3)),
      ExitButton(Add(ui::ControlKind::Button, "ExitButton", "Exit", {.row = 7, .col = 4})),
      state_(state) {
  // The personality and type edits only display what INQUIRY returned, so the operator cannot type
  // into them.
  VendEdit.SetEnabled(false);
  TypeEdit.SetEnabled(false);
  // This array must list the buttons in `kModels` order, because index i wires button i to
  // `kModels[i].value`.
  ui::Control* buttons[] = {&Kor24Button, &Kor32Button, &Zeph72Button, &Zeph80Button};
  for (size_t i = 0; i < std::size(kModels); ++i) {
    const uint32_t value = kModels[i].value;
    buttons[i]->OnClick = [this, value] { ModelButtonClick(value); };
  }
  SetDefaultButton.OnClick = [this] { SetDefaultButtonClick(); };
  ExitButton.OnClick = [this] { Close(); };
}

void TSetLibCfgForm::FormShow() {
  StatusST.SetText("Current Configuration");
  const device::DeviceAddress a = state_.SelectedDevice();
  // TEST UNIT READY is sent once first, so that a pending unit attention is taken before INQUIRY.
  // The serial number is read only after the personality read succeeds.
  app::TestUnitReadyTimes(state_.DriveSet(), a, state_.Sense(), 1);
  if (ShowPersonality(a, false) != 0) return;
  std::string serial;
  if (commands::GetDeviceSerial(state_.DriveSet(), state_.ChangerSet(), a, serial,
                                state_.Sense()) != 0) {
    StatusST.SetText("InquiryP80 Failed");
    return;
  }
  LibSNST.SetText(serial);
}

// INQUIRY of 46 bytes: the personality (bytes 16 to 31) and the type text
// of the model code (byte 44).
StatusCode TSetLibCfgForm::ShowPersonality(const device::DeviceAddress& a, bool afterSet) {
  // A reply shorter than 46 bytes passes as good. `received` is clamped to the buffer, so every
  // read below stays inside the bytes actually returned.
  uint8_t data[kInquiryLength] = {};
  uint32_t received = 0;
  const StatusCode s = device::ShortReplyIsGood(state_.DriveSet().Inquiry(
      a.hostAdapter, a.target, a.lun, false, 0, kInquiryLength, data, state_.Sense(), &received));
  if (s != 0) {
    StatusST.SetText("Inquiry Failed");
    return s;
  }
  received = std::min<uint32_t>(received, kInquiryLength);
  std::string personality;
  // The personality stops at the first NUL, at byte 31, or at the end of the reply, whichever
  // comes first. With only 20 bytes received, only bytes 16 to 19 are read.
  for (uint32_t i = 16; i < 32 && i < received && data[i] != 0; ++i)
    personality.push_back(static_cast<char>(data[i]));
  VendEdit.SetText(personality);
  const uint8_t code = commands::LibraryModelCode::FromInquiry(data, received).code;
  TypeEdit.SetText(afterSet ? SetTypeText(code) : OpeningTypeText(code));
  return 0;
}

// The typed text is copied out and the field is emptied before anything else. So a second call in
// the same click always sees an empty field, which is why the defaults path checks only once.
bool TSetLibCfgForm::Authorized() {
  std::string typed = AuthorizeEdit.Text();
  AuthorizeEdit.SetText("");
  std::string word, error;
  const bool loaded = LoadAccessWord(state_.WorkingDirectory(), word, error);
  const bool match = loaded && AccessWordMatches(typed, word);
  ForgetText(typed);
  ForgetText(word);
  if (!match) StatusST.SetText("Not Authorized");
  // When the word file cannot be read, the status still says "Not Authorized", and an error box
  // also gives the reason.
  if (!loaded) app::ShowErrorBox(state_.Application(), error, app::kAppTitle, true);
  return match;
}

void TSetLibCfgForm::ModelButtonClick(uint32_t value) {
  ApplyLibraryConfiguration(kModelItem, value, Authorized());
}

// An unlock refused with ILLEGAL REQUEST is accepted, and the set goes ahead. Any other unlock
// failure stops the chain. Each step runs only if the one before succeeded, and the first failing
// status is reported and returned.
StatusCode TSetLibCfgForm::ApplyLibraryConfiguration(uint8_t item, uint32_t value,
                                                     bool authorized) {
  if (!authorized) {
    StatusST.SetText("Not Authorized");
    return 0;
  }
  const device::DeviceAddress a = state_.SelectedDevice();
  uint8_t* sense = state_.Sense();
  StatusST.SetText("Setting Configuration");
  app::TestUnitReadyTimes(state_.DriveSet(), a, sense);
  StatusCode s = state_.ChangerSet().UnlockLibrary(a.hostAdapter, a.target, a.lun, sense);
  if (s != 0 && !device::CheckedWith(s, sense, device::kIllegalRequest)) {
    StatusST.SetText("Hv Unlock Failed");
  } else if ((s = state_.ChangerSet().SetLibraryConfiguration(a.hostAdapter, a.target, a.lun,
                                                               item, value, sense)) != 0) {
    StatusST.SetText("Set Config Failed");
  } else if (item == kModelItem && (s = WaitForPowerCycle(a)) != 0) {
    StatusST.SetText("Library Not Ready");
  } else if ((s = ShowPersonality(a, true)) == 0) {
    // The repaint and the 200 ms pause keep the refreshed personality and type on screen before
    // the final status replaces "Setting Configuration".
    state_.Application().Repaint(*this);
    state_.Clock().sleepMs(kShownWaitMs);
    StatusST.SetText("Configuration Set");
  }
  if (s != 0) state_.ReportStatus(s);
  return s;
}

// The operator switches the library off and on; then up to 60 TEST UNIT
// READY one second apart. The status of the last one.
StatusCode TSetLibCfgForm::WaitForPowerCycle(const device::DeviceAddress& a) {
  // Polling starts only after the message box returns. With all 60 polls failing, this takes about
  // 60 seconds of sleeping, because it also sleeps after the last poll.
  state_.Application().MessageBox(" Power Cycle Library ", "Wait for Library Power Cycle");
  StatusCode s = 0;
  for (int poll = 0; poll < kReadyPolls; ++poll) {
    s = state_.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, state_.Sense());
    if (s == 0) return 0;
    StatusST.SetText("Waiting For Ready");
    state_.Clock().sleepMs(kReadyPollMs);
  }
  return s;
}

void TSetLibCfgForm::SetDefaultButtonClick() {
  // Authorization is checked once here. `true` is then passed for the personality reset, because
  // the access word field has already been emptied.
  if (!Authorized()) return;
  const device::DeviceAddress a = state_.SelectedDevice();
  StatusST.SetText("Setting Library Defaults");
  app::TestUnitReadyTimes(state_.DriveSet(), a, state_.Sense());
  if (const StatusCode s = WriteDefaultPages(a)) {
    state_.ReportStatus(s);
    return;
  }
  StatusST.SetText("Setting Library Personality");
  // Item 0 value 0 resets the personality. On failure, ApplyLibraryConfiguration has already set
  // the status and reported it.
  if (ApplyLibraryConfiguration(kPersonalityItem, 0, true) != 0) return;
  StatusST.SetText("Defaults Set");
}

// Page 20h as the defaults have it, then page 21h from the library's own
// default values with the barcode reader as the operator answers.
StatusCode TSetLibCfgForm::WriteDefaultPages(const device::DeviceAddress& a) {
  // Page 21h is built from the library's default values, not from fixed bytes. Page 20h is written
  // first, and a failure at either page stops the sequence before the personality is touched.
  commands::DriveCommandSet& drive = state_.DriveSet();
  uint8_t* sense = state_.Sense();
  const commands::OptionsPageBytes changer = commands::ChangerOptionsDefaults();
  StatusCode s = drive.ModeSelect(a.hostAdapter, a.target, a.lun, true, true, changer.size(),
                                  changer.data(), sense);
  if (s != 0) {
    StatusST.SetText("ModeSelect Pg 20 ERROR");
    return s;
  }
  commands::OptionsPageBytes read{};
  uint32_t received = 0;
  s = drive.ModeSense(a.hostAdapter, a.target, a.lun, false, kDefaultValues, 0x21, read.size(),
                      read.data(), sense, &received);
  if (s != 0) {
    StatusST.SetText("ModeSense Pg 21 ERROR");
    return s;
  }
  const bool barcode =
      state_.Application().MessageBox("Enable Barcode Reader ? ", "Set Library Defaults",
                                      ui::MessageButtons::YesNo, true) == ui::ModalResult::Yes;
  // `received` is clamped to the buffer size, so the builder never reads past what MODE SENSE
  // filled.
  const commands::OptionsPageBytes library = commands::LibraryOptionsDefaults(
      read.data(), std::min<uint32_t>(received, read.size()), barcode);
  s = drive.ModeSelect(a.hostAdapter, a.target, a.lun, true, true, library.size(), library.data(),
                       sense);
  if (s != 0) StatusST.SetText("ModeSelect Pg 21 ERROR");
  return s;
}

// ---- the logging switch ----------------------------------------------------------

namespace {

// The request is for 64 KiB. The allocator may return a different size, which the caller checks
// against the page length.
constexpr uint32_t kLoggingBufferSize = 65536;

// `failure` is set only for the step that fails. `enabled` holds the operator's answer, which the
// caller uses to word the outcome message.
StatusCode SwitchLogging(app::AppState& state, uint8_t* buffer, const char*& failure,
                         bool& enabled) {
  const device::DeviceAddress a = state.SelectedDevice();
  // A unit attention still pending (the library was just switched on) is
  // taken first, as the dialogs do, so that it does not fail the read.
  app::TestUnitReadyTimes(state.DriveSet(), a, state.Sense(), 1);
  uint32_t received = 0;
  StatusCode s = state.DriveSet().ModeSense(a.hostAdapter, a.target, 0, true, 0,
                                            commands::ChangerOptionsPage::kPageCode,
                                            commands::kOptionsPageLength, buffer, state.Sense(),
                                            &received);
  if (s != 0) {
    failure = "Mode Sense Failed";
    return s;
  }
  // The operator's answer decides whether the logging bits are written set or clear. The page is
  // rebuilt from the bytes just read.
  enabled = state.Application().MessageBox("Enable Midrange logging ? \r\n",
                                           "Enable Midrange-H logging",
                                           ui::MessageButtons::YesNo,
                                           true) == ui::ModalResult::Yes;
  // At most the page length is passed on, even when the reply claims more.
  const commands::OptionsPageBytes page = commands::ChangerOptionsLogging(
      buffer, std::min<uint32_t>(received, commands::kOptionsPageLength), enabled);
  s = state.DriveSet().ModeSelect(a.hostAdapter, a.target, a.lun, true, false, page.size(),
                                  page.data(), state.Sense());
  if (s != 0) failure = "Mode Select Failed";
  return s;
}

}  // namespace

// `size` is passed by reference, so the allocator can change it. A buffer smaller than the options
// page counts as an allocation failure, and that path keeps the default failure text.
void MidRangeLogging1Click(app::AppState& state) {
  void* buffer = nullptr;
  uint32_t size = kLoggingBufferSize;
  const char* failure = "Allocate Buffer Failed";
  bool enabled = false;
  StatusCode s = state.AllocateDataBuffer(buffer, size);
  if (s == 0 && size < commands::kOptionsPageLength) s = app::kBufferAllocationFailure;
  if (s == 0) s = SwitchLogging(state, static_cast<uint8_t*>(buffer), failure, enabled);
  // The buffer is freed on every path where one was allocated, before any message box is shown.
  if (buffer != nullptr) state.FreeDataBuffer(buffer, size);
  ui::Application& app = state.Application();
  if (s != 0) {
    state.ReportStatus(s);
    app.MessageBox(ui::MessageRequest{failure, "ERROR", ui::MessageButtons::Ok, false,
                                      app::PromptKindName(app::Prompt::ProgramError)});
    return;
  }
  app.MessageBox(enabled ? "Library Logging Enabled" : "Library Logging Disabled", "NO ERROR");
}

}  // namespace utilities
