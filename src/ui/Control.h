#pragma once
// A named control of a form: the properties dialogs read and write, layout
// hints, and the event handlers.
//
// Threads: every getter and setter may be called from any thread (workers
// write their dialog's fields directly). Properties are guarded by the owning
// form's mutex; a setter that changes a value bumps the control's and the
// form's change counters and reports a Change to the application's observers
// after releasing the lock. Setting a value equal to the current one reports
// nothing.
//
// Handlers: programmatic setters never call handlers. Handlers run only on the
// user-interface thread, from the user actions below (Click, UserSetText ...),
// which front ends call when a person acts and tests call to act like one.
// Assign handlers while building the form, before it is shown.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Types.h"

namespace ui {

class Control {
 public:
  Control(Form& form, ControlKind kind, std::string name, Layout layout);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // ---- identity (fixed) -------------------------------------------------
  Form& form() const { return form_; }
  ControlKind kind() const { return kind_; }
  const std::string& name() const { return name_; }

  // Number of changes of this control so far; a front end repaints a control
  // when this differs from the value it last painted.
  uint64_t ChangeCount() const;

  // ---- common properties -----------------------------------------------
  // Text or caption: label/button/check box/radio/group/panel/tab caption,
  // edit and static text contents, status bar text. "&" marks an access key
  // in captions ("&&" shows one ampersand).
  std::string Text() const;
  void SetText(std::string_view text);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  void SetVisible(bool visible);
  // Check boxes and radio buttons. Checking a radio button unchecks the other
  // radio buttons with the same layout parent.
  bool Checked() const;
  void SetChecked(bool checked);
  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);
  Color FontColor() const;
  void SetFontColor(Color c);
  Color BackColor() const;  // for grids: the grid's colour
  void SetBackColor(Color c);
  ui::Alignment TextAlignment() const;
  void SetAlignment(ui::Alignment a);
  int MaxLength() const;  // edits: 0 = unlimited
  void SetMaxLength(int n);
  Layout GetLayout() const;
  void SetLayout(const Layout& layout);

  // ---- up-down and progress bar ----------------------------------------
  // Min/Max/Position are shared by UpDown and ProgressBar (defaults 0, 100, 0).
  // SetPosition clamps to the range. An up-down coupled to an edit writes the
  // position as decimal text into that edit whenever its position changes.
  int Min() const;
  int Max() const;
  int Position() const;
  void SetRange(int min, int max);
  void SetPosition(int pos);
  bool Wrap() const;
  void SetWrap(bool wrap);
  // Name of the edit an up-down drives ("" = none); the edit gets the
  // position's text at once.
  std::string Associate() const;
  void SetAssociate(std::string_view editName);

  // ---- grid ------------------------------------------------------------
  // Cells are addressed (col, row), row 0 at the top. Defaults: 5 x 5 cells,
  // one fixed row and one fixed column, column width 64, row height 24,
  // selection (fixedCols, fixedRows). Resizing keeps the cells that still fit.
  // Out-of-range reads give "" and kDefaultColor; out-of-range writes are
  // ignored.
  int ColCount() const;
  int RowCount() const;
  void SetColCount(int n);
  void SetRowCount(int n);
  int FixedCols() const;
  int FixedRows() const;
  void SetFixed(int cols, int rows);
  int ColWidth(int col) const;
  void SetColWidth(int col, int width);
  void SetDefaultColWidth(int width);  // all columns
  int RowHeight() const;
  void SetRowHeight(int height);
  std::string Cell(int col, int row) const;
  void SetCell(int col, int row, std::string_view text);
  // Fills a whole row from col 0 (extra values are ignored).
  void SetRowCells(int row, const std::vector<std::string>& texts);
  void ClearCells();  // all texts "", colours default
  Color CellFontColor(int col, int row) const;
  Color CellBackColor(int col, int row) const;
  void SetCellColors(int col, int row, Color font, Color back);
  int SelectedCol() const;
  int SelectedRow() const;
  void SetSelection(int col, int row);
  bool CellsEditable() const;
  void SetCellsEditable(bool editable);

  // ---- image -----------------------------------------------------------
  // A name the front end resolves to a picture ("" = none); size from layout.
  std::string ImageName() const;
  void SetImageName(std::string_view name);

  // ---- event handlers (UI thread) --------------------------------------
  std::function<void()> OnClick;   // Button, CheckBox, RadioButton, UpDown
  std::function<void()> OnChange;  // Edit: text changed by the user
  // Grid: a cell is about to be selected; return false to refuse.
  std::function<bool(int col, int row)> OnSelectCell;
  // Grid: the user edited a cell (editable grids).
  std::function<void(int col, int row, const std::string& text)> OnSetEditText;

  // ---- user actions (front ends and tests) -----------------------------
  // Each runs on the UI thread (called from another thread it is handed over
  // and waited for) and does nothing when the control (or a parent) is
  // disabled or hidden; returns whether the action took place.
  // Button: OnClick. CheckBox: toggles, then OnClick. RadioButton: checks,
  // then OnClick. UpDown: steps up by one (see UserStep).
  bool Click();
  // Edit (not read-only): sets the text, then OnChange.
  bool UserSetText(std::string_view text);
  // CheckBox/RadioButton: sets checked (a radio button can only be checked),
  // then OnClick when the value changed.
  bool UserSetChecked(bool checked);
  // UpDown: moves by delta steps from the associated edit's number (or the
  // position when there is no edit or it holds no number), wrapping or
  // clamping at the ends; updates the edit, then the edit's OnChange and the
  // up-down's OnClick.
  bool UserStep(int delta);
  // Grid: asks OnSelectCell, selects when allowed.
  bool UserSelectCell(int col, int row);
  // Grid with editable cells: sets the cell, then OnSetEditText.
  bool UserSetCell(int col, int row, std::string_view text);

  // True when this control and every parent container are enabled / visible.
  bool EffectivelyEnabled() const;
  bool EffectivelyVisible() const;

 private:
  friend class Form;
  struct GridCell {
    std::string text;
    Color font = kDefaultColor;
    Color back = kDefaultColor;
  };

  // Sets field to value under the form's lock and reports the change.
  template <typename T>
  void Assign(T& field, const T& value, Property property);
  // Guarded by form_.mutex_: resizes the cell table keeping what fits.
  void ResizeGridLocked(int cols, int rows);
  // Writes the up-down position into the associated edit; returns the edit
  // when its text changed (lock held).
  Control* SyncAssociateLocked(std::vector<Change>& changes);
  bool ActAllowed() const;
  size_t CellIndex(int col, int row) const {
    return static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
  }
  bool InGrid(int col, int row) const {
    return col >= 0 && row >= 0 && col < cols_ && row < rows_;
  }

  // All below are guarded by form_.mutex_.

  Form& form_;
  const ControlKind kind_;
  const std::string name_;
  uint64_t changes_ = 0;
  Layout layout_;
  std::string text_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  bool readOnly_ = false;
  Color fontColor_ = kDefaultColor;
  Color backColor_ = kDefaultColor;
  ui::Alignment alignment_ = ui::Alignment::Left;
  int maxLength_ = 0;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  bool wrap_ = false;
  std::string associate_;
  int cols_ = 0;
  int rows_ = 0;
  int fixedCols_ = 1;
  int fixedRows_ = 1;
  int defaultColWidth_ = 64;
  std::vector<int> colWidths_;
  int rowHeight_ = 24;
  std::vector<GridCell> cells_;  // rows_ x cols_, row-major
  int selCol_ = 1;
  int selRow_ = 1;
  bool cellsEditable_ = false;
  std::string imageName_;
};

}  // namespace ui
