// Message boxes of the Windows builder: modal, owned by the active window, with the
// builder's captions; Unicode boxes, so that they read right under any code page.
#include <windows.h>

#include <vector>

#include "dialogs_make.h"
#include "u_messages.h"
#include "ui_text.h"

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
    if (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST)
      reinterpret_cast<TopMostPause*>(self)->windows.push_back(w);
    return TRUE;
  }
};

int Box(const std::string& text, const char* caption, UINT flags) {
  TopMostPause pause;
  return MessageBoxW(GetActiveWindow(), gui::MessageText(text).c_str(), gui::MessageText(caption).c_str(),
                     flags | MB_APPLMODAL);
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

// The boxes of a windowless build with somewhere to write to: one line each on the console
// or on the redirected standard error, and the one question answered No.
class ConsoleDialogs : public Dialogs {
 public:
  ConsoleDialogs(HANDLE out, bool console) : out_(out), console_(console) {}
  void ShowError(const std::string& text) override { Print(msg::Text(msg::kCaptionError), text); }
  void ShowInfo(const std::string& text) override { Print(msg::Text(msg::kCaptionInfo), text); }
  void ShowWarning(const std::string& text) override { Print(msg::Text(msg::kCaptionWarning), text); }
  bool AskConfirmation(const std::string& text, bool) override {
    Print(msg::Text(msg::kCaptionConfirm), text, L" N");
    return false;
  }
  void ShowBuildError(const BuildError& error) override {
    std::string text = error.what();
    // The standard texts ("File access denied") do not say which file.
    if (!error.path().empty() && text.find(error.path()) == std::string::npos) text += "\r\n" + error.path();
    Print(msg::Text(msg::kCaptionError), text);
  }

 private:
  // "stowkit: caption: text" with the text's line breaks made blanks; UTF-16 to a console,
  // UTF-8 to a file or a pipe.
  void Print(const char* caption, const std::string& text, const wchar_t* answer = L"") {
    std::wstring line = L"stowkit: " + gui::MessageText(caption) + L": ";
    bool lastBreak = false;
    for (wchar_t c : gui::MessageText(text)) {
      const bool isBreak = c == L'\r' || c == L'\n';
      if (!isBreak) {
        line += c;
      } else if (!lastBreak) {
        line += L' ';
      }
      lastBreak = isBreak;
    }
    while (!line.empty() && line.back() == L' ') line.pop_back();
    line += answer;
    line += L"\r\n";
    DWORD written = 0;
    if (console_) {
      WriteConsoleW(out_, line.data(), DWORD(line.size()), &written, nullptr);
    } else {
      const std::string bytes = gui::Narrow(line, CP_UTF8);
      WriteFile(out_, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    }
  }

  HANDLE out_;
  bool console_;
};

}  // namespace

std::unique_ptr<Dialogs> MakeDialogs() { return std::make_unique<Win32Dialogs>(); }

std::unique_ptr<Dialogs> MakeConsoleDialogs() {
  // A standard error handed over by the starter: a file, a pipe or a console.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err && err != INVALID_HANDLE_VALUE) {
    DWORD mode = 0;
    switch (GetFileType(err)) {
      case FILE_TYPE_DISK:
      case FILE_TYPE_PIPE:
        return std::make_unique<ConsoleDialogs>(err, false);
      case FILE_TYPE_CHAR:
        return std::make_unique<ConsoleDialogs>(err, GetConsoleMode(err, &mode) != FALSE);
      default:
        break;
    }
  }
  // Otherwise the console of the process that started the builder, if it has one (or the
  // one the process is attached to already: Wine attaches a program started from a
  // console program to that console, and AttachConsole then says "access denied").
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    FreeConsole();
    return nullptr;
  }
  return std::make_unique<ConsoleDialogs>(console, true);
}

}  // namespace stowkit
