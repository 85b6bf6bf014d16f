// The extraction engine: the one reader of an SFX file's payload. The head extracts through
// it, the native tools list, verify and extract through it, and the tests and the fuzzer
// drive it on an in-memory file system.
//
// Three ways in, all over the same walk of the entry list, so they can never disagree about
// what a valid SFX file is:
//   OpenPayload      finds the payload behind the head image and decodes the settings block;
//   ValidatePayload  walks the list reading headers, names and chunk headers only (the
//                    head's validation pass, and the native listing through a visitor);
//   VerifyPayload    also reads, inflates and checks every chunk, writing nothing;
//   ExtractPayload   also writes, through a FileOps, and records what it wrote.
// Every function returns a result code and never ends the process. The codes are Windows
// system error codes, as the head shows them: 0 success, 8 out of memory (or a compressed
// chunk above 10 MiB), 13 damaged data, 23 checksum mismatch, 38 cut short (a read beyond the
// end of the file), 112 disk full, 160 a stream that does not inflate; a FileOps or a
// ByteSource may hand back any other system code, which is passed on unchanged.
//
// Memory: one 10 MiB input buffer for the whole walk, one output buffer of at most one chunk
// (9 MiB) at a time, one name (at most 32767 bytes) and the paths. Nothing here throws, uses
// RTTI or the C++ library's containers: the same file builds into the head, which has no C
// runtime.
#ifndef STOWKIT_SHARED_SFX_ENGINE_H
#define STOWKIT_SHARED_SFX_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "u_case_map.h"
#include "u_entry_names.h"
#include "u_results.h"
#include "u_shared.h"
#include "u_text.h"

namespace sfxengine {

using stowkit::Text;
using stowkit::LeadBytePredicate;
using stowkit::CaseMapper;

// ---- result codes ----------------------------------------------------------------------------
using stowkit::kOk;
using stowkit::kErrInvalidFunction;
using stowkit::kErrAccessDenied;
using stowkit::kErrNotEnoughMemory;
using stowkit::kErrInvalidData;
using stowkit::kErrCrc;
using stowkit::kErrSharingViolation;
using stowkit::kErrFileExists;
using stowkit::kErrFileNotFound;
using stowkit::kErrPathNotFound;
using stowkit::kErrHandleEof;
using stowkit::kErrDiskFull;
using stowkit::kErrBadArguments;
using stowkit::kErrLinkInTheWay;

// Numbered names tried for the self-delete helper when "xsfxdel~.exe" is held by another
// run's helper: "xsfxdel~1.exe" up to this number.
constexpr int kMaxHelperNumber = 99;

// ---- memory ------------------------------------------------------------------------------------
// Where the engine's buffers come from (as zlib's zalloc): the input buffer, each chunk's
// output and each name. Tests pass one that fails on purpose.
struct Allocator {
  void* (*allocate)(void* context, size_t n);
  void (*release)(void* context, void* p);
  void* context;
};
// malloc and free.
const Allocator& DefaultAllocator();

// ---- the file system seen by ExtractPayload ------------------------------------------------------
// Every path handed to a FileOps is a Windows path: the base folder (ending with a
// backslash) followed by the entry's name bytes as stored, in the payload's code page, with
// backslashes or "/" between components. A POSIX FileOps maps the separators itself; a
// tool that does not want the self-delete helper returns an error from Host::HelperFolder.
struct OutputFile;  // what a FileOps hands out for an open file; opaque to the engine
struct InputFile;   // the same for a file opened for reading

enum class FileRole : uint8_t {
  Ordinary,  // an entry of the payload written into the extraction folder
  Helper,    // the self-delete helper: after Close it stays protected against writes by
             // others until the caller starts it (the Win32 file operations do that)
};

class FileOps {
 public:
  // 0 when an entry may use `path`; else a code (kErrLinkInTheWay) and, in *link, the path
  // that stands in the way. Asked for every entry before anything is done with it.
  virtual uint32_t CheckPath(const char* path, Text* link) {
    (void)path;
    (void)link;
    return kOk;
  }
  // The attributes of whatever has that name (file or folder); false when nothing does.
  virtual bool Attributes(const char* path, uint32_t* attributes) = 0;
  // Creates one folder whose parent exists; 0 or a system code.
  virtual uint32_t CreateFolder(const char* path) = 0;
  // Sets the attributes (0 clears them); failures are not reported.
  virtual void SetAttributes(const char* path, uint32_t attributes) = 0;
  // Creates a file, or empties an existing one, for writing; 0 and *file, or a system code.
  virtual uint32_t CreateOutputFile(const char* path, FileRole role, OutputFile** file) = 0;
  // Creates an entry's file only when nothing has its name: 0 and *file; kErrFileExists when
  // a file of that name exists (nothing opened); else a system code.
  virtual uint32_t CreateNewFile(const char* path, OutputFile** file) {
    uint32_t a = 0;
    if (Attributes(path, &a) && !(a & stowkit::kAttributeDirectory)) return kErrFileExists;
    return CreateOutputFile(path, FileRole::Ordinary, file);
  }
  // Opens the replacement of the existing file `path`: Close puts it in the file's place.
  // Until then the file may stay as it is (these operations write beside it and rename);
  // the default empties it now.
  virtual uint32_t CreateReplacement(const char* path, OutputFile** file) {
    SetAttributes(path, 0);
    return CreateOutputFile(path, FileRole::Ordinary, file);
  }
  // Gives up a file opened by CreateNewFile or CreateReplacement (or the helper) whose data
  // did not pass: closes it and removes what was written, so that neither a half-written new
  // file nor a broken replacement is left under the name. `created`: it was a new file.
  virtual void Discard(OutputFile* file, const char* path, bool created) {
    Close(file);
    if (created) Remove(path);
  }
  // Writes all n bytes; 0 or a system code (112 when fewer bytes went in).
  virtual uint32_t Write(OutputFile* file, const void* data, uint32_t n) = 0;
  // Sets the last-write time from a DOS date (high 16 bits) and time in local time;
  // failures are not reported.
  virtual void SetWriteTime(OutputFile* file, uint32_t dosDateTime) = 0;
  // Closes the file; 0 or a system code. A helper whose Close fails is never started.
  virtual uint32_t Close(OutputFile* file) = 0;
  // Deletes a file that this run wrote and does not keep; failures are not reported.
  virtual void Remove(const char* path) = 0;
  // Opens a file that this run wrote, to copy it into a later entry with the same data; 0
  // and *file, or a system code. Like the other operations it never goes through a link.
  // When it cannot be opened the engine inflates the data once more instead, so file
  // operations without a way to read keep this default.
  virtual uint32_t OpenInputFile(const char* path, InputFile** file) {
    (void)path;
    (void)file;
    return kErrInvalidFunction;
  }
  // Reads exactly n bytes; 0 or a system code (38 when the file ends before).
  virtual uint32_t Read(InputFile* file, void* data, uint32_t n) {
    (void)file;
    (void)data;
    (void)n;
    return kErrInvalidFunction;
  }
  virtual void CloseInputFile(InputFile* file) { (void)file; }

 protected:
  ~FileOps() = default;
};

// What the engine asks of the program around it.
class Host {
 public:
  // The overwrite question for an existing file; true for Yes.
  virtual bool AskOverwrite(const char* path) = 0;
  // The folder for the self-delete helper, ending with a backslash; 0 or a system code.
  virtual uint32_t HelperFolder(Text* folder) = 0;
  // After every entry of the validation walk.
  virtual void EntryChecked() {}
  // After every chunk (or raw piece) of n uncompressed bytes, written or skipped (for a
  // skipped file that refers to another entry's data: once, its size).
  virtual void DataDone(uint32_t n) { (void)n; }

 protected:
  ~Host() = default;
};

// ---- the payload -----------------------------------------------------------------------------------
struct Payload {
  stowkit::ByteSource* file = nullptr;
  uint32_t start = 0;                 // offset of the settings block
  stowkit::SfxSettingsBlock settings;  // decoded from the file
  LeadBytePredicate isLead = nullptr;  // the code page of the names; null for single-byte
  CaseMapper upper = nullptr;          // its upper case above ASCII; null for ASCII only
};

// Finds the payload behind the head image of `file` and reads its settings block: 38 when
// there is none (no PE signatures, or the file ends within the block). `isLead` and
// `upper` are stored.
uint32_t OpenPayload(stowkit::ByteSource& file, LeadBytePredicate isLead, Payload* payload,
                     CaseMapper upper = nullptr);

// One entry as the walk sees it; `name` (not terminated) lives until the visitor returns.
struct Entry {
  stowkit::FileRecordHeader header;
  const char* name;
  uint32_t nameLength;
  int64_t headerPos;  // offset of the entry header in the file (solid form: in the list)
  uint32_t index;     // place in the list, 0 for the first entry
  uint32_t target;    // with header.reference: the index of the entry whose data it has
  // Solid form: where the file's data begins in the data of all blocks; -1 for a folder
  // and in the other forms.
  int64_t streamOffset;
};
// Returning false stops the walk with code 1.
using EntryVisitor = bool (*)(void* context, const Entry& entry);

struct Summary {
  int64_t totalBytes = 0;  // sum of the file sizes, for the progress and the free space
  uint32_t entries = 0;    // entries before the end record
  uint32_t references = 0;  // entries whose data is an earlier entry's
};

// The names of a walk, kept to find two entries that Windows would take for one file or
// folder: equal once upper-cased (Payload::upper), a folder named like an earlier file or a
// file named like an earlier folder (also one implied by a deeper name), or a name below an
// earlier file. The validation walk keeps one; the native tools replay a list through one
// to say which entry clashes.
class NameSet {
 public:
  NameSet() = default;
  NameSet(const NameSet&) = delete;
  NameSet& operator=(const NameSet&) = delete;
  ~NameSet();
  // 0 and the name recorded, 13 for a clash, 8 when memory ran out.
  uint32_t Add(const char* name, uint32_t n, bool folder, const Payload& payload);

 private:
  struct Slot;
  uint8_t* Find(const char* s, uint32_t n, bool* failed);
  bool Store(const char* s, uint32_t n, uint32_t* offset);
  bool Grow();

  Slot* slots_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  char* text_ = nullptr;
  size_t textCapacity_ = 0;
  uint32_t used_ = 0;
  char* key_ = nullptr;  // the upper-cased name being added
};

// ---- the solid form ------------------------------------------------------------------------------
// True when this build of the engine reads the solid form (the head of today's form leaves
// the decoder out and refuses such a file with 13).
bool ReadsSolidForm();

// The blocks of a solid payload, as their headers give them.
struct SolidLayout {
  stowkit::SolidHeader header;
  uint32_t blocks = 0;
  int64_t firstBlock = 0;   // offset of the first block header
  int64_t dataBytes = 0;    // uncompressed bytes of all blocks
  int64_t storedBytes = 0;  // bytes the streams take in the file
  int64_t listStart = 0;    // offset of the list header; the list's stream follows it
  uint32_t listLength = 0;  // bytes of the entry list, its end record included
  uint32_t listStored = 0;  // bytes of its stream
};
struct Block {
  uint32_t index;
  int64_t headerPos;  // offset of the block header; the stream follows it
  uint32_t length;    // uncompressed bytes
  uint32_t stored;    // bytes of the stream
};
// Returning false stops the walk with code 1.
using BlockVisitor = bool (*)(void* context, const Block& block);

// Reads the solid header, walks the block headers and reads the list header. Refuses with
// 13: a payload that is not of the solid form, a header outside the limits, a block of no
// bytes or of more than the block size, a block before the last one that is shorter than
// the block size, a stream longer than its data could ever need, a block cut by the end of
// the file; a list shorter than an end record or longer than kMaxListLength, a list stream
// of no bytes, longer than the list could need or cut by the end of the file.
uint32_t ReadSolidLayout(const Payload& payload, SolidLayout* layout,
                         BlockVisitor visitor = nullptr, void* context = nullptr);

// Decodes one block (as ReadSolidLayout gave it) and hands its bytes in order to `sink`,
// in pieces, writing nothing: 160 for a stream that does not decode, 13 for one that gives
// more or fewer bytes than the block states, 8 without memory. Blocks decode independently.
using DataSink = void (*)(void* context, const uint8_t* data, uint32_t n);
uint32_t DecodeBlock(const Payload& payload, const SolidLayout& layout, const Block& block,
                     const Allocator& allocator, DataSink sink, void* context);

// Decodes the entry list of a solid payload and hands its bytes in order to `sink`: the
// codes of DecodeBlock.
uint32_t DecodeList(const Payload& payload, const SolidLayout& layout, const Allocator& allocator,
                    DataSink sink, void* context);

// The validation walk. Refuses with 13: a Compression value other than 0, 1 and 2 (and 2
// where the solid form is not read); in the solid form, anything ReadSolidLayout refuses, a
// file whose data record is not kSourceBlocks, files whose sizes do not add up to the data
// of the blocks, bytes behind the end record in the list; a list stream that does not
// decode (160) or gives more or fewer bytes than stated (13); an InstanceId that is not ten upper-case hex digits;
// a negative or over-long name length, a negative size; a name that could leave the base
// folder or names a device or holds a character Windows refuses or ends a level with a dot
// or a blank; a name equal to an earlier one ignoring case (Payload::upper), a folder named
// like an earlier file or a file named like an earlier folder (also one implied by a
// deeper name), a name below an earlier file; a folder with a size; a
// helper entry other than one file named "xsfxdel~.exe"; a chunk whose lengths are negative
// or which states more than 9 MiB, chunks that do not add up to the file's size; a list
// without an end record, or without any file data; a reference (see u_shared.h) that is not
// a file of at least one byte, lacks its marker, or names this entry, a later one, a folder,
// the helper, another reference or a file of another size; an entry whose data begins
// beyond 4 GiB. A compressed chunk above 10 MiB is 8; a header cut by the end of the file is
// the source's read failure (38).
// host and visitor may be null.
uint32_t ValidatePayload(const Payload& payload, Host* host, Summary* summary,
                         EntryVisitor visitor = nullptr, void* context = nullptr);

// The whole walk with every chunk inflated and every checksum compared, nothing written.
// Damage the validation walk cannot see: 160 (a stream that does not inflate), 13 (a stream
// that gives another length than its chunk states), 23 (a checksum).
uint32_t VerifyPayload(const Payload& payload, const Allocator& allocator, Host* host);

// A growable list of paths (each a copy, freed with the list).
class PathList {
 public:
  PathList() = default;
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;
  ~PathList();
  bool Add(const char* path);
  int count() const { return count_; }
  const char* operator[](int i) const { return items_[i]; }

 private:
  char** items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

// What an extraction wrote, for the clean-up and the action after it.
struct Extraction {
  PathList extractedFiles;  // files this run wrote (never a file it kept)
  PathList createdFolders;  // folders MakeFolder created, in the order of creation
  Text executablePath;      // the Executable entry's path, written or kept; empty if none
  Text helperPath;          // the helper this run wrote; empty when none or not written
  Text failedPath;          // the file a failure concerns; empty when it concerns the payload
};

// Creates a folder with its missing parents; only the folder asked for is recorded, when
// this call created it. A failure is not reported (writing into it fails later), except the
// file operations' refusal of a link in the way (kErrLinkInTheWay).
uint32_t MakeFolder(FileOps& ops, const char* path, LeadBytePredicate isLead, Extraction* record);

// Extracts every entry below `extractionPath` (a full path ending with a backslash), the
// helper entry into Host::HelperFolder. Per file: an existing file (not a folder) is kept or
// replaced by the settings' OverwriteMode (1 replace, 2 keep, else Host::AskOverwrite), for
// the Executable entry too; the helper is always written fresh, under a numbered name when
// the plain one cannot be opened (32 or 5), and left out (data still checked, no helper
// recorded) when it cannot be written at all. A file's data is read and checked also when
// the file is kept. Times are set on written files, the stored attributes on every file and
// folder. An entry that refers to an earlier one is copied from the file written for that
// entry (FileOps::OpenInputFile), or, when that file was kept or cannot be read, made by
// inflating the earlier entry's data again; its checksum is compared as any file's. A new
// file is listed when it is created; a replaced one when its replacement has taken its
// place. On failure the file being written is discarded (FileOps::Discard: a new file
// removed, an existing one left as it was); `failedPath` names it for a failure of that file
// (creation, writing, reading the copy, 160), else it stays empty.
uint32_t ExtractPayload(const Payload& payload, const char* extractionPath, FileOps& ops,
                        Host& host, const Allocator& allocator, Extraction* record);

}  // namespace sfxengine

#endif  // STOWKIT_SHARED_SFX_ENGINE_H
