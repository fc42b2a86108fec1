// The vxo program as a process on the built-in simulated lab: its commands,
// exit codes, texts, JSON document, working directory and lab lock.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliSupport.h"
#include "app/AppState.h"
#include "app/StatusMessages.h"

namespace {

using clitest::LabDrive;
using clitest::LabLayout;
using clitest::Result;

constexpr char kCheckConditionText[] = "SPTI:  Check Condition.";

// The blank-separated words of a line.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class VxoProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() { layout_ = new LabLayout(clitest::BuiltinLabLayout()); }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
  }

  // vxo --sim --workdir <work> args..., without the line that says the run
  // is on the simulated lab.
  Result Vxo(std::vector<std::string> args) {
    args.insert(args.begin(), {"--sim", "--workdir", work_});
    Result run = clitest::RunVxo(args, scratch_.path());
    clitest::TakeSimulatedLine(run);
    return run;
  }
  nlohmann::json Json(const Result& run) {
    nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.out;
    return doc;
  }
  const LabDrive& Drive(const std::string& kind, bool hasDisc) {
    const LabDrive* d = layout_->Find(kind, hasDisc);
    if (!d) throw std::runtime_error("the built-in lab has no such drive");
    return *d;
  }
  std::string Ini() { return clitest::ReadFile(work_ + "/VXOapp.ini"); }
  // A drive of a lab just built in a new working directory has been switched
  // on: its first command hears of it (UNIT ATTENTION). As a program copes
  // with real drives, a TEST UNIT READY takes it; the lab keeps that.
  void PowerOn(const LabDrive& d) { Vxo({"--device", d.Address(), "tur"}); }

  static LabLayout* layout_;
  clitest::TempDir scratch_;
  std::string work_ = scratch_.file("work");
};

LabLayout* VxoProgram::layout_ = nullptr;

TEST_F(VxoProgram, HelpForTheProgramAndEveryCommand) {
  Result run = clitest::RunVxo({"--help"}, scratch_.path());
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> commands = {"devices",  "select", "inquiry", "ha-inquiry",
                                             "capacity", "tur",    "sense",   "buffer-save"};
  for (const std::string& c : commands) {
    EXPECT_TRUE(run.Has("\n  " + c + " ")) << c;
    Result help = clitest::RunVxo({c, "--help"}, scratch_.path());
    EXPECT_EQ(help.exitCode, 0) << c;
    EXPECT_EQ(help.out.rfind("Usage: vxo [options] " + c, 0), 0u) << help.out;
  }
  EXPECT_TRUE(run.Has("--answers LIST"));
  Result helpCommand = clitest::RunVxo({"help", "sense"}, scratch_.path());
  EXPECT_EQ(helpCommand.exitCode, 0);
  EXPECT_TRUE(helpCommand.Has("--long"));
}

TEST_F(VxoProgram, UsageErrorsExitWithTwoBeforeTouchingTheWorkdir) {
  const std::vector<std::vector<std::string>> cases = {
      {"frob"},
      {"--bogus", "tur"},
      {"tur", "--long"},
      {"select", "8:1:0"},
      {"select", "0:16:0"},
      {"select"},
      {"inquiry", "extra"},
      {"--interface", "scsi", "tur"},
      {"--device", "1:2", "tur"},
      {"--answers", "yes,maybe", "tur"},
      {"--answer", "remove-test-disc", "tur"},
      {"--answer", "=yes", "tur"},
      {"--lab", "x.json", "tur"},  // with --sim
      {"--real", "tur"},           // with --sim
      {"buffer-save", "--format", "hex"},
      {"buffer-save", "--from-read", "-1"},
      {"--workdir"},
      {},
  };
  for (const std::vector<std::string>& args : cases) {
    Result run = Vxo(args);
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    EXPECT_EQ(run.exitCode, 2) << joined << run.err;
    EXPECT_EQ(run.err.rfind("vxo: ", 0), 0u) << joined << run.err;
    EXPECT_FALSE(std::filesystem::exists(work_)) << joined;
  }
}

TEST_F(VxoProgram, DevicesListsEveryLabDeviceUnderItsAdapter) {
  Result run = Vxo({"devices"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = run.Lines();
  for (const LabDrive& d : layout_->drives) {
    // The adapter's block starts with its header; the device's row follows.
    const std::string header = "Id (HA" + std::to_string(d.port) + ")";
    auto block = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.rfind(header, 0) == 0; });
    ASSERT_NE(block, lines.end()) << run.out;
    const std::vector<std::string> row =
        Words(std::to_string(d.target) + " " + d.vendor + " " + d.product + " " + d.revision);
    bool found = false;
    for (auto it = block + 1; it != lines.end() && !it->empty(); ++it)
      found = found || Words(*it) == row;
    EXPECT_TRUE(found) << d.Address() << "\n" << run.out;
  }
  // The adapter's own id shows its driver; the selection line is the dialog's.
  const std::vector<std::string> adapterRow = {std::to_string(layout_->ports[0].initiatorId),
                                               layout_->ports[0].driver};
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return Words(l) == adapterRow; }));
  // A fresh working directory starts on the lab's default drive.
  EXPECT_TRUE(run.HasLine("Host Adapter: 0   SCSI ID: 1   LUN 0   SCSI Interface: SPTI."));

  nlohmann::json doc = Json(Vxo({"devices", "--json"}));
  ASSERT_EQ(doc["adapters"].size(), layout_->ports.size());
  EXPECT_EQ(doc["interface"], "SPTI");
  EXPECT_EQ(doc["adapters"][0]["columns"][1], "Vendor");
}

TEST_F(VxoProgram, SelectSavesTheSelectionAndLaterCommandsUseIt) {
  const LabDrive& withDisc = Drive("vxo", true);
  const LabDrive& empty = Drive("vxo", false);
  ASSERT_NE(withDisc.target, 0);

  Result select = Vxo({"select", withDisc.Address()});
  ASSERT_EQ(select.exitCode, 0) << select.err;
  const std::vector<std::string> ini = [&] {
    std::vector<std::string> l;
    std::string text = Ini();
    for (size_t p; (p = text.find("\r\n")) != std::string::npos; text.erase(0, p + 2))
      l.push_back(text.substr(0, p));
    return l;
  }();
  ASSERT_EQ(ini.size(), 7u);
  EXPECT_EQ(ini[0], std::to_string(withDisc.port));
  EXPECT_EQ(ini[1], std::to_string(withDisc.target));
  EXPECT_EQ(ini[2], "0");
  EXPECT_EQ(ini[4], "1");

  // The next run, without --device, asks the selected drive.
  Result inquiry = Vxo({"inquiry"});
  ASSERT_EQ(inquiry.exitCode, 0) << inquiry.err;
  EXPECT_TRUE(inquiry.HasLine("Inquiry Data"));
  EXPECT_TRUE(inquiry.Has("  Product Id: " + withDisc.product));
  EXPECT_TRUE(inquiry.Has("  Disc SN: "));

  // Another drive: a VXO drive without a disc has no disc serial and no error.
  ASSERT_EQ(Vxo({"select", empty.Address()}).exitCode, 0);
  Result second = Vxo({"inquiry"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(second.Has("Peripheral Device Type: 0x07"));
  EXPECT_FALSE(second.Has("Disc SN:"));
  // (Built from a std::string on the left: GCC 12 at -O3 takes "[" + a
  // temporary std::string for an overlapping copy, -Wrestrict.)
  EXPECT_FALSE(second.Has(std::string("[") + app::kAppTitle + "]"));
  EXPECT_TRUE(second.HasLine("Host Adapter:  " + std::to_string(empty.port) +
                             "      SCSI Id:  " + std::to_string(empty.target) +
                             "      LUN:  0         SCSI Interface:  SPTI"));
}

TEST_F(VxoProgram, AFreshWorkdirSelectsTheLabsDefaultDrive) {
  // The built-in lab names its drive with the fresh write-once test disc.
  Result devices = Vxo({"devices"});
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  EXPECT_TRUE(devices.HasLine("Host Adapter: 0   SCSI ID: 1   LUN 0   SCSI Interface: SPTI."))
      << devices.out;
  EXPECT_EQ(Ini().substr(0, 9), "0\r\n1\r\n0\r\n");
  Result inquiry = Vxo({"inquiry"});
  ASSERT_EQ(inquiry.exitCode, 0) << inquiry.err;
  EXPECT_TRUE(inquiry.Has("  Disc SN: ")) << inquiry.out;
  // Once VXOapp.ini holds a selection, that one counts.
  ASSERT_EQ(Vxo({"select", "0:3:0"}).exitCode, 0);
  EXPECT_TRUE(Vxo({"devices"}).HasLine("Host Adapter: 0   SCSI ID: 3   LUN 0   SCSI Interface: SPTI."));
}

TEST_F(VxoProgram, CapacityAndReadinessWithAndWithoutADisc) {
  const LabDrive& withDisc = Drive("vxo", true);
  const LabDrive& empty = Drive("vxo", false);
  PowerOn(withDisc);
  PowerOn(empty);

  Result capacity = Vxo({"--device", withDisc.Address(), "capacity"});
  EXPECT_EQ(capacity.exitCode, 0) << capacity.err;
  const std::vector<std::string> capacityLines = capacity.Lines();
  EXPECT_TRUE(std::any_of(capacityLines.begin(), capacityLines.end(), [](const std::string& l) {
    const std::string tail = "   Block Length: 0x2000";
    return l.rfind("[Read Capacity Info] Max LBA: 0x", 0) == 0 && l.size() > tail.size() &&
           l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
  })) << capacity.out;
  Result ready = Vxo({"--device", withDisc.Address(), "tur"});
  EXPECT_EQ(ready.exitCode, 0);
  EXPECT_TRUE(ready.HasLine("[Drive Status] Device is ready."));
  EXPECT_TRUE(ready.err.empty()) << ready.err;

  // No disc: CHECK CONDITION, NOT READY / medium not present, through the
  // reporter: the error box, the sense dialog, the message on stderr.
  for (const char* command : {"capacity", "tur"}) {
    Result run = Vxo({"--device", empty.Address(), command});
    EXPECT_EQ(run.exitCode, 1) << command;
    EXPECT_TRUE(run.HasLine(std::string("[Error] ") + kCheckConditionText)) << run.out;
    EXPECT_TRUE(run.HasLine("SCSI Sense Data - Short"));
    EXPECT_TRUE(run.HasLine("  Sense Key: 0x02"));
    EXPECT_TRUE(run.HasLine("  ASC/ASCQ: 0x3a 0x00"));
    EXPECT_EQ(run.err, std::string("vxo: ") + kCheckConditionText + "\n");
  }
  // The reporter logged the event with its sense bytes.
  const std::string log = clitest::ReadFile(work_ + "/VXOapp.Log");
  EXPECT_NE(log.find(std::string(kCheckConditionText) + "\r\nSense Key: 2   ASC/ASCQ: 3a00\r\n"),
            std::string::npos)
      << log;
}

TEST_F(VxoProgram, VerboseTracesEveryCommandOnStderr) {
  const LabDrive& withDisc = Drive("vxo", true);
  const LabDrive& empty = Drive("vxo", false);
  PowerOn(withDisc);
  Result ready = Vxo({"-v", "--device", withDisc.Address(), "tur"});
  EXPECT_EQ(ready.exitCode, 0) << ready.err;
  EXPECT_NE(ready.err.find(withDisc.Address() + " TEST UNIT READY [00 00 00 00 00 00] in 0/0 -> 0 ("),
            std::string::npos)
      << ready.err;
  EXPECT_TRUE(ready.HasLine("[Drive Status] Device is ready."));
  // The trace is off without -v, and a failing command shows its sense.
  EXPECT_TRUE(Vxo({"--device", withDisc.Address(), "tur"}).err.empty());
  Result notReady = Vxo({"-vv", "--device", empty.Address(), "inquiry"});
  EXPECT_NE(notReady.err.find(" INQUIRY [12 00 00 00 "), std::string::npos) << notReady.err;
  EXPECT_NE(notReady.err.find("  0000: "), std::string::npos) << "-vv dumps the data";
}

TEST_F(VxoProgram, SenseShortAndLongAndHostAdapterInquiry) {
  const LabDrive& withDisc = Drive("vxo", true);
  PowerOn(withDisc);
  Result sense = Vxo({"--device", withDisc.Address(), "sense"});
  EXPECT_EQ(sense.exitCode, 0) << sense.err;
  EXPECT_TRUE(sense.HasLine("SCSI Sense Data - Short"));
  EXPECT_TRUE(sense.HasLine("  Sense Key: 0x00"));
  EXPECT_TRUE(sense.HasLine("  ASC/ASCQ: 0x00 0x00"));
  EXPECT_FALSE(sense.Has("SCSI Sense Data - Long"));

  Result longSense = Vxo({"--device", withDisc.Address(), "sense", "--long"});
  EXPECT_EQ(longSense.exitCode, 0);
  const std::vector<std::string> lines = longSense.Lines();
  auto grid = std::find(lines.begin(), lines.end(), "SCSI Sense Data - Long");
  ASSERT_NE(grid, lines.end());
  ASSERT_GE(lines.end() - grid, 18);
  EXPECT_EQ(grid[1], "     00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  EXPECT_EQ(grid[2].substr(0, 8), "  00 70 ");
  EXPECT_EQ(grid[17].substr(0, 5), "  f0 ");

  Result ha = Vxo({"--device", withDisc.Address(), "ha-inquiry"});
  EXPECT_EQ(ha.exitCode, 0) << ha.err;
  EXPECT_TRUE(ha.HasLine("Host Adapter Inquiry Data"));
  EXPECT_TRUE(ha.HasLine("  ASPI Manager: SPTI"));
  EXPECT_TRUE(ha.HasLine("  Host Adapter: " + layout_->ports[withDisc.port].driver));
  EXPECT_TRUE(ha.HasLine("  Max Transfer Length: 0x00000000"));
}

TEST_F(VxoProgram, JsonDocumentCarriesFieldsMessagesAndExitCode) {
  const LabDrive& withDisc = Drive("vxo", true);
  const LabDrive& empty = Drive("vxo", false);
  PowerOn(empty);

  Result inquiry = Vxo({"--device", withDisc.Address(), "--json", "inquiry"});
  EXPECT_EQ(inquiry.exitCode, 0);
  nlohmann::json doc = Json(inquiry);
  EXPECT_EQ(doc["command"], "inquiry");
  EXPECT_EQ(doc["exitCode"], 0);
  EXPECT_EQ(doc["device"]["target"], withDisc.target);
  ASSERT_EQ(doc["dialogs"].size(), 1u);
  EXPECT_EQ(doc["dialogs"][0]["class"], "TInquiryForm");
  EXPECT_EQ(doc["dialogs"][0]["fields"]["PeriphDevType"], "0x07");
  EXPECT_EQ(doc["dialogs"][0]["labels"]["VendorId"], "Vendor Id:");

  Result failed = Vxo({"--device", empty.Address(), "capacity", "--json"});
  EXPECT_EQ(failed.exitCode, 1);
  doc = Json(failed);
  EXPECT_EQ(doc["exitCode"], 1);
  EXPECT_EQ(doc["status"], app::kCheckCondition);
  EXPECT_EQ(doc["error"], kCheckConditionText);
  ASSERT_FALSE(doc["messages"].empty());
  EXPECT_EQ(doc["messages"][0]["caption"], "Error");
  EXPECT_EQ(doc["dialogs"][0]["fields"]["SenseKeyST"], "0x02");

  Result bad = Vxo({"--json", "frob"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(Json(bad)["exitCode"], 2);
}

TEST_F(VxoProgram, WorkdirHoldsConfigurationRunLogFoldersAndLabState) {
  const LabDrive& empty = Drive("vxo", false);
  ASSERT_EQ(Vxo({"--device", empty.Address(), "tur"}).exitCode, 1);
  for (const char* folder : {"Data", "LibData", "Logs", "LibLogs", "Firmware", "OPCfiles"})
    EXPECT_TRUE(std::filesystem::is_directory(work_ + "/" + folder)) << folder;
  EXPECT_TRUE(std::filesystem::is_regular_file(work_ + "/VXOapp.Log"));
  EXPECT_TRUE(std::filesystem::is_regular_file(work_ + "/SimLab.state"));
  // --device was for that run: the selection is the lab's default drive a
  // new working directory starts on.
  EXPECT_EQ(Ini(), "0\r\n1\r\n0\r\n" + work_ + "/Firmware\r\n1\r\n1\r\n0\r\n");
}

// --device and --interface are for one run, the first run of a working
// directory too; select's choice is kept, also when it is the one given.
TEST_F(VxoProgram, DeviceAndInterfaceAreForOneRunFromTheFirstRunOn) {
  const LabDrive& withDisc = Drive("vxo", true);
  const LabDrive& empty = Drive("vxo", false);
  const std::string standard = withDisc.Address();  // the lab's default drive
  ASSERT_EQ(standard, "0:1:0");
  // The selection (lines 1 to 3) and the interface (line 5, 1 for SPTI).
  auto kept = [&] {
    std::vector<std::string> lines;
    std::string text = Ini();
    for (size_t p; (p = text.find("\r\n")) != std::string::npos; text.erase(0, p + 2))
      lines.push_back(text.substr(0, p));
    if (lines.size() < 5) return std::string("(no VXOapp.ini)");
    return lines[0] + ":" + lines[1] + ":" + lines[2] + " " + (lines[4] == "1" ? "SPTI" : "ASPI");
  };
  struct Step {
    std::vector<std::string> args;
    std::string kept;
  };
  const Step steps[] = {
      {{"--device", empty.Address(), "--interface", "aspi", "tur"}, standard + " SPTI"},
      {{"--interface", "aspi", "devices"}, standard + " SPTI"},
      {{"--interface", "aspi", "select", empty.Address()}, empty.Address() + " ASPI"},
      {{"--interface", "spti", "--device", standard, "inquiry"}, empty.Address() + " ASPI"},
      {{"--interface", "spti", "--device", standard, "select", standard}, standard + " SPTI"},
  };
  for (const Step& step : steps) {
    const Result run = Vxo(step.args);
    EXPECT_EQ(kept(), step.kept) << step.args.back() << "\n" << run.err;
  }
  // The next run without --device asks the drive the first one kept.
  const Result inquiry = Vxo({"inquiry"});
  EXPECT_TRUE(inquiry.Has("  Disc SN: ")) << inquiry.out;
}

TEST_F(VxoProgram, DeviceIsForOneRunWhileSelectKeepsItsChoice) {
  const LabDrive& withDisc = Drive("vxo", true);
  const LabDrive& empty = Drive("vxo", false);
  // The first three lines of VXOapp.ini.
  auto selected = [&] {
    const std::string text = Ini();
    size_t end = 0;
    for (int line = 0; line < 3 && end != std::string::npos; ++line) {
      end = text.find("\r\n", end);
      if (end != std::string::npos) end += 2;
    }
    return text.substr(0, end);
  };
  auto address = [](const LabDrive& d) {
    return std::to_string(d.port) + "\r\n" + std::to_string(d.target) + "\r\n0\r\n";
  };
  PowerOn(withDisc);
  PowerOn(empty);
  ASSERT_EQ(Vxo({"select", withDisc.Address()}).exitCode, 0);
  ASSERT_EQ(selected(), address(withDisc));

  // Another device for one run: that run uses it, the selection stays.
  Result once = Vxo({"--device", empty.Address(), "tur"});
  EXPECT_EQ(once.exitCode, 1);
  EXPECT_TRUE(once.HasLine(std::string("[Error] ") + kCheckConditionText)) << once.out;
  EXPECT_EQ(selected(), address(withDisc));
  EXPECT_EQ(Vxo({"tur"}).exitCode, 0);

  // select decides, also when it names the device --device gave.
  ASSERT_EQ(Vxo({"--device", empty.Address(), "select", empty.Address()}).exitCode, 0);
  EXPECT_EQ(selected(), address(empty));
  ASSERT_EQ(Vxo({"--device", empty.Address(), "select", withDisc.Address()}).exitCode, 0);
  EXPECT_EQ(selected(), address(withDisc));
}

TEST_F(VxoProgram, WhatTheRunChangedIsSavedOrTheRunFails) {
  const std::string ready = Drive("vxo", true).Address();
  // VXOapp.ini cannot be written: the selection is not kept, and select fails.
  std::filesystem::create_directories(work_ + "/VXOapp.ini");
  Result select = Vxo({"select", ready});
  EXPECT_EQ(select.exitCode, 1);
  const std::string iniError = "Cannot save the settings to " + work_ + "/VXOapp.ini: Is a directory";
  EXPECT_EQ(select.err, "vxo: " + iniError + "\n");
  EXPECT_TRUE(select.HasLine(std::string("[") + app::kAppTitle + "] " + iniError)) << select.out;
  nlohmann::json doc = Json(Vxo({"--json", "select", ready}));
  EXPECT_EQ(doc["exitCode"], 1);
  EXPECT_EQ(doc["error"], iniError);
  std::filesystem::remove(work_ + "/VXOapp.ini");

  // The lab state cannot be written (and the unusable one not set aside):
  // the command ran, but the run fails.
  std::filesystem::remove(work_ + "/SimLab.state");
  std::filesystem::create_directories(work_ + "/SimLab.state");
  std::filesystem::create_directories(work_ + "/SimLab.state.bad/full");
  Result tur = Vxo({"--device", ready, "tur"});
  EXPECT_EQ(tur.exitCode, 1);
  // The lab starts from its initial state: the drive was just switched on.
  EXPECT_TRUE(tur.HasLine("  ASC/ASCQ: 0x29 0x00")) << tur.out;
  EXPECT_NE(tur.err.find("vxo: Cannot save the state of the simulated lab to " + work_ +
                         "/SimLab.state: Is a directory\n"),
            std::string::npos)
      << tur.err;
  // A command that failed keeps its own message first.
  Result failed = Vxo({"--device", Drive("vxo", false).Address(), "tur"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err.rfind(std::string("vxo: ") + kCheckConditionText + "\n", 0), 0u)
      << failed.err;
  EXPECT_NE(failed.err.find("Cannot save the state"), std::string::npos) << failed.err;
}

TEST_F(VxoProgram, AReaderThatGoesAwayLosesNothing) {
  // vxo select ... | head -1: the output cannot be written, the run goes on
  // and keeps what it changed.
  const LabDrive& withDisc = Drive("vxo", true);
  Result run = clitest::RunVxo({"--sim", "--workdir", work_, "select", withDisc.Address()},
                               scratch_.path(), clitest::Stdout::ClosedPipe);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Ini().rfind(std::to_string(withDisc.port) + "\r\n" + std::to_string(withDisc.target) +
                            "\r\n0\r\n",
                        0),
            0u)
      << Ini();
  EXPECT_NE(clitest::ReadFile(work_ + "/SimLab.state").find("vxo-lab-state"), std::string::npos);
}

TEST_F(VxoProgram, LabStatePersistsAcrossRunsAndCanBeReset) {
  const std::string ready = Drive("vxo", true).Address();
  PowerOn(Drive("vxo", true));
  ASSERT_EQ(Vxo({"--device", ready, "tur"}).exitCode, 0);
  const std::string state = clitest::ReadFile(work_ + "/SimLab.state");
  ASSERT_NE(state.find("vxo-lab-state"), std::string::npos);

  // A second run takes the saved state up without a word.
  Result again = Vxo({"--device", ready, "tur"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out.find("\n* "), std::string::npos) << again.out;

  // A damaged state is set aside, and the operator is told.
  clitest::WriteFile(work_ + "/SimLab.state", "{ not json");
  Result damaged = Vxo({"--device", ready, "tur"});
  // The lab starts from its initial state: the drive was just switched on.
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_TRUE(damaged.HasLine("  ASC/ASCQ: 0x29 0x00")) << damaged.out;
  EXPECT_EQ(damaged.out.rfind("* ", 0), 0u) << damaged.out;
  EXPECT_TRUE(std::filesystem::exists(work_ + "/SimLab.state.bad"));
  EXPECT_NE(clitest::ReadFile(work_ + "/SimLab.state").find("vxo-lab-state"), std::string::npos);

  // A reset switches the drives on anew.
  ASSERT_EQ(Vxo({"--device", ready, "tur"}).exitCode, 0);
  Result reset = Vxo({"--reset-lab", "--device", ready, "tur"});
  EXPECT_EQ(reset.exitCode, 1);
  EXPECT_TRUE(reset.HasLine("  ASC/ASCQ: 0x29 0x00")) << reset.out;
  EXPECT_EQ(Vxo({"--device", ready, "tur"}).exitCode, 0);
}

TEST_F(VxoProgram, SecondProgramOnTheSameWorkdirIsRefused) {
  const std::string ready = Drive("vxo", true).Address();
  std::filesystem::create_directories(work_);
  platform::VirtualClock clock;
  sim::LabOptions options;
  options.workdir = work_;
  {
    sim::LabOpening held = sim::Lab::Open(clock, options);
    ASSERT_TRUE(held.lab) << held.error;
    Result refused = Vxo({"--device", ready, "tur"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("is in use by another program"), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.out.empty());
    EXPECT_FALSE(std::filesystem::exists(work_ + "/VXOapp.ini"));
  }
  // Free again. The lab was just built: the first TEST UNIT READY hears of
  // the power-on, the next finds the drive ready.
  EXPECT_EQ(Vxo({"--device", ready, "tur"}).exitCode, 1);
  EXPECT_EQ(Vxo({"--device", ready, "tur"}).exitCode, 0);
}

// SIGINT or SIGTERM in the middle of a long run aborts it as its Abort
// button does: the run ends through its own end (the map file's summary,
// "Test aborted by user."), VXOapp.ini and the lab's state are saved, the
// lock is released, and the exit code is 130.
TEST_F(VxoProgram, AnInterruptAbortsTheRunWhichThenEndsInOrder) {
  const LabDrive& withDisc = Drive("vxo", true);
  PowerOn(withDisc);
  struct Case {
    int signal;
    const char* said;
  };
  for (const Case& c : {Case{SIGINT, "vxo: interrupted by SIGINT\n"},
                        Case{SIGTERM, "vxo: interrupted by SIGTERM\n"}}) {
    SCOPED_TRACE(c.said);
    const std::string stateBefore = clitest::ReadFile(work_ + "/SimLab.state");
    std::filesystem::remove(work_ + "/VXOapp.ini");
    testsupport::ChildOptions options;
    options.stdoutPipe = true;
    options.stderrPath = scratch_.file("stderr.txt");
    // A verify per block of the whole disc: far longer than the signal takes.
    testsupport::StartedChild child = testsupport::StartChild(
        VXO_CLI,
        {"--sim", "--workdir", work_, "--device", withDisc.Address(), "map-media", "--length",
         "1", "--yes"},
        options);
    ASSERT_GT(child.pid, 0);
    std::string out = testsupport::ReadChildUntilLine(child, "Verify Blank");
    ASSERT_EQ(out.substr(out.size() - 13), "Verify Blank\n") << out;
    kill(child.pid, c.signal);
    out += testsupport::ReadChildToEnd(child);
    EXPECT_EQ(testsupport::WaitChild(child).exitCode, 130) << out;

    EXPECT_NE(out.find("\nVerify Blank\nTest Aborted\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n[Information] Test aborted by user.\n"), std::string::npos) << out;
    EXPECT_EQ(clitest::ReadFile(options.stderrPath),
              std::string(clitest::kSimulatedLine) + "vxo: Test aborted by user.\n" + c.said);
    const std::string map = clitest::ReadFile(work_ + "/Data/MM_0000001.Log");
    EXPECT_EQ(map.substr(map.size() - 23), "Test aborted by user.\r\n") << map;
    EXPECT_TRUE(std::filesystem::exists(work_ + "/VXOapp.ini"));
    EXPECT_NE(clitest::ReadFile(work_ + "/SimLab.state"), stateBefore);
    EXPECT_EQ(Vxo({"--device", withDisc.Address(), "tur"}).exitCode, 0);
  }
}

TEST_F(VxoProgram, BufferSaveNeedsABufferAndSavesTheRange) {
  Result none = Vxo({"buffer-save"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no data buffer is registered"), std::string::npos) << none.err;

  // A block that reads: block 0 of a drive with a disc.
  const LabDrive* reader = nullptr;
  for (const LabDrive& d : layout_->drives) {
    if (!d.hasDisc || d.kind != "vxo") continue;
    PowerOn(d);
    if (Vxo({"--device", d.Address(), "buffer-save", "--from-read", "0"}).exitCode == 0) {
      reader = &d;
      break;
    }
  }
  ASSERT_NE(reader, nullptr) << "no block 0 of the lab's VXO drives reads";
  // Default: the whole block, binary, DataBuffer.dat in the working directory.
  EXPECT_EQ(std::filesystem::file_size(work_ + "/DataBuffer.dat"), 8192u);

  const std::string text = scratch_.file("dump.txt");
  Result dump = Vxo({"--device", reader->Address(), "buffer-save", "--from-read", "0", "--format",
                     "text", "--start", "0", "--stop", "0x10", "--out", text});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_TRUE(dump.HasLine("Saved to " + text));
  const std::string block = clitest::ReadFile(work_ + "/DataBuffer.dat");
  char expected[128];
  std::snprintf(expected, sizeof expected, "\r\n00000010: %02x \r\n",
                static_cast<unsigned char>(block[16]));
  const std::string dumped = clitest::ReadFile(text);
  EXPECT_EQ(dumped.rfind("\r\n00000000: ", 0), 0u) << dumped;
  EXPECT_EQ(dumped.size(), 2 + 10 + 16 * 3 + std::string(expected).size());
  EXPECT_EQ(dumped.substr(dumped.size() - std::string(expected).size()), expected);

  Result beyond =
      Vxo({"--device", reader->Address(), "buffer-save", "--from-read", "0", "--start", "0x2000"});
  EXPECT_EQ(beyond.exitCode, 1);
  EXPECT_TRUE(beyond.HasLine("[Error] Bad buffer start/stop address(es)."));

  Result notNumber =
      Vxo({"--device", reader->Address(), "buffer-save", "--from-read", "0", "--stop", "end"});
  EXPECT_EQ(notNumber.exitCode, 1);
  EXPECT_NE(notNumber.err.find("'end' is not a valid integer value."), std::string::npos)
      << notNumber.err;
}

}  // namespace
