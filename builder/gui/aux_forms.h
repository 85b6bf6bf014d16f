// Helpers shared by the auxiliary windows.
#ifndef STOWKIT_BUILDER_GUI_AUX_FORMS_H
#define STOWKIT_BUILDER_GUI_AUX_FORMS_H

#include <string>
#include <vector>

#include "form.h"

namespace stowkit {

// The full path of the running program file; empty when it cannot be read.
std::string ProgramFilePath();

// Fonts of their own for the controls whose layout gives a font height (the form's face and
// character set otherwise); they live as long as this object.
class ControlFonts {
 public:
  ControlFonts() = default;
  ~ControlFonts();
  ControlFonts(const ControlFonts&) = delete;
  ControlFonts& operator=(const ControlFonts&) = delete;
  void Apply(const gui::Form& form);

 private:
  std::vector<HFONT> fonts_;
};

// Tab and Shift+Tab leave a memo for the next or previous control, as in a memo that does
// not want tabs; true when the key was used so.
bool TabOutOfMemo(const gui::Form& form, UINT vk);

// Controls of the form's own client area that carry anchors keep their distances to the
// anchored sides when the client area changes size (call on WM_SIZE).
void ApplyAnchors(const gui::Form& form);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_AUX_FORMS_H
