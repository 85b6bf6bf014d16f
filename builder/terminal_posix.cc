#include "terminal_posix.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace stowkit {

namespace {

bool g_progressLineOpen = false;
int g_stdoutError = 0;  // errno of the first failed write to stdout

// The length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates, at most
// U+10FFFF); 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t >> 6) != 2) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string TerminalText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
      continue;
    }
    const size_t n = c >= 0x80 ? Utf8Length(s, i) : 0;
    if (n) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", c);
    out += esc;
    ++i;
  }
  return out;
}

std::string OneLine(const std::string& text) {
  // The lines, and for each whether a blank line came before it.
  std::vector<std::string> lines;
  std::vector<bool> afterBlank;
  std::string line;
  bool blank = false;
  auto finish = [&]() {
    if (line.empty()) {
      if (!lines.empty()) blank = true;
      return;
    }
    lines.push_back(line);
    afterBlank.push_back(blank);
    line.clear();
    blank = false;
  };
  // Only CR LF breaks a message's lines (the builder's texts use nothing else), so a line
  // feed in a name or a path is shown as \x0A. Line ends at the very end go.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') {
      finish();
      ++i;
    } else {
      line += text[i];
    }
  }
  finish();
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) {
      const std::string& before = lines[k - 1];
      const char first = lines[k][0];
      const bool continues = first >= 'a' && first <= 'z';
      if (afterBlank[k] && !continues) {
        out += ": ";
      } else if (!afterBlank[k] && IsAsciiLetter(before.back()) && first >= 'A' && first <= 'Z') {
        out += ". ";
      } else {
        out += " ";
      }
    }
    out += lines[k];
  }
  return TerminalText(out);
}

void WriteStdout(const std::string& text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && !g_stdoutError)
    g_stdoutError = errno ? errno : EIO;
}

bool FinishStdout(std::string* reason) {
  errno = 0;
  if (std::fflush(stdout) != 0 && !g_stdoutError) g_stdoutError = errno ? errno : EIO;
  if (std::ferror(stdout) && !g_stdoutError) g_stdoutError = EIO;
  if (!g_stdoutError) return true;
  *reason = std::strerror(g_stdoutError);
  return false;
}

void SetProgressLineOpen(bool open) { g_progressLineOpen = open; }

void EndProgressLine() {
  if (!g_progressLineOpen) return;
  std::fputc('\n', stderr);
  g_progressLineOpen = false;
}

void PrintMessage(const std::string& text) {
  EndProgressLine();
  std::fprintf(stderr, "stowkit: %s\n", OneLine(text).c_str());
}

}  // namespace stowkit
