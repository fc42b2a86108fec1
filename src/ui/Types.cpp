/*
 * Turns the form model's enums into display names for logs and generic renderers, each through a
 * linear search of a small constant table of value and name pairs.
 */
#include "ui/Types.h"

#include <cstddef>
#include <utility>

namespace ui {

namespace {

// Scans the table in order and returns the first match, so a duplicated value would show its
// earliest entry. A value missing from the table yields "?" rather than null, so callers can print
// the result directly.
template <typename E, size_t N>
const char* LookUp(const std::pair<E, const char*> (&table)[N], E value) {
  for (const auto& entry : table) {
    if (entry.first == value) return entry.second;
  }
  return "?";
}

constexpr std::pair<ControlKind, const char*> kKindNames[] = {
    {ControlKind::Label, "Label"},
    {ControlKind::StaticText, "StaticText"},
    {ControlKind::Button, "Button"},
    {ControlKind::Edit, "Edit"},
    {ControlKind::CheckBox, "CheckBox"},
    {ControlKind::RadioButton, "RadioButton"},
    {ControlKind::UpDown, "UpDown"},
    {ControlKind::Grid, "Grid"},
    {ControlKind::ProgressBar, "ProgressBar"},
    {ControlKind::Group, "Group"},
    {ControlKind::Panel, "Panel"},
    {ControlKind::PageControl, "PageControl"},
    {ControlKind::TabSheet, "TabSheet"},
    {ControlKind::Image, "Image"},
    {ControlKind::StatusBar, "StatusBar"},
    {ControlKind::Memo, "Memo"},
};

// These names are display text, not the enumerator spelling: ModalResult::Ok is shown as "OK".
constexpr std::pair<ModalResult, const char*> kResultNames[] = {
    {ModalResult::None, "None"},   {ModalResult::Ok, "OK"},   {ModalResult::Cancel, "Cancel"},
    {ModalResult::Abort, "Abort"}, {ModalResult::Retry, "Retry"}, {ModalResult::Ignore, "Ignore"},
    {ModalResult::Yes, "Yes"},     {ModalResult::No, "No"},
};

// Two names differ from their enumerators: TextAlignment is shown as "Alignment" and LayoutHint as
// "Layout".
constexpr std::pair<Property, const char*> kPropertyNames[] = {
    {Property::Text, "Text"},
    {Property::Enabled, "Enabled"},
    {Property::Visible, "Visible"},
    {Property::Checked, "Checked"},
    {Property::ReadOnly, "ReadOnly"},
    {Property::FontColor, "FontColor"},
    {Property::BackColor, "BackColor"},
    {Property::TextAlignment, "Alignment"},
    {Property::MaxLength, "MaxLength"},
    {Property::Range, "Range"},
    {Property::Position, "Position"},
    {Property::Wrap, "Wrap"},
    {Property::Associate, "Associate"},
    {Property::GridSize, "GridSize"},
    {Property::GridFixed, "GridFixed"},
    {Property::ColWidths, "ColWidths"},
    {Property::Cell, "Cell"},
    {Property::CellColors, "CellColors"},
    {Property::Selection, "Selection"},
    {Property::Editable, "Editable"},
    {Property::ImageName, "ImageName"},
    {Property::LayoutHint, "Layout"},
    {Property::FormCaption, "FormCaption"},
    {Property::FormColor, "FormColor"},
    {Property::FormSize, "FormSize"},
    {Property::ActiveControl, "ActiveControl"},
    {Property::Menu, "Menu"},
};

}  // namespace

// Each wrapper deduces the table's type and size, so an enumerator added without a table entry
// comes out as "?".
const char* KindName(ControlKind kind) { return LookUp(kKindNames, kind); }
const char* ModalResultName(ModalResult r) { return LookUp(kResultNames, r); }
const char* PropertyName(Property p) { return LookUp(kPropertyNames, p); }

}  // namespace ui
