#pragma once
// Small value types shared by the form model: colours, kinds, layout hints,
// modal results and the change records that observers receive.

#include <cstdint>
#include <string>

namespace ui {

class Form;
class Control;
class MenuItem;

// 0xRRGGBB. Values with the top bit set are system colours that a front end
// maps to its own palette.
using Color = uint32_t;

inline constexpr Color kDefaultColor = 0x80000000u;  // the control kind's usual colour
inline constexpr Color kBtnFace = 0x80000001u;       // button face (panels, idle grids)
inline constexpr Color kWindow = 0x80000002u;        // edit and grid background
inline constexpr Color kWindowText = 0x80000003u;    // normal text colour

inline constexpr Color kBlack = 0x000000;
inline constexpr Color kWhite = 0xFFFFFF;
inline constexpr Color kRed = 0xFF0000;
inline constexpr Color kLime = 0x00FF00;
inline constexpr Color kGreen = 0x008000;
inline constexpr Color kBlue = 0x0000FF;
inline constexpr Color kNavy = 0x000080;
inline constexpr Color kYellow = 0xFFFF00;
inline constexpr Color kAqua = 0x00FFFF;
inline constexpr Color kFuchsia = 0xFF00FF;
inline constexpr Color kMaroon = 0x800000;
inline constexpr Color kGray = 0x808080;
inline constexpr Color kSilver = 0xC0C0C0;
inline constexpr Color kSkyBlue = 0xA6CAF0;
inline constexpr Color kCream = 0xFFFBF0;
inline constexpr Color kMoneyGreen = 0xC0DCC0;

constexpr bool IsSystemColor(Color c) { return (c & 0x80000000u) != 0; }

enum class ControlKind : uint8_t {
  Label,        // caption text, no border
  StaticText,   // framed read-only text (the ...ST fields)
  Button,
  Edit,         // one-line text field
  CheckBox,
  RadioButton,  // exclusive among the radio buttons of the same parent
  UpDown,       // spinner, optionally coupled to an edit
  Grid,         // string grid with fixed rows/columns and cell colours
  ProgressBar,
  Group,        // captioned frame holding child controls
  Panel,        // plain or coloured container, may show a caption
  PageControl,  // tab container; its children are TabSheets
  TabSheet,     // one page of a PageControl; text = tab title
  Image,        // picture resolved by the front end from imageName
  StatusBar,    // one-panel status line; text = the panel's text
  Memo,         // multi-line read-only text that scrolls (a report shown whole)
};

// Name of a kind ("Button", "StaticText" ...), for logs and generic renderers.
const char* KindName(ControlKind kind);

enum class Alignment : uint8_t { Left, Center, Right };

// Button results as the forms and message boxes know them.
enum class ModalResult : uint8_t { None, Ok, Cancel, Abort, Retry, Ignore, Yes, No };

const char* ModalResultName(ModalResult r);  // "OK", "Cancel", "Yes", "No" ...

enum class MessageButtons : uint8_t { Ok, YesNo };

// Where a control sits. Controls are laid out in a grid of rows and columns
// inside their parent (the form's client area when parent is empty, otherwise
// the named Group, Panel or TabSheet). Sizes are hints in pixels; 0 = natural.
struct Layout {
  std::string parent{};
  int row = 0, col = 0;
  int rowSpan = 1, colSpan = 1;
  int width = 0, height = 0;
};

// Which property a change record is about.
enum class Property : uint8_t {
  Text,           // control text/caption (text carries the new value)
  Enabled,
  Visible,
  Checked,
  ReadOnly,
  FontColor,
  BackColor,      // background (whole grid for grids, panel colour ...)
  TextAlignment,
  MaxLength,
  Range,          // up-down or progress min/max
  Position,       // up-down or progress position
  Wrap,
  Associate,      // up-down's associated edit
  GridSize,       // row or column count
  GridFixed,      // fixed rows/cols
  ColWidths,      // column widths or row height
  Cell,           // one cell's text (col, row, text); col = row = -1: all cells cleared
  CellColors,     // one cell's colours (col, row)
  Selection,      // grid's selected cell (col, row)
  Editable,       // grid cells editable
  ImageName,      // image name
  LayoutHint,
  FormCaption,    // form-level: control is null
  FormColor,
  FormSize,
  ActiveControl,  // focus moved to `control`
  Menu,           // a menu item's caption/enabled/visible changed (menuItem set)
};

const char* PropertyName(Property p);

// One change, reported to observers on the thread that made it. `text` carries
// the new value for Text, Cell and FormCaption changes so a stream of changes
// is exact even when the control changes again before the observer runs.
struct Change {
  Form* form = nullptr;
  Control* control = nullptr;  // null for form-level changes
  MenuItem* menuItem = nullptr;
  Property property = Property::Text;
  int col = -1;
  int row = -1;
  std::string text{};
};

// Receives every change of every form of one application. Called synchronously
// on the changing thread (often a worker), never with a form lock held, so it
// may read (and even set) controls. It must be quick (set a flag, queue a
// line) and must not add or remove observers. Coalescing for painting is the
// observer's job.
class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  virtual void OnChange(const Change& change) = 0;
};

}  // namespace ui
