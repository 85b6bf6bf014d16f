// What the engine's tests and its fuzz target share: an in-memory file system behind the
// engine's FileOps with hooks that fail on purpose, a byte source over a vector, an
// allocator that fails at a chosen call, a recording host, and a writer of payloads that
// can produce every kind of damage.
#ifndef STOWKIT_TESTS_KIT_ENGINE_KIT_H
#define STOWKIT_TESTS_KIT_ENGINE_KIT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "Lzma2Enc.h"

#include "memory_source.h"
#include "pe_builder.h"
#include "sfx_engine.h"
#include "u_shared.h"

namespace enginekit {

using Bytes = std::vector<uint8_t>;

// ---- the SFX file ------------------------------------------------------------------------------

using testkit::MemorySource;

// The smallest image whose section data ends at 0x200: "MZ", "PE", one section.
inline Bytes MinimalHead() { return testkit::SectionsOnlyImage({{0x100, 0x100}}, 0x200); }

inline Bytes Compress(const std::string& data) {
  uLongf n = compressBound(uLong(data.size()));
  Bytes out(n);
  compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 9);
  out.resize(n);
  return out;
}

struct Chunk {
  int32_t uncompressed;
  Bytes stream;
  std::optional<int32_t> compressed;  // stated length; the stream's own by default
};

struct EntrySpec {
  std::string name;
  std::string data;
  bool folder = false;
  uint8_t kind = stowkit::EntryOrdinary;
  uint32_t attributes = 0x20;
  uint32_t dosDateTime = 0x50A56D6F;
  std::optional<int32_t> size;           // stated size; data.size() by default
  std::optional<int32_t> nameLength;     // stated name length
  std::optional<uint32_t> checksum;      // stored checksum; the right one by default
  std::optional<std::vector<Chunk>> chunks;  // explicit chunks instead of the data's
  // A reference record to the entry of this index in place of the data (which then only
  // makes the default checksum), with this marker.
  std::optional<uint32_t> reference;
  uint32_t referenceMarker = stowkit::kReferenceMarker;
  std::optional<uint32_t> dataRecord;        // solid form: the record; kSourceBlocks by default
};

inline EntrySpec File(std::string name, std::string data, uint32_t attributes = 0x20) {
  EntrySpec e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.attributes = attributes;
  return e;
}
inline EntrySpec Folder(std::string name) {
  EntrySpec e;
  e.name = std::move(name);
  e.folder = true;
  e.attributes = 0x10;
  return e;
}
// A file with the contents `data` of the entry number `target`, stored as a reference.
inline EntrySpec SameAs(std::string name, uint32_t target, std::string data) {
  EntrySpec e = File(std::move(name), std::move(data));
  e.reference = target;
  return e;
}
inline EntrySpec Helper(std::string data) {
  EntrySpec e = File(stowkit::kHelperEntryName, std::move(data), 0);
  e.kind = stowkit::EntrySelfDeleteHelper;
  e.dosDateTime = 0;
  return e;
}

inline stowkit::SfxSettingsBlock DefaultSettings() {
  stowkit::SfxSettingsBlock s;
  stowkit::SetSettingsText(s.instanceId, stowkit::kInstanceIdField, "0051A3F09C", 10);
  s.compression = 1;
  s.extractionFolder = stowkit::FolderCustom;
  return s;
}

// Chunks of at most `chunkSize` bytes, compressed at level 9; in the solid form the data
// record in place of the data.
inline void AppendEntry(Bytes& out, const EntrySpec& e, bool compression,
                        size_t chunkSize = stowkit::kChunkSize, bool solid = false) {
  stowkit::FileRecordHeader h;
  h.kind = e.kind;
  h.nameLength = e.nameLength ? *e.nameLength : int32_t(e.name.size());
  h.size = e.size ? *e.size : int32_t(e.data.size());
  h.dosDateTime = e.dosDateTime;
  h.attributes = e.attributes;
  h.reference = e.reference.has_value();
  uint8_t raw[stowkit::kRecordHeaderSize];
  stowkit::EncodeRecordHeader(h, raw);
  out.insert(out.end(), raw, raw + sizeof(raw));
  out.insert(out.end(), e.name.begin(), e.name.end());
  if (e.reference) {
    uint8_t record[stowkit::kReferenceRecordSize];
    stowkit::Put32(record, e.referenceMarker);
    stowkit::Put32(record + 4, *e.reference);
    out.insert(out.end(), record, record + sizeof(record));
  } else if (solid && !e.folder) {
    uint8_t record[stowkit::kDataRecordSize];
    stowkit::Put32(record, e.dataRecord ? *e.dataRecord : stowkit::kSourceBlocks);
    out.insert(out.end(), record, record + sizeof(record));
  } else if (!e.folder) {
    if (!compression) {
      out.insert(out.end(), e.data.begin(), e.data.end());
    } else {
      std::vector<Chunk> chunks;
      if (e.chunks) {
        chunks = *e.chunks;
      } else {
        for (size_t at = 0; at < e.data.size(); at += chunkSize) {
          const std::string piece = e.data.substr(at, chunkSize);
          chunks.push_back({int32_t(piece.size()), Compress(piece), {}});
        }
      }
      for (const Chunk& c : chunks) {
        uint8_t ch[8];
        stowkit::Put32(ch, uint32_t(c.uncompressed));
        stowkit::Put32(ch + 4, uint32_t(c.compressed ? *c.compressed : int32_t(c.stream.size())));
        out.insert(out.end(), ch, ch + 8);
        out.insert(out.end(), c.stream.begin(), c.stream.end());
      }
    }
  }
  const uint32_t sum = e.checksum ? *e.checksum
                                  : stowkit::Checksum(e.name.data(), e.name.size()) +
                                        stowkit::Checksum(e.data.data(), e.data.size());
  uint8_t s[4];
  stowkit::Put32(s, sum);
  out.insert(out.end(), s, s + 4);
}

inline Bytes BuildSfx(const stowkit::SfxSettingsBlock& settings, const std::vector<EntrySpec>& entries,
                      bool endRecord = true) {
  Bytes out = MinimalHead();
  uint8_t block[stowkit::kSettingsBlockSize];
  stowkit::EncodeSettingsBlock(settings, block);
  out.insert(out.end(), block, block + sizeof(block));
  for (const EntrySpec& e : entries) AppendEntry(out, e, settings.compression != 0);
  if (endRecord) out.insert(out.end(), stowkit::kRecordHeaderSize, 0);
  return out;
}

// ---- the solid form -------------------------------------------------------------------------

// One LZMA2 stream of `data` (with the LZMA SDK's encoder, as the builders write it).
inline Bytes Lzma2(const std::string& data, uint32_t dictionary = 1u << 20) {
  static const ISzAlloc alloc = {[](ISzAllocPtr, size_t n) { return malloc(n ? n : 1); },
                                 [](ISzAllocPtr, void* p) { free(p); }};
  CLzma2EncHandle e = Lzma2Enc_Create(&alloc, &alloc);
  CLzma2EncProps props;
  Lzma2EncProps_Init(&props);
  props.lzmaProps.level = 5;
  props.lzmaProps.dictSize = dictionary;
  props.numTotalThreads = 1;
  props.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
  Lzma2Enc_SetProps(e, &props);
  Bytes out(data.size() + data.size() / 8 + 1024);
  size_t n = out.size();
  Lzma2Enc_Encode2(e, nullptr, out.data(), &n, nullptr,
                   reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr);
  Lzma2Enc_Destroy(e);
  out.resize(n);
  return out;
}

struct Block {
  uint32_t length;  // stated uncompressed bytes
  Bytes stream;
  std::optional<uint32_t> stored;  // stated stream length; the stream's own by default
};

// How a solid payload is laid out; by default its blocks hold the files' data in order.
struct SolidSpec {
  uint32_t blockSize = 64 * 1024;
  uint8_t dictionaryProperty = 16;  // 512 KiB
  uint8_t reserved = 0;
  std::optional<std::vector<Block>> blocks;  // explicit blocks instead of the data's
  bool endOfBlocks = true;
  // The entry list: a change to its bytes before they are compressed, to its stream, and
  // the lengths its header states (its own by default).
  std::function<void(Bytes&)> changeList;
  std::function<void(Bytes&)> changeListStream;
  std::optional<uint32_t> listLength;
  std::optional<uint32_t> listStored;
};

inline Bytes BuildSolidSfx(const std::vector<EntrySpec>& entries, const SolidSpec& form = {},
                           bool endRecord = true) {
  stowkit::SfxSettingsBlock settings = DefaultSettings();
  settings.compression = stowkit::kCompressionSolid;
  Bytes out = MinimalHead();
  uint8_t block[stowkit::kSettingsBlockSize];
  stowkit::EncodeSettingsBlock(settings, block);
  out.insert(out.end(), block, block + sizeof(block));
  stowkit::SolidHeader h;
  h.blockSize = form.blockSize;
  h.dictionaryProperty = form.dictionaryProperty;
  h.reserved[1] = form.reserved;
  uint8_t raw[stowkit::kSolidHeaderSize];
  stowkit::EncodeSolidHeader(h, raw);
  out.insert(out.end(), raw, raw + sizeof(raw));
  std::vector<Block> blocks;
  if (form.blocks) {
    blocks = *form.blocks;
  } else {
    std::string all;
    for (const EntrySpec& e : entries)
      if (!e.folder && !e.reference) all += e.data;
    for (size_t at = 0; at < all.size(); at += form.blockSize) {
      const std::string piece = all.substr(at, form.blockSize);
      blocks.push_back({uint32_t(piece.size()), Lzma2(piece), {}});
    }
  }
  for (const Block& b : blocks) {
    uint8_t bh[stowkit::kBlockHeaderSize];
    stowkit::Put32(bh, b.length);
    stowkit::Put32(bh + 4, b.stored ? *b.stored : uint32_t(b.stream.size()));
    out.insert(out.end(), bh, bh + sizeof(bh));
    out.insert(out.end(), b.stream.begin(), b.stream.end());
  }
  if (!form.endOfBlocks) return out;
  out.insert(out.end(), stowkit::kBlockHeaderSize, 0);
  Bytes list;
  for (const EntrySpec& e : entries) AppendEntry(list, e, true, stowkit::kChunkSize, true);
  if (endRecord) list.insert(list.end(), stowkit::kRecordHeaderSize, 0);
  if (form.changeList) form.changeList(list);
  Bytes stream = Lzma2(std::string(list.begin(), list.end()),
                       stowkit::DictionarySize(stowkit::kListDictionaryProperty));
  if (form.changeListStream) form.changeListStream(stream);
  uint8_t lh[stowkit::kListHeaderSize];
  stowkit::Put32(lh, form.listLength ? *form.listLength : uint32_t(list.size()));
  stowkit::Put32(lh + 4, form.listStored ? *form.listStored : uint32_t(stream.size()));
  out.insert(out.end(), lh, lh + sizeof(lh));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// ---- the file system --------------------------------------------------------------------------

struct Node {
  bool folder = false;
  uint32_t attributes = 0;
  std::string data;           // empty when the file system keeps no data
  uint64_t size = 0;          // bytes written
  uint32_t dosDateTime = 0;  // set by SetWriteTime; 0 when never set
  bool helperRole = false;
};

// Paths are Windows paths below "C:\" without a trailing backslash; "/" counts as "\".
// Creating needs the parent folder. Not aware of double-byte characters.
class MemoryFileOps final : public sfxengine::FileOps {
 public:
  MemoryFileOps() { nodes_["C:"] = Node{true, 0x10, {}, 0, false}; }

  static std::string Key(const char* path) {
    std::string k(path);
    for (char& c : k)
      if (c == '/') c = '\\';
    return k;
  }
  static std::string Parent(const std::string& key) {
    const size_t at = key.rfind('\\');
    return at == std::string::npos ? std::string() : key.substr(0, at);
  }

  // A path through or to one of `links` is refused, as the Win32 operations refuse links.
  uint32_t CheckPath(const char* path, sfxengine::Text* link) override {
    const std::string k = Key(path);
    for (const std::string& l : links) {
      if (k == l || k.rfind(l + "\\", 0) == 0) {
        link->Clear();
        link->Append(l.c_str());
        return sfxengine::kErrLinkInTheWay;
      }
    }
    return 0;
  }
  bool Attributes(const char* path, uint32_t* attributes) override {
    auto it = nodes_.find(Key(path));
    if (it == nodes_.end()) return false;
    *attributes = it->second.attributes;
    return true;
  }
  uint32_t CreateFolder(const char* path) override {
    sfxengine::Text link;
    if (CheckPath(path, &link)) return sfxengine::kErrLinkInTheWay;
    if (failCreateFolder) return failCreateFolder;
    const std::string k = Key(path);
    if (nodes_.count(k)) return 183;  // already exists
    auto parent = nodes_.find(Parent(k));
    if (parent == nodes_.end() || !parent->second.folder) return 3;  // path not found
    nodes_[k] = Node{true, 0x10, {}, 0, false};
    log.push_back("mkdir " + k);
    return 0;
  }
  void SetAttributes(const char* path, uint32_t attributes) override {
    auto it = nodes_.find(Key(path));
    if (it == nodes_.end()) return;
    it->second.attributes = it->second.folder ? (attributes | 0x10) : attributes;
    log.push_back("attrib " + Key(path) + " " + std::to_string(attributes));
  }
  uint32_t CreateOutputFile(const char* path, sfxengine::FileRole role,
                            sfxengine::OutputFile** file) override {
    const std::string k = Key(path);
    if (held.count(k)) return sfxengine::kErrSharingViolation;
    if (failCreate) return failCreate;
    auto parent = nodes_.find(Parent(k));
    if (parent == nodes_.end() || !parent->second.folder) return 3;
    auto it = nodes_.find(k);
    // A folder, or a read-only file, of that name.
    if (it != nodes_.end() && it->second.folder) return sfxengine::kErrAccessDenied;
    if (it != nodes_.end() && (it->second.attributes & 1)) return sfxengine::kErrAccessDenied;
    Node n;
    n.attributes = 0x20;
    n.helperRole = role == sfxengine::FileRole::Helper;
    nodes_[k] = n;
    open_.insert(k);
    log.push_back("create " + k);
    *file = reinterpret_cast<sfxengine::OutputFile*>(new std::string(k));
    return 0;
  }
  uint32_t Write(sfxengine::OutputFile* file, const void* data, uint32_t n) override {
    const std::string& k = *reinterpret_cast<std::string*>(file);
    Node& node = nodes_[k];
    const uint32_t fits = n > writeBudget ? uint32_t(writeBudget) : n;
    if (keepData) node.data.append(static_cast<const char*>(data), fits);
    node.size += fits;
    writeBudget -= fits;
    return fits == n ? 0 : sfxengine::kErrDiskFull;
  }
  void SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) override {
    nodes_[*reinterpret_cast<std::string*>(file)].dosDateTime = dosDateTime;
  }
  uint32_t Close(sfxengine::OutputFile* file) override {
    std::string* k = reinterpret_cast<std::string*>(file);
    open_.erase(*k);
    log.push_back("close " + *k);
    delete k;
    return 0;
  }
  void Remove(const char* path) override {
    nodes_.erase(Key(path));
    log.push_back("remove " + Key(path));
  }
  // Reading back a written file (for an entry with the same data as an earlier one).
  uint32_t OpenInputFile(const char* path, sfxengine::InputFile** file) override {
    const std::string k = Key(path);
    auto it = nodes_.find(k);
    if (failOpenInput) return failOpenInput;
    // Without the data nothing can be read back: the engine inflates once more.
    if (it == nodes_.end() || it->second.folder || !keepData) return 2;  // file not found
    auto change = changeBeforeReading.find(k);
    if (change != changeBeforeReading.end()) it->second.data = change->second;
    log.push_back("open " + k);
    *file = reinterpret_cast<sfxengine::InputFile*>(new Reading{k, 0});
    ++openInputs_;
    return 0;
  }
  uint32_t Read(sfxengine::InputFile* file, void* data, uint32_t n) override {
    Reading& r = *reinterpret_cast<Reading*>(file);
    const std::string& content = nodes_[r.key].data;
    if (readBudget < n) return 30;  // read fault
    readBudget -= n;
    if (r.at + n > content.size()) return 38;
    memcpy(data, content.data() + r.at, n);
    r.at += n;
    return 0;
  }
  void CloseInputFile(sfxengine::InputFile* file) override {
    delete reinterpret_cast<Reading*>(file);
    --openInputs_;
  }

  // Test side.
  void AddFolder(const std::string& path) { nodes_[Key(path.c_str())] = Node{true, 0x10, {}, 0, false}; }
  void AddFile(const std::string& path, const std::string& data, uint32_t attributes = 0x20) {
    Node n;
    n.data = data;
    n.size = data.size();
    n.attributes = attributes;
    nodes_[Key(path.c_str())] = n;
  }
  const Node* Find(const std::string& path) const {
    auto it = nodes_.find(Key(path.c_str()));
    return it == nodes_.end() ? nullptr : &it->second;
  }
  // Everything below a folder: relative name -> content, "/" for a folder.
  std::map<std::string, std::string> Tree(const std::string& folder) const {
    std::map<std::string, std::string> out;
    const std::string base = Key(folder.c_str()) + "\\";
    for (const auto& [k, n] : nodes_)
      if (k.rfind(base, 0) == 0) out[k.substr(base.size())] = n.folder ? "/" : n.data;
    return out;
  }
  // Everything below a folder: relative name -> bytes written (folders not listed).
  std::map<std::string, uint64_t> Sizes(const std::string& folder) const {
    std::map<std::string, uint64_t> out;
    const std::string base = Key(folder.c_str()) + "\\";
    for (const auto& [k, n] : nodes_)
      if (k.rfind(base, 0) == 0 && !n.folder) out[k.substr(base.size())] = n.size;
    return out;
  }
  // Every path the file system holds.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& entry : nodes_) out.push_back(entry.first);
    return out;
  }
  size_t OpenFiles() const { return open_.size() + size_t(openInputs_); }

  std::set<std::string> held;     // names held by another process (32 on creation)
  std::set<std::string> links;    // names that are links: CheckPath refuses what uses them
  uint32_t failCreate = 0;        // every creation fails with this code
  uint32_t failCreateFolder = 0;  // every folder creation fails with this code
  uint64_t writeBudget = ~uint64_t(0);  // bytes that fit on the disk
  bool keepData = true;           // false: only sizes are kept (the fuzzer's big files)
  uint32_t failOpenInput = 0;     // opening a file for reading fails with this code
  uint64_t readBudget = ~uint64_t(0);  // bytes that can be read back before a read fails
  // Contents that another program puts into a written file just before it is read back.
  std::map<std::string, std::string> changeBeforeReading;
  std::vector<std::string> log;

 private:
  struct Reading {
    std::string key;
    size_t at;
  };
  std::map<std::string, Node> nodes_;
  std::set<std::string> open_;
  int openInputs_ = 0;
};

// ---- host and allocator ----------------------------------------------------------------------------

class RecordingHost final : public sfxengine::Host {
 public:
  bool AskOverwrite(const char* path) override {
    questions.push_back(path);
    return answer;
  }
  uint32_t HelperFolder(sfxengine::Text* folder) override {
    if (helperFolder.empty()) return 3;
    folder->Append(helperFolder.c_str());
    return 0;
  }
  void EntryChecked() override { ++entriesChecked; }
  void DataDone(uint32_t n) override { pieces.push_back(n); }

  bool answer = false;
  std::string helperFolder = "C:\\temp\\";
  std::vector<std::string> questions;
  std::vector<uint32_t> pieces;
  int entriesChecked = 0;
};

// Fails the allocation with the given number (0 = the first), and counts the bytes in use.
struct FailingAllocator {
  int failAt = -1;
  int calls = 0;
  size_t inUse = 0;
  size_t peak = 0;
  std::map<void*, size_t> sizes;
  sfxengine::Allocator allocator{Allocate, Release, this};

  static void* Allocate(void* context, size_t n) {
    auto* self = static_cast<FailingAllocator*>(context);
    if (self->calls++ == self->failAt) return nullptr;
    void* p = malloc(n);
    self->sizes[p] = n;
    self->inUse += n;
    if (self->inUse > self->peak) self->peak = self->inUse;
    return p;
  }
  static void Release(void* context, void* p) {
    auto* self = static_cast<FailingAllocator*>(context);
    self->inUse -= self->sizes[p];
    self->sizes.erase(p);
    free(p);
  }
};

}  // namespace enginekit

#endif  // STOWKIT_TESTS_KIT_ENGINE_KIT_H
