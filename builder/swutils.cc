/*
 * Turns numbers, patterns and paths into the strings that the builder shows or stores. The path
 * helpers step through a text by character width and ask the given Disk which bytes start a
 * double-byte character, so a trail byte is neither compared nor cut off. The one piece of shared
 * state is the decimal separator: SetDecimalSeparator writes it and FormatSize reads it without a
 * lock, so it has to be set before other threads format sizes.
 */
#include "swutils.h"

#include "u_shared.h"

namespace stowkit {

namespace {
std::string g_decimalSeparator = ".";
}

void SetDecimalSeparator(const std::string& separator) {
  g_decimalSeparator = separator.empty() ? "." : separator;
}

std::string FormatSize(int64_t n) {
  char text[kFormatSizeBuffer];
  const size_t len = FormatSizeText(n, g_decimalSeparator.c_str(), text);
  return std::string(text, len);
}

std::string ShortVersion(const std::string& text) {
  const size_t first = text.find('.');
  if (first == std::string::npos) return text;
  const size_t second = text.find('.', first + 1);
  return second == std::string::npos ? text : text.substr(0, second);
}

std::string FormatText(const char* pattern, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (const char* p = pattern; *p; ++p) {
    // A place without an argument becomes nothing and surplus arguments are dropped: "%s of %d"
    // with {"3"} gives "3 of ". Inserted text is not scanned again, so a "%s" inside a file name
    // stays as it is.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next < args.size()) out += args[next];
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string TrimText(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

bool PathLeadByte(const Disk& disk, unsigned char c) { return disk.IsPathLeadByte(c); }
bool StoredLeadByte(const Disk& disk, unsigned char c) { return disk.IsStoredLeadByte(c); }

std::string IncludeTrailingSeparator(const std::string& text, char separator, const Disk& disk,
                                     LeadByteTest isLead) {
  if (text.empty()) return text;
  // Walk by characters so that a trail byte is never taken for the separator.
  bool endsWithSeparator = false;
  const auto lead = [&](uint8_t c) { return isLead(disk, c); };
  for (size_t i = 0; i < text.size();) {
    const size_t step = CharSizeBy(text.data(), text.size(), i, lead);
    // Overwritten at each step, so after the loop the last character alone decides.
    endsWithSeparator = step == 1 && text[i] == separator;
    i += step;
  }
  return endsWithSeparator ? text : text + separator;
}

std::string CutToCharBoundary(const std::string& text, size_t maxBytes, const Disk& disk) {
  if (text.size() <= maxBytes) return text;
  size_t i = 0;
  while (i < maxBytes) {
    const size_t width = CharSizeBy(text.data(), text.size(), i,
                                    [&](uint8_t c) { return disk.IsStoredLeadByte(c); });
    // With maxBytes 4 and widths 1, 2, 2 the loop stops at 3, because the next character would end
    // at 5.
    if (i + width > maxBytes) break;
    i += width;
  }
  return text.substr(0, i);
}

}  // namespace stowkit
