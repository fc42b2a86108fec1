// The help page names exactly the menu items the program shows greyed out:
// every disabled item with a caption, and none that works.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "TestPaths.h"
#include "app/AppFixture.h"
#include "app/Optreadwrite.h"
#include "frontends/common/Session.h"

namespace {

std::string Caption(const ui::MenuItem& item) {
  std::string text = item.Caption();
  text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
  return text;
}

// The help page's paragraph on greyed-out items, its lines joined.
std::string GreyedOutParagraph() {
  std::ifstream in(std::string(VXO_SOURCE_DIR) + "/docs/help.md");
  std::string line, paragraph;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("Menu items shown greyed out", 0) == 0) inside = true;
    if (!inside) continue;
    if (line.empty()) break;
    paragraph += line + " ";
  }
  return paragraph;
}

void Check(const ui::MenuItem& menu, const std::string& paragraph) {
  for (const auto& child : menu.items()) {
    if (!child->items().empty()) {
      Check(*child, paragraph);
      continue;
    }
    const std::string caption = Caption(*child);
    if (caption.empty()) continue;  // spacers and the hidden service items
    const bool named = paragraph.find(caption) != std::string::npos;
    EXPECT_EQ(named, !child->Enabled()) << caption << (child->Enabled() ? " works" : " is greyed out");
  }
}

TEST(HelpPage, NamesTheGreyedOutMenuItemsAndNoOthers) {
  apptest::AppFixture f;
  f.AddScriptedPort();
  f.Start();
  frontend::RegisterProgramDialogs(*f.state);
  app::TOptReadWriteForm1 window(*f.state);
  window.RefreshMenu();
  const std::string paragraph = GreyedOutParagraph();
  ASSERT_FALSE(paragraph.empty());
  Check(window.Menu(), paragraph);
}

}  // namespace
