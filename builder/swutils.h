// Small helpers shared by several parts of the builder.
#ifndef STOWKIT_BUILDER_SWUTILS_H
#define STOWKIT_BUILDER_SWUTILS_H

#include <cstdint>
#include <string>
#include <vector>

#include "disk.h"

namespace stowkit {

// Human-readable byte count ("1.3 kB"); the decimal separator is the user's locale's,
// read once (SetDecimalSeparator).
std::string FormatSize(int64_t n);
void SetDecimalSeparator(const std::string& separator);

// The text up to, not including, its second "."; 2.7.15.301 gives 2.7.
std::string ShortVersion(const std::string& text);

#ifdef _WIN32
// The file version of an executable as four numbers joined by "."; empty without one.
std::string GetFileVersionText(const std::string& path);

// Opens a file, folder or web address with the shell's "open" verb; false when the
// trimmed text is empty or the shell fails.
bool OpenDocument(const std::string& text);
intptr_t ShellOpen(const std::string& text);
#endif

// Fills the "%s" and "%d" places of a message pattern in order.
std::string FormatText(const char* pattern, const std::vector<std::string>& args);

// Removes characters with codes 0 to 32 at both ends.
std::string TrimText(const std::string& text);

// Adds the separator unless the text is empty or already ends with one. A double-byte
// character (isLead tells its first byte) whose trail byte has the separator's value does
// not count, so such a text also receives one.
using LeadByteTest = bool (*)(const Disk& disk, unsigned char c);
bool PathLeadByte(const Disk& disk, unsigned char c);
bool StoredLeadByte(const Disk& disk, unsigned char c);
std::string IncludeTrailingSeparator(const std::string& text, char separator, const Disk& disk,
                                     LeadByteTest isLead);

// Cuts a stored text to at most maxBytes without splitting a double-byte character.
std::string CutToCharBoundary(const std::string& text, size_t maxBytes, const Disk& disk);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_SWUTILS_H
