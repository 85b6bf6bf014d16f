// Message boxes of the native builder: texts on stderr; the one question is asked on the
// terminal, and answered No when there is none.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "dialogs_make.h"
#include "terminal_posix.h"
#include "u_messages.h"

namespace stowkit {

namespace {

// Message boxes become one line each on stderr; an error or a warning says which it is.
class TerminalDialogs : public Dialogs {
 public:
  void ShowError(const std::string& text) override { Print(msg::Text(msg::kCaptionError), text); }
  void ShowInfo(const std::string& text) override { PrintMessage(text); }
  void ShowWarning(const std::string& text) override {
    Print(msg::Text(msg::kCaptionWarning), text);
  }
  bool AskConfirmation(const std::string& text, bool yesIsDefault) override {
    const bool terminal = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    if (!terminal) {
      // No one to answer: the question and its answer in one line.
      PrintMessage(text + "\r\n" + (yesIsDefault ? "[Y/n] " : "[y/N] ") +
                   msg::Text(msg::kNoTerminalToAnswer));
      return false;
    }
    std::fprintf(stderr, "stowkit: %s %s ", OneLine(text).c_str(), yesIsDefault ? "[Y/n]" : "[y/N]");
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
      text += "\r\n\r\n" + error.path();
    }
    Print(msg::Text(msg::kCaptionError), text);
  }

 private:
  static void Print(const char* caption, const std::string& text) {
    PrintMessage(std::string(caption) + ": " + text);
  }
};

}  // namespace

std::unique_ptr<Dialogs> MakeDialogs() { return std::make_unique<TerminalDialogs>(); }

}  // namespace stowkit
