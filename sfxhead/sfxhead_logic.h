// The pure parts of the SFX head: everything that needs no window and no system call, so
// that it builds natively for the unit tests and unchanged into sfxhead.exe.
//
// Nothing here uses the C++ library beyond <stdint.h>/<stddef.h>: the head links without
// a C runtime, and its only allocator is malloc/realloc/free (HeapAlloc on Windows).
#ifndef STOWKIT_SFXHEAD_SFXHEAD_LOGIC_H
#define STOWKIT_SFXHEAD_SFXHEAD_LOGIC_H

#include <stddef.h>
#include <stdint.h>

#include "u_entry_names.h"
#include "u_shared.h"
#include "u_text.h"

namespace sfxhead {

// True for the first byte of a double-byte character in the ANSI code page in use.
using stowkit::LeadBytePredicate;

using stowkit::Text;
using stowkit::TextLength;
using stowkit::FieldLength;
using stowkit::kMaxEntryName;
using stowkit::IsSafeEntryName;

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
using stowkit::EndsWithBackslash;
// Length of the folder part of a path, up to and including its last backslash; 0 if none.
size_t FolderPartLength(const char* path, LeadBytePredicate isLead);

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_SFXHEAD_LOGIC_H
