#pragma once
// What a dialog shows, read from its controls: the fields with their caption
// labels, the radio buttons and check boxes, and the grids. The command line
// prints it as lines and puts it into its JSON document.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "ui/Form.h"

namespace cli {

struct FieldSnapshot {
  std::string name;   // control name ("VendorId")
  std::string label;  // the caption label before it in its row ("Vendor Id:"); may be ""
  std::string text;
  // The label this field shares with the field before it ("ASC/ASCQ:" has two).
  bool sameLabelAsPrevious = false;
};

struct ChoiceSnapshot {
  std::string name;     // "BinaryRB"
  std::string caption;  // "Binary"
  bool checked = false;
};

struct GridSnapshot {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // rows of cells
};

struct FormSnapshot {
  std::string className;
  std::string caption;
  std::vector<FieldSnapshot> fields;  // visible fields whose label (if any) is visible
  std::vector<ChoiceSnapshot> choices;
  std::vector<GridSnapshot> grids;
};

// Reads the visible fields (static texts and edits), radio buttons, check
// boxes and grids of a form, in declaration order.
FormSnapshot Snapshot(const ui::Form& form);

// The caption, then one indented line per label ("  Vendor Id: VXO"), per
// choice ("  (x) Binary") and per grid row (cells padded to their column).
std::vector<std::string> SnapshotLines(const FormSnapshot& snapshot);

// {"class", "caption", "fields": {name: text}, "choices": {name: checked},
//  "grids": {name: [[cells]]}}
nlohmann::json SnapshotJson(const FormSnapshot& snapshot);

// A grid's rows as a padded table (trailing blanks removed).
std::vector<std::string> TableLines(const std::vector<std::vector<std::string>>& rows,
                                    const std::string& indent, const std::string& gap = " ");

}  // namespace cli
