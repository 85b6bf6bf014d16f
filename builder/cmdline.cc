/*
 * Splits a raw command line into parameters and answers questions about the resulting list.
 * SplitCommandLine moves one cursor through the text with ScanParameter, which holds the quoting
 * rules. The count, get and HasSwitch functions work on whatever list a CommandLine returns and
 * leave the switch test and the name comparison to its virtual methods.
 */
#include "cmdline.h"

#include <cctype>

namespace stowkit {

namespace {

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

size_t CharNextSingleByte(const std::string& text, size_t pos) {
  return pos < text.size() ? pos + 1 : pos;
}

bool ScanParameter(const std::string& line, size_t* cursor, std::string* out, size_t* length,
                   CharNextFn next) {
  size_t p = *cursor;
  const size_t end = line.size();
  while (p < end && IsBlank(static_cast<unsigned char>(line[p]))) p = next(line, p);
  if (p >= end) {
    *cursor = p;
    if (length) *length = 0;
    return false;
  }
  size_t count = 0;
  // Counts with or without out, so a measuring pass and a copying pass over the same text agree on
  // the length.
  auto copy = [&](const char* s, size_t n) {
    if (out) out->append(s, n);
    count += n;
  };
  bool inQuotes = false;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(line[p]);
    // A quote is dropped and only toggles the state, even inside a word: a"b c"d gives ab cd. A
    // quote left open runs to the end of the line.
    if (c == '"') {
      inQuotes = !inQuotes;
      ++p;
      continue;
    }
    if (c == '\\') {
      size_t run = 0;
      while (p + run < end && line[p + run] == '\\') ++run;
      // Backslashes are special only before a quote: three and a quote give one backslash and a
      // literal quote, while two and a quote give one backslash and a toggle.
      if (p + run < end && line[p + run] == '"') {
        for (size_t i = 0; i < run / 2; ++i) copy("\\", 1);
        p += run;
        if (run % 2 == 1) {
          copy("\"", 1);
          ++p;  // the escaped quote is consumed; the quote state stays
        }
        // With an even run the quote stays in place and toggles the state next.
      } else {
        for (size_t i = 0; i < run; ++i) copy("\\", 1);
        p += run;
      }
      continue;
    }
    if (IsBlank(c) && !inQuotes) break;  // not consumed: the next scan skips it
    // Copies a double-byte character whole, so its second byte is not tested as a quote or
    // backslash. The loop ends only if next moves forward.
    const size_t q = next(line, p);
    copy(line.data() + p, q - p);
    p = q;
  }
  *cursor = p;
  if (length) *length = count;
  // An empty pair of quotes gets here with a count of 0 and is still a parameter.
  return true;
}

std::vector<std::string> SplitCommandLine(const std::string& line, CharNextFn next) {
  std::vector<std::string> parameters;
  size_t cursor = 0;
  if (!ScanParameter(line, &cursor, nullptr, nullptr, next)) return parameters;  // program
  for (;;) {
    // Measure on a copy of the cursor, then copy into a string of exactly that length.
    size_t probe = cursor, length = 0;
    if (!ScanParameter(line, &probe, nullptr, &length, next)) break;
    std::string parameter;
    parameter.reserve(length);
    ScanParameter(line, &cursor, &parameter, nullptr, next);
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

int ParameterCount(const CommandLine& cl) { return int(cl.Parameters().size()); }

std::string GetParameter(const CommandLine& cl, int index) {
  const std::vector<std::string> all = cl.Parameters();
  // Out of range gives an empty string, the same as an empty parameter.
  if (index < 1 || index > int(all.size())) return {};
  return all[size_t(index - 1)];
}

int PositionalParameterCount(const CommandLine& cl) {
  int n = 0;
  for (const std::string& p : cl.Parameters())
    if (!cl.IsSwitchParameter(p)) ++n;
  return n;
}

std::string GetPositionalParameter(const CommandLine& cl, int n) {
  int seen = 0;
  for (const std::string& p : cl.Parameters()) {
    if (cl.IsSwitchParameter(p)) continue;
    if (++seen == n) return p;
  }
  return {};
}

bool HasSwitch(const CommandLine& cl, const std::string& name) {
  for (const std::string& p : cl.Parameters()) {
    // Compares the whole name after the introducing character, so -mfx does not count as mf.
    if (cl.IsSwitchParameter(p) && cl.CompareLocaleText(p.substr(1), name) == 0) return true;
  }
  return false;
}

bool ListCommandLine::IsSwitchParameter(const std::string& p) const {
  // An empty parameter has no first character: it counts as positional.
  return !p.empty() && (p[0] == '-' || (slashIsSwitch_ && p[0] == '/'));
}

int ListCommandLine::CompareLocaleText(const std::string& a, const std::string& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace stowkit
