// The command-line help window: the builder's help text in a read-only, selectable box.
#include <windows.h>

#include <string>

#include "aux_forms.h"
#include "aux_windows.h"
#include "form.h"

namespace stowkit {

namespace {

class Tfcmdline : public gui::Form {
 public:
  Tfcmdline(const char* text, size_t n) : Form("FCMDLINE"), text_(text, n) {}

 protected:
  // FormCreate: the text exactly as the resource holds it; the box breaks it at CR LF.
  void OnCreate() override {
    fonts_.Apply(*this);
    gui::SetWideText(Control("mcmdline"), gui::Widen(text_, gui::kMessageCodePage));
  }
  void OnShow() override { SetFocus(Control("bclose")); }
  void OnClick(const std::string& name) override {
    if (name == "bclose") SetModalResult(IDCANCEL);
  }
  // FormKeyDown: Esc closes from anywhere, and goes no further.
  bool OnKeyDown(UINT vk) override {
    if (vk == VK_ESCAPE) {
      SetModalResult(IDCANCEL);
      return true;
    }
    // Enter in the read-only box stays there, as in a memo that wants its returns; on the
    // button it presses the button.
    if (vk == VK_RETURN && GetFocus() == Control("mcmdline")) return true;
    return TabOutOfMemo(*this, vk);
  }
  LRESULT OnMessage(UINT msg, WPARAM, LPARAM, bool*) override {
    if (msg == WM_SIZE) ApplyAnchors(*this);
    return 0;
  }

 private:
  std::string text_;
  ControlFonts fonts_;
};

}  // namespace

void ShowCommandLineHelp(HWND owner, const char* text, size_t n) {
  Tfcmdline form(text, n);
  form.ShowModal(owner);
}

}  // namespace stowkit
