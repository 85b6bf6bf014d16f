// The command-line generator: the main window's options as one command line for the
// builder, shown in a read-only box for a command prompt and in a second one for a batch
// file, each copied to the clipboard on request.
#include <windows.h>

#include "aux_windows.h"
#include "aux_forms.h"
#include "cmdline_win32.h"
#include "f_cmdlinegen_logic.h"
#include "form.h"

namespace stowkit {

namespace {

// The main window's controls as they stand: enabled, checked and text.
ControlStates ReadMainWindow(HWND mainWindow) {
  ControlStates states;
  for (const std::string& name : GeneratorControlNames()) {
    HWND control = gui::ControlByName(mainWindow, name.c_str());
    if (!control) continue;
    ControlState& s = states[name];
    s.enabled = IsWindowEnabled(control) != FALSE;
    s.checked = gui::IsChecked(control);
    s.text = gui::GetText(control);
  }
  return states;
}

class Tfcmdlinegen : public gui::Form {
 public:
  explicit Tfcmdlinegen(HWND mainWindow) : Form("FCMDLINEGEN"), main_(mainWindow) {}

 protected:
  // FormCreate: the line is built once, from the controls as they stand.
  void OnCreate() override {
    fonts_.Apply(*this);
    const std::string line = GenerateCommandLine(ProgramFilePath(), ReadMainWindow(main_), AnsiCharNext);
    gui::SetText(Control("mcmdline"), line);
    gui::SetText(Control("mbatch"), BatchFileLine(line, AnsiCharNext));
  }
  // bcopyClick (and the batch line's button): the whole text, not just a selection.
  void OnClick(const std::string& name) override {
    if (name == "bcopy" || name == "bcopybatch") {
      HWND memo = Control(name == "bcopy" ? "mcmdline" : "mbatch");
      SendMessageW(memo, EM_SETSEL, 0, -1);
      SendMessageW(memo, WM_COPY, 0, 0);
    } else if (name == "bclose") {
      SetModalResult(IDCANCEL);
    }
  }
  // FormKeyDown: Esc closes from any control.
  bool OnKeyDown(UINT vk) override {
    if (vk == VK_ESCAPE) {
      SetModalResult(IDCANCEL);
      return true;
    }
    // Enter in the read-only box stays there, as in a memo that wants its returns; on the
    // button it presses the button.
    if (vk == VK_RETURN && (GetFocus() == Control("mcmdline") || GetFocus() == Control("mbatch"))) return true;
    return TabOutOfMemo(*this, vk);
  }

 private:
  HWND main_;
  ControlFonts fonts_;
};

}  // namespace

void ShowCommandLineGenerator(HWND mainWindow) {
  Tfcmdlinegen form(mainWindow);
  form.ShowModal(mainWindow);
}

}  // namespace stowkit
