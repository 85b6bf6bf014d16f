/*
 * Turns an environment block into key and value rows, each line being converted, given its percent
 * signs and then split. The signs must go in before the split, which takes the key as it finds it.
 */
#include "f_envvars_logic.h"

#include <cstring>

namespace stowkit {

std::vector<std::string> EnvironmentLines(const char* block) {
  std::vector<std::string> lines;
  if (!block) return lines;
  // Each step passes a string and its terminator; an empty string ends the walk.
  for (const char* p = block; *p; p += std::strlen(p) + 1) lines.emplace_back(p);
  return lines;
}

std::string RewriteEnvironmentLine(const std::string& line) {
  std::string out = "%" + line;
  // No trail byte of a double-byte character is as low as "=", so a byte search is safe.
  const size_t equals = out.find('=');
  if (equals == std::string::npos) out += '%';
  else out.insert(equals, 1, '%');
  return out;
}

EnvironmentRow SplitEnvironmentLine(const std::string& rewritten) {
  const size_t equals = rewritten.find('=');
  if (equals == std::string::npos) return {rewritten, {}};
  // Later equals signs stay in the value: %A%=b=c gives %A% and b=c.
  return {rewritten.substr(0, equals), rewritten.substr(equals + 1)};
}

std::vector<EnvironmentRow> EnvironmentRows(
    const char* block, const std::function<std::string(const std::string&)>& oemToAnsi) {
  std::vector<EnvironmentRow> rows;
  for (const std::string& line : EnvironmentLines(block))
    rows.push_back(SplitEnvironmentLine(RewriteEnvironmentLine(oemToAnsi(line))));
  return rows;
}

}  // namespace stowkit
