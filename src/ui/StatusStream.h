#pragma once
// An observer that forwards every new text of the status fields of any form
// (controls named StatusST, Status_ST ... and status bars) to a callback, on
// the thread that set the text. The command-line program prints these lines.

#include <functional>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Types.h"

namespace ui {

class StatusStream final : public ChangeObserver {
 public:
  using Sink = std::function<void(const Form& form, const Control& control, const std::string& text)>;

  // Registers with app for its lifetime. names: the control names whose text
  // changes are forwarded; statusBars: also forward status bar texts.
  StatusStream(Application& app, Sink sink,
               std::vector<std::string> names = DefaultNames(), bool statusBars = true);
  ~StatusStream() override;
  StatusStream(const StatusStream&) = delete;
  StatusStream& operator=(const StatusStream&) = delete;

  static std::vector<std::string> DefaultNames() { return {"StatusST", "Status_ST"}; }

  void OnChange(const Change& change) override;

 private:
  Application& app_;
  Sink sink_;
  std::vector<std::string> names_;
  bool statusBars_;
};

}  // namespace ui
