#pragma once
// A small modeless box that tells the operator what a dialog is doing during
// a long step. The dialog that needs one owns its own instance (created on
// the user-interface thread with the dialog), shows it with ShowText from any
// thread and closes it when the step is over.

#include <string_view>

#include "ui/Application.h"
#include "ui/Form.h"

namespace app {

class TInformationDLG : public ui::Form {
 public:
  explicit TInformationDLG(ui::Application& app);

  ui::Control& InformationST;

  // Any thread: shows the box without waiting (when it is not shown yet),
  // sets the text and repaints.
  void ShowText(std::string_view text);
  // Any thread: closes the box when it is shown.
  void CloseBox();
};

}  // namespace app
