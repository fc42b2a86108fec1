/*
 * Turns a form's visible controls into a FormSnapshot and renders it as text lines or JSON.
 * Snapshot walks the controls in declaration order, pairs each static text or edit with the
 * caption label to its left, and marks fields that share a label with the field before.
 * SnapshotLines joins such fields onto one line. TableLines pads grid cells to shared column
 * widths and also serves the drive tables.
 */
#include "frontends/cli/FormSnapshot.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace cli {
namespace {

bool IsField(ui::ControlKind kind) {
  return kind == ui::ControlKind::StaticText || kind == ui::ControlKind::Edit;
}

bool IsChoice(ui::ControlKind kind) {
  return kind == ui::ControlKind::RadioButton || kind == ui::ControlKind::CheckBox;
}

// The caption label of a field: the nearest label declared before it in the
// same container and row, left of it.
const ui::Control* LabelOf(const std::vector<ui::Control*>& controls, size_t index) {
  // Walks back from the control before the field, so the first match is the nearest earlier label;
  // labels in another container or row, or to its right, are passed over.
  const ui::Layout at = controls[index]->GetLayout();
  for (size_t i = index; i-- > 0;) {
    const ui::Control* c = controls[i];
    if (c->kind() != ui::ControlKind::Label) continue;
    const ui::Layout l = c->GetLayout();
    if (l.parent == at.parent && l.row == at.row && l.col < at.col) return c;
  }
  return nullptr;
}

bool Blank(const std::string& text) {
  // Empty text counts as blank too, since all_of holds on an empty range.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Cells of a grid, without trailing empty rows.
std::vector<std::vector<std::string>> GridRows(const ui::Control& grid) {
  std::vector<std::vector<std::string>> rows;
  const int cols = grid.ColCount();
  for (int r = 0; r < grid.RowCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < cols; ++c) row.push_back(grid.Cell(c, r));
    rows.push_back(std::move(row));
  }
  // Only rows whose cells are all empty strings are dropped; a row of spaces stays, as does every
  // row above the last non-empty one.
  while (!rows.empty() && std::all_of(rows.back().begin(), rows.back().end(),
                                      [](const std::string& s) { return s.empty(); }))
    rows.pop_back();
  return rows;
}

// "&Cancel" -> "Cancel", "Save && E&xit" -> "Save & Exit".
std::string WithoutAccelerators(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // A doubled '&' gives one literal '&'; a single one is dropped, including one at the very end.
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') out += caption[++i];
      continue;
    }
    out += caption[i];
  }
  return out;
}

}  // namespace

FormSnapshot Snapshot(const ui::Form& form) {
  FormSnapshot s;
  s.className = form.className();
  s.caption = form.Caption();
  const std::vector<ui::Control*>& controls = form.Controls();
  const ui::Control* previousLabel = nullptr;
  for (size_t i = 0; i < controls.size(); ++i) {
    const ui::Control& c = *controls[i];
    if (!c.EffectivelyVisible()) continue;
    if (IsField(c.kind())) {
      const ui::Control* label = LabelOf(controls, i);
      // A field whose caption is hidden is not shown yet (an inquiry's disc
      // serial number before there is one).
      if (label && !label->EffectivelyVisible()) continue;
      FieldSnapshot f;
      f.name = c.name();
      f.label = label ? label->Text() : std::string();
      f.text = c.Text();
      // previousLabel changes only with fields, so two fields with one label stay paired across
      // choices or grids declared between them; the first field is never marked.
      f.sameLabelAsPrevious = label != nullptr && label == previousLabel && !s.fields.empty();
      previousLabel = label;
      s.fields.push_back(std::move(f));
    } else if (IsChoice(c.kind())) {
      s.choices.push_back({c.name(), WithoutAccelerators(c.Text()), c.Checked()});
    } else if (c.kind() == ui::ControlKind::Grid) {
      s.grids.push_back({c.name(), GridRows(c)});
    }
  }
  return s;
}

std::vector<std::string> TableLines(const std::vector<std::vector<std::string>>& rows,
                                    const std::string& indent, const std::string& gap) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; each column's width is the longest cell found in it.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += gap;
      line += row[c];
      // With gap "  ", rows {"Drive","Address"} and {"01","0:1"} give widths 5 and 7, and the
      // second line becomes "01     0:1" once the trailing pad is trimmed.
      line.append(widths[c] - row[c].size(), ' ');
    }
    while (line.size() > indent.size() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> SnapshotLines(const FormSnapshot& s) {
  std::vector<std::string> lines;
  lines.push_back(s.caption);
  bool previousPrinted = false;
  for (const FieldSnapshot& f : s.fields) {
    // A field sharing its label joins the last line only if that line was printed. previousPrinted
    // is left as it is, so a third field with the same label joins too. "ASC/ASCQ:" with "00" and
    // "1A" prints "  ASC/ASCQ: 00 1A".
    if (f.sameLabelAsPrevious && previousPrinted) {
      lines.back() += " " + f.text;
      continue;
    }
    // Fields left empty (a failed inquiry) are not printed.
    previousPrinted = !f.text.empty() && !(f.label.empty() && Blank(f.text));
    if (previousPrinted)
      lines.push_back("  " + (f.label.empty() ? f.text : f.label + " " + f.text));
  }
  for (const ChoiceSnapshot& c : s.choices)
    lines.push_back(std::string("  ") + (c.checked ? "(x) " : "( ) ") + c.caption);
  for (const GridSnapshot& g : s.grids) {
    std::vector<std::string> table = TableLines(g.rows, "  ");
    lines.insert(lines.end(), table.begin(), table.end());
  }
  return lines;
}

nlohmann::json SnapshotJson(const FormSnapshot& s) {
  nlohmann::json j;
  j["class"] = s.className;
  j["caption"] = s.caption;
  nlohmann::json fields = nlohmann::json::object();
  // Keyed by control name, so of two fields with one name the later text wins; choices keep only
  // their checked state, not their caption.
  for (const FieldSnapshot& f : s.fields) fields[f.name] = f.text;
  j["fields"] = fields;
  nlohmann::json labels = nlohmann::json::object();
  for (const FieldSnapshot& f : s.fields)
    if (!f.label.empty()) labels[f.name] = f.label;
  j["labels"] = labels;
  nlohmann::json choices = nlohmann::json::object();
  for (const ChoiceSnapshot& c : s.choices) choices[c.name] = c.checked;
  j["choices"] = choices;
  nlohmann::json grids = nlohmann::json::object();
  for (const GridSnapshot& g : s.grids) grids[g.name] = g.rows;
  j["grids"] = grids;
  return j;
}

}  // namespace cli
