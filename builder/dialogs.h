// The builder's message boxes, as the core sees them. One implementation with MessageBoxA
// (dialogs_win32.cc), one on the terminal (dialogs_posix.cc).
#ifndef STOWKIT_BUILDER_DIALOGS_H
#define STOWKIT_BUILDER_DIALOGS_H

#include <string>

#include "build_error.h"

namespace stowkit {

// The builder's four message boxes (and the box for an error that ends a windowless build).
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInfo(const std::string& text) = 0;
  virtual void ShowWarning(const std::string& text) = 0;
  virtual bool AskConfirmation(const std::string& text, bool yesIsDefault) = 0;
  virtual void ShowBuildError(const BuildError& error) = 0;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DIALOGS_H
