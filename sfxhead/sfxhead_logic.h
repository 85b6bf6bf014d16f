// The pure parts of the SFX head: everything that needs no window and no system call, so
// that it builds natively for the unit tests and unchanged into sfxhead.exe.
//
// Nothing here uses the C++ library beyond <stdint.h>/<stddef.h>: the head links without
// a C runtime, and its only allocator is malloc/realloc/free (HeapAlloc on Windows).
#ifndef STOWKIT_SFXHEAD_SFXHEAD_LOGIC_H
#define STOWKIT_SFXHEAD_SFXHEAD_LOGIC_H

#include <stddef.h>
#include <stdint.h>

#include "u_shared.h"

namespace sfxhead {

// True for the first byte of a double-byte character in the ANSI code page in use.
using stowkit::LeadBytePredicate;

// ---- a growable, always NUL-terminated byte string ---------------------------------------
class Text {
 public:
  constexpr Text() = default;
  explicit Text(const char* s) { Append(s); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text();

  const char* c_str() const { return data_ ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return size_ ? data_[size_ - 1] : '\0'; }

  bool Append(const char* s, size_t n);
  bool Append(const char* s);
  bool Append(char c) { return Append(&c, 1); }
  void Truncate(size_t n);
  void Clear() { Truncate(0); }
  // Hands the buffer to the caller (free() it); the Text is empty afterwards.
  char* Release();

 private:
  bool Reserve(size_t n);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

size_t TextLength(const char* s);
// Length of a NUL-terminated text inside a fixed field of `field` bytes.
size_t FieldLength(const uint8_t* field, size_t fieldSize);

// ---- entry names -----------------------------------------------------------------------------
// Longest entry name the head accepts; no Windows path is longer.
constexpr int32_t kMaxEntryName = 32767;

// An entry name is appended to a base folder, so it must stay inside it and name a plain
// file: not empty, no drive, no colon anywhere, no leading separator, no empty, "." or ".."
// component (nor one made only of dots and blanks), no NUL byte, none of * ? < > | " and
// no byte 1 to 31, and no component that Windows takes for a device (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, CLOCK$, COM1-9 and LPT1-9, also with the superscript digits B9, B2, B3,
// with any extension and with trailing blanks).
// Both "\" and "/" separate components; a trail byte of a double-byte character never does.
bool IsSafeEntryName(const char* name, size_t length, LeadBytePredicate isLead);

// ---- progress window -----------------------------------------------------------------------------
constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 96;
constexpr int kBarLeft = 16, kBarTop = 60, kBarRight = 304, kBarBottom = 80;
constexpr int kBarWidth = kBarRight - kBarLeft;  // 288
constexpr int kPercentTop = 62;

struct ProgressFigures {
  float fraction;  // 0 when total is 0
  char text[8];    // "0 %" ... "100 %", at most 5 characters
  int fillEnd;     // right edge of the filled part of the bar
};
ProgressFigures ComputeProgress(int64_t done, int64_t total);
// Left edge of the percentage text of the given width, centred in the bar.
int ProgressTextX(int textWidth);
// Top-left corner of the window centred on a screen of the given size.
void CenteredWindowPosition(int screenWidth, int screenHeight, int* x, int* y);

// ---- texts of the boxes --------------------------------------------------------------------------
// Removes characters 0..32 and full stops from the end, repeatedly.
void TrimSystemText(Text* text);
// The error box: the system text with its first "%1" replaced by `text`, or else `text`,
// a blank line and the system text.
void ComposeErrorReport(const char* systemText, const char* text, Text* out);
// The overwrite question: system text (already trimmed), path, blank line, question.
void ComposeOverwriteQuestion(const char* systemText, const char* path, const char* question,
                              Text* out);

// ---- command line -----------------------------------------------------------------------------------
// Calls `visit` for every argument of a Windows command line, argument 0 first. Characters
// 1..32 separate arguments outside double quotes, quotes group and are dropped, an empty
// pair of quotes between arguments is skipped, double-byte characters are never split.
using ArgumentVisitor = void (*)(void* context, int index, const char* arg, size_t length);
void SplitCommandLine(const char* commandLine, LeadBytePredicate isLead, ArgumentVisitor visit,
                      void* context);
// Offset of the end of argument 0 (the program) in a command line, by the splitting rule.
size_t ProgramNameEnd(const char* commandLine, LeadBytePredicate isLead);
// The executable's parameters: cmdParameters, then the rest of the command line behind the
// program name exactly as it is (nothing when that rest holds only blanks).
void BuildParameterString(const char* cmdParameters, const char* commandLine,
                          LeadBytePredicate isLead, Text* out);

// ---- paths ------------------------------------------------------------------------------------------
// Root of the volume of a full path: "C:\" for a drive path (letter made upper case), or
// "\\server\share\" for a network path. False (root empty) when the path has neither.
bool VolumeRoot(const char* path, LeadBytePredicate isLead, Text* root);
// "<root>   [<free> < <total>]", the line above the system text of a full disk.
void FreeSpaceText(const char* root, int64_t freeBytes, int64_t totalBytes,
                   const char* decimalSeparator, Text* out);
// Ensures one trailing backslash (none added when the text already ends with one).
void AddBackslash(Text* path, LeadBytePredicate isLead);
// True when the last character (not a trail byte) is a backslash.
bool EndsWithBackslash(const char* s, size_t length, LeadBytePredicate isLead);
// Length of the folder part of a path, up to and including its last backslash; 0 if none.
size_t FolderPartLength(const char* path, LeadBytePredicate isLead);

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_SFXHEAD_LOGIC_H
