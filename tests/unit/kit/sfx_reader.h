// Reads an SFX file back for the tests: every field, chunk and checksum, inflating each
// chunk and failing loudly on anything out of place.
#ifndef STOWKIT_TESTS_KIT_SFX_READER_H
#define STOWKIT_TESTS_KIT_SFX_READER_H

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "memory_source.h"
#include "temp_folder.h"
#include "u_shared.h"

namespace testkit {

struct SfxEntry {
  stowkit::FileRecordHeader header;
  std::string name;
  std::vector<uint32_t> chunkLengths;  // uncompressed length of every chunk
  std::string data;
  int64_t target = -1;  // the entry whose data a reference names
};

struct SfxFile {
  uint32_t payloadStart = 0;
  std::vector<uint8_t> settings;
  std::vector<SfxEntry> entries;
  size_t payloadSize = 0;
};

// headerLevel: the level bits (the top two of the stream's second byte) every chunk must
// carry: 3 for levels 7 to 12 (78 DA), 2 for 6, 1 for 2 to 5, 0 for level 1.
inline SfxFile ParseSfx(const std::vector<uint8_t>& b, int headerLevel = 3) {
  MemorySource src(b);
  SfxFile sfx;
  sfx.payloadStart = stowkit::FindPayloadStart(src);
  if (sfx.payloadStart == 0) throw std::runtime_error("no PE image");
  size_t pos = sfx.payloadStart;
  auto need = [&](size_t n) {
    if (pos + n > b.size()) throw std::runtime_error("payload cut short");
  };
  need(stowkit::kSettingsBlockSize);
  sfx.settings.assign(b.begin() + pos, b.begin() + pos + stowkit::kSettingsBlockSize);
  pos += stowkit::kSettingsBlockSize;
  const bool compression = stowkit::DecodeSettingsBlock(sfx.settings.data()).compression != 0;
  for (;;) {
    need(stowkit::kRecordHeaderSize);
    SfxEntry e;
    e.header = stowkit::DecodeRecordHeader(&b[pos]);
    pos += stowkit::kRecordHeaderSize;
    if (e.header.IsEndRecord()) break;
    need(size_t(e.header.nameLength));
    e.name.assign(reinterpret_cast<const char*>(&b[pos]), size_t(e.header.nameLength));
    pos += size_t(e.header.nameLength);
    uint32_t sum = stowkit::Checksum(e.name.data(), e.name.size());
    if (e.header.reference) {
      need(stowkit::kReferenceRecordSize);
      uint32_t target = 0;
      if (!stowkit::DecodeReference(&b[pos], &target) || target >= sfx.entries.size() ||
          sfx.entries[target].header.reference || sfx.entries[target].header.IsFolder() ||
          sfx.entries[target].header.size != e.header.size || e.header.size <= 0)
        throw std::runtime_error("bad reference in " + e.name);
      pos += stowkit::kReferenceRecordSize;
      e.target = target;
      e.data = sfx.entries[target].data;
      sum += stowkit::Checksum(e.data.data(), e.data.size());
    } else if (!e.header.IsFolder()) {
      while (e.data.size() < size_t(e.header.size)) {
        if (!compression) {
          const size_t n = size_t(e.header.size);
          need(n);
          e.data.assign(reinterpret_cast<const char*>(&b[pos]), n);
          pos += n;
          break;
        }
        need(8);
        const uint32_t u = stowkit::Get32(&b[pos]);
        const uint32_t c = stowkit::Get32(&b[pos + 4]);
        pos += 8;
        need(c);
        if (c > stowkit::kMaxCompressedChunk) throw std::runtime_error("chunk too large");
        std::string out(u, '\0');
        uLongf outLen = u;
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, &b[pos], c) != Z_OK ||
            outLen != u) {
          throw std::runtime_error("chunk does not inflate to its length in " + e.name);
        }
        // The stream must be one complete zlib stream with a 32 KiB window at its level
        // (78 DA at the default level).
        if (c < 2 || b[pos] != 0x78 || (b[pos] * 256 + b[pos + 1]) % 31 != 0 ||
            b[pos + 1] >> 6 != headerLevel) {
          throw std::runtime_error("not the stream header of the level in " + e.name);
        }
        pos += c;
        e.chunkLengths.push_back(u);
        e.data += out;
      }
      if (e.data.size() != size_t(e.header.size)) throw std::runtime_error("chunks exceed size");
      sum += stowkit::Checksum(e.data.data(), e.data.size());
    } else if (e.header.size != 0) {
      throw std::runtime_error("folder with a size");
    }
    need(4);
    if (stowkit::Get32(&b[pos]) != sum) throw std::runtime_error("checksum of " + e.name);
    pos += 4;
    sfx.entries.push_back(e);
  }
  if (pos != b.size()) throw std::runtime_error("bytes behind the end record");
  sfx.payloadSize = pos - sfx.payloadStart;
  return sfx;
}

inline SfxFile ReadSfx(const std::string& path, int headerLevel = 3) {
  return ParseSfx(ReadFileBytes(path), headerLevel);
}

}  // namespace testkit

#endif  // STOWKIT_TESTS_KIT_SFX_READER_H
