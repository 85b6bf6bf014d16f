// The environment variable browser's rows: the process's environment block as %NAME% and
// value pairs, in the block's order. Portable; the window supplies the block and the
// conversion from the OEM to the ANSI character set.
#ifndef STOWKIT_BUILDER_GUI_F_ENVVARS_LOGIC_H
#define STOWKIT_BUILDER_GUI_F_ENVVARS_LOGIC_H

#include <functional>
#include <string>
#include <vector>

namespace stowkit {

struct EnvironmentRow {
  std::string key;    // the name in percent signs, ready for a path: %PATH%
  std::string value;
};

// The zero-terminated strings of an environment block, up to the empty one that ends it;
// none for a null block.
std::vector<std::string> EnvironmentLines(const char* block);

// "%" in front, and "%" before the first "=" or, without one, at the end:
// PATH=C:\Windows gives %PATH%=C:\Windows, and =C:=C:\ gives %%=C:=C:\.
std::string RewriteEnvironmentLine(const std::string& line);

// A rewritten line split at its first "=" into key and value.
EnvironmentRow SplitEnvironmentLine(const std::string& rewritten);

// Every line of the block (never an empty one), converted, rewritten and split.
std::vector<EnvironmentRow> EnvironmentRows(
    const char* block, const std::function<std::string(const std::string&)>& oemToAnsi);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_F_ENVVARS_LOGIC_H
