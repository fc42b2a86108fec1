// The operator's hands: the dialogs' disc prompts carried out with the discs
// of the bench, and moving discs by hand. Fake drives keep the tests on the
// hands' own choices (which disc, from where, to where).

#include <gtest/gtest.h>

#include "LabTestSupport.h"
#include "sim/Lab.h"
#include "sim/OperatorHands.h"

namespace {

using labtest::FakeDrive;
using sim::HandsAction;

// The prompts as the dialogs ask them.
const char* const kCleaningPrompt = "insert-cleaning-disc";
const char* const kBpDiscPrompt = "insert-bp-disc";
const char* const kWritePrompt = "insert-test-disc";
const char* const kRemovePrompt = "remove-test-disc";

// The BP disc prompt asks for any test disc and the test-disc prompt for a writable one; both
// remove prompts empty the drive. Readable text with the same words, other prompts and the empty
// string all map to None.
TEST(HandsPromptTest, RecognisesTheDialogPrompts) {
  const std::pair<const char*, HandsAction> cases[] = {
      {kCleaningPrompt, HandsAction::InsertCleaningDisc},
      {kBpDiscPrompt, HandsAction::InsertTestDisc},
      {kWritePrompt, HandsAction::InsertWritableDisc},
      {kRemovePrompt, HandsAction::RemoveDisc},
      {"remove-cleaning-disc", HandsAction::RemoveDisc},
      {"continue-after-error", HandsAction::None},
      {"Insert A Cleaning disc", HandsAction::None},  // a text is not a kind
      {"", HandsAction::None},
  };
  for (const auto& [text, action] : cases) EXPECT_EQ(sim::HandsActionFor(text), action) << text;
}

// Opens the shared fake lab without a working directory before each test; a failed open stops the
// test in SetUp. hands is declared after opened, so it is destroyed first, while the lab it was
// built on still exists.
class LabHandsTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::LabOptions options;
    options.labText = labtest::kFakeLab;
    options.registry = &registry;
    opened = sim::Lab::Open(clock, options);
    ASSERT_TRUE(opened.lab) << opened.error;
    hands = std::make_unique<sim::OperatorHands>(*opened.lab);
  }

  sim::Lab& lab() { return *opened.lab; }
  // The cast holds because FakeRegistry builds FakeDrive devices at the targets these tests use.
  FakeDrive& Drive(uint8_t port, uint8_t target) {
    return static_cast<FakeDrive&>(*lab().DeviceAt(port, target));
  }
  // Returns "(none)" when DiscIn reports an empty drive, so the checks compare plain strings.
  std::string DiscSerial(uint8_t port, uint8_t target) {
    sim::DiscInfo info;
    return lab().DiscIn(port, target, info) ? info.serial : std::string("(none)");
  }
  // Serials in bench order. The tests below show that a disc taken from the bench leaves its place
  // and a disc put back is appended at the end.
  std::vector<std::string> BenchSerials() {
    std::vector<std::string> out;
    for (const sim::BenchDisc& d : lab().Bench()) out.push_back(d.info.serial);
    return out;
  }
  // yes is the dialog's answer; port and target name the drive the dialog is about.
  sim::HandsOutcome Answer(const char* text, bool yes, uint8_t port, uint8_t target) {
    return hands->OnQuestionAnswered(text, yes, port, target);
  }

  platform::VirtualClock clock;
  sim::LabRegistry registry = labtest::FakeRegistry();
  sim::LabOpening opened;
  std::unique_ptr<sim::OperatorHands> hands;
};

// The bench starts as CL-1, WO-2. Taking CL-1 and adding WO-1 gives WO-2, WO-1. The write prompt
// then takes WO-1 and adds CL-1, and the remove prompt adds WO-1 again.
TEST_F(LabHandsTest, CleaningCycleOfTheOpcCheck) {
  // The test disc was unloaded; the operator swaps it for the cleaning disc.
  Drive(0, 1).loaded = false;
  sim::HandsOutcome out = Answer(kCleaningPrompt, true, 0, 1);
  EXPECT_EQ(out.action, HandsAction::InsertCleaningDisc);
  EXPECT_TRUE(out.done) << out.message;
  EXPECT_EQ(DiscSerial(0, 1), "CL-1");
  EXPECT_TRUE(Drive(0, 1).loaded);
  EXPECT_EQ(BenchSerials(), (std::vector<std::string>{"WO-2", "WO-1"}));
  EXPECT_EQ(out.message,
            "Simulated operator: Took WO disc WO-1 out of the drive at host adapter 0, target 1 "
            "onto the bench. Inserted CLEAN disc CL-1 into the drive at host adapter 0, target 1.");

  // The second disc: the cleaning disc comes out and the same test disc goes
  // back, not the spare.
  out = Answer(kWritePrompt, true, 0, 1);
  EXPECT_TRUE(out.done) << out.message;
  EXPECT_EQ(DiscSerial(0, 1), "WO-1");
  EXPECT_EQ(BenchSerials(), (std::vector<std::string>{"WO-2", "CL-1"}));

  // "Remove Test Disc" (an OK box counts as Yes).
  out = Answer(kRemovePrompt, true, 0, 1);
  EXPECT_EQ(out.action, HandsAction::RemoveDisc);
  EXPECT_TRUE(out.done) << out.message;
  EXPECT_EQ(DiscSerial(0, 1), "(none)");
  EXPECT_EQ(BenchSerials(), (std::vector<std::string>{"WO-2", "CL-1", "WO-1"}));
}

// A No answer, or a question with no action, must leave drives and bench as they were and give an
// empty message.
TEST_F(LabHandsTest, NoOrAnotherQuestionDoesNothing) {
  for (const auto& [text, yes] : {std::pair{kCleaningPrompt, false}, {kRemovePrompt, false},
                                  {" Continue on Error ? ", true}}) {
    sim::HandsOutcome out = Answer(text, yes, 0, 1);
    EXPECT_EQ(out.action, HandsAction::None);
    EXPECT_TRUE(out.message.empty());
  }
  EXPECT_EQ(DiscSerial(0, 1), "WO-1");
  EXPECT_EQ(BenchSerials(), (std::vector<std::string>{"CL-1", "WO-2"}));
}

// While the disc is loaded nothing moves and done is still true. Once the drive reports it
// unloaded, the same disc is loaded again without passing through the bench.
TEST_F(LabHandsTest, TestDiscPromptLeavesALoadedDiscAndPushesAnEjectedOneBackIn) {
  sim::HandsOutcome out = Answer(kBpDiscPrompt, true, 0, 1);
  EXPECT_TRUE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: the drive at host adapter 0, target 1 already holds WO disc WO-1.");
  EXPECT_EQ(BenchSerials().size(), 2u);

  Drive(0, 1).loaded = false;
  out = Answer(kBpDiscPrompt, true, 0, 1);
  EXPECT_TRUE(out.done) << out.message;
  EXPECT_EQ(DiscSerial(0, 1), "WO-1");
  EXPECT_TRUE(Drive(0, 1).loaded);
  EXPECT_EQ(BenchSerials(), (std::vector<std::string>{"CL-1", "WO-2"}));
}

TEST_F(LabHandsTest, EmptyDriveGetsTheDiscThePromptAsksFor) {
  // The RW disc of port 1 goes to the bench; a disc to be written is then the
  // RW one, a BP disc the first WO one.
  std::string message;
  // The drive at 0, 2 starts empty. After this, RW-1 is on the bench beside CL-1 and WO-2, so it
  // is the only writable choice.
  ASSERT_TRUE(lab().RemoveToBench(1, 0, message));
  sim::HandsOutcome out = Answer(kWritePrompt, true, 0, 2);
  EXPECT_TRUE(out.done) << out.message;
  EXPECT_EQ(DiscSerial(0, 2), "RW-1");
  ASSERT_TRUE(lab().RemoveToBench(0, 2, message));
  out = Answer(kBpDiscPrompt, true, 1, 0);
  EXPECT_TRUE(out.done) << out.message;
  EXPECT_EQ(DiscSerial(1, 0), "WO-2");
}

// A failed action reports why, sets done false, and leaves drives and bench unchanged.
TEST_F(LabHandsTest, AnActionThatCannotBeDoneChangesNothing) {
  // The only cleaning disc is in another drive.
  std::string message;
  // Bench index 0 is CL-1 in the initial order, so this puts the only cleaning disc into the drive
  // at 0, 2.
  ASSERT_TRUE(lab().InsertFromBench(0, 0, 2, message)) << message;
  Drive(0, 1).loaded = false;
  sim::HandsOutcome out = Answer(kCleaningPrompt, true, 0, 1);
  EXPECT_EQ(out.action, HandsAction::InsertCleaningDisc);
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: cannot insert the cleaning disc at host adapter 0, target 1: "
            "there is no CLEAN disc on the bench.");
  EXPECT_EQ(DiscSerial(0, 1), "WO-1");
  EXPECT_EQ(BenchSerials(), (std::vector<std::string>{"WO-2"}));

  // There is no drive at target 9, so the message names the place rather than a disc.
  out = Answer(kCleaningPrompt, true, 0, 9);
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: cannot insert the cleaning disc: there is no drive at host "
            "adapter 0, target 9.");

  // There is no device at 0, 3. After 0, 2 is emptied, a remove prompt there also fails, since
  // there is nothing to take.
  out = Answer(kRemovePrompt, true, 0, 3);
  EXPECT_FALSE(out.done);
  ASSERT_TRUE(lab().RemoveToBench(0, 2, message));
  out = Answer(kRemovePrompt, true, 0, 2);
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message,
            "Simulated operator: The drive at host adapter 0, target 2 holds no disc.");
}

// Insert takes a bench index first, then port and target; messages by hand carry no "Simulated
// operator:" prefix. Index 1 is WO-2, and 0, 2 is the empty drive.
TEST_F(LabHandsTest, ByHandInsertAndRemove) {
  std::vector<sim::BenchDisc> bench = hands->BenchDiscs();
  ASSERT_EQ(bench.size(), 2u);
  EXPECT_EQ(bench[0].info.kind, "CLEAN");
  std::string message;
  EXPECT_FALSE(hands->Insert(1, 0, 1, message));
  EXPECT_EQ(message, "The drive at host adapter 0, target 1 already holds WO disc WO-1.");
  EXPECT_FALSE(hands->Insert(5, 0, 2, message));
  EXPECT_EQ(message, "There is no disc 5 on the bench.");
  EXPECT_FALSE(hands->Insert(0, 3, 2, message));
  EXPECT_EQ(message, "There is no device at host adapter 3, target 2.");
  ASSERT_TRUE(hands->Insert(1, 0, 2, message)) << message;
  EXPECT_EQ(message, "Inserted WO disc WO-2 into the drive at host adapter 0, target 2.");
  EXPECT_EQ(DiscSerial(0, 2), "WO-2");
  ASSERT_TRUE(hands->Remove(0, 2, message));
  EXPECT_EQ(message, "Took WO disc WO-2 out of the drive at host adapter 0, target 2 onto the bench.");
  EXPECT_FALSE(hands->Remove(0, 2, message));
}

// With a working directory, the first lab saves when it goes out of scope at the end of the block.
// The second lab opens with the cleaning disc still at 0, 1 and remembers where WO-1 came from.
TEST_F(LabHandsTest, MovedDiscsAreKeptWithTheLabState) {
  labtest::TempDir dir;
  sim::LabOptions options;
  options.labText = labtest::kFakeLab;
  options.registry = &registry;
  options.workdir = dir.path();
  {
    sim::LabOpening first = sim::Lab::Open(clock, options);
    ASSERT_TRUE(first.lab);
    sim::OperatorHands firstHands(*first.lab);
    EXPECT_TRUE(firstHands.OnQuestionAnswered(kCleaningPrompt, true, 0, 1).done);
  }
  sim::LabOpening second = sim::Lab::Open(clock, options);
  ASSERT_TRUE(second.lab);
  sim::DiscInfo info;
  ASSERT_TRUE(second.lab->DiscIn(0, 1, info));
  EXPECT_EQ(info.kind, "CLEAN");
  // The test disc remembers its drive: the next disc prompt puts it back.
  sim::OperatorHands secondHands(*second.lab);
  EXPECT_TRUE(secondHands.OnQuestionAnswered(kWritePrompt, true, 0, 1).done);
  ASSERT_TRUE(second.lab->DiscIn(0, 1, info));
  EXPECT_EQ(info.serial, "WO-1");
}

}  // namespace
