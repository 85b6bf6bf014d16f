// The SFX payload format: the one definition that the builder and the SFX head share.
//
// An SFX file is the head image, then the 410-byte settings block, then the entries
// (header, name, data, checksum) and a 17-byte end record. Every integer is
// little-endian; records are read and written field by field, never as C structs,
// because the same code runs natively on Linux. This header is also compiled into the
// size-critical head: no std::string, no exceptions, no allocation here.
#ifndef STOWKIT_SHARED_U_SHARED_H
#define STOWKIT_SHARED_U_SHARED_H

#include <stddef.h>
#include <stdint.h>

#include "u_results.h"

namespace stowkit {

// ---- sizes ---------------------------------------------------------------------------
constexpr uint32_t kSettingsBlockSize = 410;
constexpr uint32_t kRecordHeaderSize = 17;
constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kChecksumSize = 4;
constexpr uint32_t kChunkSize = 9u * 1024 * 1024;           // uncompressed bytes per chunk
constexpr uint32_t kMaxCompressedChunk = 10u * 1024 * 1024;  // larger chunks are refused
constexpr uint32_t kIoBufferSize = 10u * 1024 * 1024;
constexpr int64_t kMaxSfxFileSize = 0x7FFFFFFFLL;  // positions are signed 32-bit
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeVolumeLabel = 0x08;

// ---- payload forms (the settings block's Compression byte) --------------------------------
//   0  raw: each file's data stored as it is behind its name;
//   1  chunks: each file's data as zlib streams of at most 9 MiB each behind its name;
//   2  solid: the data of all files, in the order of the list, concatenated and cut into
//      blocks of BlockSize bytes (the last one shorter), each block one LZMA2 stream; the
//      blocks come first, then the entry list, whose files carry a data record instead of
//      data. Layout of the solid form behind the settings block:
//        SolidHeader   u32 BlockSize, u8 LZMA2 dictionary property, 3 bytes zero
//        blocks        per block: u32 uncompressed length, u32 stored length, the stream
//        end of blocks 8 zero bytes
//        list header   u32 length of the entry list, u32 stored length
//        entry list    one LZMA2 stream (dictionary kListDictionaryProperty) of the list:
//                      header, name, for a file the u32 data record, checksum; the end
//                      record as its last 17 bytes
//      The data record kSourceBlocks says "the next Size bytes of the blocks"; every other
//      value is refused.
constexpr uint8_t kCompressionRaw = 0;
constexpr uint8_t kCompressionChunks = 1;
constexpr uint8_t kCompressionSolid = 2;
constexpr uint32_t kSolidHeaderSize = 8;
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint32_t kDataRecordSize = 4;
constexpr uint32_t kSourceBlocks = 0xFFFFFFFFu;
constexpr uint32_t kMinBlockSize = 64u * 1024;
constexpr uint32_t kMaxBlockSize = 256u * 1024 * 1024;
constexpr uint8_t kMaxDictionaryProperty = 32;  // 256 MiB
constexpr uint32_t kListHeaderSize = 8;
// The entry list's stream: a window of 256 KiB is what a reader holds for it.
constexpr uint8_t kListDictionaryProperty = 12;
// The longest entry list: as long as an SFX file of the other forms could hold.
constexpr uint32_t kMaxListLength = 0x7FFFFFFFu;
// The most an LZMA2 stream of n bytes may take: incompressible data is stored with three
// bytes of framing per 64 KiB, plus the end mark.
constexpr uint64_t MaxStoredBlock(uint32_t n) { return uint64_t(n) + (uint64_t(n) >> 12) + 64; }
// The dictionary size an LZMA2 property byte stands for (up to kMaxDictionaryProperty).
constexpr uint32_t DictionarySize(uint8_t property) {
  return (2u | (property & 1u)) << (property / 2 + 11);
}

struct SolidHeader {
  uint32_t blockSize = 0;
  uint8_t dictionaryProperty = 0;
  uint8_t reserved[3] = {};
};
void EncodeSolidHeader(const SolidHeader& h, uint8_t out[kSolidHeaderSize]);
SolidHeader DecodeSolidHeader(const uint8_t in[kSolidHeaderSize]);
// The header as a reader accepts it: a block size within limits, a known dictionary,
// the reserved bytes zero.
bool IsValidSolidHeader(const SolidHeader& h);

// Name of the self-delete helper entry, extracted into the temporary folder.
constexpr const char kHelperEntryName[] = "xsfxdel~.exe";
constexpr uint32_t kHelperEntryNameLength = 12;

// ---- settings block layout -------------------------------------------------------------
// Only EncodeSettingsBlock and DecodeSettingsBlock use the offsets; everything else reads
// and writes the block through SfxSettingsBlock.
constexpr uint32_t kOffExtractionMode = 0;
constexpr uint32_t kOffExtractionFolder = 1;
constexpr uint32_t kOffCmdParameters = 2;
constexpr uint32_t kCmdParametersField = 128;  // 127 bytes of text and a NUL
constexpr uint32_t kOffCustomFolder = 130;
constexpr uint32_t kCustomFolderField = 261;  // 260 bytes of text and a NUL
constexpr uint32_t kOffInstanceId = 391;
constexpr uint32_t kInstanceIdField = 11;  // 10 hex digits and a NUL
constexpr uint32_t kOffOpenFolder = 402;
constexpr uint32_t kOffCompression = 403;
constexpr uint32_t kOffOneInstance = 404;
constexpr uint32_t kOffSilentMode = 405;
constexpr uint32_t kOffSelfDeleteMode = 406;
constexpr uint32_t kOffDeleteMode = 407;
constexpr uint32_t kOffWorkingDirectory = 408;
constexpr uint32_t kOffOverwriteMode = 409;
static_assert(kOffCmdParameters + kCmdParametersField == kOffCustomFolder, "block layout");
static_assert(kOffCustomFolder + kCustomFolderField == kOffInstanceId, "block layout");
static_assert(kOffInstanceId + kInstanceIdField == kOffOpenFolder, "block layout");
static_assert(kOffOverwriteMode + 1 == kSettingsBlockSize, "block layout");

// ---- enumerations (the same numbers on the command line, in the registry and on disk) ----
enum ExtractionModeKind : uint8_t { ExtractOnly = 0, ExtractAndRun = 1 };
enum ExtractionFolderKind : uint8_t {
  FolderTemp = 0, FolderDesktop = 1, FolderDocuments = 2, FolderCurrent = 3,
  FolderSelect = 4, FolderCustom = 5
};
enum WorkingDirectoryKind : uint8_t { WdExtraction = 0, WdSfxFolder = 1, WdInherited = 2 };
enum DeleteModeKind : uint8_t { DeleteImmediately = 0, DeleteOnReboot = 1, DoNotDelete = 2 };
enum UACAutoElevationKind : uint8_t { UacNone = 0, UacHighest = 1, UacAdministrator = 2 };
enum OverwriteModeKind : uint8_t { OverwritePrompt = 0, OverwriteAll = 1, OverwriteSkip = 2 };
enum EntryKind : uint8_t { EntryOrdinary = 0, EntryExecutable = 1, EntrySelfDeleteHelper = 2 };

// ---- settings block ------------------------------------------------------------------------
// The 410 bytes behind the head image, field by field. Text fields keep their whole stored
// field (bytes behind the terminator included) and one more NUL, so that decoding and
// encoding give back every byte and each text is always terminated.
struct SfxSettingsBlock {
  uint8_t extractionMode = 0;
  uint8_t extractionFolder = 0;
  char cmdParameters[kCmdParametersField + 1] = {};
  char customFolder[kCustomFolderField + 1] = {};
  char instanceId[kInstanceIdField + 1] = {};
  uint8_t openFolder = 0;
  uint8_t compression = 0;
  uint8_t oneInstance = 0;
  uint8_t silentMode = 0;
  uint8_t selfDeleteMode = 0;
  uint8_t deleteMode = 0;
  uint8_t workingDirectory = 0;
  uint8_t overwriteMode = 0;
};
void EncodeSettingsBlock(const SfxSettingsBlock& s, uint8_t out[kSettingsBlockSize]);
SfxSettingsBlock DecodeSettingsBlock(const uint8_t in[kSettingsBlockSize]);
// Copies a text into a fixed text field: at most fieldSize - 1 bytes, the rest zero.
void SetSettingsText(char* field, size_t fieldSize, const char* text, size_t length);
// True when the InstanceId is exactly ten upper-case hexadecimal digits.
bool IsValidInstanceId(const SfxSettingsBlock& s);

// ---- double-byte characters -----------------------------------------------------------------
// True for the first byte of a double-byte character in the ANSI code page in use.
using LeadBytePredicate = bool (*)(uint8_t byte);

// The one way to step over text in an ANSI code page: the size of the character that starts
// at s[i] of a text of `length` bytes (kTerminated: the text ends at its NUL). 2 for a lead
// byte whose trail byte lies inside the text and is not NUL; otherwise 1, so a step never
// leaves the text. i must lie inside the text. `isLead` is anything callable with a byte;
// a null LeadBytePredicate stands for a single-byte code page.
constexpr size_t kTerminated = ~size_t(0);
template <typename Lead>
inline size_t CharSizeBy(const char* s, size_t length, size_t i, const Lead& isLead) {
  return (isLead(uint8_t(s[i])) && i + 1 < length && s[i + 1] != '\0') ? 2 : 1;
}
inline size_t CharSize(const char* s, size_t length, size_t i, LeadBytePredicate isLead) {
  return isLead ? CharSizeBy(s, length, i, isLead) : 1;
}
// True when s[i] opens a double-byte character whose trail byte is missing (cut by the end
// of the text or followed by NUL).
inline bool IsCutCharacter(const char* s, size_t length, size_t i, LeadBytePredicate isLead) {
  return isLead && isLead(uint8_t(s[i])) && CharSize(s, length, i, isLead) == 1;
}

// True when the last character (not a trail byte) is a backslash.
inline bool EndsWithBackslash(const char* s, size_t length, LeadBytePredicate isLead) {
  bool last = false;
  for (size_t i = 0; i < length;) {
    const size_t step = CharSize(s, length, i, isLead);
    last = step == 1 && s[i] == '\\';
    i += step;
  }
  return last;
}

// ---- little-endian access ---------------------------------------------------------------
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// ---- checksum ----------------------------------------------------------------------------
// Sum of unsigned bytes in a wrap-around 32-bit accumulator; pieces combine by addition.
uint32_t Checksum(const void* data, size_t length);

// ---- entry header --------------------------------------------------------------------------
// The Kind byte holds the EntryKind in its low seven bits; its high bit marks an entry
// whose data is that of an earlier entry (see "data by reference" below).
constexpr uint8_t kKindReferenceFlag = 0x80;

struct FileRecordHeader {
  uint8_t kind = 0;        // EntryKind, without the reference flag
  bool reference = false;  // the data is an earlier entry's
  int32_t nameLength = 0;
  int32_t size = 0;
  uint32_t dosDateTime = 0;
  uint32_t attributes = 0;

  bool IsEndRecord() const {
    return nameLength == 0 && size == 0 && dosDateTime == 0 && attributes == 0;
  }
  bool IsFolder() const { return (attributes & kAttributeDirectory) != 0; }
};
void EncodeRecordHeader(const FileRecordHeader& h, uint8_t out[kRecordHeaderSize]);
FileRecordHeader DecodeRecordHeader(const uint8_t in[kRecordHeaderSize]);

// ---- data by reference -------------------------------------------------------------------------
// A file whose contents equal those of an earlier file entry carries, in place of its data,
// an 8-byte reference record: the marker 0xFFFFFFFF where a chunk's UncompressedLength would
// stand (a reader that does not know references stops there: a negative chunk length is
// damage), then the index of the earlier entry in the list (0 for the first entry behind the
// settings block, the helper entry included). Its header keeps the file's own Size, time and
// attributes and has kKindReferenceFlag set; its checksum is that of its own name plus the
// data's. Readers refuse a reference that is not a file of at least one byte, and one whose
// index names this entry or a later one, a folder, the helper, another reference, or a file
// of another size.
constexpr uint32_t kReferenceMarker = 0xFFFFFFFFu;
constexpr uint32_t kReferenceRecordSize = 8;
void EncodeReference(uint32_t targetIndex, uint8_t out[kReferenceRecordSize]);
// False when the record does not begin with the marker.
bool DecodeReference(const uint8_t in[kReferenceRecordSize], uint32_t* targetIndex);

// ---- random access to an SFX file ------------------------------------------------------------
class ByteSource {
 public:
  // Reads exactly n bytes at pos; false on any shortfall or error.
  virtual bool ReadAt(int64_t pos, void* buffer, uint32_t n) = 0;
  virtual int64_t Size() = 0;
  // The code for the failed read: the system's error, or end of file by default.
  virtual uint32_t ReadFailureCode() { return kErrHandleEof; }

 protected:
  ~ByteSource() = default;
};

// End of the image's section data: the largest PointerToRawData + SizeOfRawData over the
// section headers with SizeOfRawData > 0. 0 when the "MZ"/"PE\0\0" signatures are missing
// or the headers cannot be read.
uint32_t FindPayloadStart(ByteSource& file);

// ---- size text ---------------------------------------------------------------------------------
// Writes the human-readable size ("1.3 kB", "5.000 GB", "-2.0 kB") into out, which must hold
// at least kFormatSizeBuffer bytes; returns the text's length. decimalSeparator is the
// locale's LOCALE_SDECIMAL text (usually "." or ",").
constexpr size_t kFormatSizeBuffer = 48;
size_t FormatSizeText(int64_t n, const char* decimalSeparator, char* out);

// Divides *n by 10 in place and returns the remainder, the last decimal digit. It works in
// 16-bit steps with 32-bit divisions, so 32-bit code needs none of the compiler's 64-bit
// division routines (about 1.4 KiB in the head).
uint32_t DivideBy10(uint64_t* n);

}  // namespace stowkit

#endif  // STOWKIT_SHARED_U_SHARED_H
