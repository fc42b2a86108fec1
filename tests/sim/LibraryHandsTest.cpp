// The operator's hands at a library's IE port: the library dialogs' disc
// prompts carried out with the discs of the bench, and what a person reaches
// of a library by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibrarySession.h"
#include "app/Prompts.h"
#include "platform/Clock.h"
#include "sim/Lab.h"
#include "sim/Library.h"
#include "sim/OperatorHands.h"

namespace {

using sim::HandsAction;

// The H-series library on 6 with the VXO drive 0:1; its second IE port holds
// an MO disc. The bench: an MO disc, a WO disc lying side B up, the cleaning
// disc.
constexpr const char* kLab = R"json({
  "ports": [{"devices": [
    {"target": 1, "kind": "vxo", "powerOnAttention": false},
    {"target": 6, "kind": "h-library", "slots": 10, "iePorts": 2, "powerOnAttention": false,
     "drives": [{"port": 0, "target": 1}],
     "discs": [{"slot": 1, "disc": {"kind": "RW", "serial": "0000000a01"}},
               {"iePort": 2, "disc": {"kind": "MO", "serial": "0000000b02"}}]}
  ]}],
  "bench": [{"kind": "MO", "serial": "0000000c01"},
            {"kind": "WO", "serial": "0000000c02", "side": 1},
            {"kind": "CLEAN"}]
})json";

constexpr uint16_t kIe1 = sim::kFirstIePortAddress;
constexpr uint16_t kDrive1 = sim::kFirstDriveAddress;
constexpr uint16_t kPicker = sim::kFirstPickerAddress;

class LibraryHandsTest : public testing::Test,
                         private libtest::VirtualClockHolder,
                         public libtest::Session {
 protected:
  LibraryHandsTest() : Session(virtualClock, libtest::Options(kLab)) {}
  void SetUp() override {
    ASSERT_TRUE(lab);
    library = Library(0);
    ASSERT_TRUE(library);
    hands = std::make_unique<sim::OperatorHands>(*lab);
  }

  sim::HandsOutcome Answer(const char* kind, uint8_t target = 6, bool yes = true) {
    return hands->OnQuestionAnswered(kind, yes, 0, target);
  }
  std::vector<std::string> Bench() {
    std::vector<std::string> out;
    for (const sim::BenchDisc& d : lab->Bench())
      out.push_back(d.info.kind + (d.info.serial.empty() ? "" : " " + d.info.serial));
    return out;
  }
  std::string At(uint16_t address) {
    auto disc = library->DiscAt(address);
    return disc ? disc->SerialText() : "(none)";
  }
  // A command at the library; the status byte.
  uint8_t Send(std::vector<uint8_t> cdb) {
    return Session::Send(0, std::move(cdb)).result.scsiStatus;
  }
  uint8_t Move(uint16_t source, uint16_t destination) {
    return Session::Move(0, source, destination).result.scsiStatus;
  }

  std::shared_ptr<sim::Library> library;
  std::unique_ptr<sim::OperatorHands> hands;
};

TEST(LibraryHandsPromptTest, RecognisesTheIePortPrompts) {
  const std::pair<const char*, HandsAction> cases[] = {
      {"load-ie-port", HandsAction::LoadIePort},
      {"load-ie-port-vxo", HandsAction::LoadIePortVxo},
      {"load-ie-port-mo", HandsAction::LoadIePortMo},
      {"load-ie-port-cleaning", HandsAction::LoadIePortCleaning},
      {"empty-ie-port", HandsAction::EmptyIePort},
      {"load-ie-port-tape", HandsAction::None},
  };
  for (const auto& [kind, action] : cases) EXPECT_EQ(sim::HandsActionFor(kind), action) << kind;
}

// The IE port questions the library dialogs ask are the ones the hands act on.
TEST(LibraryHandsPromptTest, TheDialogsIePortPromptsAreActedOn) {
  const std::pair<app::Prompt, HandsAction> cases[] = {
      {app::Prompt::LoadIePort, HandsAction::LoadIePort},
      {app::Prompt::LoadIePortVxo, HandsAction::LoadIePortVxo},
      {app::Prompt::LoadIePortMo, HandsAction::LoadIePortMo},
      {app::Prompt::LoadIePortCleaning, HandsAction::LoadIePortCleaning},
      {app::Prompt::EmptyIePort, HandsAction::EmptyIePort},
  };
  for (const auto& [prompt, action] : cases) {
    const char* kind = app::PromptKindName(prompt);
    EXPECT_EQ(sim::HandsActionFor(kind), action) << kind;
  }
}

TEST_F(LibraryHandsTest, TheBpAndCleaningDiscsInAndOutThroughTheIePort) {
  // "Put VXO Basic Perf Disc in IE ?": the door stays shut, the disc goes in
  // label side up.
  sim::HandsOutcome out = Answer("load-ie-port-vxo");
  EXPECT_EQ(out.action, HandsAction::LoadIePortVxo);
  ASSERT_TRUE(out.done) << out.message;
  EXPECT_EQ(out.message,
            "Simulated operator: Put WO disc 0000000c02 into IE port 1 of the library at host "
            "adapter 0, target 6.");
  EXPECT_FALSE(library->DoorOpen());
  EXPECT_EQ(At(kIe1), "0000000c02");
  EXPECT_EQ(library->DiscAt(kIe1)->Side(), 0);
  ASSERT_EQ(Move(kIe1, kDrive1), 0);

  // "Put Cleaning Disc in IE ?" while the dialog has the drive selected.
  out = Answer("load-ie-port-cleaning", 1);
  ASSERT_TRUE(out.done) << out.message;
  ASSERT_TRUE(library->DiscAt(kIe1));
  EXPECT_TRUE(library->DiscAt(kIe1)->IsCleaning());
  ASSERT_EQ(Move(kIe1, kPicker), 0);
  EXPECT_EQ(Bench(), (std::vector<std::string>{"MO 0000000c01"}));

  // The discs come back one at a time: "REMOVE DISC FROM THE IE".
  ASSERT_EQ(Move(kDrive1, kIe1), 0);
  out = Answer("empty-ie-port");
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: Took WO disc 0000000c02 out of IE port 1 of the library at host "
            "adapter 0, target 6 onto the bench. Took MO disc 0000000b02 out of IE port 2 of the "
            "library at host adapter 0, target 6 onto the bench.");
  ASSERT_EQ(Move(kPicker, kIe1), 0);
  EXPECT_TRUE(Answer("empty-ie-port").done);
  EXPECT_EQ(Bench(),
            (std::vector<std::string>{"MO 0000000c01", "WO 0000000c02", "MO 0000000b02", "CLEAN"}));
  out = Answer("empty-ie-port");
  EXPECT_TRUE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: the IE ports of the library at host adapter 0, target 6 are "
            "empty.");
}

TEST_F(LibraryHandsTest, TheFirstIePortIsClearedForTheDiscAskedFor) {
  ASSERT_TRUE(Answer("load-ie-port-mo").done);
  EXPECT_EQ(At(kIe1), "0000000c01");
  // Another kind wanted: the MO disc comes out first.
  sim::HandsOutcome out = Answer("load-ie-port");
  ASSERT_TRUE(out.done) << out.message;
  EXPECT_EQ(At(kIe1), "0000000c01");  // an MO test disc is a test disc too
  EXPECT_NE(out.message.find("already holds MO disc 0000000c01"), std::string::npos);
  out = Answer("load-ie-port-vxo");
  ASSERT_TRUE(out.done) << out.message;
  EXPECT_EQ(At(kIe1), "0000000c02");
  EXPECT_EQ(out.message,
            "Simulated operator: Took MO disc 0000000c01 out of IE port 1 of the library at host "
            "adapter 0, target 6 onto the bench. Put WO disc 0000000c02 into IE port 1 of the "
            "library at host adapter 0, target 6.");
  EXPECT_EQ(Bench(), (std::vector<std::string>{"CLEAN", "MO 0000000c01"}));
  // The disc that came out of the port is the one put back.
  ASSERT_TRUE(Answer("load-ie-port-mo").done);
  EXPECT_EQ(At(kIe1), "0000000c01");
}

// A disc the library put out at the IE port (a user disc) is not the
// operator's test disc, whatever its kind: it comes out onto the bench and
// the labelled test disc goes in; it is never brought back for a test.
TEST_F(LibraryHandsTest, AUserDiscAtTheIePortIsNoTestDisc) {
  ASSERT_EQ(Move(sim::kFirstSlotAddress, kIe1), 0);
  sim::HandsOutcome out = Answer("load-ie-port-vxo");
  ASSERT_TRUE(out.done) << out.message;
  EXPECT_EQ(out.message,
            "Simulated operator: Took RW disc 0000000a01 out of IE port 1 of the library at host "
            "adapter 0, target 6 onto the bench. Put WO disc 0000000c02 into IE port 1 of the "
            "library at host adapter 0, target 6.");
  ASSERT_EQ(Move(kIe1, kDrive1), 0);
  // No VXO test disc left on the bench: the user disc is not taken instead.
  out = Answer("load-ie-port-vxo");
  EXPECT_FALSE(out.done);
  EXPECT_FALSE(library->DiscAt(kIe1));
  EXPECT_EQ(Bench(), (std::vector<std::string>{"MO 0000000c01", "CLEAN", "RW 0000000a01"}));
}

TEST_F(LibraryHandsTest, WhatCannotBeDoneChangesNothing) {
  sim::HandsOutcome out = Answer("load-ie-port-cleaning", 6, false);
  EXPECT_EQ(out.action, HandsAction::None);
  EXPECT_TRUE(out.message.empty());
  out = Answer("load-ie-port-vxo", 9);
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: cannot put a VXO test disc into the IE port: there is no library "
            "at host adapter 0, target 9.");

  ASSERT_TRUE(Answer("load-ie-port-cleaning").done);
  ASSERT_EQ(Move(kIe1, kPicker), 0);
  const std::vector<std::string> before = Bench();
  out = Answer("load-ie-port-cleaning");
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: cannot put the cleaning disc into the IE port of the library at "
            "host adapter 0, target 6: there is no CLEAN disc on the bench.");
  EXPECT_FALSE(library->DiscAt(kIe1));
  EXPECT_EQ(Bench(), before);
}

TEST_F(LibraryHandsTest, TheSlotsAreBehindTheDoorTheIePortsAreNot) {
  std::string barcodeB, error;
  EXPECT_FALSE(library->TakeDisc(sim::kFirstSlotAddress, barcodeB, error));
  EXPECT_EQ(error, "the slots are behind the closed door");
  auto disc = library->TakeDisc(kIe1 + 1, barcodeB, error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->SerialText(), "0000000b02");
  EXPECT_FALSE(library->TakeDisc(kIe1 + 1, barcodeB, error));
  EXPECT_EQ(error, "the element is empty");
  ASSERT_EQ(Send({0x0C, 0, 0, 0, 1, 0}), 0);
  disc = library->TakeDisc(sim::kFirstSlotAddress, barcodeB, error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->SerialText(), "0000000a01");
  EXPECT_FALSE(library->TakeDisc(kDrive1, barcodeB, error));
}

}  // namespace
