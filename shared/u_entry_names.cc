#include "u_entry_names.h"

namespace stowkit {

namespace {

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

}  // namespace

namespace {

bool IsUpperWord(const uint8_t* c, size_t n, const char* word) {
  size_t k = 0;
  for (; word[k]; ++k) {
    if (k >= n) return false;
    const uint8_t up = c[k] >= 'a' && c[k] <= 'z' ? uint8_t(c[k] - 32) : c[k];
    if (up != uint8_t(word[k])) return false;
  }
  return k == n;
}

// Names that Windows opens as a device instead of a file, whatever the extension and with
// trailing blanks: the base name is what comes before the first dot or blank.
bool IsDeviceName(const uint8_t* c, size_t n) {
  size_t base = 0;
  while (base < n && c[base] != '.' && c[base] != ' ') ++base;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                                         "CLOCK$"};
  for (const char* device : kDevices)
    if (IsUpperWord(c, base, device)) return true;
  if (base == 4 && (IsUpperWord(c, 3, "COM") || IsUpperWord(c, 3, "LPT"))) {
    const uint8_t d = c[3];
    return (d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

// Characters that no Windows file name may hold.
bool IsRefusedCharacter(uint8_t c) {
  return c < 32 || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' ||
         c == '"';
}

}  // namespace

bool IsSafeEntryName(const char* name, size_t length, LeadBytePredicate isLead) {
  if (length == 0 || length > size_t(kMaxEntryName)) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
  size_t componentStart = 0;
  uint8_t last = 0;  // the component's last character when it is a single byte, else 0
  size_t i = 0;
  while (i <= length) {
    if (i == length || IsSeparator(p[i])) {
      const size_t n = i - componentStart;
      if (n == 0) return false;  // leading, doubled or trailing separator
      // Windows drops a trailing dot or blank, so "x." and "x " would be written as "x".
      if (last == '.' || last == ' ') return false;
      // ".", ".." and anything made only of dots and blanks (Windows trims trailing dots
      // and blanks, so "... " or ".. " would collapse into a relative step or nothing).
      bool onlyDotsAndBlanks = true;
      for (size_t k = componentStart; k < i; ++k)
        if (p[k] != '.' && p[k] != ' ') onlyDotsAndBlanks = false;
      if (onlyDotsAndBlanks) return false;
      if (IsDeviceName(p + componentStart, n)) return false;
      componentStart = i + 1;
      ++i;
      continue;
    }
    // A drive or stream, a cut-off name (NUL), a control or wildcard character.
    if (IsRefusedCharacter(p[i])) return false;
    if (stowkit::IsCutCharacter(name, length, i, isLead)) return false;
    const size_t size = stowkit::CharSize(name, length, i, isLead);
    last = size == 1 ? p[i] : 0;
    i += size;
  }
  return true;
}

}  // namespace stowkit
