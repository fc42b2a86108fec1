// The library serial number, configuration and logging on simulated
// libraries, through the dialogs and their vxo commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "UtilityLab.h"
#include "app/StatusMessages.h"
#include "utilities/AccessWord.h"
#include "utilities/Setlibcfg.h"
#include "utilities/Setlibsn.h"

namespace {

using utiltest::LabText;
using utiltest::UtilityLab;
using utiltest::Vxo;

// The middle field is the target, matching the "target" in the lab's device descriptions: the
// Vxo(1) drive sits at 1 and the library descriptions at 6.
constexpr device::DeviceAddress kDrive{0, 1, 0};
constexpr device::DeviceAddress kLibrary{0, 6, 0};

// `more` is spliced in before the closing brace, so it must begin with a comma; the entry test
// passes a second "serial" and expects that later value to be the one the library reports.
std::string HvLibrary(const std::string& more = "") {
  return R"({"target": 6, "kind": "hv-library", "serial": "HV00000036", "modelCode": 102,
             "slots": 24, "pickers": 1, "iePorts": 1)" + more + "}";
}
// An H-series description carries no model code, pickers or import/export ports, only the serial
// and the slot count.
std::string HLibrary(const std::string& more = "") {
  return R"({"target": 6, "kind": "h-library", "serial": "HL00000026", "slots": 20)" + more + "}";
}

// Every command's CDB, with the data it sent.
class Recorder final : public device::CommandTrace {
 public:
  // `cdb` is copied whole; `data` stays empty unless the command sent data out.
  struct Sent {
    std::array<uint8_t, 16> cdb;
    std::vector<uint8_t> data;
  };
  // Each traced command is copied into an entry under the lock; data-in commands and records with
  // a null data pointer keep an empty `data`.
  void OnCommand(const device::CommandRecord& r) override {
    std::lock_guard lock(mutex_);
    Sent s{r.cdb, {}};
    if (r.direction == device::kDataOut && r.data) s.data.assign(r.data, r.data + r.dataCount);
    sent_.push_back(std::move(s));
  }
  // Matches on the opcode in byte 0 and returns copies in the order the commands were traced, so
  // tests can index the first and later sends.
  std::vector<Sent> Of(uint8_t opcode) const {
    std::lock_guard lock(mutex_);
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.cdb[0] == opcode) out.push_back(s);
    return out;
  }
  // Counts every command of every opcode; tests compare it before and after an action to prove
  // nothing at all was sent.
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  // Mutable so that the const queries `Of` and `Count` can still take the lock.
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

struct LibraryLab : UtilityLab {
  // The recorder is installed only when the lab came up, so every command the dialog or vxo sends
  // afterwards is seen.
  explicit LibraryLab(const std::string& text) : UtilityLab(text) {
    if (lab) State().Context().trace.Install(&sent);
  }
  ~LibraryLab() {
    // The destructor body runs before `sent` is destroyed, so the trace is switched to the lab's
    // own `commands` while `sent` still exists.
    if (lab) State().Context().trace.Install(&commands);
  }
  // The page as the library holds it now (current values, 14 bytes).
  std::array<uint8_t, 14> Page(uint8_t code) {
    std::array<uint8_t, 14> page{};
    // Reads the page from target 6 into the zero-filled array; the result is not checked, so after
    // a failed read the tests see whatever the array then holds.
    State().DriveSet().ModeSense(0, 6, 0, true, 0, code, 14, page.data(), State().Sense());
    return page;
  }
  Recorder sent;
};

// ---- serial number ---------------------------------------------------------------------

TEST(LibrarySerial, SerialTextOfThePage) {
  // `page` is the raw reply, `skip` says how leading bytes are passed over, and `serial` is the
  // text expected back.
  struct Case {
    std::vector<uint8_t> page;
    utilities::SerialSkip skip;
    std::string serial;
  };
  auto page = [](uint8_t length, const std::string& text) {
    // The header's fourth byte is the declared page length, which may be shorter or longer than
    // the text that follows.
    std::vector<uint8_t> p = {0x08, 0x80, 0x00, length};
    p.insert(p.end(), text.begin(), text.end());
    return p;
  };
  using utilities::SerialSkip;
  // Traced: declared length 6 over "HV00000036" yields "HV0000"; length 255 over 30 sevens is
  // capped at 20; "HV00" ends with the reply; "AB-12" stops at '-'; UpToSpace skips "\x01 " and
  // stops at the next space, while SpacesOnly stops at the control byte; a two-byte reply yields
  // "".
  const std::vector<Case> cases = {
      {page(10, "HV00000036"), SerialSkip::UpToSpace, "HV00000036"},
      {page(12, "\x01 HL0042  X"), SerialSkip::UpToSpace, "HL0042"},
      {page(12, "\x01 HL0042  X"), SerialSkip::SpacesOnly, ""},  // a control byte stops it
      {page(6, "HV00000036"), SerialSkip::UpToSpace, "HV0000"},    // the page length ends it
      {page(255, std::string(30, '7')), SerialSkip::UpToSpace, std::string(20, '7')},
      {page(10, "HV00"), SerialSkip::UpToSpace, "HV00"},  // the reply ends first
      {page(10, "AB-12"), SerialSkip::UpToSpace, "AB"},   // '-' is below "0"
      {{0x08, 0x80}, SerialSkip::UpToSpace, ""},
  };
  // The vector's own size is passed as the reply length, which is what cuts off the short "HV00"
  // case.
  for (const Case& c : cases)
    EXPECT_EQ(utilities::SerialFromPage(c.page.data(), c.page.size(), c.skip), c.serial);
}

TEST(LibrarySerial, ParameterListAndEntryRule) {
  // The 22-byte list is a two-byte header holding 0x14 (20, the bytes after it) followed by the
  // text, padded with spaces to the end.
  const std::array<uint8_t, 22> list = utilities::SerialParameterList("AB123");
  std::array<uint8_t, 22> expected{};
  expected.fill(' ');
  expected[0] = 0x00;
  expected[1] = 0x14;
  for (int i = 0; i < 5; ++i) expected[2 + i] = static_cast<uint8_t>("AB123"[i]);
  EXPECT_EQ(list, expected);
  // The rule wants at least three characters with the last three all digits: "AB123" and "123"
  // pass, "AB12" ends "B12", "12" is too short, and "12A" and "1X23" end in a letter.
  for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"AB12", false}, {"AB123", true}, {"123", true}, {"12", false}, {"", false},
           {"12A", false}, {"1X23", false}})
    EXPECT_EQ(utilities::SufficientSerial(text), ok) << text;
}

TEST(LibrarySerial, OnADriveTheDialogSaysSoAndReports) {
  LibraryLab lab(LabText({{Vxo(1)}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetSNForm>(kDrive);
  // A drive fails the device-type check, so the old serial shows placeholder text and the
  // kNotALibrary code is reported.
  EXPECT_EQ(form->StatusST.Text(), "Inquiry Device Type Error");
  EXPECT_EQ(form->OldSNEdit.Text(), "Lib SN ???");
  EXPECT_EQ(lab.Codes(), std::vector<uint16_t>{app::kNotALibrary});
  // 0x3B is the SCSI Write Buffer opcode that carries the serial; none is sent to a drive.
  EXPECT_TRUE(lab.sent.Of(0x3B).empty());
}

TEST(LibrarySerial, EntryEnablesTheButtonOnlyWithThreeLastDigits) {
  LibraryLab lab(LabText({{HvLibrary(R"(, "serial": "AB1")")}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetSNForm>(kLibrary);
  // A stored serial of three characters or fewer counts as none at all.
  EXPECT_EQ(form->OldSNEdit.Text(), "No Existing SN") << "three characters or fewer";
  EXPECT_FALSE(form->SetSNPB.Enabled());
  // UserSetText stands in for typing, so the edit's change handling runs and updates the status
  // and the button after each entry.
  form->EnterSNEdit.UserSetText("AB12");
  EXPECT_EQ(form->StatusST.Text(), "Insufficient Serial Number text");
  EXPECT_FALSE(form->SetSNPB.Enabled());
  form->EnterSNEdit.UserSetText("AB123");
  EXPECT_EQ(form->StatusST.Text(), "5 SN characters Entered.");
  EXPECT_TRUE(form->SetSNPB.Enabled());
  form->EnterSNEdit.UserSetText("12");
  EXPECT_FALSE(form->SetSNPB.Enabled());
}

TEST(LibrarySerial, WrittenAfterTheUnlockAndReadBack) {
  struct Case {
    std::string library;
    size_t unlocks;
  };
  // The Hv-series library takes the unlock; the H-series one refuses it as
  // unknown (passed over) and answers the write with a selection time-out.
  for (const Case& c :
       {Case{HvLibrary(), 1}, Case{HLibrary(R"(, "firmware": {"serialNoAnswer": true})"), 1}}) {
    LibraryLab lab(LabText({{c.library}}));
    ASSERT_TRUE(lab.lab) << lab.error;
    EXPECT_EQ(lab.Run(kLibrary, {"lib-serial", "--set", "AB123"}), cli::kExitOk) << c.library;
    EXPECT_EQ(lab.sent.Of(0xE0).size(), c.unlocks);
    const auto writes = lab.sent.Of(0x3B);
    ASSERT_EQ(writes.size(), 1u);
    // Byte 1 selects the buffer mode, and byte 8 is the low byte of the parameter-list length,
    // which is the 22 bytes of SerialParameterList.
    EXPECT_EQ(writes[0].cdb[1], 0x01) << "mode 1, the data";
    EXPECT_EQ(writes[0].cdb[8], 22) << "the 22-byte list";
    const std::string printed = lab.Printed();
    EXPECT_NE(printed.find("New Serial Number AB123"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Serial Number has Been Set"), std::string::npos) << printed;
  }
}

TEST(LibrarySerial, VxoRefusesASerialTheDialogWouldNotTake) {
  LibraryLab lab(LabText({{HvLibrary()}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  // Refused before any command: "AB12" fails the digit rule, "AB 123" holds a space, and 21
  // characters overflow the 20 the list can carry.
  for (const char* sn : {"AB12", "AB 123", "123456789012345678901"})
    EXPECT_EQ(lab.Run(kLibrary, {"lib-serial", "--set", sn}), cli::kExitUsage) << sn;
  EXPECT_EQ(lab.sent.Count(), 0u);
}

// ---- configuration -----------------------------------------------------------------------

TEST(LibraryConfig, TypeTextsOfTheModelCodes) {
  // The same code reads differently on opening and after a set (0x66 is "Zephal 72" then "Hv 72"),
  // and 0x68 is unknown to both tables.
  EXPECT_STREQ(utilities::OpeningTypeText(0x64), "Korrin 24");
  EXPECT_STREQ(utilities::OpeningTypeText(0x66), "Zephal 72");
  EXPECT_STREQ(utilities::SetTypeText(0x66), "Hv 72");
  EXPECT_STREQ(utilities::SetTypeText(0x67), "Hv 80");
  EXPECT_STREQ(utilities::OpeningTypeText(0x68), "Unknown");
  EXPECT_STREQ(utilities::SetTypeText(0x68), "Unknown");
}

TEST(LibraryConfig, AWrongEmptyOrLongWordSendsNothing) {
  LibraryLab lab(LabText({{HvLibrary()}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetLibCfgForm>(kLibrary);
  EXPECT_EQ(form->StatusST.Text(), "Current Configuration");
  EXPECT_EQ(form->TypeEdit.Text(), "Zephal 72");
  EXPECT_EQ(form->LibSNST.Text(), "HV00000036");
  // No trimming, prefix or length leniency: a trailing space, an extra letter or a doubled word is
  // refused just like an empty entry.
  for (const char* word : {"", "Tundra", "Tundraxx", "Tundrax ", "TundraxTundraxT1"}) {
    for (ui::Control* button : {&form->Kor24Button, &form->SetDefaultButton}) {
      const size_t before = lab.sent.Count();
      form->AuthorizeEdit.UserSetText(word);
      button->Click();
      EXPECT_EQ(form->StatusST.Text(), "Not Authorized") << word;
      EXPECT_EQ(lab.sent.Count(), before) << word;
      // Both buttons clear the edit after every click, whether or not the word was accepted.
      EXPECT_EQ(form->AuthorizeEdit.Text(), "") << "the typed word stays nowhere";
    }
  }
  // A refused word is a local check, so no device code is reported.
  EXPECT_TRUE(lab.Codes().empty());
}

TEST(LibraryConfig, ModelIsSetAfterThePowerCycle) {
  LibraryLab lab(LabText({{HvLibrary()}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetLibCfgForm>(kLibrary);
  // The word is compared without regard to case.
  form->AuthorizeEdit.UserSetText("tUNDRAX");  // case is ignored
  form->Kor24Button.Click();
  EXPECT_EQ(form->StatusST.Text(), "Configuration Set");
  EXPECT_EQ(form->TypeEdit.Text(), "Hv 24");
  const auto e0 = lab.sent.Of(0xE0);
  ASSERT_EQ(e0.size(), 2u) << "the unlock, then the configuration";
  // The second E0 is the configuration command; bytes 1 and 5 are both 1 for a model set, while
  // the defaults test sees 0 in both.
  EXPECT_EQ(e0[1].cdb[1], 1);
  EXPECT_EQ(e0[1].cdb[5], 1);
  EXPECT_EQ(utiltest::TextsTitled(lab.f.Boxes(), "Wait for Library Power Cycle"),
            std::vector<std::string>{" Power Cycle Library "});
  // The bound leaves room for the 60 polls plus the few Test Unit Ready commands sent before the
  // power cycle.
  EXPECT_LE(lab.sent.Of(0x00).size(), 63u) << "at most 60 polls after the power cycle";
  EXPECT_TRUE(lab.Codes().empty());
}

TEST(LibraryConfig, ALibraryThatNeverComesBackIsPolledSixtyTimesASecondApart) {
  LibraryLab lab(LabText({{HvLibrary(R"(, "firmware": {"neverReady": true})")}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetLibCfgForm>(kLibrary);
  form->AuthorizeEdit.UserSetText("Tundrax");
  const size_t before = lab.sent.Of(0x00).size();
  const uint64_t start = lab.f.clock.monotonicMs();
  form->Zeph72Button.Click();
  EXPECT_EQ(form->StatusST.Text(), "Library Not Ready");
  // The library never answers ready, so exactly two Test Unit Ready commands come first and then
  // the 60 polls.
  EXPECT_EQ(lab.sent.Of(0x00).size() - before, 2u + 60u) << "two first, then sixty polls";
  // On the simulated clock the 60 polls span at least 60000 ms, one second apart.
  EXPECT_GE(lab.f.clock.monotonicMs() - start, 60000u);
  // Only the last poll's Check Condition is reported, not one per poll.
  EXPECT_EQ(lab.Codes(), std::vector<uint16_t>{device::kCheckCondition}) << "the last poll's";
  EXPECT_EQ(form->TypeEdit.Text(), "Zephal 72") << "nothing read after the failure";
}

TEST(LibraryConfig, DefaultsWriteBothPagesAndResetThePersonality) {
  for (const bool barcode : {false, true}) {
    LibraryLab lab(LabText({{HvLibrary(R"(, "product": "KORRIN")")}}));
    ASSERT_TRUE(lab.lab) << lab.error;
    // The fallback answer stands in for the reply to the barcode question asked during Set
    // Defaults.
    lab.Fallback(barcode ? ui::ModalResult::Yes : ui::ModalResult::No);
    auto form = lab.Open<utilities::TSetLibCfgForm>(kLibrary);
    form->AuthorizeEdit.UserSetText("Tundrax");
    form->SetDefaultButton.Click();
    EXPECT_EQ(form->StatusST.Text(), "Defaults Set");
    EXPECT_EQ(form->VendEdit.Text(), "HV-LIBRARY      ") << "the personality was reset";
    // The two results differ only in bit 0x04 (0x8C against 0x88), which follows the barcode
    // answer.
    EXPECT_EQ(lab.Page(0x21)[8], barcode ? 0x8C : 0x88);
    EXPECT_EQ(lab.Page(0x20)[12] & 0x70, 0) << "the logging bits stay clear";
    const auto e0 = lab.sent.Of(0xE0);
    ASSERT_EQ(e0.size(), 2u);
    // A defaults write uses 0 in both bytes and needs no power cycle, so no wait box appears.
    EXPECT_EQ(e0[1].cdb[1], 0);
    EXPECT_EQ(e0[1].cdb[5], 0);
    EXPECT_TRUE(utiltest::TextsTitled(lab.f.Boxes(), "Wait for Library Power Cycle").empty());
  }
}

TEST(LibraryConfig, TheAccessWordIsASettingOnlyItsOwnerMayRead) {
  LibraryLab lab(LabText({{HvLibrary()}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  auto form = lab.Open<utilities::TSetLibCfgForm>(kLibrary);
  const std::string file = lab.State().WorkingDirectory() + utilities::kAccessWordFile;
  form->AuthorizeEdit.UserSetText("nothing");
  // Even a wrong word makes the dialog create the word file first, holding the default word with
  // owner-only permissions.
  form->Kor24Button.Click();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << "created on first use";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(apptest::ReadFile(file), "Tundrax\n");

  // Once the file exists its contents are the word, so the default no longer matches.
  apptest::WriteFile(file, "Quarz-7\n");
  form->AuthorizeEdit.UserSetText("Tundrax");
  form->Kor24Button.Click();
  EXPECT_EQ(form->StatusST.Text(), "Not Authorized") << "the site's word replaces the default";

  ::chmod(file.c_str(), 0640);
  const size_t before = lab.sent.Count();
  form->AuthorizeEdit.UserSetText("quarz-7");
  form->Kor24Button.Click();
  EXPECT_EQ(form->StatusST.Text(), "Not Authorized");
  EXPECT_EQ(lab.sent.Count(), before);
  const std::vector<std::string> errors = utiltest::TextsTitled(lab.f.Boxes(), app::kAppTitle);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("is open to the group or others"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("Quarz"), std::string::npos);

  ::chmod(file.c_str(), 0600);
  form->AuthorizeEdit.UserSetText("quarz-7");
  form->Kor24Button.Click();
  EXPECT_EQ(form->StatusST.Text(), "Configuration Set");
}

TEST(LibraryConfig, VxoNeedsTheWordFileAndItsOwnConfirmation) {
  LibraryLab lab(LabText({{HvLibrary()}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  const std::string word = lab.f.dir.file("word");
  apptest::WriteFile(word, "Tundrax\n");
  ::chmod(word.c_str(), 0600);
  // A blanket yes does not replace --confirm-config; both it and --access-word-file are required
  // before anything is sent.
  lab.Fallback(ui::ModalResult::Yes);  // a blanket --yes
  EXPECT_EQ(lab.Run(kLibrary, {"lib-config", "hv24", "--access-word-file", word}),
            cli::kExitUsage);
  EXPECT_NE(lab.usageError.find("--confirm-config"), std::string::npos);
  EXPECT_EQ(lab.Run(kLibrary, {"lib-config", "hv24", "--confirm-config"}), cli::kExitUsage);
  ::chmod(word.c_str(), 0644);
  EXPECT_EQ(lab.Run(kLibrary, {"lib-config", "hv24", "--access-word-file", word,
                               "--confirm-config"}),
            cli::kExitUsage);
  EXPECT_EQ(lab.sent.Count(), 0u);
  ::chmod(word.c_str(), 0600);
  // Reading the configuration needs the word file but no confirmation.
  EXPECT_EQ(lab.Run(kLibrary, {"lib-config", "show", "--access-word-file", word}), cli::kExitOk);
  EXPECT_EQ(lab.Run(kLibrary, {"lib-config", "hv32", "--access-word-file", word,
                               "--confirm-config"}),
            cli::kExitOk);
  const std::string printed = lab.Printed();
  EXPECT_NE(printed.find("Library Type: Hv 32"), std::string::npos) << printed;
  // The word read from the file is never echoed to stdout.
  EXPECT_EQ(printed.find("Tundrax"), std::string::npos) << printed;
  apptest::WriteFile(word, "Tundrix\n");
  EXPECT_EQ(lab.Run(kLibrary, {"lib-config", "hv24", "--access-word-file", word,
                               "--confirm-config"}),
            cli::kExitFailed) << "refused in the dialog";
  EXPECT_NE(lab.Errors().find("Not Authorized"), std::string::npos) << lab.Errors();
  // Both E0 commands come from the hv32 run; the refused run sent neither an unlock nor a
  // configuration.
  EXPECT_EQ(lab.sent.Of(0xE0).size(), 2u);
}

TEST(LibraryConfig, AFailedStepEndsTheSequenceWithItsTextAndReport) {
  struct Case {
    // Each fault names an opcode, an optional occurrence (2 means the second such command), and
    // the sense key, ASC and ASCQ the library returns.
    std::string fault;  // the library's staged refusal
    bool defaults;      // "Set Defaults", else "Hv 80"
    const char* status;
    size_t configurations;  // configuration commands sent (E0h item 0 or 1)
  };
  // Traced: a failed unlock sends no configuration, and a failure on the second E0 counts that
  // one; the defaults failures show the order Mode Select page 20, Mode Sense page 21, Mode Select
  // page 21, with the configuration command only after them.
  const std::vector<Case> cases = {
      {R"({"opcode": 224, "key": 4, "asc": 68, "ascq": 0})", false, "Hv Unlock Failed", 0},
      {R"({"opcode": 224, "occurrence": 2, "key": 5, "asc": 36, "ascq": 0})", false,
       "Set Config Failed", 1},
      {R"({"opcode": 21, "key": 5, "asc": 38, "ascq": 0})", true, "ModeSelect Pg 20 ERROR", 0},
      {R"({"opcode": 26, "key": 4, "asc": 68, "ascq": 0})", true, "ModeSense Pg 21 ERROR", 0},
      {R"({"opcode": 21, "occurrence": 2, "key": 5, "asc": 38, "ascq": 0})", true,
       "ModeSelect Pg 21 ERROR", 0},
  };
  for (const Case& c : cases) {
    LibraryLab lab(LabText({{HvLibrary(R"(, "faults": {"commands": [)" + c.fault + "]}")}}));
    ASSERT_TRUE(lab.lab) << lab.error;
    auto form = lab.Open<utilities::TSetLibCfgForm>(kLibrary);
    form->AuthorizeEdit.UserSetText("Tundrax");
    (c.defaults ? form->SetDefaultButton : form->Zeph80Button).Click();
    EXPECT_EQ(form->StatusST.Text(), c.status) << c.fault;
    EXPECT_EQ(lab.Codes(), std::vector<uint16_t>{device::kCheckCondition}) << c.fault;
    size_t configurations = 0;
    // The unlock is the E0 carrying 0x55 in byte 1, so every other E0 is counted as a
    // configuration command.
    for (const auto& e0 : lab.sent.Of(0xE0)) configurations += e0.cdb[1] != 0x55 ? 1 : 0;
    EXPECT_EQ(configurations, c.configurations) << c.fault;
    // No failure reaches the power-cycle wait.
    EXPECT_TRUE(utiltest::TextsTitled(lab.f.Boxes(), "Wait for Library Power Cycle").empty());
  }
}

// ---- logging -------------------------------------------------------------------------------

TEST(LibraryLogging, OnAndOffThroughTheMenuCommand) {
  struct Case {
    const char* word;
    // `byte12` is the expected high nibble of page 0x20 byte 12, and `box` is the last text shown
    // under "NO ERROR".
    uint8_t byte12;
    const char* box;
  };
  LibraryLab lab(LabText({{HvLibrary()}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  // On sets all three logging bits 0x70 and off clears them, while bit 0x80 stays set in both
  // cases.
  for (const Case& c : {Case{"on", 0xF0, "Library Logging Enabled"},
                        Case{"off", 0x80, "Library Logging Disabled"}}) {
    EXPECT_EQ(lab.Run(kLibrary, {"lib-logging", c.word}), cli::kExitOk) << lab.Errors();
    EXPECT_EQ(lab.Page(0x20)[12] & 0xF0, c.byte12) << c.word;
    const std::vector<std::string> told = utiltest::TextsTitled(lab.f.Boxes(), "NO ERROR");
    EXPECT_EQ(told.empty() ? "" : told.back(), c.box);
  }
  const auto selects = lab.sent.Of(0x15);
  ASSERT_EQ(selects.size(), 2u);
  // One Mode Select (0x15) per run; in byte 1, page format (0x10) is set and save pages (0x01) is
  // clear.
  EXPECT_EQ(selects[0].cdb[1] & 0x11, 0x10) << "page format set, save pages clear";
}

TEST(LibraryLogging, AFailedReadIsReportedAndTold) {
  LibraryLab lab(LabText({{Vxo(1)}}));
  ASSERT_TRUE(lab.lab) << lab.error;
  // A drive fails the Mode Sense, so the command exits failed, an "ERROR" box shows, and no Mode
  // Select follows.
  EXPECT_EQ(lab.Run(kDrive, {"lib-logging", "on"}), cli::kExitFailed);
  EXPECT_EQ(utiltest::TextsTitled(lab.f.Boxes(), "ERROR"),
            std::vector<std::string>{"Mode Sense Failed"});
  EXPECT_TRUE(lab.sent.Of(0x15).empty());
}

}  // namespace
