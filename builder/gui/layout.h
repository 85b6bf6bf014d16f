// The layout data of a form: its size, font and caption, and one record per control with
// its kind, name, container, position, size, caption and options. The layout of the form
// NAME lives as text in resources/forms/NAME.form and is embedded in the program as the
// resource NAME (upper case) of type FORM, unchanged (UTF-8); this parser is
// portable, so native tests read the same files.
//
// Format, one item per line, '#' starts a comment line:
//   form NAME CLASS WIDTH HEIGHT [FLAGS] "CAPTION"        client size in pixels
//   font HEIGHT CHARSET "FACE"                               height in pixels
//   KIND NAME PARENT X Y WIDTH HEIGHT [FLAGS] ["CAPTION"]
//   en NAME "CAPTION"            the English caption of the form or of an earlier control
// KIND: label link button edit memo radio check panel groupbox progress listview.
// PARENT is "-" for the form itself or the name of an earlier panel or groupbox; X and Y
// are relative to the parent's top-left corner. The caption runs from the first to the
// last double quote of the line, so it needs no escapes.
// FLAGS (words): bold, default, checked, disabled, hidden, right, endclip, readonly,
// vscroll, notab (a link label that Tab passes by), maxlen=N, max=N, font=N (a font height of its own), anchors=SIDES (any of
// l t r b: the sides of the form whose distance the control keeps when the form changes
// size; l and r both stretch it), columns=W,W,... (list views: column widths; the caption
// holds the titles separated by "|"); form flags: dialog (popup without system menu),
// close (with the system menu and its close box), owner (centred on the owner instead of
// the screen).
#ifndef STOWKIT_BUILDER_GUI_LAYOUT_H
#define STOWKIT_BUILDER_GUI_LAYOUT_H

#include <string>
#include <vector>

namespace stowkit::gui {

enum class ControlKind { Label, Link, Button, Edit, Memo, Radio, Check, Panel, GroupBox, Progress, ListView };

struct ControlLayout {
  ControlKind kind = ControlKind::Label;
  std::string name;
  std::string parent;  // empty: the form
  int x = 0, y = 0, width = 0, height = 0;
  std::string caption;
  std::string captionEn;  // empty: none given
  std::vector<std::string> flags;
  int maxLength = 0;  // edits: typing limit, 0 = none
  int maximum = 0;    // progress bars: the range's top
  int fontHeight = 0;  // 0: the form's font
  std::string anchors;  // empty: fixed to the left and top sides
  std::vector<int> columnWidths;

  bool Has(const char* flag) const;
  bool IsContainer() const { return kind == ControlKind::Panel || kind == ControlKind::GroupBox; }
};

struct FormLayout {
  std::string name;       // e.g. fstowkit
  std::string className;  // e.g. Tfstowkit
  int clientWidth = 0, clientHeight = 0;
  std::string caption;
  std::string captionEn;
  std::vector<std::string> flags;
  std::string fontFace;
  int fontHeight = 0;
  int fontCharset = 0;
  std::vector<ControlLayout> controls;  // in creation (and tab) order

  bool Has(const char* flag) const;
  const ControlLayout* Find(const std::string& controlName) const;
  // Puts the English captions in place of the Chinese ones, where the layout gives them.
  void UseEnglishCaptions();
  // Scales every size and position (and the font heights) from 96 dots per inch to `dpi`.
  void Scale(int dpi);
  // Position of a control relative to the form's client area.
  void AbsolutePosition(const ControlLayout& c, int* x, int* y) const;
};

// A length in pixels at 96 dots per inch, at `dpi` (rounded to the nearest pixel).
int ScaleForDpi(int value, int dpi);

// Parses layout text. False with a message naming the line when it is malformed (unknown
// kind or flag, a parent that is not an earlier container, a duplicate name).
bool ParseLayout(const std::string& text, FormLayout* layout, std::string* error);

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_LAYOUT_H
