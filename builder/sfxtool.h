// The native builder's commands that read SFX files: --list (as text or JSON), --verify and
// --extract. This part is portable: it reads through a ByteSource and writes texts; the
// files, the terminal and the command line are in sfxtool_posix.cc.
#ifndef STOWKIT_BUILDER_SFXTOOL_H
#define STOWKIT_BUILDER_SFXTOOL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "u_shared.h"

namespace stowkit {

// Result codes of the commands besides 0: the codes with which the SFX head would end.
constexpr int kCodeDamagedData = 13;  // ERROR_INVALID_DATA
constexpr int kCodeChecksum = 23;     // ERROR_CRC
constexpr int kCodeCutShort = 38;     // ERROR_HANDLE_EOF: no payload behind the image
constexpr int kCodeNoMemory = 8;      // a compressed chunk above 10 MiB
constexpr int kCodeBadStream = 160;   // a chunk that does not inflate
// Not a Windows executable at all ("MZ"/"PE" missing): a usage error, not damage.
constexpr int kCodeNotSfx = -1;

// The settings block, field by field as stored (texts in the stored code page).
struct SfxSettings {
  uint8_t extractionMode = 0;
  uint8_t extractionFolder = 0;
  std::string cmdParameters;
  std::string customFolder;
  std::string instanceId;
  uint8_t openFolder = 0;
  uint8_t compression = 0;
  uint8_t oneInstance = 0;
  uint8_t silentMode = 0;
  uint8_t selfDeleteMode = 0;
  uint8_t deleteMode = 0;
  uint8_t workingDirectory = 0;
  uint8_t overwriteMode = 0;
};
SfxSettings DecodeSettings(const uint8_t block[kSettingsBlockSize]);

struct ListedEntry {
  FileRecordHeader header;
  int64_t offset = 0;     // of the entry's header in the file
  std::string name;       // stored bytes (code page), backslashes between levels
  uint32_t chunks = 0;
  int64_t compressedBytes = 0;  // the chunks' stream bytes (raw data when not compressed)
};

struct SfxListing {
  int64_t fileSize = 0;
  uint32_t payloadStart = 0;
  bool haveSettings = false;    // the settings block was read
  SfxSettings settings;
  uint8_t elevation = UacNone;  // from the head image's manifest
  std::vector<ListedEntry> entries;
  bool complete = false;        // the walk reached the end record and the list is valid
};

// Reads the settings and walks the entry list as the head does, names included (their
// double-byte characters in the code page given).
// 0 for a valid list; kCodeNotSfx, kCodeCutShort or kCodeDamagedData otherwise, with what
// was read up to the damage in *listing and the reason in *problem.
int ReadListing(ByteSource& file, int codePage, SfxListing* listing, std::string* problem);

// Stored text to UTF-8; false when the bytes are not text of the code page.
using TextDecoder = std::function<bool(const std::string& stored, std::string* utf8)>;

struct ListTotals {
  int64_t folders = 0, files = 0, bytes = 0, compressedBytes = 0;
};
ListTotals Totals(const SfxListing& listing);

// The listing for people: the settings in words, one line per entry, the totals.
std::string FormatListing(const SfxListing& listing, const std::string& path,
                          const TextDecoder& decode);
// The same as one JSON document (field names in the README).
std::string FormatListingJson(const SfxListing& listing, const std::string& path, int codePage,
                              const TextDecoder& decode);

// "2023-11-15 06:13:20" (separator ' ') or with 'T'; empty for a value that is no date.
std::string DosTimeText(uint32_t dosDateTime, char separator);
// A JSON string literal of UTF-8 text; invalid bytes become U+FFFD.
std::string JsonString(const std::string& utf8);

// ---- the native commands (sfxtool_posix.cc) ------------------------------------------------

// True when the arguments ask for --list, --verify or --extract.
bool IsSfxToolCommand(int argc, char** argv);
// Runs that command; returns the process's exit code.
int RunSfxToolCommand(int argc, char** argv);
// The part of --help that describes these commands and the exit codes.
void PrintSfxToolHelp();

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_SFXTOOL_H
