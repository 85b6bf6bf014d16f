// The Windows builder's command line: the raw text of GetCommandLineA, split afresh at
// every query, walking by CharNextA so that no byte of a double-byte character is taken
// for a blank, a quote or a backslash.
#ifndef STOWKIT_BUILDER_CMDLINE_WIN32_H
#define STOWKIT_BUILDER_CMDLINE_WIN32_H

#include "cmdline.h"

namespace stowkit {

class Win32CommandLine : public CommandLine {
 public:
  std::vector<std::string> Parameters() const override;
  bool IsSwitchParameter(const std::string& p) const override;
  int CompareLocaleText(const std::string& a, const std::string& b) const override;
};

// CharNextA over a string, for ScanParameter.
size_t AnsiCharNext(const std::string& text, size_t pos);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_CMDLINE_WIN32_H
