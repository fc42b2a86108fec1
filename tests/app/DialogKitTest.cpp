// The dialog kit: fields read for a run, the address pair, the serial as part
// of a file name and the ready poll.

#include <gtest/gtest.h>

#include <vector>

#include "app/AppFixture.h"
#include "app/DialogKit.h"
#include "app/StatusMessages.h"

namespace app {
namespace {

struct KitForm : ui::Form {
  // Two plain edits plus two host adapter and SCSI ID fields, each paired with an up-down control
  // by the edit's name.
  explicit KitForm(ui::Application& app)
      : Form(app, "KitForm"),
        first(Add(ui::ControlKind::Edit, "First")),
        second(Add(ui::ControlKind::Edit, "Second")),
        haEdit(AddIdField(*this, "Host Adapter:", "HAIdEdit", 2)),
        haUpDown(AddIdUpDown(*this, "HAUpDown1", "HAIdEdit", 2)),
        idEdit(AddIdField(*this, "SCSI ID:", "SCSIIdEdit", 3)),
        idUpDown(AddIdUpDown(*this, "SCSIUpDown1", "SCSIIdEdit", 3)) {}
  ui::Control& first;
  ui::Control& second;
  ui::Control& haEdit;
  ui::Control& haUpDown;
  ui::Control& idEdit;
  ui::Control& idUpDown;
  // Declared after the four controls, so their references are bound before address is built from
  // them.
  AddressFields address{haEdit, haUpDown, idEdit, idUpDown};
};

TEST(FieldReader, ReadsInRangeNumbersAndReportsBadInputOnce) {
  apptest::AppFixture f;
  AppState& state = f.Start();
  KitForm form(f.application);
  struct Case {
    const char* first;
    const char* second;
    bool ok;
  };
  // The failing cases are: -1 is below the minimum, 4294967296 is above UINT32_MAX, "abc" does not
  // parse, and 20 > 10 fails Require.
  const Case cases[] = {
      {"10", "0x14", true}, {"0", "4294967295", true}, {"-1", "5", false},
      {"5", "4294967296", false}, {"abc", "5", false}, {"20", "10", false},  // first > second
  };
  size_t boxes = f.Boxes().size();
  for (const Case& c : cases) {
    form.first.SetText(c.first);
    form.second.SetText(c.second);
    uint32_t a = 7, b = 7;
    FieldReader r(state);
    // Since C++17 the object expression of each call in the chain is evaluated before its
    // arguments, so a and b already hold the values read when Require(a <= b) is evaluated.
    const bool ok = r.Read(form.first, 0, UINT32_MAX, a)
                        .Read(form.second, 0, UINT32_MAX, b)
                        .Require(a <= b)
                        .Done();
    EXPECT_EQ(ok, c.ok) << c.first << " " << c.second;
    const auto log = f.Boxes();
    // Each failing case adds exactly one Bad Input box, and passing cases add none.
    EXPECT_EQ(log.size() - boxes, c.ok ? 0u : 1u) << c.first;
    if (!c.ok) {
      EXPECT_EQ(log.back().text, "Bad Input.  Check your inputs and try again");
    }
    boxes = log.size();
  }
}

TEST(AddressFields, ShowAndReadKeepTheLun) {
  apptest::AppFixture f;
  f.Start();
  KitForm form(f.application);
  // The fields are host adapter, ID and LUN. Show sets both the edit text and the up-down
  // position.
  form.address.Show({3, 12, 0});
  EXPECT_EQ(form.haEdit.Text(), "3");
  EXPECT_EQ(form.idUpDown.Position(), 12);
  device::DeviceAddress a{0, 0, 5};
  form.idEdit.SetText("0xF");
  // Read replaces only the host adapter and ID, leaving the LUN 5 already in a. The hex text 0xF
  // is read as 15.
  ASSERT_TRUE(form.address.Read(a));
  EXPECT_EQ(a, (device::DeviceAddress{3, 15, 5}));
  form.haEdit.SetText("16");
  // A host adapter of 16 is rejected, so Read returns false.
  EXPECT_FALSE(form.address.Read(a));
}

TEST(SerialForFileName, SeparatorsAndControlsBecomeUnderscores) {
  EXPECT_EQ(SerialForFileName("AB12 34-x.y"), "AB12 34-x.y");
  // Forward and back slashes become underscores, while dots stay.
  EXPECT_EQ(SerialForFileName("../..\\etc"), ".._.._etc");
  // The explicit length keeps the trailing DEL. ESC (1Bh) and DEL (7Fh) become underscores.
  EXPECT_EQ(SerialForFileName(std::string("a\x1b[2Jb\x7f", 7)), "a_[2Jb_");
  EXPECT_EQ(SerialForFileName(""), "");
}

TEST(PollReady, AsksUpToItsCountAndStopsWhenCancelled) {
  struct Case {
    bool waitFirst;
    int readyAt;     // the ask that first says ready (0: never)
    int cancelAt;    // the wait that says cancelled (0: never)
    PollResult result;
    int asks;
    int waits;
  };
  // Called with 3 asks and a 500 ms period. Without waitFirst a wait comes between asks; with it a
  // wait comes before each ask. Traced: never ready gives 3 asks with 2 or 3 waits; a cancel on
  // wait 2 with waitFirst stops after wait, ask, wait, so 1 ask and 2 waits.
  const Case cases[] = {
      {false, 1, 0, PollResult::Ready, 1, 0},     {true, 1, 0, PollResult::Ready, 1, 1},
      {false, 0, 0, PollResult::NotReady, 3, 2},  {true, 0, 0, PollResult::NotReady, 3, 3},
      {true, 0, 2, PollResult::Cancelled, 1, 2},  {false, 3, 0, PollResult::Ready, 3, 2},
  };
  for (const Case& c : cases) {
    int asks = 0, waits = 0;
    std::vector<uint64_t> periods;
    const PollResult r = PollReady(
        3, 500, c.waitFirst,
        [&](uint64_t ms) {
          periods.push_back(ms);
          // The wait callback returns false to mean cancelled.
          return ++waits != c.cancelAt;
        },
        [&] { return ++asks == c.readyAt; });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(waits, c.waits);
    // Every wait is given the full 500 ms period.
    for (uint64_t p : periods) EXPECT_EQ(p, 500u);
  }
}

}  // namespace
}  // namespace app
