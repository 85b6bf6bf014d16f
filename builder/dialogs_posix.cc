// Message boxes of the native builder: texts on stderr; the one question is asked on the
// terminal, and answered No when there is none.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "dialogs_make.h"
#include "u_messages.h"

namespace stowkit {

namespace {

std::string ForTerminal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class TerminalDialogs : public Dialogs {
 public:
  void ShowError(const std::string& text) override { Print(msg::Text(msg::kCaptionError), text); }
  void ShowInfo(const std::string& text) override { Print(msg::Text(msg::kCaptionInfo), text); }
  void ShowWarning(const std::string& text) override { Print(msg::Text(msg::kCaptionWarning), text); }
  bool AskConfirmation(const std::string& text, bool yesIsDefault) override {
    const bool terminal = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    std::fprintf(stderr, "stowkit: %s %s ", ForTerminal(text).c_str(), yesIsDefault ? "[Y/n]" : "[y/N]");
    if (!terminal) {
      std::fprintf(stderr, "N (no terminal to answer on)\n");
      return false;
    }
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    if (answer.empty()) return yesIsDefault;
    return answer[0] == 'y' || answer[0] == 'Y';
  }
  void ShowBuildError(const BuildError& error) override {
    std::string text = error.what();
    // The standard texts ("File access denied") do not say which file.
    if (!error.path().empty() && text.find(error.path()) == std::string::npos) {
      text += "\n" + error.path();
    }
    Print(msg::Text(msg::kCaptionError), text);
  }

 private:
  static void Print(const char* caption, const std::string& text) {
    std::fprintf(stderr, "stowkit: %s: %s\n", caption, ForTerminal(text).c_str());
  }
};

}  // namespace

std::unique_ptr<Dialogs> MakeDialogs() { return std::make_unique<TerminalDialogs>(); }

}  // namespace stowkit
