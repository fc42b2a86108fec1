/*
 * Implements the properties and user actions of a form's control, with every field guarded by the
 * owning form's mutex. A setter compares, assigns and bumps both the control's counter and the
 * form's atomic counter under the lock. It then reports its Change or Changes through the form
 * only after the lock is released. Setters that touch several values, such as radio groups,
 * ranges, associated edits and grid rows, collect their Changes in a vector so the form counter
 * advances by the exact number reported. User actions first re-enter themselves on the UI thread
 * through Invoke. They then check that the control and its parents are enabled and visible, call
 * the programmatic setters, and finally run handlers with no lock held.
 */
#include "ui/Control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ui/Application.h"
#include "ui/Form.h"

namespace ui {

namespace {

// The parent walks below give up after this many steps and answer true, so a cycle of parent names
// cannot loop forever.
constexpr int kMaxParentDepth = 32;  // guards against a parent cycle in layout hints

std::string IntText(int value) {
  // Sixteen bytes hold any 32-bit int in decimal, sign included.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return buf;
}

// A whole decimal number (surrounding blanks allowed) or nothing.
bool ParseInt(const std::string& text, int& out) {
  // strtol skips leading whitespace itself; only spaces are skipped after the number, so " 42 "
  // gives 42 while "4x", "" and "4 2" give false.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  // end == begin means no digits were read; errno catches a value too large for long.
  if (end == begin || errno != 0) return false;
  while (*end == ' ') ++end;
  // The accepted range is -2147483647 to 2147483647.
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// Called before Form::Add publishes the control, so the grid can be sized without the lock;
// resizing from 0 x 0 copies nothing and gives five columns of width 64.
Control::Control(Form& form, ControlKind kind, std::string name, Layout layout)
    : form_(form), kind_(kind), name_(std::move(name)), layout_(std::move(layout)) {
  if (kind_ == ControlKind::Grid) ResizeGridLocked(5, 5);
}

// Read under the form's lock because every setter increments changes_ under it.
uint64_t Control::ChangeCount() const {
  std::lock_guard lock(form_.mutex_);
  return changes_;
}

// Equal values return early, so they neither count nor report.
template <typename T>
void Control::Assign(T& field, const T& value, Property property) {
  {
    std::lock_guard lock(form_.mutex_);
    if (field == value) return;
    field = value;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  // Reported after the scope closes, so observers run without the form's lock held; -1, -1 means
  // no cell.
  form_.Report(Change{&form_, this, nullptr, property, -1, -1, {}});
}

// ---- common properties ---------------------------------------------------

std::string Control::Text() const {
  std::lock_guard lock(form_.mutex_);
  return text_;
}

void Control::SetText(std::string_view text) {
  // The view is copied before locking so the same string can be stored and then moved into the
  // reported Change.
  std::string value(text);
  {
    std::lock_guard lock(form_.mutex_);
    if (text_ == value) return;
    text_ = value;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::Text, -1, -1, std::move(value)});
}

bool Control::Enabled() const {
  std::lock_guard lock(form_.mutex_);
  return enabled_;
}
void Control::SetEnabled(bool enabled) { Assign(enabled_, enabled, Property::Enabled); }

bool Control::Visible() const {
  std::lock_guard lock(form_.mutex_);
  return visible_;
}
void Control::SetVisible(bool visible) { Assign(visible_, visible, Property::Visible); }

bool Control::Checked() const {
  std::lock_guard lock(form_.mutex_);
  return checked_;
}

// Collects one Change per control whose checked state flips, so a radio group updates as a single
// report.
void Control::SetChecked(bool checked) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(form_.mutex_);
    if (checked_ == checked) return;
    checked_ = checked;
    ++changes_;
    changes.push_back(Change{&form_, this, nullptr, Property::Checked, -1, -1, {}});
    // Only checking a radio affects its siblings; unchecking one leaves the group with none
    // checked.
    if (checked && kind_ == ControlKind::RadioButton) {
      // Siblings are the radio buttons in form_.order_ whose layout parent string matches.
      // Example: R1 is checked in group "G" and R3 gets checked; R1 is cleared, giving two Changes
      // and a form counter increased by 2.
      for (Control* other : form_.order_) {
        if (other == this || other->kind_ != ControlKind::RadioButton || !other->checked_ ||
            other->layout_.parent != layout_.parent) {
          continue;
        }
        other->checked_ = false;
        ++other->changes_;
        changes.push_back(Change{&form_, other, nullptr, Property::Checked, -1, -1, {}});
      }
    }
    // Adds the number of flipped controls, matching the Changes reported below.
    form_.changes_.fetch_add(changes.size(), std::memory_order_release);
  }
  form_.Report(changes);
}

bool Control::ReadOnly() const {
  std::lock_guard lock(form_.mutex_);
  return readOnly_;
}
void Control::SetReadOnly(bool readOnly) { Assign(readOnly_, readOnly, Property::ReadOnly); }

Color Control::FontColor() const {
  std::lock_guard lock(form_.mutex_);
  return fontColor_;
}
void Control::SetFontColor(Color c) { Assign(fontColor_, c, Property::FontColor); }

Color Control::BackColor() const {
  std::lock_guard lock(form_.mutex_);
  return backColor_;
}
void Control::SetBackColor(Color c) { Assign(backColor_, c, Property::BackColor); }

ui::Alignment Control::TextAlignment() const {
  std::lock_guard lock(form_.mutex_);
  return alignment_;
}
void Control::SetAlignment(ui::Alignment a) { Assign(alignment_, a, Property::TextAlignment); }

int Control::MaxLength() const {
  std::lock_guard lock(form_.mutex_);
  return maxLength_;
}
// Negative lengths become 0, which the header defines as unlimited.
void Control::SetMaxLength(int n) { Assign(maxLength_, std::max(n, 0), Property::MaxLength); }

Layout Control::GetLayout() const {
  std::lock_guard lock(form_.mutex_);
  return layout_;
}

// Unlike most setters there is no equality test, so an identical layout still counts and reports.
void Control::SetLayout(const Layout& layout) {
  {
    std::lock_guard lock(form_.mutex_);
    layout_ = layout;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::LayoutHint, -1, -1, {}});
}

// ---- up-down and progress bar ----------------------------------------------

int Control::Min() const {
  std::lock_guard lock(form_.mutex_);
  return min_;
}
int Control::Max() const {
  std::lock_guard lock(form_.mutex_);
  return max_;
}
int Control::Position() const {
  std::lock_guard lock(form_.mutex_);
  return position_;
}

// The caller holds the lock. Find takes none, so it can be called here. Example: position 7 writes
// "7" into the edit named by associate_. Only the edit's own counter is bumped here; the caller
// adds changes.size() to the form counter.
Control* Control::SyncAssociateLocked(std::vector<Change>& changes) {
  if (associate_.empty()) return nullptr;
  Control* edit = form_.Find(associate_);
  // Nothing happens for an unknown name or one that names this control.
  if (edit == nullptr || edit == this) return nullptr;
  std::string text = IntText(position_);
  // An edit already showing the text gets no Change, and nullptr tells the caller no edit changed.
  if (edit->text_ == text) return nullptr;
  edit->text_ = text;
  ++edit->changes_;
  changes.push_back(Change{&form_, edit, nullptr, Property::Text, -1, -1, std::move(text)});
  return edit;
}

void Control::SetRange(int min, int max) {
  // Reversed bounds are swapped, so SetRange(10, 0) sets 0..10.
  if (max < min) std::swap(min, max);
  std::vector<Change> changes;
  {
    std::lock_guard lock(form_.mutex_);
    if (min_ != min || max_ != max) {
      min_ = min;
      max_ = max;
      ++changes_;
      changes.push_back(Change{&form_, this, nullptr, Property::Range, -1, -1, {}});
    }
    // The position is re-clamped into the new range. Example: position 80 with SetRange(0, 50)
    // gives Range, Position and, with an edit coupled, Text Changes, three in all.
    int clamped = std::clamp(position_, min_, max_);
    if (clamped != position_) {
      position_ = clamped;
      ++changes_;
      changes.push_back(Change{&form_, this, nullptr, Property::Position, -1, -1, {}});
      SyncAssociateLocked(changes);
    }
    form_.changes_.fetch_add(changes.size(), std::memory_order_release);
  }
  form_.Report(changes);
}

void Control::SetPosition(int pos) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(form_.mutex_);
    // Clamps into min_..max_; with range 0..10, SetPosition(15) stores 10.
    pos = std::clamp(pos, min_, max_);
    if (pos != position_) {
      position_ = pos;
      ++changes_;
      changes.push_back(Change{&form_, this, nullptr, Property::Position, -1, -1, {}});
    }
    // Syncs even when the position did not move, so an edit whose text differs from the position
    // is rewritten.
    SyncAssociateLocked(changes);
    form_.changes_.fetch_add(changes.size(), std::memory_order_release);
  }
  form_.Report(changes);
}

bool Control::Wrap() const {
  std::lock_guard lock(form_.mutex_);
  return wrap_;
}
void Control::SetWrap(bool wrap) { Assign(wrap_, wrap, Property::Wrap); }

std::string Control::Associate() const {
  std::lock_guard lock(form_.mutex_);
  return associate_;
}

void Control::SetAssociate(std::string_view editName) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(form_.mutex_);
    if (associate_ != editName) {
      associate_ = std::string(editName);
      ++changes_;
      changes.push_back(Change{&form_, this, nullptr, Property::Associate, -1, -1, {}});
    }
    // Runs even for an unchanged name, which refreshes the edit's text; an empty name syncs
    // nothing.
    SyncAssociateLocked(changes);
    form_.changes_.fetch_add(changes.size(), std::memory_order_release);
  }
  form_.Report(changes);
}

// ---- grid -------------------------------------------------------------------

void Control::ResizeGridLocked(int cols, int rows) {
  cols = std::max(cols, 0);
  rows = std::max(rows, 0);
  std::vector<GridCell> cells(static_cast<size_t>(cols) * static_cast<size_t>(rows));
  for (int r = 0; r < std::min(rows, rows_); ++r) {
    for (int c = 0; c < std::min(cols, cols_); ++c) {
      // CellIndex still uses the old cols_ here, because cols_ is only updated after the copy;
      // reordering these steps would read the wrong cells.
      cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] =
          std::move(cells_[CellIndex(c, r)]);
    }
  }
  cells_ = std::move(cells);
  cols_ = cols;
  rows_ = rows;
  // New columns get the default width and dropped columns lose theirs. Selection and fixed counts
  // are left as they are.
  colWidths_.resize(static_cast<size_t>(cols), defaultColWidth_);
}

int Control::ColCount() const {
  std::lock_guard lock(form_.mutex_);
  return cols_;
}
int Control::RowCount() const {
  std::lock_guard lock(form_.mutex_);
  return rows_;
}

void Control::SetColCount(int n) {
  {
    std::lock_guard lock(form_.mutex_);
    // Negative counts are ignored here, although ResizeGridLocked itself would clamp them to 0.
    if (n == cols_ || n < 0) return;
    ResizeGridLocked(n, rows_);
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::GridSize, -1, -1, {}});
}

void Control::SetRowCount(int n) {
  {
    std::lock_guard lock(form_.mutex_);
    if (n == rows_ || n < 0) return;
    ResizeGridLocked(cols_, n);
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::GridSize, -1, -1, {}});
}

int Control::FixedCols() const {
  std::lock_guard lock(form_.mutex_);
  return fixedCols_;
}
int Control::FixedRows() const {
  std::lock_guard lock(form_.mutex_);
  return fixedRows_;
}

void Control::SetFixed(int cols, int rows) {
  {
    std::lock_guard lock(form_.mutex_);
    // Negatives clamp to 0. The counts are not checked against the grid size.
    cols = std::max(cols, 0);
    rows = std::max(rows, 0);
    if (cols == fixedCols_ && rows == fixedRows_) return;
    fixedCols_ = cols;
    fixedRows_ = rows;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::GridFixed, -1, -1, {}});
}

int Control::ColWidth(int col) const {
  std::lock_guard lock(form_.mutex_);
  // Out-of-range columns read as the default width.
  if (col < 0 || col >= cols_) return defaultColWidth_;
  return colWidths_[static_cast<size_t>(col)];
}

void Control::SetColWidth(int col, int width) {
  {
    std::lock_guard lock(form_.mutex_);
    if (col < 0 || col >= cols_ || colWidths_[static_cast<size_t>(col)] == width) return;
    colWidths_[static_cast<size_t>(col)] = width;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  // The Change names the column, with -1 for the row.
  form_.Report(Change{&form_, this, nullptr, Property::ColWidths, col, -1, {}});
}

void Control::SetDefaultColWidth(int width) {
  {
    std::lock_guard lock(form_.mutex_);
    // Also overwrites every existing column's width. There is no equality check, and the column -1
    // in the Change means all columns.
    defaultColWidth_ = width;
    std::fill(colWidths_.begin(), colWidths_.end(), width);
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::ColWidths, -1, -1, {}});
}

int Control::RowHeight() const {
  std::lock_guard lock(form_.mutex_);
  return rowHeight_;
}
// Row height is reported under the ColWidths property.
void Control::SetRowHeight(int height) { Assign(rowHeight_, height, Property::ColWidths); }

std::string Control::Cell(int col, int row) const {
  std::lock_guard lock(form_.mutex_);
  if (!InGrid(col, row)) return {};
  return cells_[CellIndex(col, row)].text;
}

void Control::SetCell(int col, int row, std::string_view text) {
  {
    std::lock_guard lock(form_.mutex_);
    if (!InGrid(col, row)) return;
    std::string& cell = cells_[CellIndex(col, row)].text;
    // An out-of-range cell or identical text reports nothing; the Change carries the cell and its
    // new text.
    if (cell == text) return;
    cell = std::string(text);
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::Cell, col, row, std::string(text)});
}

void Control::SetRowCells(int row, const std::vector<std::string>& texts) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(form_.mutex_);
    if (row < 0 || row >= rows_) return;
    // Only min(cols_, texts.size()) cells are written, and columns past the given texts keep their
    // contents. Example: 5 columns, 3 texts, one already equal gives 2 Changes.
    const int n = std::min(cols_, static_cast<int>(texts.size()));
    for (int col = 0; col < n; ++col) {
      std::string& cell = cells_[CellIndex(col, row)].text;
      const std::string& text = texts[static_cast<size_t>(col)];
      if (cell == text) continue;
      cell = text;
      ++changes_;
      changes.push_back(Change{&form_, this, nullptr, Property::Cell, col, row, text});
    }
    // When nothing differs the vector is empty: the counter gains 0 and Report sends nothing.
    form_.changes_.fetch_add(changes.size(), std::memory_order_release);
  }
  form_.Report(changes);
}

void Control::ClearCells() {
  {
    std::lock_guard lock(form_.mutex_);
    // Resets text and both colours. One Change with cell -1, -1 is always reported, even when the
    // grid was already clear.
    for (GridCell& cell : cells_) cell = GridCell{};
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::Cell, -1, -1, {}});
}

Color Control::CellFontColor(int col, int row) const {
  std::lock_guard lock(form_.mutex_);
  return InGrid(col, row) ? cells_[CellIndex(col, row)].font : kDefaultColor;
}

Color Control::CellBackColor(int col, int row) const {
  std::lock_guard lock(form_.mutex_);
  return InGrid(col, row) ? cells_[CellIndex(col, row)].back : kDefaultColor;
}

void Control::SetCellColors(int col, int row, Color font, Color back) {
  {
    std::lock_guard lock(form_.mutex_);
    if (!InGrid(col, row)) return;
    GridCell& cell = cells_[CellIndex(col, row)];
    // Both colours are written together; the call counts as unchanged only when both match.
    if (cell.font == font && cell.back == back) return;
    cell.font = font;
    cell.back = back;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::CellColors, col, row, {}});
}

int Control::SelectedCol() const {
  std::lock_guard lock(form_.mutex_);
  return selCol_;
}
int Control::SelectedRow() const {
  std::lock_guard lock(form_.mutex_);
  return selRow_;
}

void Control::SetSelection(int col, int row) {
  {
    std::lock_guard lock(form_.mutex_);
    // Checks only the grid bounds; fixed cells are refused only by UserSelectCell.
    if (!InGrid(col, row) || (col == selCol_ && row == selRow_)) return;
    selCol_ = col;
    selRow_ = row;
    ++changes_;
    form_.changes_.fetch_add(1, std::memory_order_release);
  }
  form_.Report(Change{&form_, this, nullptr, Property::Selection, col, row, {}});
}

bool Control::CellsEditable() const {
  std::lock_guard lock(form_.mutex_);
  return cellsEditable_;
}
void Control::SetCellsEditable(bool editable) {
  Assign(cellsEditable_, editable, Property::Editable);
}

// ---- image ------------------------------------------------------------------

std::string Control::ImageName() const {
  std::lock_guard lock(form_.mutex_);
  return imageName_;
}
void Control::SetImageName(std::string_view name) {
  Assign(imageName_, std::string(name), Property::ImageName);
}

// ---- user actions -------------------------------------------------------------

bool Control::EffectivelyEnabled() const {
  const Control* c = this;
  for (int depth = 0; c != nullptr && depth < kMaxParentDepth; ++depth) {
    std::string parent;
    {
      std::lock_guard lock(form_.mutex_);
      if (!c->enabled_) return false;
      parent = c->layout_.parent;
    }
    if (parent.empty()) return true;
    c = form_.Find(parent);
  }
  return true;
}

bool Control::EffectivelyVisible() const {
  const Control* c = this;
  for (int depth = 0; c != nullptr && depth < kMaxParentDepth; ++depth) {
    std::string parent;
    {
      std::lock_guard lock(form_.mutex_);
      if (!c->visible_) return false;
      parent = c->layout_.parent;
    }
    if (parent.empty()) return true;
    c = form_.Find(parent);
  }
  return true;
}

// Both walks must pass; each takes and releases the lock on its own.
bool Control::ActAllowed() const { return EffectivelyEnabled() && EffectivelyVisible(); }

bool Control::Click() {
  // Off the UI thread the call re-enters itself through Invoke; done is captured by reference and
  // read after Invoke returns.
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = Click(); });
    return done;
  }
  if (!ActAllowed()) return false;
  switch (kind_) {
    case ControlKind::CheckBox:
      // Checked() and SetChecked() lock separately, so the toggle is two locked steps.
      SetChecked(!Checked());
      break;
    case ControlKind::RadioButton:
      SetChecked(true);
      break;
    case ControlKind::UpDown:
      // UserStep runs OnClick itself, so returning here keeps OnClick from running twice.
      return UserStep(1);
    default:
      break;
  }
  if (OnClick) OnClick();
  // Returns true even when no OnClick handler is set.
  return true;
}

bool Control::UserSetText(std::string_view text) {
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = UserSetText(text); });
    return done;
  }
  // Only non-read-only Edit controls accept typed text.
  if (kind_ != ControlKind::Edit || ReadOnly() || !ActAllowed()) return false;
  SetText(text);
  // OnChange runs even when the text was already equal and SetText reported nothing.
  if (OnChange) OnChange();
  return true;
}

bool Control::UserSetChecked(bool checked) {
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = UserSetChecked(checked); });
    return done;
  }
  if ((kind_ != ControlKind::CheckBox && kind_ != ControlKind::RadioButton) || !ActAllowed()) {
    return false;
  }
  // A user cannot uncheck a radio button directly, so this returns false.
  if (kind_ == ControlKind::RadioButton && !checked) return false;
  // An unchanged value counts as done but does not run OnClick.
  if (Checked() == checked) return true;
  SetChecked(checked);
  if (OnClick) OnClick();
  return true;
}

bool Control::UserStep(int delta) {
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = UserStep(delta); });
    return done;
  }
  if (kind_ != ControlKind::UpDown || !ActAllowed()) return false;
  std::vector<Change> changes;
  Control* edit = nullptr;
  {
    std::lock_guard lock(form_.mutex_);
    // The base is the edit's number when its text parses, otherwise the position; "abc" or "" in
    // the edit falls back to the position.
    int base = position_;
    Control* assoc = associate_.empty() ? nullptr : form_.Find(associate_);
    int typed = 0;
    if (assoc != nullptr && assoc != this && ParseInt(assoc->text_, typed)) base = typed;
    // Overshoot is not carried over. Example: range 0..100, base 98, delta 5 gives 0 with wrap_
    // and 100 without.
    long next = static_cast<long>(base) + delta;
    if (next > max_) {
      next = wrap_ ? min_ : max_;
    } else if (next < min_) {
      next = wrap_ ? max_ : min_;
    }
    if (static_cast<int>(next) != position_) {
      position_ = static_cast<int>(next);
      ++changes_;
      changes.push_back(Change{&form_, this, nullptr, Property::Position, -1, -1, {}});
    }
    // Writes the new position back into the edit, which also replaces unparsable or out-of-range
    // text there.
    edit = SyncAssociateLocked(changes);
    form_.changes_.fetch_add(changes.size(), std::memory_order_release);
  }
  form_.Report(changes);
  // Handlers run after Report with the lock released: first the edit's OnChange, only when its
  // text changed, then this control's OnClick.
  if (edit != nullptr && edit->OnChange) edit->OnChange();
  if (OnClick) OnClick();
  return true;
}

bool Control::UserSelectCell(int col, int row) {
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = UserSelectCell(col, row); });
    return done;
  }
  if (kind_ != ControlKind::Grid || !ActAllowed()) return false;
  {
    std::lock_guard lock(form_.mutex_);
    // Fixed header cells cannot be selected by the user.
    if (!InGrid(col, row) || col < fixedCols_ || row < fixedRows_) return false;
  }
  // The lock is released before OnSelectCell, which can veto the selection; SetSelection reports
  // only if the cell differs.
  if (OnSelectCell && !OnSelectCell(col, row)) return false;
  SetSelection(col, row);
  return true;
}

bool Control::UserSetCell(int col, int row, std::string_view text) {
  Application& app = form_.app();
  if (!app.IsUiThread()) {
    bool done = false;
    app.Invoke([&] { done = UserSetCell(col, row, text); });
    return done;
  }
  // Requires an editable grid, and fixed cells are refused below.
  if (kind_ != ControlKind::Grid || !CellsEditable() || !ActAllowed()) return false;
  {
    std::lock_guard lock(form_.mutex_);
    if (!InGrid(col, row) || col < fixedCols_ || row < fixedRows_) return false;
  }
  SetCell(col, row, text);
  // The handler gets its own copy of the text and runs even when SetCell found the text unchanged.
  if (OnSetEditText) OnSetEditText(col, row, std::string(text));
  return true;
}

}  // namespace ui
