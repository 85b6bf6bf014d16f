#include "sfxhead_logic.h"

#include <stdlib.h>
#include <string.h>

namespace sfxhead {

// ---- progress ------------------------------------------------------------------------------------

ProgressFigures ComputeProgress(int64_t done, int64_t total) {
  ProgressFigures figures{};
  figures.fraction = total == 0 ? 0.0f : float(double(done) / double(total));
  // f * 100 and f * 288 are exact in double (24-bit mantissa times a small integer), so
  // adding one half and truncating is the decimal half-up rounding of the exact value.
  const double percent = double(figures.fraction) * 100.0;
  int64_t rounded = percent >= 0 ? int64_t(percent + 0.5) : -int64_t(-percent + 0.5);
  char digits[24];
  int nd = 0;
  const bool negative = rounded < 0;
  uint64_t magnitude = negative ? uint64_t(-rounded) : uint64_t(rounded);
  do {
    digits[nd++] = char('0' + stowkit::DivideBy10(&magnitude));
  } while (magnitude);
  char number[26];
  int len = 0;
  if (negative) number[len++] = '-';
  while (nd) number[len++] = digits[--nd];
  if (len > 5) len = 5;  // at most five characters of the number ...
  number[len++] = ' ';
  number[len++] = '%';
  if (len > 5) len = 5;  // ... and of the whole text
  memcpy(figures.text, number, size_t(len));
  figures.text[len] = '\0';
  figures.fillEnd = int(double(figures.fraction) * kBarWidth) + kBarLeft;
  return figures;
}

int ProgressTextX(int textWidth) { return kBarLeft + (kBarWidth - textWidth) / 2; }

void CenteredWindowPosition(int screenWidth, int screenHeight, int* x, int* y) {
  *x = (screenWidth - kWindowWidth) / 2;
  *y = (screenHeight - kWindowHeight) / 2;
}

// ---- box texts -------------------------------------------------------------------------------------

void TrimSystemText(Text* text) {
  size_t n = text->size();
  const char* s = text->c_str();
  while (n > 0 && (uint8_t(s[n - 1]) <= 32 || s[n - 1] == '.')) --n;
  text->Truncate(n);
}

void ComposeErrorReport(const char* systemText, const char* text, Text* out) {
  out->Clear();
  Text m(systemText);
  TrimSystemText(&m);
  const char* s = m.c_str();
  for (size_t i = 0; i + 1 < m.size(); ++i) {
    if (s[i] == '%' && s[i + 1] == '1') {
      out->Append(s, i);
      out->Append(text);
      out->Append(s + i + 2);
      return;
    }
  }
  out->Append(text);
  out->Append("\r\n\r\n");
  out->Append(s);
}

void ComposeOverwriteQuestion(const char* systemText, const char* path, const char* question,
                              Text* out) {
  out->Clear();
  out->Append(systemText);
  out->Append("\r\n");
  out->Append(path);
  out->Append("\r\n\r\n");
  out->Append(question);
}

// ---- command line ------------------------------------------------------------------------------------

namespace {

// Steps over blanks, control characters and empty pairs of quotes between arguments.
const uint8_t* SkipSeparators(const uint8_t* p) {
  for (;;) {
    if (*p >= 1 && *p <= 32) {
      ++p;
    } else if (p[0] == '"' && p[1] == '"') {
      p += 2;
    } else {
      return p;
    }
  }
}

}  // namespace

void SplitCommandLine(const char* commandLine, LeadBytePredicate isLead, ArgumentVisitor visit,
                      void* context) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(commandLine ? commandLine : "");
  Text arg;
  int index = 0;
  for (;;) {
    p = SkipSeparators(p);
    if (!*p) return;
    arg.Clear();
    bool quoted = false;
    while (*p) {
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      if (!quoted && *p <= 32) break;
      if (stowkit::CharSize(reinterpret_cast<const char*>(p), stowkit::kTerminated, 0, isLead) == 2) {
        arg.Append(reinterpret_cast<const char*>(p), 2);
        p += 2;
        continue;
      }
      arg.Append(char(*p));
      ++p;
    }
    visit(context, index++, arg.c_str(), arg.size());
  }
}

size_t ProgramNameEnd(const char* commandLine, LeadBytePredicate isLead) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(commandLine ? commandLine : "");
  const uint8_t* p = start;
  // Separators and empty pairs of quotes before the program name, as the splitter skips them.
  p = SkipSeparators(p);
  bool quoted = false;
  while (*p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && *p <= 32) {
      break;
    } else {
      p += stowkit::CharSize(reinterpret_cast<const char*>(p), stowkit::kTerminated, 0, isLead);
      continue;
    }
    ++p;
  }
  return size_t(p - start);
}

void BuildParameterString(const char* cmdParameters, const char* commandLine,
                          LeadBytePredicate isLead, Text* out) {
  out->Clear();
  out->Append(cmdParameters);
  const char* rest = (commandLine ? commandLine : "") + ProgramNameEnd(commandLine, isLead);
  // The arguments go on exactly as they were given, with the blanks before them; a rest
  // of nothing but blanks means there are none.
  bool any = false;
  for (const char* q = rest; *q; ++q)
    if (uint8_t(*q) > 32) any = true;
  if (!any) return;
  // Without a configured text the blanks before the first argument go: the system puts one
  // between the program and its parameters already.
  if (!*cmdParameters)
    while (*rest == ' ' || *rest == '\t') ++rest;
  out->Append(rest);
}

// ---- paths ---------------------------------------------------------------------------------------------

namespace {

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// Index of the next separator at or after i (DBCS-aware), or the text's length.
size_t NextSeparator(const char* s, size_t length, size_t i, LeadBytePredicate isLead) {
  while (i < length && !IsSeparator(uint8_t(s[i]))) {
    i += stowkit::CharSize(s, length, i, isLead);
  }
  return i;
}

}  // namespace

bool VolumeRoot(const char* path, LeadBytePredicate isLead, Text* root) {
  root->Clear();
  const size_t length = TextLength(path);
  if (length >= 2 && path[1] == ':' && stowkit::CharSize(path, length, 0, isLead) == 1) {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (!((letter >= 'A' && letter <= 'Z'))) return false;
    root->Append(letter);
    root->Append(":\\");
    return true;
  }
  if (length >= 2 && IsSeparator(uint8_t(path[0])) && IsSeparator(uint8_t(path[1]))) {
    const size_t serverEnd = NextSeparator(path, length, 2, isLead);
    if (serverEnd == 2 || serverEnd >= length) return false;
    const size_t shareEnd = NextSeparator(path, length, serverEnd + 1, isLead);
    if (shareEnd == serverEnd + 1) return false;
    root->Append("\\\\");
    root->Append(path + 2, serverEnd - 2);
    root->Append('\\');
    root->Append(path + serverEnd + 1, shareEnd - serverEnd - 1);
    AddBackslash(root, isLead);  // a share cut inside a character keeps its separator
    return true;
  }
  return false;
}

void FreeSpaceText(const char* root, int64_t freeBytes, int64_t totalBytes,
                   const char* decimalSeparator, Text* out) {
  char size[stowkit::kFormatSizeBuffer];
  out->Clear();
  out->Append(root);
  out->Append("   [");
  out->Append(size, stowkit::FormatSizeText(freeBytes, decimalSeparator, size));
  out->Append(" < ");
  out->Append(size, stowkit::FormatSizeText(totalBytes, decimalSeparator, size));
  out->Append(']');
}

void AddBackslash(Text* path, LeadBytePredicate isLead) {
  if (EndsWithBackslash(path->c_str(), path->size(), isLead)) return;
  // A lead byte without its trail byte would take the backslash as its trail byte and the
  // path would have no separator: the cut character goes.
  const char* s = path->c_str();
  const size_t n = path->size();
  size_t last = 0;  // start of the last character
  for (size_t i = 0; i < n; i += stowkit::CharSize(s, n, i, isLead)) last = i;
  if (n > 0 && stowkit::IsCutCharacter(s, n, last, isLead)) path->Truncate(last);
  path->Append('\\');
}

size_t FolderPartLength(const char* path, LeadBytePredicate isLead) {
  size_t result = 0;
  const size_t length = TextLength(path);
  for (size_t i = 0; i < length;) {
    const size_t step = stowkit::CharSize(path, length, i, isLead);
    if (step == 1 && path[i] == '\\') result = i + 1;
    i += step;
  }
  return result;
}

}  // namespace sfxhead
