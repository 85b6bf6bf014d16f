// The native builder's commands that read SFX files: --list (as text or JSON), --verify and
// --extract. They read through the head's own extraction engine (sfx_engine), so they
// accept and refuse exactly what the SFX head does. This part is portable: it reads through
// a ByteSource and makes texts; files, terminal and command line are in sfxtool_posix.cc.
#ifndef STOWKIT_BUILDER_SFXTOOL_H
#define STOWKIT_BUILDER_SFXTOOL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cmdline_posix.h"
#include "sfx_engine.h"
#include "u_shared.h"

namespace stowkit {

// Not a Windows executable at all ("MZ"/"PE" missing): a usage error, not damage.
constexpr int kCodeNotSfx = -1;

// The double-byte lead bytes of a code page (null for a single-byte one).
LeadBytePredicate LeadBytesOf(int codePage);

// Stored text to UTF-8; false when the bytes are not text of the code page.
using TextDecoder = std::function<bool(const std::string& stored, std::string* utf8)>;

struct ListedEntry {
  FileRecordHeader header;
  int64_t offset = 0;           // of the entry's header in the file
  std::string name;             // stored bytes (code page), backslashes between levels
  uint32_t chunks = 0;
  int64_t storedBytes = 0;      // the chunks' stream bytes (raw data when not compressed)
  int64_t end = 0;              // offset just behind the entry's checksum
  int64_t copyOf = -1;          // a reference: the index of the entry whose data it has
  int64_t streamOffset = -1;    // solid form: where its data begins in the blocks' data
};

struct SfxListing {
  int64_t fileSize = 0;
  uint32_t payloadStart = 0;
  bool haveSettings = false;    // the settings block was read
  SfxSettingsBlock settings;
  uint8_t elevation = UacNone;  // from the head image's manifest
  std::vector<ListedEntry> entries;
  bool complete = false;        // the whole list is valid
  // The solid form: its blocks, as their headers give them, and its decoded entry list
  // (the entries' offsets are offsets in it).
  bool solid = false;
  sfxengine::SolidLayout layout;
  std::vector<sfxengine::Block> blocks;
  std::string list;
};

// The bytes an entry's offsets refer to: the file, or the solid form's decoded list.
class ListBytes : public ByteSource {
 public:
  ListBytes(ByteSource& file, const SfxListing& listing) : file_(file), listing_(listing) {}
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override;
  int64_t Size() override;

 private:
  ByteSource& file_;
  const SfxListing& listing_;
};

// Finds the payload and walks the entry list with the head's validation, names included
// (their double-byte characters by isLead). 0 for a valid list; kCodeNotSfx, or the code
// the head would end with, with what was read up to the damage in *listing and the reason
// in *problem.
// `upper` is the code page's case mapping (CaseMapperOf), for names Windows would merge.
int ReadListing(ByteSource& file, LeadBytePredicate isLead, const TextDecoder& decode,
                SfxListing* listing, std::string* problem, CaseMapper upper = nullptr);

struct ListTotals {
  int64_t folders = 0, files = 0, bytes = 0, storedBytes = 0;
  int64_t copies = 0;  // files that refer to an earlier file's data
};
ListTotals Totals(const SfxListing& listing);

// The listing for people: the settings in words, one line per entry, the totals.
std::string FormatListing(const SfxListing& listing, const std::string& path,
                          const TextDecoder& decode);
// The same as one JSON document (field names in the README); `error`, when not empty, says
// why the list is not complete.
std::string FormatListingJson(const SfxListing& listing, const std::string& path, int codePage,
                              const TextDecoder& decode, const std::string& error = "");

// ---- verification ---------------------------------------------------------------------------

struct Problem {
  uint32_t code = 0;
  std::string text;  // in UTF-8, naming the entry and where
};

struct VerifyResult {
  uint32_t code = 0;  // of the first problem in file order; 0 when intact
  std::vector<Problem> problems;
  SfxListing listing;  // what the validation walk saw
  int64_t chunks = 0;
};

// Validates the list as the head does, then inflates every chunk (on `threads` workers,
// each with its own buffers) and compares every checksum; nothing is written. The problems
// come in file order; a damaged list stops at its first problem, damaged data is reported
// entry by entry. The ByteSource must allow reads from several threads at once.
VerifyResult VerifyFile(ByteSource& file, LeadBytePredicate isLead, const TextDecoder& decode,
                        int threads, CaseMapper upper = nullptr);

// True when a DOS date and time names a moment: a month of 1 to 12, a day that month has
// (29 February only in a leap year), hours, minutes and seconds in range.
bool IsDosDateTime(uint32_t dosDateTime);
// "2023-11-15 06:13:20" (separator ' ') or with 'T'; empty for a value that is no date.
std::string DosTimeText(uint32_t dosDateTime, char separator);
// A JSON string literal of UTF-8 text; invalid bytes become U+FFFD.
std::string JsonString(const std::string& utf8);
// A stored text in UTF-8 for people, safe for a terminal: control characters, and bytes
// that are no text of the code page, as \xNN.
std::string Readable(const std::string& stored, const TextDecoder& decode);

// ---- the native commands (sfxtool_posix.cc) ------------------------------------------------

// Runs --list, --verify or --extract as parsed; returns the process's exit code.
int RunSfxToolCommand(const NativeCommandLine& command);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_SFXTOOL_H
