// Minimal PE images assembled byte by byte: for the resource editor's tests, and as the
// head image in front of a payload.
//
// MiniImage's layout (PE32; PE32+ has a 16-byte longer optional header):
//   0x000 headers   e_lfanew 0x40, three sections
//   0x200 .text     VA 0x1000, 0x200 bytes of 0xCC
//   0x400 .rsrc     VA 0x2000: one resource, type 24, ID 1, language 0x409, "hello"
//   0x600 .reloc    VA 0x3000: one 12-byte relocation block
#ifndef STOWKIT_TESTS_KIT_PE_BUILDER_H
#define STOWKIT_TESTS_KIT_PE_BUILDER_H

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace testkit {

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, uint16_t(v));
  put16(b, at + 2, uint16_t(v >> 16));
}
inline std::vector<uint8_t> Patch(std::vector<uint8_t> b, size_t at, uint32_t v) {
  put32(b, at, v);
  return b;
}
inline std::vector<uint8_t> Patch16(std::vector<uint8_t> b, size_t at, uint16_t v) {
  put16(b, at, v);
  return b;
}

constexpr uint32_t kRsrcRaw = 0x400;
constexpr uint32_t kDirOffset = 0x40 + 24 + 96;  // data directories of the PE32 image
constexpr uint8_t kRelocMarker[12] = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x10, 0x30, 0x20, 0x30};

inline void Section(std::vector<uint8_t>& b, size_t at, const char* name, uint32_t vsize,
                    uint32_t va, uint32_t rawSize, uint32_t raw, uint32_t flags) {
  memcpy(&b[at], name, strlen(name));
  put32(b, at + 8, vsize);
  put32(b, at + 12, va);
  put32(b, at + 16, rawSize);
  put32(b, at + 20, raw);
  put32(b, at + 36, flags);
}

inline std::vector<uint8_t> Headers(bool is64, uint16_t sections) {
  std::vector<uint8_t> b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, 0x40);
  memcpy(&b[0x40], "PE\0\0", 4);
  put16(b, 0x44, is64 ? 0x8664 : 0x14C);
  put16(b, 0x46, sections);
  uint16_t optSize = is64 ? 240 : 224;
  put16(b, 0x54, optSize);
  put16(b, 0x56, is64 ? 0x22 : 0x102);
  size_t opt = 0x58;
  put16(b, opt, is64 ? 0x20B : 0x10B);
  put32(b, opt + 16, 0x1000);  // entry point
  put32(b, opt + 32, 0x1000);  // section alignment
  put32(b, opt + 36, 0x200);   // file alignment
  put16(b, opt + 40, 4);
  put32(b, opt + 56, 0x1000 + 0x1000 * sections);  // SizeOfImage
  put32(b, opt + 60, 0x200);                        // SizeOfHeaders
  put16(b, opt + 68, 2);                            // GUI subsystem
  size_t dirs = opt + (is64 ? 112 : 96);
  put32(b, dirs - 4, 16);
  return b;
}

inline std::vector<uint8_t> MiniImage(bool is64) {
  std::vector<uint8_t> b = Headers(is64, 3);
  size_t opt = 0x58;
  size_t dirs = opt + (is64 ? 112 : 96);
  put32(b, dirs + 16, 0x2000);  // resources
  put32(b, dirs + 20, 0x5D);
  put32(b, dirs + 40, 0x3000);  // relocations
  put32(b, dirs + 44, 12);
  size_t table = opt + (is64 ? 240 : 224);
  Section(b, table, ".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020);
  Section(b, table + 40, ".rsrc", 0x5D, 0x2000, 0x200, 0x400, 0x40000040);
  Section(b, table + 80, ".reloc", 12, 0x3000, 0x200, 0x600, 0x42000040);
  b.resize(0x800, 0);
  memset(&b[0x200], 0xCC, 0x200);

  const size_t r = kRsrcRaw;
  put16(b, r + 14, 1);  // root: one ID entry
  put32(b, r + 16, 24);
  put32(b, r + 20, 0x80000018);
  put16(b, r + 0x18 + 14, 1);  // names of type 24
  put32(b, r + 0x18 + 16, 1);
  put32(b, r + 0x18 + 20, 0x80000030);
  put16(b, r + 0x30 + 14, 1);  // languages of ID 1
  put32(b, r + 0x30 + 16, 0x409);
  put32(b, r + 0x30 + 20, 0x48);
  put32(b, r + 0x48, 0x2058);  // data entry: RVA, size, code page
  put32(b, r + 0x48 + 4, 5);
  memcpy(&b[r + 0x58], "hello", 5);

  memcpy(&b[0x600], kRelocMarker, 12);
  return b;
}

// Two sections (.text and .data), no resource directory.
inline std::vector<uint8_t> MiniImageWithoutResources() {
  std::vector<uint8_t> b = Headers(false, 2);
  size_t table = 0x58 + 224;
  Section(b, table, ".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020);
  Section(b, table + 40, ".data", 0x10, 0x2000, 0x200, 0x400, 0xC0000040);
  b.resize(0x600, 0);
  return b;
}

// Headers and a section table with the given sections (raw pointer, raw size), no optional
// header fields and no section data: what a search for the end of the image reads.
inline std::vector<uint8_t> SectionsOnlyImage(
    const std::vector<std::pair<uint32_t, uint32_t>>& sections, size_t fileSize) {
  std::vector<uint8_t> f(fileSize, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, 0x40);
  memcpy(&f[0x40], "PE\0\0", 4);
  put16(f, 0x44, 0x14C);
  put16(f, 0x46, uint16_t(sections.size()));
  put16(f, 0x54, 0xE0);
  size_t sh = 0x40 + 24 + 0xE0;
  for (auto [ptr, size] : sections) {
    put32(f, sh + 16, size);
    put32(f, sh + 20, ptr);
    sh += 40;
  }
  return f;
}

}  // namespace testkit

#endif  // STOWKIT_TESTS_KIT_PE_BUILDER_H
