/*
 * Feeds the process's own command line to the shared splitter and compares switch names by the
 * user's locale.
 */
#include "cmdline_win32.h"

#include <windows.h>

#include "u_shared.h"

namespace stowkit {

size_t AnsiCharNext(const std::string& text, size_t pos) {
  if (pos >= text.size()) return pos;
  return pos + CharSizeBy(text.data(), text.size(), pos,
                          [](uint8_t c) { return IsDBCSLeadByte(c) != FALSE; });
}

std::vector<std::string> Win32CommandLine::Parameters() const {
  return SplitCommandLine(GetCommandLineA(), AnsiCharNext);
}

bool Win32CommandLine::IsSwitchParameter(const std::string& p) const {
  return !p.empty() && (p[0] == '-' || p[0] == '/');
}

int Win32CommandLine::CompareLocaleText(const std::string& a, const std::string& b) const {
  // CompareStringA returns 1, 2 or 3, so subtracting 2 gives 0 for equal; its failure value 0
  // becomes -2, which reads as different.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(),
                        int(b.size())) - 2;
}

}  // namespace stowkit
