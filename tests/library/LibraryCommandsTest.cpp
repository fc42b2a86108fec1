// The vxo commands of the library map: their arguments and how a move or a
// door command reaches the dialog (through the command-line program's
// driver, as vxo runs them).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "TestChanger.h"
#include "app/Optreadwrite.h"
#include "frontends/cli/Commands.h"
#include "frontends/cli/Runner.h"
#include "frontends/common/AnswerScript.h"

namespace {

using library::ElementKind;
using libtest::LibraryLab;

// Tests the library commands that AddLibraryCommands puts in the catalog: how element arguments
// parse, how lib-move reaches the changer through the command-line Runner, how lib-map reads
// barcodes only when asked, and which words lib-door accepts. Command finds a command by name in
// the catalog and throws if there is none. CommandRun builds a main window and a Runner that
// prints to two temporary files and declines every question. Its Run first checks the arguments,
// then runs the command with a Presenter whose read hook sees the command's dialog before it
// closes.
const app::DialogCommand& Command(const app::CommandCatalog& catalog, const std::string& name) {
  for (const app::DialogCommand& c : catalog)
    if (c.name == name) return c;
  throw std::runtime_error("no command " + name);
}

// The driver of vxo on the lab: the main window, the runner and what it
// prints; every question is answered No.
struct CommandRun {
  // The members are built in the order they are declared, so out and window exist before runner
  // receives them here; answers is built last, but it is only handed over in the body, after every
  // member exists.
  explicit CommandRun(LibraryLab& lab)
      : window(*lab.state), runner(lab.f.application, *lab.state, window, out) {
    lab.f.application.ShowModeless(window);
    runner.UseAnswers(answers);
  }
  // The command's dialog is given to `read` before it closes.
  int Run(const app::DialogCommand& c, const app::CommandArguments& args,
          std::function<void(ui::Form&)> read = {}) {
    std::string error;
    // EXPECT rather than ASSERT: a failed check prints the error text, but the command still runs.
    EXPECT_TRUE(cli::CheckArguments(c, args, error)) << error;
    cli::Presenter presenter;
    // The hook copies read, so an empty function is allowed and simply reads nothing.
    presenter.read = [read](cli::Runner&, ui::Form& form) {
      if (read) read(form);
    };
    // The Runner's exit code is returned so tests can compare it with cli::kExitOk.
    return runner.Run(c, args, &presenter);
  }

  using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  // The unique_ptr deleter fclose closes each temporary file when the run is destroyed, and the
  // command's printing stays off the test console.
  File outFile{std::tmpfile(), &std::fclose};
  File errFile{std::tmpfile(), &std::fclose};
  cli::Output out{outFile.get(), errFile.get()};
  app::TOptReadWriteForm1 window;
  cli::Runner runner;
  frontend::AnswerScript answers{{}, ui::ModalResult::No, {}};
};

// ParseElement accepts a kind word followed by a space, a colon or nothing, and treats mbox and ie
// as the same kind. It refuses a missing number, a negative one, trailing text, an unknown kind
// and 12345.
TEST(LibraryCommands, ElementArguments) {
  struct Case {
    std::string text;
    bool ok;
    ElementKind kind;
    std::string number;
  };
  for (const Case& c : std::vector<Case>{{"slot 5", true, ElementKind::Slot, "5"},
                                         {"Drive:12", true, ElementKind::Drive, "12"},
                                         {"mbox1", true, ElementKind::IePort, "1"},
                                         {"ie 0", true, ElementKind::IePort, "0"},
                                         {"slot", false, {}, {}},
                                         {"slot -1", false, {}, {}},
                                         {"slot 5; rm", false, {}, {}},
                                         {"shelf 2", false, {}, {}},
                                         {"slot 12345", false, {}, {}}}) {
    // kind is preset and only checked on success, so what the parser leaves in it after a refusal
    // does not matter.
    ElementKind kind = ElementKind::Slot;
    std::string number, error;
    EXPECT_EQ(library::ParseElement(c.text, kind, number, error), c.ok) << c.text;
    if (!c.ok) {
      // Each refusal quotes the whole text it was given.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

// The move runs from slot 3 to drive 2 with --flip and --no-wait. Afterwards a plain TMapForm must
// not repeat the move, and a single positional argument is refused.
TEST(LibraryCommands, MoveOpensTheDialogWithItsMoveAndThePlainDialogComesBack) {
  LibraryLab lab;
  // Twenty slots, two drives and two mailboxes; only slot 3 holds a disc, with media code 1.
  libtest::Fill(*lab.changer, 20, 2, 2, {{3, 1}});
  app::CommandCatalog catalog;
  library::AddLibraryCommands(catalog);
  const app::DialogCommand& move = Command(catalog, "lib-move");
  app::CommandArguments args;
  args.positional = {"slot 3", "drive 2"};
  args.options = {{"--flip", ""}, {"--no-wait", ""}};
  std::string error;
  ASSERT_TRUE(move.check(args, error)) << error;
  {
    CommandRun vxo(lab);
    std::string driveList;
    auto read = [&](ui::Form& form) { driveList = form.Get("DriveListST").Text(); };
    EXPECT_EQ(vxo.Run(move, args, read), cli::kExitOk);
    ASSERT_EQ(lab.changer->moves.size(), 1u);
    // Slot n has the address 0x100 + n - 1, so slot 3 is 0x102; drive n is 0x200 + n - 1, so drive
    // 2 is 0x201.
    EXPECT_EQ(lab.changer->moves[0].source, 0x102);
    EXPECT_EQ(lab.changer->moves[0].destination, 0x201);
    EXPECT_TRUE(lab.changer->moves[0].invert);
    EXPECT_EQ(lab.drives[1]->turs, 0) << "--no-wait";
    // The dialog is read while still open, after the move, and drive 2 shows its disc with the
    // letter V.
    EXPECT_EQ(driveList, "02V,");
  }
  // A dialog made by CreateDialog after the command has ended does not move anything again.
  ui::FormPtr plain = lab.state->CreateDialog("TMapForm");
  lab.f.application.ShowModeless(*plain);
  EXPECT_EQ(lab.changer->moves.size(), 1u);
  plain->Close();

  args.positional = {"slot 3"};
  EXPECT_FALSE(move.check(args, error));
}

// The same map command is prepared without and then with --barcodes, and a TMapForm opened
// afterwards reads barcodes only in the second pass.
TEST(LibraryCommands, MapReadsBarcodesOnlyWhenAsked) {
  LibraryLab lab;
  libtest::Fill(*lab.changer, 3, 2, 2, {{2, 1}});
  lab.changer->At(2, 1).barcode = "VX000042";
  app::CommandCatalog catalog;
  library::AddLibraryCommands(catalog);
  const app::DialogCommand& map = Command(catalog, "lib-map");
  for (bool asked : {false, true}) {
    app::CommandArguments args;
    if (asked) args.options["--barcodes"] = "";
    // prepare may leave something in keep; holding keep keeps it alive while the dialog is open.
    std::shared_ptr<void> keep;
    std::string error;
    ASSERT_TRUE(map.prepare(*lab.state, args, keep, error));
    ui::FormPtr form = lab.state->CreateDialog("TMapForm");
    lab.f.application.ShowModeless(*form);
    const auto elements = dynamic_cast<library::TMapForm&>(*form).Elements();
    // The element list runs picker, slots, mailboxes, drives, so elements[2] is slot 2, which is
    // the slot set up by At(2, 1).
    ASSERT_EQ(elements.size(), 1u + 3 + 2 + 2);
    EXPECT_EQ(elements[2].barcode.has_value(), asked);
    EXPECT_EQ(elements[2].barcode.value_or(""), asked ? "VX000042" : "");
    form->Close();
  }
}

// ajar is refused at check time; open runs and sends the changer exactly one 0x0C command.
TEST(LibraryCommands, DoorTakesOpenOrClose) {
  LibraryLab lab;
  app::CommandCatalog catalog;
  library::AddLibraryCommands(catalog);
  const app::DialogCommand& door = Command(catalog, "lib-door");
  app::CommandArguments args;
  std::string error;
  args.positional = {"ajar"};
  EXPECT_FALSE(door.check(args, error));
  args.positional = {"open"};
  CommandRun vxo(lab);
  EXPECT_EQ(vxo.Run(door, args), cli::kExitOk);
  EXPECT_EQ(lab.changer->Count(0x0C), 1);
}

}  // namespace
