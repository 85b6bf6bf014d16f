// Reading the resource tree of a PE image and rebuilding the image around a new tree.
#include "pe_image.h"

#include <algorithm>
#include <cstring>

#include "u_shared.h"

namespace stowkit::pe {
namespace {

// Turns a PE32 or PE32+ image into a sorted map of type, name and language, lets callers query and
// edit that map, and writes a new image from it. Parse must succeed before anything else: it fills
// the header fields and the section list, then walks the directory tree, noting where resource
// bytes lie without loading them. Load fetches those bytes through the reader the image keeps,
// while resources added by Put carry their own. Rebuild decides the section layout first, has
// SerializeResources emit the tree for the resulting address, and patches the headers and checksum
// last.
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kMaxSections = 96;  // the loader's own limit
constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirSecurity = 4;
constexpr uint32_t kDirRelocation = 5;
constexpr uint32_t kSectionHeaderSize = 40;
// Directory entries use this bit in both fields: in the first it marks a string name instead of an
// ID, in the second a subdirectory instead of a data entry. Offsets stored beside it must
// therefore stay below 2 GiB.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr size_t kMaxResources = 1u << 18;  // far beyond any real image
constexpr uint32_t kResourceSectionFlags = 0x40000040;  // initialized data, readable
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint64_t kMaxImageAddress = 0x7FFFFFFF;  // no image of ours reaches 2 GiB

// Optional-header field offsets shared by PE32 and PE32+.
constexpr uint32_t kOptSizeOfInitializedData = 8;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptFileAlignment = 36;
constexpr uint32_t kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60;
constexpr uint32_t kOptCheckSum = 64;

// Works in 64 bits so that callers can test the result against a limit before narrowing it. 0x1234
// aligned to 0x200 gives 0x1400; an alignment of zero returns v unchanged instead of dividing by
// zero.
uint64_t AlignUp(uint64_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// Returns false in every case, so a caller can store the reason and leave in one statement; err
// may be null.
bool Fail(std::string* err, const char* why) {
  if (err) *err = why;
  return false;
}

// Mirrors the field offsets of the section loop in Parse. Only the first 12 bytes of rest belong
// to the header, at offsets 24 to 35; characteristics follow at 36 from their own field.
void PutSection(uint8_t* p, const Section& s) {
  memcpy(p, s.name, 8);
  Put32(p + 8, s.virtualSize);
  Put32(p + 12, s.virtualAddress);
  Put32(p + 16, s.sizeOfRawData);
  Put32(p + 20, s.pointerToRawData);
  memcpy(p + 24, s.rest, 12);
  Put32(p + 36, s.characteristics);
}

}  // namespace

bool MemoryReader::ReadAt(uint64_t pos, void* buffer, size_t n) {
  // Comparing n with the bytes left, rather than pos + n with the size, keeps a huge pos or n from
  // wrapping round and passing.
  if (pos > bytes_.size() || n > bytes_.size() - pos) return false;
  if (n) memcpy(buffer, bytes_.data() + pos, n);
  return true;
}

ResId ResId::Ascii(const std::string& s) {
  ResId r;
  r.isId = false;
  // The unsigned char keeps bytes above 0x7F from being sign-extended into 0xFFxx units. Only a to
  // z change: 97 becomes 65.
  for (unsigned char c : s) r.name.push_back(char16_t(c >= 'a' && c <= 'z' ? c - 32 : c));
  return r;
}

// The maps are keyed with this order, so SerializeResources can write entries just by iterating
// and needs no sort. ICON, ICON2, ID 1, ID 3 is a correctly ordered sequence.
bool ResIdLess::operator()(const ResId& a, const ResId& b) const {
  if (a.isId != b.isId) return !a.isId;  // strings before IDs
  if (a.isId) return a.id < b.id;
  return a.name < b.name;  // ordinal by UTF-16 unit, a prefix first
}

// ---- reading ----------------------------------------------------------------------------

bool Image::RvaToFile(uint32_t rva, uint32_t size, uint64_t* fileOffset) const {
  // Only bytes present in the file count, so the raw size bounds the match and not the virtual
  // size. With a section at 0x3000 whose 0x200 raw bytes start at 0x400, RVA 0x3010 maps to 0x410,
  // and at most 0x1F0 bytes may be asked for there.
  for (const Section& s : sections_) {
    if (s.sizeOfRawData == 0 || rva < s.virtualAddress) continue;
    uint64_t delta = uint64_t(rva) - s.virtualAddress;
    if (delta >= s.sizeOfRawData) continue;
    // A range may not run on into the next section, because neighbours in memory need not be
    // neighbours in the file.
    if (uint64_t(size) > s.sizeOfRawData - delta) return false;
    uint64_t off = uint64_t(s.pointerToRawData) + delta;
    if (off + size > reader_->Size()) return false;
    *fileOffset = off;
    return true;
  }
  return false;
}

// Clears the results of an earlier parse, so one Image can be used again. A failure can leave a
// partly filled tree behind, so the contents count only after true. The reader must not be null.
bool Image::Parse(std::shared_ptr<Reader> reader, std::string* err) {
  reader_ = std::move(reader);
  types_.clear();
  sections_.clear();
  dataDirs_.clear();
  visited_.clear();
  resourceCount_ = 0;
  resourceSection_ = -1;

  uint8_t dos[64];
  if (!reader_->ReadAt(0, dos, sizeof dos)) return Fail(err, "too small for a DOS header");
  if (dos[0] != 'M' || dos[1] != 'Z') return Fail(err, "no MZ signature");
  peOffset_ = Get32(dos + 0x3C);
  uint8_t coff[24];
  // The cap on the header offset also keeps the 32-bit sums built on it below, up to the section
  // table, from wrapping.
  if (peOffset_ > 0x10000000 || !reader_->ReadAt(peOffset_, coff, sizeof coff))
    return Fail(err, "PE header out of range");
  if (memcmp(coff, "PE\0\0", 4) != 0) return Fail(err, "no PE signature");
  uint32_t sectionCount = Get16(coff + 6);
  sizeOfOptionalHeader_ = Get16(coff + 20);
  if (sectionCount > kMaxSections) return Fail(err, "absurd number of sections");
  optionalOffset_ = peOffset_ + 24;

  std::vector<uint8_t> opt(sizeOfOptionalHeader_);
  // Two bytes are the least that lets the magic be read; the full minimum is known only once the
  // magic has told the two formats apart.
  if (sizeOfOptionalHeader_ < 2 || !reader_->ReadAt(optionalOffset_, opt.data(), opt.size()))
    return Fail(err, "optional header out of range");
  uint16_t magic = Get16(opt.data());
  uint32_t dirStart;
  if (magic == kMagicPe32) {
    is64_ = false;
    dirStart = 96;
  } else if (magic == kMagicPe32Plus) {
    is64_ = true;
    dirStart = 112;
  } else {
    return Fail(err, "unknown optional header magic");
  }
  // Passing this check puts at least 96 bytes in opt, which covers each fixed field offset read
  // below.
  if (opt.size() < dirStart) return Fail(err, "optional header too small");
  sectionAlignment_ = Get32(&opt[kOptSectionAlignment]);
  fileAlignment_ = Get32(&opt[kOptFileAlignment]);
  sizeOfHeaders_ = Get32(&opt[kOptSizeOfHeaders]);
  // In both formats the directory count is the four bytes directly in front of the first
  // directory.
  numberOfRvaAndSizes_ = Get32(&opt[dirStart - 4]);
  // The declared count is cut to what the optional header really has room for. A 240-byte PE32+
  // header gives (240 - 112) / 8 = 16 directories.
  uint32_t dirsPresent = std::min<uint32_t>(numberOfRvaAndSizes_, (opt.size() - dirStart) / 8);
  dirsPresent = std::min<uint32_t>(dirsPresent, 16);
  // From here on the member holds the reduced count, not the value in the file; Rebuild relies on
  // it to know that the resource slot exists before writing there.
  numberOfRvaAndSizes_ = dirsPresent;
  dataDirOffset_ = optionalOffset_ + dirStart;
  for (uint32_t i = 0; i < dirsPresent; ++i)
    dataDirs_.emplace_back(Get32(&opt[dirStart + 8 * i]), Get32(&opt[dirStart + 8 * i + 4]));

  sectionTableOffset_ = optionalOffset_ + sizeOfOptionalHeader_;
  std::vector<uint8_t> table(size_t(sectionCount) * kSectionHeaderSize);
  if (!reader_->ReadAt(sectionTableOffset_, table.data(), table.size()))
    return Fail(err, "section table out of range");
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* p = &table[i * kSectionHeaderSize];
    Section s;
    memcpy(s.name, p, 8);
    s.virtualSize = Get32(p + 8);
    s.virtualAddress = Get32(p + 12);
    s.sizeOfRawData = Get32(p + 16);
    s.pointerToRawData = Get32(p + 20);
    memcpy(s.rest, p + 24, 12);
    s.characteristics = Get32(p + 36);
    sections_.push_back(s);
  }

  // Success here leaves resourceSection_ at -1, which is how Rebuild knows that it has to append a
  // section instead of replacing one.
  if (dataDirs_.size() <= kDirResource || dataDirs_[kDirResource].first == 0)
    return true;  // no resources at all
  uint32_t rva = dataDirs_[kDirResource].first;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    if (s.sizeOfRawData && rva >= s.virtualAddress && rva - s.virtualAddress < s.sizeOfRawData) {
      resourceSection_ = int(i);
      uint32_t delta = rva - s.virtualAddress;
      uint64_t start = uint64_t(s.pointerToRawData) + delta;
      // A section header may promise more bytes than the file has, so the usable end is the
      // smaller of the two.
      uint64_t end = std::min<uint64_t>(uint64_t(s.pointerToRawData) + s.sizeOfRawData,
                                        reader_->Size());
      if (start >= end) return Fail(err, "resource section beyond the end of the file");
      // Names, subdirectories and data entries are addressed relative to the root directory, not
      // the section start. The limit is therefore counted from the root too.
      resourceDirOffset_ = uint32_t(start);
      resourceLimit_ = uint32_t(end - start);
      break;
    }
  }
  if (resourceSection_ < 0) return Fail(err, "resource directory outside every section");
  return ParseDirectory(0, 0, nullptr, nullptr, err);
}

// Reads a 16-bit count followed by that many UTF-16 units, with no terminator. The text is kept
// exactly as stored, without changing case.
bool Image::ReadName(uint32_t offset, std::u16string* out, std::string* err) {
  uint8_t len[2];
  if (offset > resourceLimit_ || resourceLimit_ - offset < 2 ||
      !reader_->ReadAt(uint64_t(resourceDirOffset_) + offset, len, 2))
    return Fail(err, "resource name out of range");
  uint32_t n = Get16(len);
  // Dividing the remaining bytes avoids multiplying an unchecked count. With 12 bytes left from
  // offset, 2 go to the count and 10 / 2 = 5 units may follow.
  if ((resourceLimit_ - offset - 2) / 2 < n) return Fail(err, "resource name out of range");
  std::vector<uint8_t> bytes(size_t(n) * 2);
  if (!reader_->ReadAt(uint64_t(resourceDirOffset_) + offset + 2, bytes.data(), bytes.size()))
    return Fail(err, "resource name out of range");
  out->clear();
  for (uint32_t i = 0; i < n; ++i) out->push_back(char16_t(Get16(&bytes[2 * i])));
  return true;
}

// The tree is exactly three levels deep (type, name, language); a directory is read at
// most once, so a loop or a shared subtree is refused rather than followed.
bool Image::ParseDirectory(uint32_t offset, int level, const ResId* type, const ResId* name,
                           std::string* err) {
  if (!visited_.insert(offset).second) return Fail(err, "loop in the resource directory");
  if (visited_.size() > kMaxResources) return Fail(err, "absurd number of resource directories");
  uint8_t head[16];
  if (offset > resourceLimit_ || resourceLimit_ - offset < 16 ||
      !reader_->ReadAt(uint64_t(resourceDirOffset_) + offset, head, 16))
    return Fail(err, "resource directory truncated");
  // The header counts named and ID entries separately, but they form one array. Which kind an
  // entry is gets decided by its own high bit, not by its position.
  uint32_t count = uint32_t(Get16(head + 12)) + Get16(head + 14);
  // With 40 bytes left from offset, 16 are the header and (40 - 16) / 8 = 3 entries fit; a larger
  // count is refused before anything is allocated for it.
  if ((resourceLimit_ - offset - 16) / 8 < count) return Fail(err, "resource directory truncated");
  std::vector<uint8_t> entries(size_t(count) * 8);
  if (!reader_->ReadAt(uint64_t(resourceDirOffset_) + offset + 16, entries.data(), entries.size()))
    return Fail(err, "resource directory truncated");

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameField = Get32(&entries[8 * i]);
    uint32_t target = Get32(&entries[8 * i + 4]);
    ResId key;
    if (nameField & kSubdirectoryBit) {
      if (level == 2) return Fail(err, "named language entry");
      key.isId = false;
      if (!ReadName(nameField & ~kSubdirectoryBit, &key.name, err)) return false;
    } else {
      if (nameField > 0xFFFF) return Fail(err, "resource ID out of range");
      key.id = uint16_t(nameField);
    }
    bool isDir = (target & kSubdirectoryBit) != 0;
    // Entries at levels 0 and 1 must lead to directories and entries at level 2 to data. This also
    // stops the recursion at a fixed depth.
    if (isDir != (level < 2)) return Fail(err, "resource directory of the wrong depth");
    if (level < 2) {
      if (level == 0) {
        if (types_.count(key)) return Fail(err, "duplicate resource type");
        // The empty entry is made before descending, so a second entry with the same key is
        // caught, and a type without names still appears in the tree.
        types_[key];
      } else {
        NameMap& names = types_[*type];
        if (names.count(key)) return Fail(err, "duplicate resource name");
        names[key];
      }
      // The keys are passed as pointers into the frames of the callers, which outlive the nested
      // call. Level 0 hands its key down as the type; level 1 passes the type on and adds its own
      // key as the name.
      if (!ParseDirectory(target & ~kSubdirectoryBit, level + 1, level == 0 ? &key : type,
                          level == 1 ? &key : nullptr, err))
        return false;
      continue;
    }
    // A data entry: RVA, size, code page, reserved.
    uint8_t data[16];
    if (target > resourceLimit_ || resourceLimit_ - target < 16 ||
        !reader_->ReadAt(uint64_t(resourceDirOffset_) + target, data, 16))
      return Fail(err, "resource data entry out of range");
    Resource r;
    r.size = Get32(data + 4);
    r.codePage = Get32(data + 8);
    // Unlike the other offsets in the tree, this one is an RVA and may point into a different
    // section, so it goes through the section list. An empty resource is accepted whatever its RVA
    // says.
    if (r.size && !RvaToFile(Get32(data), r.size, &r.fileOffset))
      return Fail(err, "resource data out of range");
    if (++resourceCount_ > kMaxResources) return Fail(err, "absurd number of resources");
    LanguageMap& langs = types_[*type][*name];
    if (langs.count(key.id)) return Fail(err, "duplicate resource language");
    langs[key.id] = std::move(r);
  }
  return true;
}

std::vector<ResId> Image::Names(const ResId& type) const {
  std::vector<ResId> out;
  auto t = types_.find(type);
  if (t != types_.end())
    for (const auto& n : t->second) out.push_back(n.first);
  return out;
}

std::vector<uint16_t> Image::Languages(const ResId& type, const ResId& name) const {
  std::vector<uint16_t> out;
  auto t = types_.find(type);
  if (t == types_.end()) return out;
  auto n = t->second.find(name);
  if (n == t->second.end()) return out;
  for (const auto& l : n->second) out.push_back(l.first);
  return out;
}

// The pointer refers to the element inside the map. It survives changes to other keys, but not
// deletion of this resource or a new Parse.
const Resource* Image::Find(const ResId& type, const ResId& name, uint16_t language) const {
  auto t = types_.find(type);
  if (t == types_.end()) return nullptr;
  auto n = t->second.find(name);
  if (n == t->second.end()) return nullptr;
  auto l = n->second.find(language);
  return l == n->second.end() ? nullptr : &l->second;
}

// With languages 1031 and 1033 present and 1036 preferred, neither 1036 nor 0 matches, so 1031 is
// returned.
const Resource* Image::FindAnyLanguage(const ResId& type, const ResId& name, uint16_t preferred,
                                       uint16_t* found) const {
  std::vector<uint16_t> langs = Languages(type, name);
  if (langs.empty()) return nullptr;
  uint16_t pick = langs.front();  // the lowest
  for (uint16_t want : {preferred, uint16_t(0)}) {
    if (std::find(langs.begin(), langs.end(), want) != langs.end()) {
      pick = want;
      break;
    }
  }
  if (found) *found = pick;
  return Find(type, name, pick);
}

bool Image::Load(const Resource& r, std::vector<uint8_t>* out) const {
  if (r.inMemory) {
    *out = r.data;
    return true;
  }
  // The buffer is sized before the read, so after a failure *out still has r.size bytes; only the
  // return value tells whether they are valid.
  out->assign(r.size, 0);
  return r.size == 0 || (reader_ && reader_->ReadAt(r.fileOffset, out->data(), r.size));
}

// Keys are matched exactly as stored. Put upper-cases its names but this does not, so a name the
// image holds in lower case must be passed in lower case.
bool Image::Delete(const ResId& type, const ResId& name, uint16_t language) {
  auto t = types_.find(type);
  if (t == types_.end()) return false;
  auto n = t->second.find(name);
  if (n == t->second.end()) return false;
  if (!n->second.erase(language)) return false;
  // The name must go before the type is tested, since removing the last name is what empties the
  // type.
  if (n->second.empty()) t->second.erase(n);
  if (t->second.empty()) types_.erase(t);
  return true;
}

void Image::Put(const ResId& type, const ResId& name, uint16_t language,
                std::vector<uint8_t> data) {
  auto upper = [](ResId id) {
    if (!id.isId)
      for (char16_t& c : id.name)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return id;
  };
  // A replacement starts from a fresh Resource, so the code page of the one it replaces is not
  // carried over and becomes 0.
  Resource r;
  r.size = uint32_t(data.size());
  r.data = std::move(data);
  r.inMemory = true;
  types_[upper(type)][upper(name)][language] = std::move(r);
}

// ---- writing ----------------------------------------------------------------------------

// Layout of the new resource section: all directory tables (root, then every name
// directory, then every language directory), the data entries, the name strings, and
// the resource bytes, each resource on an 8-byte boundary.
std::vector<uint8_t> Image::SerializeResources(uint32_t baseRva, bool* ok) const {
  *ok = false;
  // The first pass only measures, so that each region has a fixed start before anything is
  // written. One type, name and language, all IDs, with 5 bytes of data: three directories of 24
  // bytes make 72, the data entry ends at 88, the data starts at 88 and the total is rounded from
  // 93 to 96.
  uint64_t dirBytes = 16 + 8 * uint64_t(types_.size());
  uint64_t dataEntries = 0;
  for (const auto& t : types_) {
    dirBytes += 16 + 8 * uint64_t(t.second.size());
    for (const auto& n : t.second) {
      dirBytes += 16 + 8 * uint64_t(n.second.size());
      dataEntries += n.second.size();
    }
  }
  uint64_t stringBytes = 0;
  auto addString = [&](const ResId& id) {
    if (!id.isId) stringBytes += 2 + 2 * uint64_t(id.name.size());
  };
  for (const auto& t : types_) {
    addString(t.first);
    for (const auto& n : t.second) addString(n.first);
  }
  uint64_t entriesStart = dirBytes;
  uint64_t stringsStart = entriesStart + 16 * dataEntries;
  uint64_t dataStart = AlignUp(stringsStart + stringBytes, 8);
  uint64_t total = dataStart;
  for (const auto& t : types_)
    for (const auto& n : t.second)
      for (const auto& l : n.second) total = AlignUp(total + l.second.size, 8);
  // The bound keeps each section offset and RVA clear of the high bit, which the directory entries
  // need as a flag.
  if (total + uint64_t(baseRva) > 0x7FFFFFFF) return {};

  std::vector<uint8_t> out(total, 0);
  uint32_t nextDir = 0, nextEntry = uint32_t(entriesStart), nextString = uint32_t(stringsStart);
  uint32_t nextData = uint32_t(dataStart);
  // Writes the string as a side effect and moves nextString on, so it must be called exactly once
  // for each key; a second call would run past the space measured for strings.
  auto nameField = [&](const ResId& id) -> uint32_t {
    if (id.isId) return id.id;
    uint32_t at = nextString;
    Put16(&out[at], uint16_t(id.name.size()));
    for (size_t i = 0; i < id.name.size(); ++i) Put16(&out[at + 2 + 2 * i], id.name[i]);
    nextString += uint32_t(2 + 2 * id.name.size());
    return at | kSubdirectoryBit;
  };
  bool countsFit = true;
  auto writeDirHeader = [&](uint32_t at, size_t named, size_t ids) {
    // The on-disk counts are 16 bits wide. An excess is only remembered here and reported through
    // *ok at the end.
    countsFit = countsFit && named <= 0xFFFF && ids <= 0xFFFF;
    Put16(&out[at + 12], uint16_t(named));
    Put16(&out[at + 14], uint16_t(ids));
  };
  auto countNamed = [](const auto& map) {
    size_t n = 0;
    for (const auto& e : map) n += e.first.isId ? 0 : 1;
    return n;
  };

  // Directories are placed breadth-first: root, the name directories of every type, then
  // the language directories of every name.
  uint32_t root = nextDir;
  nextDir += uint32_t(16 + 8 * types_.size());
  writeDirHeader(root, countNamed(types_), types_.size() - countNamed(types_));
  // The offset of each type's name directory is kept because its entries are filled in by the
  // second loop, once the places of the language directories are known.
  std::vector<uint32_t> nameDirs;
  size_t ti = 0;
  for (const auto& t : types_) {
    uint32_t dir = nextDir;
    nextDir += uint32_t(16 + 8 * t.second.size());
    writeDirHeader(dir, countNamed(t.second), t.second.size() - countNamed(t.second));
    Put32(&out[root + 16 + 8 * ti], nameField(t.first));
    Put32(&out[root + 16 + 8 * ti + 4], dir | kSubdirectoryBit);
    nameDirs.push_back(dir);
    ++ti;
  }
  ti = 0;
  // Iterates the same unchanged map as the loop above, so ti picks the matching element of
  // nameDirs.
  for (const auto& t : types_) {
    size_t ni = 0;
    for (const auto& n : t.second) {
      uint32_t dir = nextDir;
      nextDir += uint32_t(16 + 8 * n.second.size());
      writeDirHeader(dir, 0, n.second.size());
      Put32(&out[nameDirs[ti] + 16 + 8 * ni], nameField(n.first));
      Put32(&out[nameDirs[ti] + 16 + 8 * ni + 4], dir | kSubdirectoryBit);
      size_t li = 0;
      for (const auto& l : n.second) {
        std::vector<uint8_t> bytes;
        // Yields exactly the size counted in the first pass, which is why the copy below stays
        // inside its slot. Returning early leaves *ok false.
        if (!Load(l.second, &bytes)) return {};
        uint32_t entry = nextEntry;
        nextEntry += 16;
        Put32(&out[dir + 16 + 8 * li], l.first);
        Put32(&out[dir + 16 + 8 * li + 4], entry);
        // The data entry needs an address relative to the image, hence baseRva. The directory
        // offsets written above are relative to the section, so the result is valid only at the
        // address it was built for.
        Put32(&out[entry], baseRva + nextData);
        Put32(&out[entry + 4], uint32_t(bytes.size()));
        Put32(&out[entry + 8], l.second.codePage);
        if (!bytes.empty()) memcpy(&out[nextData], bytes.data(), bytes.size());
        nextData = uint32_t(AlignUp(nextData + bytes.size(), 8));
        ++li;
      }
      ++ni;
    }
    ++ti;
  }
  *ok = countsFit;
  return out;
}

// Builds a new file in *out and leaves the Image itself unchanged. The checks come first, but some
// failures occur after copying has begun, so *out means nothing unless true is returned.
bool Image::Rebuild(std::vector<uint8_t>* out, std::string* err) const {
  auto* mem = dynamic_cast<MemoryReader*>(reader_.get());
  if (!mem) return Fail(err, "image not held in memory");
  const std::vector<uint8_t>& src = mem->bytes();
  if (numberOfRvaAndSizes_ <= kDirResource) return Fail(err, "no resource data directory");
  // A power of two has a single bit set, so v & (v - 1) is zero for it: 0x200 & 0x1FF gives 0.
  if (fileAlignment_ == 0 || sectionAlignment_ == 0 || (fileAlignment_ & (fileAlignment_ - 1)) ||
      (sectionAlignment_ & (sectionAlignment_ - 1)))
    return Fail(err, "bad alignment");
  // Changing the image would invalidate its Authenticode signature, so a signed image is refused.
  if (dataDirs_.size() > kDirSecurity && dataDirs_[kDirSecurity].first != 0)
    return Fail(err, "signed image");

  // The image must end exactly at its last section's raw data: anything behind it
  // (an overlay, a payload, a symbol table) would be lost.
  uint64_t imageEnd = 0;
  for (const Section& s : sections_)
    if (s.sizeOfRawData) imageEnd = std::max<uint64_t>(imageEnd, uint64_t(s.pointerToRawData) + s.sizeOfRawData);
  if (imageEnd != src.size()) return Fail(err, "data behind the last section");
  // The layout below takes a higher index to mean a higher address, for instance when it treats
  // the sections after the resource section as lying behind it.
  for (size_t i = 1; i < sections_.size(); ++i)
    if (sections_[i].virtualAddress <= sections_[i - 1].virtualAddress)
      return Fail(err, "sections out of order");

  bool hasRelocs = dataDirs_.size() > kDirRelocation && dataDirs_[kDirRelocation].first != 0;
  uint32_t relocRva = hasRelocs ? dataDirs_[kDirRelocation].first : 0;
  // Takes the larger of the memory and file sizes, so sections placed after one another cannot
  // overlap whichever of the two is bigger.
  auto span = [](const Section& s) { return std::max(s.virtualSize, s.sizeOfRawData); };

  // Sections behind the resource section move in front of it; only the relocation
  // section may be there, since nothing refers to its own address but data directory 5.
  size_t keep = resourceSection_ >= 0 ? size_t(resourceSection_) : sections_.size();
  std::vector<Section> moved;
  for (size_t i = keep + 1; i < sections_.size() && resourceSection_ >= 0; ++i) {
    const Section& s = sections_[i];
    bool holdsRelocs = hasRelocs && relocRva >= s.virtualAddress &&
                       relocRva - s.virtualAddress < span(s);
    if (!holdsRelocs || s.sizeOfRawData == 0) return Fail(err, "section behind resources cannot move");
    moved.push_back(s);
  }
  uint32_t rawStart;
  uint32_t vaStart;
  if (resourceSection_ >= 0) {
    const Section& r = sections_[keep];
    // The whole section is replaced, so the tree has to begin at its first byte; anything in front
    // of it would be dropped.
    if (dataDirs_[kDirResource].first != r.virtualAddress)
      return Fail(err, "resource section holds other data");
    for (size_t d = 0; d < dataDirs_.size(); ++d) {
      if (d == kDirResource || d == kDirSecurity || dataDirs_[d].first == 0) continue;
      if (dataDirs_[d].first >= r.virtualAddress && dataDirs_[d].first - r.virtualAddress < span(r))
        return Fail(err, "resource section holds other data");
    }
    rawStart = r.pointerToRawData;
    vaStart = r.virtualAddress;
    // The output is cut at rawStart, so each kept section must have its data entirely in front of
    // that point.
    for (size_t i = 0; i < keep; ++i) {
      const Section& s = sections_[i];
      if (s.sizeOfRawData && uint64_t(s.pointerToRawData) + s.sizeOfRawData > rawStart)
        return Fail(err, "section data behind the resource section");
    }
    for (const Section& m : moved)
      if (m.pointerToRawData < uint64_t(r.pointerToRawData) + r.sizeOfRawData)
        return Fail(err, "section data out of order");
  } else {
    // A new section: its header must fit in front of the first section's data.
    uint64_t tableEnd = uint64_t(sectionTableOffset_) + (sections_.size() + 1) * kSectionHeaderSize;
    // The new header has to end before both the declared header size and the earliest section
    // data. A table at 0x178 with four sections grows to 0x178 + 5 * 40 = 0x240, which fits in
    // front of data at 0x400.
    uint64_t firstRaw = sizeOfHeaders_;
    for (const Section& s : sections_)
      if (s.sizeOfRawData) firstRaw = std::min<uint64_t>(firstRaw, s.pointerToRawData);
    if (sections_.size() >= kMaxSections || tableEnd > firstRaw)
      return Fail(err, "no room for another section header");
    rawStart = uint32_t(AlignUp(src.size(), fileAlignment_));
    uint64_t vaEnd = sizeOfHeaders_;
    for (const Section& s : sections_) vaEnd = std::max<uint64_t>(vaEnd, uint64_t(s.virtualAddress) + span(s));
    // A virtual size that runs past 2 GiB would wrap the new section's address round onto
    // the others.
    if (AlignUp(vaEnd, sectionAlignment_) > kMaxImageAddress) return Fail(err, "image too large");
    vaStart = uint32_t(AlignUp(vaEnd, sectionAlignment_));
  }

  // The rewritten headers end with the new section table: no section data may lie there,
  // or the table would overwrite it (or be written beyond a short image).
  const uint64_t headersEnd =
      uint64_t(sectionTableOffset_) + (keep + moved.size() + 1) * kSectionHeaderSize;
  if (rawStart < headersEnd) return Fail(err, "section data inside the headers");
  for (size_t i = 0; i < keep; ++i)
    if (sections_[i].sizeOfRawData && sections_[i].pointerToRawData < headersEnd)
      return Fail(err, "section data inside the headers");

  std::vector<Section> table(sections_.begin(), sections_.begin() + keep);
  // Copies the headers and the kept sections unchanged. When a section is appended, rawStart can
  // lie past the end of the source, and the resize fills the gap with zeros.
  out->assign(src.begin(), src.begin() + std::min<uint64_t>(rawStart, src.size()));
  out->resize(rawStart, 0);
  uint64_t va = vaStart;
  uint32_t newRelocRva = relocRva;
  for (const Section& old : moved) {
    Section m = old;
    // The directory keeps its distance from the section start. If the section moves from 0x9000 to
    // 0x5000, a directory at 0x9000 ends up at 0x5000.
    if (relocRva >= old.virtualAddress && relocRva - old.virtualAddress < span(old))
      newRelocRva = uint32_t(va + (relocRva - old.virtualAddress));
    m.virtualAddress = uint32_t(va);
    m.pointerToRawData = uint32_t(out->size());
    // The source range is inside src because the file was shown above to end exactly where the
    // furthest section data ends.
    out->insert(out->end(), src.begin() + old.pointerToRawData,
                src.begin() + old.pointerToRawData + old.sizeOfRawData);
    table.push_back(m);
    va = AlignUp(va + span(old), sectionAlignment_);
    if (va > kMaxImageAddress) return Fail(err, "image too large");
  }

  bool ok = false;
  // Runs only after the moved sections are placed, since va is now the final address that the data
  // entries must contain.
  std::vector<uint8_t> rsrc = SerializeResources(uint32_t(va), &ok);
  if (!ok) return Fail(err, "resources too large or unreadable");
  Section r;
  uint32_t oldResourceRaw = 0;
  if (resourceSection_ >= 0) {
    // Starting from the old header keeps the name, the flags and the remaining fields of the
    // section; only its position and sizes are replaced.
    r = sections_[keep];
    oldResourceRaw = r.sizeOfRawData;
  } else {
    memcpy(r.name, ".rsrc", 5);
    r.characteristics = kResourceSectionFlags;
  }
  r.virtualAddress = uint32_t(va);
  r.virtualSize = uint32_t(rsrc.size());
  // The raw size is padded to the file alignment while the virtual size stays exact: 0x1234 bytes
  // give 0x1400 raw at an alignment of 0x200.
  r.sizeOfRawData = uint32_t(AlignUp(rsrc.size(), fileAlignment_));
  r.pointerToRawData = uint32_t(out->size());
  if (uint64_t(r.pointerToRawData) + r.sizeOfRawData > 0x7FFFFFFF) return Fail(err, "image too large");
  out->insert(out->end(), rsrc.begin(), rsrc.end());
  out->resize(size_t(r.pointerToRawData) + r.sizeOfRawData, 0);
  table.push_back(r);
  // After this step va is the aligned end of the last section, which is the value stored as the
  // image size below.
  va = AlignUp(va + std::max(r.virtualSize, r.sizeOfRawData), sectionAlignment_);
  if (va > kMaxImageAddress) return Fail(err, "image too large");

  // Headers: section table, section count, data directories, sizes, checksum.
  uint8_t* b = out->data();
  for (size_t i = 0; i < table.size(); ++i)
    PutSection(b + sectionTableOffset_ + i * kSectionHeaderSize, table[i]);
  Put16(b + peOffset_ + 6, uint16_t(table.size()));
  Put32(b + dataDirOffset_ + 8 * kDirResource, r.virtualAddress);
  Put32(b + dataDirOffset_ + 8 * kDirResource + 4, uint32_t(rsrc.size()));
  // Only the address changes; the section was copied byte for byte, so the size in the directory
  // still holds.
  if (hasRelocs) Put32(b + dataDirOffset_ + 8 * kDirRelocation, newRelocRva);
  Put32(b + optionalOffset_ + kOptSizeOfImage, uint32_t(va));
  if (r.characteristics & kInitializedData) {
    uint32_t init = Get32(b + optionalOffset_ + kOptSizeOfInitializedData);
    // Swaps the old resource section's share for the new one: 0x3000 - 0x800 + 0x1400 gives
    // 0x3C00. For an appended section the old share is 0.
    Put32(b + optionalOffset_ + kOptSizeOfInitializedData, init - oldResourceRaw + r.sizeOfRawData);
  }
  // The checksum covers the headers as well, so it must come after every other write to the
  // output.
  Put32(b + optionalOffset_ + kOptCheckSum, 0);
  Put32(b + optionalOffset_ + kOptCheckSum,
        PeChecksum(b, out->size(), optionalOffset_ + kOptCheckSum));
  return true;
}

uint32_t PeChecksum(const uint8_t* data, size_t size, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    // The field spans two 16-bit words. Skipping both makes the result independent of whatever
    // value is stored there.
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    // With an odd size, the last byte is summed as a word whose high byte is zero.
    uint32_t word = data[i] | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
    sum += word;
    // Adds the carry back in at the low end: 0xFFFF + 2 = 0x10001 folds to 2. Folding at each step
    // keeps the sum within 16 bits.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + size);
}

}  // namespace stowkit::pe
