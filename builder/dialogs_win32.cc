// Message boxes of the Windows builder: modal, owned by the active window, with the
// builder's captions.
#include <windows.h>

#include <vector>

#include "dialogs_make.h"
#include "u_messages.h"

namespace stowkit {

namespace {

// Top-most windows of the application step back while a box is shown, so that it is not
// hidden behind them, and come back afterwards.
struct TopMostPause {
  std::vector<HWND> windows;
  TopMostPause() {
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(this));
    for (HWND w : windows)
      SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  ~TopMostPause() {
    for (HWND w : windows)
      SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  static BOOL CALLBACK Collect(HWND w, LPARAM self) {
    if (GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST)
      reinterpret_cast<TopMostPause*>(self)->windows.push_back(w);
    return TRUE;
  }
};

int Box(const std::string& text, const char* caption, UINT flags) {
  TopMostPause pause;
  return MessageBoxA(GetActiveWindow(), text.c_str(), caption, flags | MB_APPLMODAL);
}

class Win32Dialogs : public Dialogs {
 public:
  void ShowError(const std::string& text) override { Box(text, msg::Text(msg::kCaptionError), MB_OK | MB_ICONERROR); }
  void ShowInfo(const std::string& text) override {
    Box(text, msg::Text(msg::kCaptionInfo), MB_OK | MB_ICONINFORMATION);
  }
  void ShowWarning(const std::string& text) override {
    Box(text, msg::Text(msg::kCaptionWarning), MB_OK | MB_ICONWARNING);
  }
  bool AskConfirmation(const std::string& text, bool yesIsDefault) override {
    return Box(text, msg::Text(msg::kCaptionConfirm),
               MB_YESNO | MB_ICONQUESTION | (yesIsDefault ? MB_DEFBUTTON1 : MB_DEFBUTTON2)) == IDYES;
  }
  // The box for an error that ends a build: the error's own text.
  void ShowBuildError(const BuildError& error) override {
    Box(error.what(), msg::Text(msg::kCaptionError), MB_OK | MB_ICONERROR);
  }
};

}  // namespace

std::unique_ptr<Dialogs> MakeDialogs() { return std::make_unique<Win32Dialogs>(); }

}  // namespace stowkit
