// The builder's small layer over Win32 windows.
//
// A form is a top-level window built from its layout data (layout.h; the layouts are the
// resources of type "FORM", named after the form in upper case, e.g. "FSTOWKIT"). Its window
// class is the layout's class name (Tfstowkit, Tfprogress, ...), so scripts find it by class.
// Every control carries its layout name: Control("esource") inside the form, ControlByName
// from anywhere (the name is also a window property, "StowkitName", holding a global atom,
// which other processes can read).
//
// Using it: derive from Form, pass the layout name to the constructor, override the OnXxx
// handlers you need, then Create() and Show() (a main window, left by DestroyWindow) or
// ShowModal() (a dialog; SetModalResult ends it and ShowModal returns the value).
//   - OnCreate: after all controls exist; OnShow: after the window appeared on screen.
//   - OnClick(name): buttons, check boxes, radio buttons (already checked by the layer; the
//     radio buttons with the same container form one exclusive group) and link labels.
//   - OnKeyDown(vk): every key press of the form's controls before the control sees it;
//     return true to swallow it. Tab, arrows, Enter (the "default" button) and Esc move
//     and click as in a dialog; Enter and Space on a focused link label click it.
//   - OnNotify(name, header): WM_NOTIFY of a control (list views: fill and read them with
//     the ListView_* macros on Control("vle...")).
//   - OnMessage(msg, wParam, lParam, handled): anything else (private messages,
//     WM_DROPFILES); set *handled to answer it yourself.
//   - OnClose: return false to keep the window open.
// Long work on the window's thread calls PumpMessages() to keep the windows alive.
#ifndef STOWKIT_BUILDER_GUI_FORM_H
#define STOWKIT_BUILDER_GUI_FORM_H

#include <windows.h>
#include <commctrl.h>

#include <map>
#include <string>

#include "layout.h"
#include "ui_text.h"

namespace stowkit::gui {

class Form {
 public:
  explicit Form(const char* layoutName);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Creates the window (hidden) and its controls; owner may be null.
  bool Create(HWND owner);
  void Show();
  int ShowModal(HWND owner);
  void SetModalResult(int result) { modalResult_ = result; }
  int ModalResult() const { return modalResult_; }

  HWND Handle() const { return hwnd_; }
  HWND Control(const char* name) const;
  const FormLayout& Layout() const { return layout_; }
  std::wstring Caption() const;
  void SetCaption(const std::wstring& text);

  // The form of a window handle made by this layer, or null.
  static Form* FromHandle(HWND hwnd);

 protected:
  virtual void OnCreate() {}
  virtual void OnShow() {}
  virtual void OnClick(const std::string& /*name*/) {}
  virtual bool OnKeyDown(UINT /*vk*/) { return false; }
  virtual LRESULT OnNotify(const std::string& /*name*/, NMHDR* /*header*/) { return 0; }
  virtual LRESULT OnMessage(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, bool* /*handled*/) {
    return 0;
  }
  virtual bool OnClose() { return true; }

 private:
  friend LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
  friend bool TranslateFormMessage(MSG* msg);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  const ControlLayout* LayoutOf(HWND control) const;
  void ClickRadio(HWND radio);
  void UpdateRadioTabStops();

  std::string resourceName_;
  FormLayout layout_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr, boldFont_ = nullptr, linkFont_ = nullptr;
  std::map<std::string, HWND> controls_;
  std::map<HWND, const ControlLayout*> byHandle_;
  HWND lastFocus_ = nullptr;
  int defaultId_ = 0;
  int modalResult_ = 0;
  bool inModal_ = false;
};

// The control named `name` in the form (or in any window made by this layer), else null.
HWND ControlByName(HWND form, const char* name);
// The layout name of a control made by this layer, empty for others.
std::string ControlName(HWND control);

// The screen's dots per inch; the forms scale their layouts (designed at 96) to it.
int ScreenDpi();

// A link label (a notifying static) reachable by Tab, with a focus rectangle when focused.
void MakeKeyboardLink(HWND link);

// Key preview and dialog keys for the forms; true when the message was handled.
bool TranslateFormMessage(MSG* msg);
// Dispatches every pending message of the thread. A WM_QUIT is put back and ends the pump.
void PumpMessages();
// The same, but paint messages stay pending for a later PumpMessages (or the next modal
// loop): between two repaints a long run of small files can set a label many times over.
void PumpMessagesButPaint();
// Runs the thread's message loop until WM_QUIT; returns its exit code.
int RunMessageLoop();

// Control texts (ui_text.h tells which code page each kind of text is kept in).
std::wstring GetWideText(HWND control);
void SetWideText(HWND control, const std::wstring& text);
// A control's text in the ANSI code page (paths, typed texts), and back.
std::string GetText(HWND control);
void SetText(HWND control, const std::string& text);
bool IsChecked(HWND control);
void SetChecked(HWND control, bool checked);

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_FORM_H
