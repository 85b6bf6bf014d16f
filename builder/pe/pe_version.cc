/*
 * Finds one value in a version resource by walking its nested blocks along a path of keys.
 * ReadBlock checks a single block against a limit and works out where its value and children lie.
 * The query runs it on the root, then goes down one path part at a time, and the language lookup
 * is a query with a fixed path. Offsets count from the start of the resource bytes.
 */
#include "pe_version.h"

#include "u_shared.h"

namespace stowkit::pe {
namespace {

constexpr uint32_t kHeader = 6;  // wLength, wValueLength, wType
constexpr int kMaxDepth = 8;

uint32_t Align4(uint32_t v) { return (v + 3) & ~3u; }

struct Block {
  uint32_t start = 0, end = 0;  // [start, end) within the resource
  std::u16string key;
  uint32_t valueStart = 0, valueSize = 0;
  uint32_t childrenStart = 0;
};

// Reads of d are checked against limit alone, so limit must not exceed d.size().
bool ReadBlock(const std::vector<uint8_t>& d, uint32_t at, uint32_t limit, Block* b) {
  if (at > limit || limit - at < kHeader) return false;
  uint32_t length = Get16(&d[at]);
  uint32_t valueLength = Get16(&d[at + 2]);
  uint32_t type = Get16(&d[at + 4]);
  if (length < kHeader || length > limit - at) return false;
  b->start = at;
  b->end = at + length;
  b->key.clear();
  uint32_t p = at + kHeader;
  for (;;) {
    if (b->end - p < 2) return false;
    char16_t c = char16_t(Get16(&d[p]));
    p += 2;
    if (c == 0) break;
    b->key.push_back(c);
  }
  // Padding counts from the block's start: a 15-character key with its terminator ends at 6 + 32 =
  // 38, so the value starts at 40.
  p = Align4(p - at) + at;
  // For type 1 the length counts 16-bit units, otherwise bytes.
  b->valueSize = type == 1 ? valueLength * 2 : valueLength;
  // Without this clamp a block ending before its padding would make the subtraction below wrap.
  b->valueStart = p > b->end ? b->end : p;
  if (b->valueSize > b->end - b->valueStart) return false;
  b->childrenStart = Align4(b->valueStart + b->valueSize - at) + at;
  if (b->childrenStart > b->end) b->childrenStart = b->end;
  return true;
}

bool SameKey(const std::u16string& key, const std::string& want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char16_t b = char16_t(static_cast<unsigned char>(want[i]));
    if (a >= u'a' && a <= u'z') a = char16_t(a - 32);
    if (b >= u'a' && b <= u'z') b = char16_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool QueryVersionValue(const std::vector<uint8_t>& info, const std::string& path,
                       std::vector<uint8_t>* value) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // Empty parts were dropped, so an empty path yields the root's own value.
  if (parts.size() > kMaxDepth || info.size() > 0xFFFFFFFFu) return false;

  Block block;
  if (!ReadBlock(info, 0, uint32_t(info.size()), &block)) return false;
  for (const std::string& part : parts) {
    uint32_t at = block.childrenStart;
    bool found = false;
    Block child;
    while (at < block.end) {
      if (!ReadBlock(info, at, block.end, &child)) return false;
      if (SameKey(child.key, part)) {
        found = true;
        break;
      }
      // A block is at least 6 bytes long, so each round moves forward.
      at = Align4(child.end - block.start) + block.start;  // children are 4-byte aligned
    }
    if (!found) return false;
    block = child;
  }
  value->assign(info.begin() + block.valueStart, info.begin() + block.valueStart + block.valueSize);
  return true;
}

bool FirstTranslationLanguage(const std::vector<uint8_t>& info, uint16_t* language) {
  std::vector<uint8_t> value;
  if (!QueryVersionValue(info, "\\VarFileInfo\\Translation", &value) || value.size() < 2)
    return false;
  *language = Get16(value.data());
  return true;
}

}  // namespace stowkit::pe
