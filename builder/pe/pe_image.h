// A portable PE resource editor: reads the resource tree of a PE32 or PE32+ image,
// lets the caller delete and add resources, and rebuilds the image with a fresh
// resource section as its last section. No Win32 calls, so the Windows builder and
// the native builder produce the same bytes.
//
// Every size and offset taken from the file is checked before it is used; a damaged
// image makes Parse fail instead of reading out of bounds.
#ifndef STOWKIT_BUILDER_PE_IMAGE_H
#define STOWKIT_BUILDER_PE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace stowkit::pe {

// Random access to the bytes of an image (a file or a buffer).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual uint64_t Size() const = 0;
  // Exactly n bytes at pos; false on any shortfall.
  virtual bool ReadAt(uint64_t pos, void* buffer, size_t n) = 0;
};

class MemoryReader : public Reader {
 public:
  explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t pos, void* buffer, size_t n) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class FileReader : public Reader {
 public:
  ~FileReader() override;
  bool Open(const std::string& path);
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* buffer, size_t n) override;

 private:
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

// A resource type, name or language key: a 16-bit ID or a UTF-16 string.
struct ResId {
  bool isId = true;
  uint16_t id = 0;
  std::u16string name;

  static ResId Id(uint16_t v) { ResId r; r.id = v; return r; }
  static ResId Str(std::u16string s) { ResId r; r.isId = false; r.name = std::move(s); return r; }
  // ASCII text, upper-cased as the resource compiler and the update functions store it.
  static ResId Ascii(const std::string& s);
  bool operator==(const ResId& o) const {
    return isId == o.isId && (isId ? id == o.id : name == o.name);
  }
};

// Directory order: string names first, ordinally by UTF-16 unit (a prefix sorts first),
// then numeric IDs ascending. The loader's binary search relies on this order.
struct ResIdLess {
  bool operator()(const ResId& a, const ResId& b) const;
};

// One resource: its bytes live either in memory (added by the caller) or at a range of
// the image the resource was read from, loaded on demand.
struct Resource {
  std::vector<uint8_t> data;
  bool inMemory = false;
  uint64_t fileOffset = 0;
  uint32_t size = 0;
  uint32_t codePage = 0;
};

using LanguageMap = std::map<uint16_t, Resource>;
using NameMap = std::map<ResId, LanguageMap, ResIdLess>;
using TypeMap = std::map<ResId, NameMap, ResIdLess>;

struct Section {
  char name[8] = {};
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint8_t rest[16] = {};  // relocation/line-number fields and characteristics, kept as read
  uint32_t characteristics = 0;
};

class Image {
 public:
  // Reads the headers and the resource tree through reader, which the image keeps for
  // loading resource bytes later. false (with a reason in *err) for anything damaged.
  bool Parse(std::shared_ptr<Reader> reader, std::string* err);

  bool is64() const { return is64_; }
  const std::vector<Section>& sections() const { return sections_; }
  const TypeMap& resources() const { return types_; }

  // Names of a type in directory order; languages of a name in ascending order.
  std::vector<ResId> Names(const ResId& type) const;
  std::vector<uint16_t> Languages(const ResId& type, const ResId& name) const;
  // The resource in exactly this language, or null.
  const Resource* Find(const ResId& type, const ResId& name, uint16_t language) const;
  // The resource in the first language of this fixed order: preferred, neutral (0), the
  // lowest language present. *found receives the language. Null when the name is absent.
  const Resource* FindAnyLanguage(const ResId& type, const ResId& name, uint16_t preferred,
                                  uint16_t* found = nullptr) const;
  // The bytes of a resource of this image; false when they cannot be read.
  bool Load(const Resource& r, std::vector<uint8_t>* out) const;

  // Removes one resource; true if it existed. Empty names and types disappear with it.
  bool Delete(const ResId& type, const ResId& name, uint16_t language);
  // Adds or replaces one resource. String names are stored upper-cased.
  void Put(const ResId& type, const ResId& name, uint16_t language, std::vector<uint8_t> data);

  // The whole image with the current resource set: the resource section rebuilt as the
  // last section, relocations moved in front of it, headers and checksum updated, the
  // file ending at the end of its last section's raw data. Needs the image's bytes in
  // full (Parse with a MemoryReader).
  bool Rebuild(std::vector<uint8_t>* out, std::string* err) const;

 private:
  bool ParseDirectory(uint32_t offset, int level, const ResId* type, const ResId* name,
                      std::string* err);
  bool ReadName(uint32_t offset, std::u16string* out, std::string* err);
  bool RvaToFile(uint32_t rva, uint32_t size, uint64_t* fileOffset) const;
  std::vector<uint8_t> SerializeResources(uint32_t baseRva, bool* ok) const;

  std::shared_ptr<Reader> reader_;
  bool is64_ = false;
  uint32_t peOffset_ = 0;
  uint32_t optionalOffset_ = 0;
  uint16_t sizeOfOptionalHeader_ = 0;
  uint32_t sectionTableOffset_ = 0;
  uint32_t dataDirOffset_ = 0;
  uint32_t numberOfRvaAndSizes_ = 0;
  uint32_t sectionAlignment_ = 0;
  uint32_t fileAlignment_ = 0;
  uint32_t sizeOfHeaders_ = 0;
  std::vector<Section> sections_;
  std::vector<std::pair<uint32_t, uint32_t>> dataDirs_;  // RVA and size
  int resourceSection_ = -1;  // index of the section holding the resource directory
  uint32_t resourceDirOffset_ = 0;  // file offset of the root directory
  uint32_t resourceLimit_ = 0;      // bytes of resource section from the root onwards
  std::set<uint32_t> visited_;      // directory offsets seen while parsing
  size_t resourceCount_ = 0;
  TypeMap types_;
};

// The PE checksum of an image: 16-bit one's-complement sum with the checksum field
// taken as zero, plus the file length.
uint32_t PeChecksum(const uint8_t* data, size_t size, size_t checksumOffset);

// One resource-update transaction on a file: Begin reads the whole file, the caller edits
// image(), Commit writes the rebuilt image beside the file and replaces it in one step.
// Without Commit nothing is written.
class ResourceUpdate {
 public:
  bool Begin(const std::string& path);
  Image& image() { return image_; }
  bool Commit();

 private:
  std::string path_;
  Image image_;
  bool begun_ = false;
};

// Reads the whole file; false when it cannot be opened or read, or is larger than limit.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t limit);
// Replaces `to` by `from` in one step (rename; MoveFileExA on Windows).
bool ReplaceFileWith(const std::string& from, const std::string& to);

}  // namespace stowkit::pe

#endif  // STOWKIT_BUILDER_PE_IMAGE_H
