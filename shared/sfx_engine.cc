#include "sfx_engine.h"

#include <stdlib.h>
#include <string.h>

#include "u_inflate.h"

// Which payload forms this build reads: both natively; each head only its own.
#ifndef STOWKIT_SOLID_READER
#define STOWKIT_SOLID_READER 1
#endif
#ifndef STOWKIT_CHUNK_READER
#define STOWKIT_CHUNK_READER 1
#endif
#if STOWKIT_SOLID_READER
#include "Lzma2Dec.h"
#endif

namespace sfxengine {

namespace {

using stowkit::FileRecordHeader;
using stowkit::Get32;

void* MallocAllocate(void*, size_t n) { return malloc(n); }
void MallocRelease(void*, void* p) { free(p); }
const Allocator kMallocAllocator = {MallocAllocate, MallocRelease, nullptr};

// One block from an Allocator, released with its owner.
class Buffer {
 public:
  explicit Buffer(const Allocator& allocator) : allocator_(allocator) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Release(); }

  uint8_t* Allocate(size_t n) {
    Release();
    data_ = static_cast<uint8_t*>(allocator_.allocate(allocator_.context, n ? n : 1));
    return data_;
  }
  void Release() {
    if (data_) allocator_.release(allocator_.context, data_);
    data_ = nullptr;
  }
  uint8_t* data() const { return data_; }

 private:
  const Allocator& allocator_;
  uint8_t* data_ = nullptr;
};

bool IsBlank(const char* s) {
  for (; *s; ++s)
    if (uint8_t(*s) > 32) return false;
  return true;
}

bool IsFolder(FileOps& ops, const char* path) {
  uint32_t a = 0;
  return ops.Attributes(path, &a) && (a & stowkit::kAttributeDirectory);
}

// ---- the walk over the list ------------------------------------------------------------------
// Positions, framing and every check live here, so that the validation walk and the passes
// that read the data step through the list in exactly the same way.
class ListReader {
 public:
  ListReader(const Payload& payload, const Allocator& allocator, NameSet* names)
      : file_(*payload.file), payload_(payload), names_(names), name_(allocator),
        size_(payload.file->Size()),
        pos_(int64_t(payload.start) + stowkit::kSettingsBlockSize) {}
  // The list in `source` from its first byte: the solid form's decoded list.
  ListReader(const Payload& payload, stowkit::ByteSource& source, const Allocator& allocator,
             NameSet* names)
      : file_(source), payload_(payload), names_(names), name_(allocator),
        size_(source.Size()), pos_(0) {}

  bool AtEnd() const { return pos_ < 0 || pos_ >= size_; }
  void Skip(int64_t n) { pos_ += n; }

  // A file's data record in the solid form: its data comes from the blocks.
  uint32_t NextDataRecord() {
    if (pos_ + int64_t(stowkit::kDataRecordSize) > size_) return kErrInvalidData;
    uint8_t raw[stowkit::kDataRecordSize];
    const uint32_t code = Read(raw, sizeof(raw));
    if (code) return code;
    return Get32(raw) == stowkit::kSourceBlocks ? kOk : kErrInvalidData;
  }

  uint32_t Read(void* buffer, uint32_t n) {
    if (!file_.ReadAt(pos_, buffer, n)) {
      const uint32_t code = file_.ReadFailureCode();
      return code ? code : kErrHandleEof;
    }
    pos_ += n;
    return kOk;
  }

  // The next entry's header and name; *end is set at the end record.
  uint32_t NextEntry(Entry* entry, bool* end) {
    uint8_t raw[stowkit::kRecordHeaderSize];
    entry->headerPos = pos_;
    uint32_t code = Read(raw, sizeof(raw));
    if (code) return code;
    const FileRecordHeader h = stowkit::DecodeRecordHeader(raw);
    entry->header = h;
    *end = h.IsEndRecord();
    if (*end) return kOk;
    if (h.nameLength <= 0 || h.nameLength > stowkit::kMaxEntryName || h.size < 0)
      return kErrInvalidData;
    if (h.IsFolder() && h.size != 0) return kErrInvalidData;
    const uint32_t n = uint32_t(h.nameLength);
    // A name cut by the end of the file: the list runs off the end.
    if (pos_ + n > size_) return kErrInvalidData;
    if (!name_.data() && !name_.Allocate(size_t(stowkit::kMaxEntryName) + 1))
      return kErrNotEnoughMemory;
    char* name = reinterpret_cast<char*>(name_.data());
    code = Read(name, n);
    if (code) return code;
    name[n] = '\0';
    if (!stowkit::IsSafeEntryName(name, n, payload_.isLead)) return kErrInvalidData;
    if (h.kind == stowkit::EntrySelfDeleteHelper) {
      if (h.IsFolder() || helperSeen_ || n != stowkit::kHelperEntryNameLength ||
          memcmp(name, stowkit::kHelperEntryName, n) != 0)
        return kErrInvalidData;
      helperSeen_ = true;
    } else if (names_) {
      // The helper goes elsewhere; every other name must be one Windows keeps apart.
      if ((code = names_->Add(name, n, h.IsFolder(), payload_)) != kOk) return code;
    }
    // Only a file with data can take its data from another entry.
    if (h.reference &&
        (h.IsFolder() || h.size <= 0 || h.kind == stowkit::EntrySelfDeleteHelper))
      return kErrInvalidData;
    entry->name = name;
    entry->nameLength = n;
    return kOk;
  }

  // The next chunk header of a file that still has `remaining` bytes to come.
  uint32_t NextChunk(int64_t remaining, uint32_t* uncompressed, uint32_t* compressed) {
    // A chunk header beyond the end: the list runs off the end.
    if (pos_ + int64_t(stowkit::kChunkHeaderSize) > size_) return kErrInvalidData;
    uint8_t raw[stowkit::kChunkHeaderSize];
    const uint32_t code = Read(raw, sizeof(raw));
    if (code) return code;
    const int32_t u = int32_t(Get32(raw));
    const int32_t c = int32_t(Get32(raw + 4));
    if (u < 0 || c < 0 || uint32_t(u) > stowkit::kChunkSize || u > remaining)
      return kErrInvalidData;
    if (uint32_t(c) > stowkit::kMaxCompressedChunk) return kErrNotEnoughMemory;
    *uncompressed = uint32_t(u);
    *compressed = uint32_t(c);
    return kOk;
  }

  // The reference record of an entry with the reference flag: the index it names.
  uint32_t NextReference(uint32_t* target) {
    if (pos_ + int64_t(stowkit::kReferenceRecordSize) > size_) return kErrInvalidData;
    uint8_t raw[stowkit::kReferenceRecordSize];
    const uint32_t code = Read(raw, sizeof(raw));
    if (code) return code;
    return stowkit::DecodeReference(raw, target) ? kOk : kErrInvalidData;
  }

  int64_t position() const { return pos_; }
  void Seek(int64_t pos) { pos_ = pos; }

 private:
  stowkit::ByteSource& file_;
  const Payload& payload_;
  NameSet* names_;
  Buffer name_;
  const int64_t size_;
  int64_t pos_;
  bool helperSeen_ = false;
};

// ---- writing ---------------------------------------------------------------------------------------
// The extraction pass's side of an entry: where it goes, whether it is written, and what
// was written.
class Writer {
 public:
  Writer(const Payload& payload, const char* base, FileOps& ops, Host& host, Extraction* record)
      : payload_(payload), base_(base), ops_(ops), host_(host), record_(record) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { Abort(); }

  uint32_t Begin(const Entry& e) {
    const FileRecordHeader& h = e.header;
    helper_ = h.kind == stowkit::EntrySelfDeleteHelper;
    written_ = created_ = false;
    path_.Clear();
    if (helper_) return BeginHelper();
    if (!path_.Append(base_) || !path_.Append(e.name, e.nameLength)) return kErrNotEnoughMemory;
    uint32_t refused = ops_.CheckPath(path_.c_str(), &record_->failedPath);
    if (refused != kOk) return refused;
    if (h.IsFolder()) {
      const int before = record_->createdFolders.count();
      refused = MakeFolder(ops_, path_.c_str(), payload_.isLead, record_);
      created_ = record_->createdFolders.count() > before;
      if (refused == kErrLinkInTheWay) {
        record_->failedPath.Clear();
        record_->failedPath.Append(path_.c_str());
      }
      return refused;
    }

    if (h.kind == stowkit::EntryExecutable) {
      record_->executablePath.Clear();
      if (!record_->executablePath.Append(path_.c_str())) return kErrNotEnoughMemory;
    }
    // The common case first: one creation of a name that nothing has.
    uint32_t code = ops_.CreateNewFile(path_.c_str(), &file_);
    if (code == kOk) {
      written_ = created_ = true;
      // Only what this run wrote is deleted later; a kept file is not its own.
      if (!record_->extractedFiles.Add(path_.c_str())) return kErrNotEnoughMemory;
      return kOk;
    }
    file_ = nullptr;
    if (code != kErrFileExists) return FailOnFile(code);
    const uint8_t mode = payload_.settings.overwriteMode;
    if (mode == stowkit::OverwriteSkip) return kOk;
    if (mode != stowkit::OverwriteAll && !host_.AskOverwrite(path_.c_str())) return kOk;
    code = ops_.CreateReplacement(path_.c_str(), &file_);
    if (code) {
      file_ = nullptr;
      return FailOnFile(code);
    }
    written_ = true;
    return kOk;
  }

  uint32_t Write(const void* data, uint32_t n) {
    if (!file_) return kOk;
    const uint32_t code = ops_.Write(file_, data, n);
    if (!code) return kOk;
    if (helper_) {
      // The helper is this run's own temporary file: without it the run goes on and the SFX
      // file is simply not deleted afterwards.
      DropHelper();
      return kOk;
    }
    return FailOnFile(code);
  }

  // The entry's checksum matched: time, close, attributes.
  uint32_t End(const Entry& e) {
    const FileRecordHeader& h = e.header;
    if (h.IsFolder()) {
      // A folder just made has the plain folder's attributes already.
      if (!created_ || h.attributes != stowkit::kAttributeDirectory)
        ops_.SetAttributes(path_.c_str(), h.attributes);
      return kOk;
    }
    if (file_) {
      ops_.SetWriteTime(file_, h.dosDateTime);
      OutputFile* file = file_;
      file_ = nullptr;
      const uint32_t code = ops_.Close(file);
      if (code) {
        if (helper_) {
          ops_.Remove(path_.c_str());
          return kOk;
        }
        if (created_) ops_.Remove(path_.c_str());
        return FailOnFile(code);
      }
    }
    if (helper_) {
      if (written_ && !record_->helperPath.Append(path_.c_str())) return kErrNotEnoughMemory;
      return kOk;
    }
    // A replacement is this run's file once it has taken the old one's place.
    if (written_ && !created_ && !record_->extractedFiles.Add(path_.c_str()))
      return kErrNotEnoughMemory;
    // A file just created carries the archive attribute already; anything else is set.
    if (!written_ || h.attributes != 0x20) ops_.SetAttributes(path_.c_str(), h.attributes);
    return kOk;
  }

  // A failure: the open file is given up; a new one (the helper too) is removed, an
  // existing one stays as it was.
  void Abort() {
    if (!file_) return;
    OutputFile* file = file_;
    file_ = nullptr;
    ops_.Discard(file, path_.c_str(), created_ || helper_);
  }

  uint32_t FailOnFile(uint32_t code) {
    Abort();
    record_->failedPath.Clear();
    record_->failedPath.Append(path_.c_str());
    return code;
  }

  // True while the current entry's file is open for writing.
  bool Writing() const { return file_ != nullptr; }
  // After End: the number (from 1) of the entry's file among the files this run wrote; 0
  // for a kept file, a folder or the helper.
  int WrittenNumber() const { return written_ && !helper_ ? record_->extractedFiles.count() : 0; }

  // Copies `size` bytes of the file this run wrote as number `written` into the current
  // file, through `buffer` (one chunk). *copied stays false when that file cannot be
  // opened (nothing is written then, and the caller inflates the data again).
  uint32_t Copy(int written, uint32_t size, uint8_t* buffer, Host* host, uint32_t* dataSum,
                bool* copied) {
    InputFile* in = nullptr;
    *copied = ops_.OpenInputFile(record_->extractedFiles[written - 1], &in) == kOk && in;
    if (!*copied) return kOk;
    uint32_t code = kOk;
    for (uint32_t left = size; left > 0 && code == kOk;) {
      const uint32_t n = left < stowkit::kChunkSize ? left : stowkit::kChunkSize;
      code = ops_.Read(in, buffer, n);
      if (code) {
        code = FailOnFile(code);
        break;
      }
      *dataSum += stowkit::Checksum(buffer, n);
      code = Write(buffer, n);
      left -= n;
      if (host) host->DataDone(n);
    }
    ops_.CloseInputFile(in);
    return code;
  }

 private:
  // The helper is written fresh under the first name that can be opened for writing; a name
  // held by another run's waiting helper answers 32 (or 5), and the next number is tried.
  uint32_t BeginHelper() {
    if (!helperFolderKnown_) {
      helperFolderKnown_ = true;
      if (host_.HelperFolder(&helperFolder_) != kOk) helperFolder_.Clear();
    }
    if (helperFolder_.empty()) return kOk;  // nowhere to put it: left out
    for (int number = 0; number <= kMaxHelperNumber; ++number) {
      path_.Clear();
      bool ok = path_.Append(helperFolder_.c_str()) && path_.Append("xsfxdel~");
      if (number > 0) {
        char digits[4];
        int n = 0;
        if (number >= 10) digits[n++] = char('0' + number / 10);
        digits[n++] = char('0' + number % 10);
        ok = ok && path_.Append(digits, size_t(n));
      }
      if (!ok || !path_.Append(".exe")) return kErrNotEnoughMemory;
      uint32_t a = 0;
      if (ops_.Attributes(path_.c_str(), &a) && !(a & stowkit::kAttributeDirectory))
        ops_.SetAttributes(path_.c_str(), 0);
      const uint32_t code = ops_.CreateOutputFile(path_.c_str(), FileRole::Helper, &file_);
      if (code == kOk) {
        written_ = true;
        return kOk;
      }
      file_ = nullptr;
      if (code != kErrSharingViolation && code != kErrAccessDenied) break;
    }
    path_.Clear();
    return kOk;
  }

  void DropHelper() {
    Abort();
    written_ = false;
  }

  const Payload& payload_;
  const char* base_;
  FileOps& ops_;
  Host& host_;
  Extraction* record_;
  Text path_;
  Text helperFolder_;
  bool helperFolderKnown_ = false;
  OutputFile* file_ = nullptr;
  bool helper_ = false;
  bool written_ = false;
  bool created_ = false;  // written_ by CreateNewFile: this run's own file from the start
};


// ---- the solid form -----------------------------------------------------------------------------

#if STOWKIT_SOLID_READER

uint32_t ReadFailure(stowkit::ByteSource& file) {
  const uint32_t code = file.ReadFailureCode();
  return code ? code : kErrHandleEof;
}

uint32_t WalkBlocks(const Payload& payload, SolidLayout* layout, BlockVisitor visitor,
                    void* context) {
  *layout = SolidLayout();
  if (payload.settings.compression != stowkit::kCompressionSolid) return kErrInvalidData;
  stowkit::ByteSource& file = *payload.file;
  const int64_t size = file.Size();
  int64_t pos = int64_t(payload.start) + stowkit::kSettingsBlockSize;
  uint8_t raw[stowkit::kSolidHeaderSize];
  if (pos + int64_t(sizeof(raw)) > size) return kErrInvalidData;
  if (!file.ReadAt(pos, raw, sizeof(raw))) return ReadFailure(file);
  layout->header = stowkit::DecodeSolidHeader(raw);
  if (!stowkit::IsValidSolidHeader(layout->header)) return kErrInvalidData;
  pos += sizeof(raw);
  layout->firstBlock = pos;
  bool shortSeen = false;  // only the last block may be shorter than the block size
  for (;;) {
    uint8_t b[stowkit::kBlockHeaderSize];
    if (pos + int64_t(sizeof(b)) > size) return kErrInvalidData;
    if (!file.ReadAt(pos, b, sizeof(b))) return ReadFailure(file);
    const uint32_t length = Get32(b);
    const uint32_t stored = Get32(b + 4);
    if (length == 0 && stored == 0) break;
    if (length == 0 || length > layout->header.blockSize || shortSeen || stored == 0 ||
        stored > stowkit::MaxStoredBlock(length))
      return kErrInvalidData;
    shortSeen = length < layout->header.blockSize;
    if (pos + int64_t(sizeof(b)) + int64_t(stored) > size) return kErrInvalidData;
    const Block block = {layout->blocks, pos, length, stored};
    if (visitor && !visitor(context, block)) return kErrInvalidFunction;
    ++layout->blocks;
    layout->dataBytes += length;
    layout->storedBytes += stored;
    pos += int64_t(sizeof(b)) + stored;
    // The format's positions are signed 32-bit: no payload holds more.
    if (layout->dataBytes > stowkit::kMaxSfxFileSize * 64) return kErrInvalidData;
  }
  pos += stowkit::kBlockHeaderSize;
  uint8_t h[stowkit::kListHeaderSize];
  if (pos + int64_t(sizeof(h)) > size) return kErrInvalidData;
  if (!file.ReadAt(pos, h, sizeof(h))) return ReadFailure(file);
  const uint32_t length = Get32(h);
  const uint32_t stored = Get32(h + 4);
  if (length < stowkit::kRecordHeaderSize || length > stowkit::kMaxListLength || stored == 0 ||
      stored > stowkit::MaxStoredBlock(length) ||
      pos + int64_t(sizeof(h)) + int64_t(stored) > size)
    return kErrInvalidData;
  layout->listStart = pos;
  layout->listLength = length;
  layout->listStored = stored;
  return kOk;
}

// The LZMA SDK asks for memory through an ISzAlloc; this one hands the engine's Allocator.
struct LzmaAllocator {
  ISzAlloc base;
  const Allocator* allocator;
};
void* LzmaAlloc(ISzAllocPtr p, size_t n) {
  const Allocator& a = *reinterpret_cast<const LzmaAllocator*>(p)->allocator;
  return a.allocate(a.context, n ? n : 1);
}
void LzmaFree(ISzAllocPtr p, void* address) {
  if (!address) return;
  const Allocator& a = *reinterpret_cast<const LzmaAllocator*>(p)->allocator;
  a.release(a.context, address);
}

// The data of all blocks, one block after another, decoded into a window of the
// dictionary's size (or the block size, if smaller) and handed out as it comes: the memory
// is the window, the decoder's tables and a small input buffer.
class BlockStream {
 public:
  static constexpr uint32_t kInputSize = 64u * 1024;

  BlockStream(const Payload& payload, const SolidLayout& layout, const Allocator& allocator)
      : file_(*payload.file), layout_(layout), window_(allocator), input_(allocator),
        next_(layout.firstBlock) {
    alloc_.base.Alloc = LzmaAlloc;
    alloc_.base.Free = LzmaFree;
    alloc_.allocator = &allocator;
    Lzma2Dec_CONSTRUCT(&decoder_);
  }
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;
  ~BlockStream() {
    if (probs_) Lzma2Dec_FreeProbs(&decoder_, &alloc_.base);
  }

  uint32_t Open() {
    uint32_t dictionary = stowkit::DictionarySize(layout_.header.dictionaryProperty);
    windowSize_ = dictionary < layout_.header.blockSize ? dictionary : layout_.header.blockSize;
    if (!window_.Allocate(windowSize_) || !input_.Allocate(kInputSize)) return kErrNotEnoughMemory;
    if (Lzma2Dec_AllocateProbs(&decoder_, layout_.header.dictionaryProperty, &alloc_.base) != SZ_OK)
      return kErrNotEnoughMemory;
    probs_ = true;
    decoder_.decoder.dic = window_.data();
    decoder_.decoder.dicBufSize = windowSize_;
    return kOk;
  }

  // Starts decoding the block whose header is at `pos` (for a single block).
  uint32_t Start(const Block& block) {
    next_ = block.headerPos;
    return BeginBlock();
  }

  // Goes to `offset` of the blocks' data: to the block that holds it, then decodes and drops
  // what comes before it in that block.
  uint32_t SeekData(int64_t offset) {
    next_ = layout_.firstBlock;
    for (int64_t k = offset / layout_.header.blockSize; k > 0; --k) {
      uint8_t b[stowkit::kBlockHeaderSize];
      if (!file_.ReadAt(next_, b, sizeof(b))) return ReadFailure(file_);
      next_ += int64_t(sizeof(b)) + Get32(b + 4);
    }
    uint32_t code = BeginBlock();
    for (int64_t skip = offset % layout_.header.blockSize; !code && skip > 0;) {
      const uint8_t* data = nullptr;
      uint32_t n = 0;
      code = Next(skip < int64_t(stowkit::kChunkSize) ? uint32_t(skip) : stowkit::kChunkSize,
                  &data, &n);
      skip -= n;
    }
    return code;
  }

  // The next decoded bytes, at most `max` (> 0): *data points into the window and stays
  // valid until the next call.
  uint32_t Next(uint32_t max, const uint8_t** data, uint32_t* n) {
    *n = 0;
    if (produced_ == length_ && out_ == ready_) {
      const uint32_t code = BeginBlock();
      if (code) return code;
    }
    if (ready_ == out_) {
      const uint32_t code = Decode();
      if (code) return code;
    }
    uint32_t available = uint32_t(ready_ - out_);
    if (available > max) available = max;
    *data = window_.data() + out_;
    *n = available;
    out_ += available;
    return kOk;
  }

 private:
  uint32_t BeginBlock() {
    uint8_t b[stowkit::kBlockHeaderSize];
    if (!file_.ReadAt(next_, b, sizeof(b))) return ReadFailure(file_);
    length_ = Get32(b);
    stored_ = Get32(b + 4);
    // The layout was checked; a block header that changed since is damage all the same.
    if (length_ == 0 || length_ > layout_.header.blockSize ||
        stored_ > stowkit::MaxStoredBlock(length_))
      return kErrInvalidData;
    inPos_ = next_ + stowkit::kBlockHeaderSize;
    inEnd_ = inPos_ + stored_;
    next_ = inEnd_;
    produced_ = 0;
    inHave_ = inUsed_ = 0;
    out_ = ready_ = 0;
    decoder_.decoder.dicPos = 0;
    Lzma2Dec_Init(&decoder_);
    return kOk;
  }

  // Refills the input buffer from the block's stream when it is used up.
  uint32_t Fill() {
    if (inUsed_ < inHave_ || inPos_ >= inEnd_) return kOk;
    const int64_t left = inEnd_ - inPos_;
    const uint32_t n = left < int64_t(kInputSize) ? uint32_t(left) : kInputSize;
    if (!file_.ReadAt(inPos_, input_.data(), n)) return ReadFailure(file_);
    inPos_ += n;
    inHave_ = n;
    inUsed_ = 0;
    return kOk;
  }

  // Decodes at least one more byte of the current block into the window.
  uint32_t Decode() {
    if (decoder_.decoder.dicPos == windowSize_) decoder_.decoder.dicPos = 0;
    out_ = ready_ = decoder_.decoder.dicPos;
    SizeT limit = windowSize_;
    if (limit - out_ > length_ - produced_) limit = out_ + (length_ - produced_);
    while (decoder_.decoder.dicPos == out_) {
      uint32_t code = Fill();
      if (code) return code;
      SizeT in = inHave_ - inUsed_;
      ELzmaStatus status;
      const SRes res = Lzma2Dec_DecodeToDic(&decoder_, limit, input_.data() + inUsed_, &in,
                                            LZMA_FINISH_ANY, &status);
      inUsed_ += uint32_t(in);
      if (res != SZ_OK) return kErrBadArguments;
      if (decoder_.decoder.dicPos == out_) {
        // No progress: the stream ended early or its bytes ran out.
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) return kErrInvalidData;
        if (inUsed_ == inHave_ && inPos_ >= inEnd_) return kErrBadArguments;  // cut
        if (in == 0 && inUsed_ < inHave_) return kErrInvalidData;  // stuck: never so in a sound stream
      }
    }
    ready_ = decoder_.decoder.dicPos;
    produced_ += uint32_t(ready_ - out_);
    if (produced_ == length_) return FinishBlock();
    return kOk;
  }

  // All bytes of the block are out: its stream must end here, with its last byte.
  uint32_t FinishBlock() {
    const SizeT at = decoder_.decoder.dicPos;
    for (;;) {
      uint32_t code = Fill();
      if (code) return code;
      SizeT in = inHave_ - inUsed_;
      ELzmaStatus status;
      const SRes res = Lzma2Dec_DecodeToDic(&decoder_, at, input_.data() + inUsed_, &in,
                                            LZMA_FINISH_END, &status);
      inUsed_ += uint32_t(in);
      // Anything but the end mark here: the stream holds more than its block states.
      if (res != SZ_OK) return kErrInvalidData;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) break;
      // More data than stated; or a stream cut before its end mark.
      if (status == LZMA_STATUS_NOT_FINISHED) return kErrInvalidData;
      if (in == 0) return kErrBadArguments;
    }
    if (inUsed_ != inHave_ || inPos_ != inEnd_) return kErrInvalidData;  // bytes behind it
    return kOk;
  }

  stowkit::ByteSource& file_;
  const SolidLayout& layout_;
  LzmaAllocator alloc_;
  CLzma2Dec decoder_;
  bool probs_ = false;
  Buffer window_;
  Buffer input_;
  SizeT windowSize_ = 0;
  int64_t next_;         // the next block header
  int64_t inPos_ = 0;    // the next stream byte to read from the file
  int64_t inEnd_ = 0;    // the end of the current block's stream
  uint32_t inHave_ = 0;  // bytes in the input buffer
  uint32_t inUsed_ = 0;  // of those, given to the decoder
  uint32_t length_ = 0;  // uncompressed bytes of the current block
  uint32_t stored_ = 0;
  uint32_t produced_ = 0;  // of those, decoded
  SizeT out_ = 0;          // window bytes handed out up to here
  SizeT ready_ = 0;        // window bytes decoded up to here
};

// The solid form's entry list as a source the walk reads forward: decoded as it is read
// (a read ahead of the position decodes and drops what lies between), in a window of the
// list's dictionary. A stream that does not decode, or a read beyond the list's stated
// length, fails the read; ReadFailureCode tells why.
class ListSource : public stowkit::ByteSource {
 public:
  ListSource(const Payload& payload, const SolidLayout& layout, const Allocator& allocator)
      : layout_(ListLayout(layout)), stream_(payload, layout_, allocator) {}

  uint32_t Open() {
    code_ = stream_.Open();
    return code_;
  }

  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    if (code_) return false;
    // A header cut by the list's end is damage to the list, not a file cut short.
    if (pos < at_ || pos + int64_t(n) > Size()) {
      code_ = pos < at_ ? kErrInvalidFunction : kErrInvalidData;
      return false;
    }
    while (at_ < pos) {
      const int64_t skip = pos - at_;
      const uint8_t* data = nullptr;
      uint32_t got = 0;
      if ((code_ = stream_.Next(skip < int64_t(BlockStream::kInputSize) ? uint32_t(skip)
                                                                        : BlockStream::kInputSize,
                                &data, &got)) != kOk)
        return false;
      at_ += got;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < n;) {
      const uint8_t* data = nullptr;
      uint32_t got = 0;
      if ((code_ = stream_.Next(n - done, &data, &got)) != kOk) return false;
      memcpy(out + done, data, got);
      done += got;
      at_ += got;
    }
    return true;
  }
  int64_t Size() override { return layout_.header.blockSize; }
  uint32_t ReadFailureCode() override { return code_ ? code_ : kErrHandleEof; }

 private:
  // The list's stream read as the one block of a layout of its own.
  static SolidLayout ListLayout(const SolidLayout& solid) {
    SolidLayout l;
    l.header.blockSize = solid.listLength;
    l.header.dictionaryProperty = stowkit::kListDictionaryProperty;
    l.blocks = 1;
    l.firstBlock = solid.listStart;
    l.dataBytes = solid.listLength;
    l.storedBytes = solid.listStored;
    return l;
  }

  const SolidLayout layout_;
  BlockStream stream_;
  int64_t at_ = 0;  // list bytes handed out
  uint32_t code_ = kOk;
};

#else  // the head of the other forms reads no blocks

class BlockStream {
 public:
  BlockStream(const Payload&, const SolidLayout&, const Allocator&) {}
  uint32_t Open() { return kErrInvalidData; }
  uint32_t Next(uint32_t, const uint8_t**, uint32_t*) { return kErrInvalidData; }
  uint32_t SeekData(int64_t) { return kErrInvalidData; }
};

#endif

enum class Pass : uint8_t { Validate, Verify, Extract };

// What a reference needs to know of an earlier entry.
struct EntryPlace {
  uint32_t dataPos;  // where the entry's data begins
  int32_t size;
  uint32_t dataSum;  // checksum of the data, once a walk that reads the data has seen it
  int32_t written;   // the extraction wrote the entry's file: its Writer::WrittenNumber
  bool noData;       // a folder, the helper or itself a reference
#if STOWKIT_SOLID_READER
  int64_t streamOffset;  // solid form: where its data begins in the blocks' data
#endif
};

// The places of the entries walked so far.
class EntryTable {
 public:
  explicit EntryTable(const Allocator& allocator) : allocator_(allocator) {}
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;
  ~EntryTable() {
    if (items_) allocator_.release(allocator_.context, items_);
  }

  uint32_t count() const { return count_; }
  const EntryPlace& operator[](uint32_t i) const { return items_[i]; }

  bool Add(const EntryPlace& place) {
    if (count_ == capacity_) {
      const uint32_t capacity = capacity_ ? capacity_ * 2 : 256;
      if (capacity > 0x7FFFFFFFu / sizeof(EntryPlace)) return false;
      void* grown = allocator_.allocate(allocator_.context, sizeof(EntryPlace) * capacity);
      if (!grown) return false;
      if (count_) memcpy(grown, items_, sizeof(EntryPlace) * count_);
      if (items_) allocator_.release(allocator_.context, items_);
      items_ = static_cast<EntryPlace*>(grown);
      capacity_ = capacity;
    }
    items_[count_++] = place;
    return true;
  }

 private:
  const Allocator& allocator_;
  EntryPlace* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// The buffers of a walk over entry data.
struct DataBuffers {
  explicit DataBuffers(const Allocator& allocator) : input(allocator), output(allocator) {}
  Buffer input;
  Buffer output;
};

// One file's data at the reader's position: stepped over in the validation walk, otherwise
// read, inflated, summed into *dataSum and handed to the writer (if any).
uint32_t ReadData(ListReader& list, Pass pass, bool compression, int64_t size,
                  DataBuffers& buffers, Host* host, Writer* writer, uint32_t* dataSum) {
  uint32_t code = kOk;
  for (int64_t remaining = size; remaining > 0;) {
    uint32_t n = 0;
    if (!compression) {
      n = remaining < int64_t(stowkit::kIoBufferSize) ? uint32_t(remaining) : stowkit::kIoBufferSize;
      if (pass == Pass::Validate) {
        list.Skip(n);
      } else {
        if ((code = list.Read(buffers.input.data(), n)) != kOk) return code;
        *dataSum += stowkit::Checksum(buffers.input.data(), n);
        if (writer && (code = writer->Write(buffers.input.data(), n)) != kOk) return code;
      }
    } else {
      uint32_t c = 0;
      if ((code = list.NextChunk(remaining, &n, &c)) != kOk) return code;
      if (pass == Pass::Validate) {
        list.Skip(c);
      } else {
        if ((code = list.Read(buffers.input.data(), c)) != kOk) return code;
        uint8_t* out = buffers.output.Allocate(n);
        if (!out) return kErrNotEnoughMemory;
        code = stowkit::InflateExact(buffers.input.data(), c, out, n);
        if (code == kErrBadArguments && writer) return writer->FailOnFile(code);
        if (code) return code;
        *dataSum += stowkit::Checksum(out, n);
        if (writer && (code = writer->Write(out, n)) != kOk) return code;
        buffers.output.Release();
      }
    }
    remaining -= n;
    if (pass != Pass::Validate && host) host->DataDone(n);
  }
  return kOk;
}

#if STOWKIT_SOLID_READER
// One file's data in the solid form: the next `size` bytes of the blocks, summed into
// *dataSum and handed to the writer (if any); the validation walk reads no blocks.
uint32_t BlockData(BlockStream& blocks, Pass pass, int64_t size, Host* host, Writer* writer,
                   uint32_t* dataSum) {
  if (pass == Pass::Validate) return kOk;
  for (int64_t remaining = size; remaining > 0;) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const uint32_t max =
        remaining < int64_t(stowkit::kChunkSize) ? uint32_t(remaining) : stowkit::kChunkSize;
    uint32_t code = blocks.Next(max, &data, &n);
    if (code == kErrBadArguments && writer) return writer->FailOnFile(code);
    if (code) return code;
    *dataSum += stowkit::Checksum(data, n);
    if (writer && (code = writer->Write(data, n)) != kOk) return code;
    remaining -= n;
    if (host) host->DataDone(n);
  }
  return kOk;
}
#endif

// The data of an entry that refers to the earlier entry e.target: checked against that
// entry, then (outside the validation walk) its checksum taken from it, and in the
// extraction written by copying that entry's file or by inflating its data again.
uint32_t ReferencedData(const Payload& payload, ListReader& list, const Entry& e, Pass pass,
                        const EntryTable& table, DataBuffers& buffers, Host* host,
                        Writer* writer, uint32_t* dataSum
#if STOWKIT_SOLID_READER
                        , const SolidLayout* solid, const Allocator& allocator
#endif
                        ) {
  if (e.target >= table.count()) return kErrInvalidData;  // this entry or a later one
  const EntryPlace& place = table[e.target];
  if (place.noData || place.size != e.header.size) return kErrInvalidData;
  if (pass == Pass::Validate) return kOk;
  const uint32_t size = uint32_t(e.header.size);
  if (writer && writer->Writing()) {
#if STOWKIT_SOLID_READER
    // The solid form reads its blocks through their window: the buffer for the copy comes
    // with the first reference.
    if (solid && !buffers.input.data() && !buffers.input.Allocate(stowkit::kIoBufferSize))
      return kErrNotEnoughMemory;
#endif
    if (place.written) {
      bool copied = false;
      const uint32_t code =
          writer->Copy(place.written, size, buffers.input.data(), host, dataSum, &copied);
      if (copied || code) return code;
    }
#if STOWKIT_SOLID_READER
    if (solid) {
      // From the start of the block that holds its first byte, in a window of its own.
      BlockStream again(payload, *solid, allocator);
      uint32_t code = again.Open();
      if (!code) code = again.SeekData(place.streamOffset);
      if (!code) code = BlockData(again, pass, size, host, writer, dataSum);
      return code;
    }
#endif
    // That file was kept by the overwrite policy, or cannot be read: the data once more,
    // read where the earlier entry holds it, then on behind this entry.
    const int64_t back = list.position();
    list.Seek(int64_t(place.dataPos));
    const uint32_t code = ReadData(list, pass, payload.settings.compression != 0, size, buffers,
                                   host, writer, dataSum);
    list.Seek(back);
    return code;
  }
  // Nothing to write: the data is known to be sound.
  *dataSum += place.dataSum;
  if (host) host->DataDone(size);
  return kOk;
}

uint32_t Walk(const Payload& payload, Pass pass, const Allocator& allocator, Host* host,
              Summary* summary, EntryVisitor visitor, void* context, Writer* writer,
              bool placeEntries = false) {
  if (!payload.file) return kErrInvalidFunction;
  if (!stowkit::IsValidInstanceId(payload.settings)) return kErrInvalidData;
  // The head of the chunk form is built without the solid form's reading, and its code is
  // what it was before that form existed (STOWKIT_SOLID_READER 0).
#if STOWKIT_SOLID_READER
  const uint8_t form = payload.settings.compression;
  const bool solidForm = form == stowkit::kCompressionSolid;
  if (!solidForm && !(STOWKIT_CHUNK_READER && form <= stowkit::kCompressionChunks))
    return kErrInvalidData;
  const bool solid = STOWKIT_CHUNK_READER ? solidForm : true;
#endif
  const bool compression = payload.settings.compression != 0;
  // The names are compared once, in the validation walk; the later passes read the same list.
  NameSet names;
#if STOWKIT_SOLID_READER
  NameSet* checkNames = pass == Pass::Validate ? &names : nullptr;
  DataBuffers buffers(allocator);
  SolidLayout layout;
  if (solid) {
    const uint32_t code = ReadSolidLayout(payload, &layout);
    if (code) return code;
  }
  // The solid form's list is read from its stream, every walk anew.
  ListSource listSource(payload, layout, allocator);
  if (solid) {
    const uint32_t code = listSource.Open();
    if (code) return code;
  }
  ListReader list = solid ? ListReader(payload, listSource, allocator, checkNames)
                          : ListReader(payload, allocator, checkNames);
  // The solid form decodes into the blocks' window; the other forms read chunks into the
  // input buffer (which the solid form takes only for copying a file it refers to).
  BlockStream blocks(payload, layout, allocator);
  if (pass != Pass::Validate) {
    const uint32_t code =
        solid ? blocks.Open()
              : buffers.input.Allocate(stowkit::kIoBufferSize) ? kOk : kErrNotEnoughMemory;
    if (code) return code;
  }
  int64_t streamOffset = 0;
#else
  ListReader list(payload, allocator, pass == Pass::Validate ? &names : nullptr);
  DataBuffers buffers(allocator);
  if (pass != Pass::Validate && !buffers.input.Allocate(stowkit::kIoBufferSize))
    return kErrNotEnoughMemory;
#endif
  EntryTable table(allocator);
  placeEntries = placeEntries || pass == Pass::Validate;

  bool endSeen = false;
  int64_t total = 0;
  uint32_t entries = 0;
  uint32_t references = 0;
  while (!list.AtEnd()) {
    Entry e{};
    bool end = false;
    uint32_t code = list.NextEntry(&e, &end);
    if (code) return code;
    if (end) {
      endSeen = true;
      break;
    }
    e.index = entries;
    const FileRecordHeader& h = e.header;
#if STOWKIT_SOLID_READER
    e.streamOffset = -1;
    const int64_t dataPos = list.position();  // right behind the name
    if (h.reference) {
      ++references;
      if ((code = list.NextReference(&e.target)) != kOk) return code;
    } else if (solid && !h.IsFolder()) {
      if ((code = list.NextDataRecord()) != kOk) return code;
      e.streamOffset = streamOffset;
      streamOffset += h.size;
      if (streamOffset > layout.dataBytes) return kErrInvalidData;
    }
    uint32_t dataSum = 0;
    if (writer && (code = writer->Begin(e)) != kOk) return code;
    if (h.reference) {
      code = ReferencedData(payload, list, e, pass, table, buffers, host, writer, &dataSum,
                            solid ? &layout : nullptr, allocator);
    } else if (solid) {
      code = BlockData(blocks, pass, h.IsFolder() ? 0 : h.size, host, writer, &dataSum);
    } else {
      code = ReadData(list, pass, compression, h.IsFolder() ? 0 : h.size, buffers, host, writer,
                      &dataSum);
    }
#else
    if (h.reference) {
      ++references;
      if ((code = list.NextReference(&e.target)) != kOk) return code;
    }
    const int64_t dataPos = list.position();
    uint32_t dataSum = 0;
    if (writer && (code = writer->Begin(e)) != kOk) return code;
    if (h.reference) {
      code = ReferencedData(payload, list, e, pass, table, buffers, host, writer, &dataSum);
    } else {
      code = ReadData(list, pass, compression, h.IsFolder() ? 0 : h.size, buffers, host, writer,
                      &dataSum);
    }
#endif
    if (code) return code;

    if (pass == Pass::Validate) {
      list.Skip(stowkit::kChecksumSize);
    } else {
      uint8_t stored[stowkit::kChecksumSize];
      if ((code = list.Read(stored, sizeof(stored))) != kOk) return code;
      if (Get32(stored) != stowkit::Checksum(e.name, e.nameLength) + dataSum) return kErrCrc;
    }
    if (writer && (code = writer->End(e)) != kOk) return code;
    if (placeEntries) {
      // Positions are 32-bit in the format; an entry beyond them cannot be referred to.
      if (dataPos >> 32) return kErrInvalidData;
      const EntryPlace place{uint32_t(dataPos), h.size, dataSum,
                             writer ? writer->WrittenNumber() : 0,
                             h.IsFolder() || h.reference || h.kind == stowkit::EntrySelfDeleteHelper
#if STOWKIT_SOLID_READER
                             , e.streamOffset
#endif
                             };
      if (!table.Add(place)) return kErrNotEnoughMemory;
    }
    total += h.size;
    ++entries;
    if (visitor && !visitor(context, e)) return kErrInvalidFunction;
    if (pass == Pass::Validate && host) host->EntryChecked();
  }
  if (!endSeen || total <= 0) return kErrInvalidData;
#if STOWKIT_SOLID_READER
  // Every byte of the blocks belongs to a file, and every file's bytes are in the blocks;
  // the end record is the list's last record.
  if (solid && (streamOffset != layout.dataBytes || list.position() != layout.listLength))
    return kErrInvalidData;
#endif
  if (summary) {
    summary->totalBytes = total;
    summary->entries = entries;
    summary->references = references;
  }
  return kOk;
}

}  // namespace

const Allocator& DefaultAllocator() { return kMallocAllocator; }

// ---- NameSet --------------------------------------------------------------------------------------
// An open-addressing table of offsets into one growing block that holds each upper-cased
// name after its length; offset 0 marks a free slot.

namespace {
enum : uint8_t { kNameFile = 1, kNameFolder = 2, kNameImpliedFolder = 4 };

uint32_t NameHash(const char* s, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ uint8_t(s[i])) * 16777619u;
  return h;
}
}  // namespace

struct NameSet::Slot {
  uint32_t hash;
  uint32_t offset;
  uint8_t kind;
};

NameSet::~NameSet() {
  free(slots_);
  free(text_);
  free(key_);
}

uint32_t NameSet::Add(const char* name, uint32_t n, bool folder, const Payload& payload) {
  if (!key_ && !(key_ = static_cast<char*>(malloc(size_t(stowkit::kMaxEntryName) + 1))))
    return kErrNotEnoughMemory;
  if (n > uint32_t(stowkit::kMaxEntryName)) return kErrInvalidData;
  memcpy(key_, name, n);
  stowkit::UpperCaseName(key_, n, payload.isLead, payload.upper);
  bool failed = false;
  // Every folder above the name: implied, unless an earlier file has its name.
  for (uint32_t i = 0; i < n; i += uint32_t(stowkit::CharSize(key_, n, i, payload.isLead))) {
    if (key_[i] != '\\') continue;
    uint8_t* kind = Find(key_, i, &failed);
    if (!kind) return failed ? kErrNotEnoughMemory : kErrInvalidData;
    if (*kind & kNameFile) return kErrInvalidData;
    if (!*kind) *kind = kNameImpliedFolder;
  }
  uint8_t* kind = Find(key_, n, &failed);
  if (!kind) return failed ? kErrNotEnoughMemory : kErrInvalidData;
  if ((*kind & (kNameFile | kNameFolder)) || (*kind == kNameImpliedFolder && !folder))
    return kErrInvalidData;
  *kind = folder ? kNameFolder : kNameFile;
  return kOk;
}

uint8_t* NameSet::Find(const char* s, uint32_t n, bool* failed) {
  if ((count_ + 1) * 4 > capacity_ * 3 && !Grow()) {
    *failed = true;
    return nullptr;
  }
  const uint32_t h = NameHash(s, n);
  for (uint32_t i = h & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
    Slot& slot = slots_[i];
    if (!slot.offset) {
      if (!Store(s, n, &slot.offset)) {
        *failed = true;
        return nullptr;
      }
      slot.hash = h;
      slot.kind = 0;
      ++count_;
      return &slot.kind;
    }
    if (slot.hash == h) {
      uint32_t stored;
      memcpy(&stored, text_ + slot.offset, 4);
      if (stored == n && memcmp(text_ + slot.offset + 4, s, n) == 0) return &slot.kind;
    }
  }
}

bool NameSet::Store(const char* s, uint32_t n, uint32_t* offset) {
  if (used_ == 0) used_ = 4;
  const size_t need = size_t(used_) + 4 + n;
  if (need > 0xFFFFFFF0u) return false;
  if (need > textCapacity_) {
    size_t capacity = textCapacity_ ? textCapacity_ : 65536;
    while (capacity < need) capacity *= 2;
    void* grown = realloc(text_, capacity);
    if (!grown) return false;
    text_ = static_cast<char*>(grown);
    textCapacity_ = capacity;
  }
  *offset = used_;
  memcpy(text_ + used_, &n, 4);
  memcpy(text_ + used_ + 4, s, n);
  used_ += 4 + n;
  return true;
}

bool NameSet::Grow() {
  const uint32_t capacity = capacity_ ? capacity_ * 2 : 1024;
  Slot* slots = static_cast<Slot*>(calloc(capacity, sizeof(Slot)));
  if (!slots) return false;
  for (uint32_t i = 0; i < capacity_; ++i) {
    if (!slots_[i].offset) continue;
    uint32_t j = slots_[i].hash & (capacity - 1);
    while (slots[j].offset) j = (j + 1) & (capacity - 1);
    slots[j] = slots_[i];
  }
  free(slots_);
  slots_ = slots;
  capacity_ = capacity;
  return true;
}

// ---- PathList ------------------------------------------------------------------------------------

PathList::~PathList() {
  for (int i = 0; i < count_; ++i) free(items_[i]);
  free(items_);
}

bool PathList::Add(const char* path) {
  if (count_ == capacity_) {
    const int capacity = capacity_ ? capacity_ * 2 : 64;
    void* grown = realloc(items_, sizeof(char*) * size_t(capacity));
    if (!grown) return false;
    items_ = static_cast<char**>(grown);
    capacity_ = capacity;
  }
  Text copy;
  if (!copy.Append(path)) return false;
  char* kept = copy.Release();
  if (!kept) return false;
  items_[count_++] = kept;
  return true;
}

// ---- the entry points ---------------------------------------------------------------------------

uint32_t OpenPayload(stowkit::ByteSource& file, LeadBytePredicate isLead, Payload* payload,
                     CaseMapper upper) {
  payload->file = &file;
  payload->isLead = isLead;
  payload->upper = upper;
  payload->settings = stowkit::SfxSettingsBlock();
  payload->start = stowkit::FindPayloadStart(file);
  if (payload->start == 0 ||
      file.Size() <= int64_t(payload->start) + int64_t(stowkit::kSettingsBlockSize))
    return kErrHandleEof;
  uint8_t block[stowkit::kSettingsBlockSize];
  if (!file.ReadAt(payload->start, block, sizeof(block))) {
    const uint32_t code = file.ReadFailureCode();
    return code ? code : kErrHandleEof;
  }
  payload->settings = stowkit::DecodeSettingsBlock(block);
  return kOk;
}

bool ReadsSolidForm() { return STOWKIT_SOLID_READER != 0; }

#if STOWKIT_SOLID_READER
uint32_t ReadSolidLayout(const Payload& payload, SolidLayout* layout, BlockVisitor visitor,
                         void* context) {
  if (!payload.file) return kErrInvalidFunction;
  return WalkBlocks(payload, layout, visitor, context);
}

uint32_t DecodeBlock(const Payload& payload, const SolidLayout& layout, const Block& block,
                     const Allocator& allocator, DataSink sink, void* context) {
  BlockStream stream(payload, layout, allocator);
  uint32_t code = stream.Open();
  if (code) return code;
  if ((code = stream.Start(block)) != kOk) return code;
  for (uint32_t done = 0; done < block.length;) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if ((code = stream.Next(block.length - done, &data, &n)) != kOk) return code;
    sink(context, data, n);
    done += n;
  }
  return kOk;
}

uint32_t DecodeList(const Payload& payload, const SolidLayout& layout, const Allocator& allocator,
                    DataSink sink, void* context) {
  if (!payload.file) return kErrInvalidFunction;
  ListSource list(payload, layout, allocator);
  uint32_t code = list.Open();
  uint8_t piece[4096];
  for (int64_t done = 0; !code && done < int64_t(layout.listLength);) {
    const int64_t left = int64_t(layout.listLength) - done;
    const uint32_t n = left < int64_t(sizeof(piece)) ? uint32_t(left) : uint32_t(sizeof(piece));
    if (!list.ReadAt(done, piece, n)) return list.ReadFailureCode();
    sink(context, piece, n);
    done += n;
  }
  return code;
}
#else
uint32_t DecodeList(const Payload&, const SolidLayout&, const Allocator&, DataSink, void*) {
  return kErrInvalidData;
}

uint32_t ReadSolidLayout(const Payload&, SolidLayout* layout, BlockVisitor, void*) {
  *layout = SolidLayout();
  return kErrInvalidData;
}
uint32_t DecodeBlock(const Payload&, const SolidLayout&, const Block&, const Allocator&,
                     DataSink, void*) {
  return kErrInvalidData;
}
#endif

uint32_t ValidatePayload(const Payload& payload, Host* host, Summary* summary,
                         EntryVisitor visitor, void* context) {
  return Walk(payload, Pass::Validate, DefaultAllocator(), host, summary, visitor, context,
              nullptr);
}

uint32_t VerifyPayload(const Payload& payload, const Allocator& allocator, Host* host) {
  Summary summary;
  const uint32_t code = Walk(payload, Pass::Validate, allocator, nullptr, &summary, nullptr,
                             nullptr, nullptr);
  if (code) return code;
  return Walk(payload, Pass::Verify, allocator, host, nullptr, nullptr, nullptr, nullptr,
              summary.references > 0);
}

uint32_t MakeFolder(FileOps& ops, const char* path, LeadBytePredicate isLead, Extraction* record) {
  Text p;
  if (!p.Append(path)) return kErrNotEnoughMemory;
  if (stowkit::EndsWithBackslash(p.c_str(), p.size(), isLead)) p.Truncate(p.size() - 1);
  if (IsBlank(p.c_str())) return kOk;
  // The usual case first: the parent is there, and one call makes the folder (or finds it).
  uint32_t made = ops.CreateFolder(p.c_str());
  if (made != kErrFileNotFound && made != kErrPathNotFound) {
    if (made == kErrLinkInTheWay) return made;
    if (made == kOk && !record->createdFolders.Add(p.c_str())) return kErrNotEnoughMemory;
    return kOk;
  }
  const char* s = p.c_str();
  // The character before a separator (never a trail byte that looks like one) decides whether
  // a parent ends there: not after a drive's colon, nor right after another separator.
  char previous = 0;
  for (size_t i = 0; i < p.size(); i += stowkit::CharSize(s, p.size(), i, isLead)) {
    if (stowkit::CharSize(s, p.size(), i, isLead) == 2) {
      previous = 'x';
      continue;
    }
    if ((s[i] == '\\' || s[i] == '/') && previous != 0 && previous != ':' && previous != '\\' &&
        previous != '/') {
      Text parent;
      if (!parent.Append(s, i)) return kErrNotEnoughMemory;
      if (!IsFolder(ops, parent.c_str())) ops.CreateFolder(parent.c_str());
    }
    previous = s[i];
  }
  made = ops.CreateFolder(p.c_str());
  if (made == kErrLinkInTheWay) return made;
  if (made == kOk && !record->createdFolders.Add(p.c_str())) return kErrNotEnoughMemory;
  return kOk;
}

uint32_t ExtractPayload(const Payload& payload, const char* extractionPath, FileOps& ops,
                        Host& host, const Allocator& allocator, Extraction* record) {
  record->failedPath.Clear();
  Summary summary;
  uint32_t code = Walk(payload, Pass::Validate, allocator, &host, &summary, nullptr, nullptr,
                       nullptr);
  if (code) return code;
  Writer writer(payload, extractionPath, ops, host, record);
  // The entries' places are kept from the first one, so that a reference knows whether
  // the file it copies was written.
  code = Walk(payload, Pass::Extract, allocator, &host, nullptr, nullptr, nullptr, &writer,
              summary.references > 0);
  writer.Abort();
  return code;
}

}  // namespace sfxengine
