/*
 * Forwards text changes of chosen controls to a sink: the stream is a change observer registered
 * with the application for its lifetime, and OnChange keeps text changes of listed control names
 * or, when enabled, of status bars.
 */
#include "ui/StatusStream.h"

#include <algorithm>

#include "ui/Control.h"

namespace ui {

StatusStream::StatusStream(Application& app, Sink sink, std::vector<std::string> names,
                           bool statusBars)
    : app_(app), sink_(std::move(sink)), names_(std::move(names)), statusBars_(statusBars) {
  app_.AddObserver(*this);
}

StatusStream::~StatusStream() { app_.RemoveObserver(*this); }

void StatusStream::OnChange(const Change& change) {
  // Changes of other properties, form-level changes without a control, and a missing sink are all
  // ignored.
  if (change.property != Property::Text || change.control == nullptr || !sink_) return;
  const Control& c = *change.control;
  const bool wanted = (statusBars_ && c.kind() == ControlKind::StatusBar) ||
                      std::find(names_.begin(), names_.end(), c.name()) != names_.end();
  if (wanted) sink_(*change.form, c, change.text);
}

}  // namespace ui
