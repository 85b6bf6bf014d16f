// The PE resource editor on small images built here byte by byte.
#include "pe_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pe_builder.h"
#include "u_shared.h"

namespace stowkit::pe {
namespace {

using testkit::kRelocMarker;
using testkit::MiniImage;

std::shared_ptr<MemoryReader> Mem(const std::vector<uint8_t>& b) {
  return std::make_shared<MemoryReader>(b);
}

std::vector<uint8_t> LoadBytes(const Image& img, const Resource* r) {
  std::vector<uint8_t> out;
  EXPECT_NE(r, nullptr);
  if (r) {
    EXPECT_TRUE(img.Load(*r, &out));
  }
  return out;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(PeImage, ReadsTheHandBuiltTree) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "PE32+" : "PE32");
    Image img;
    std::string err;
    ASSERT_TRUE(img.Parse(Mem(MiniImage(is64)), &err)) << err;
    EXPECT_EQ(img.is64(), is64);
    ASSERT_EQ(img.Names(ResId::Id(24)).size(), 1u);
    EXPECT_EQ(img.Languages(ResId::Id(24), ResId::Id(1)), std::vector<uint16_t>{0x409});
    EXPECT_EQ(Text(LoadBytes(img, img.Find(ResId::Id(24), ResId::Id(1), 0x409))), "hello");
    EXPECT_EQ(img.Find(ResId::Id(24), ResId::Id(1), 0), nullptr);
  }
}

// The section table, data directories and sizes of a rebuilt image.
struct Layout {
  uint16_t sections;
  uint32_t sizeOfImage, checksum, rsrcRva, rsrcSize, relocRva, relocSize;
  std::vector<Section> table;
};
Layout ReadLayout(const std::vector<uint8_t>& b, bool is64) {
  Layout l;
  uint32_t pe = Get32(&b[0x3C]);
  l.sections = Get16(&b[pe + 6]);
  uint32_t opt = pe + 24;
  l.sizeOfImage = Get32(&b[opt + 56]);
  l.checksum = Get32(&b[opt + 64]);
  uint32_t dirs = opt + (is64 ? 112 : 96);
  l.rsrcRva = Get32(&b[dirs + 16]);
  l.rsrcSize = Get32(&b[dirs + 20]);
  l.relocRva = Get32(&b[dirs + 40]);
  l.relocSize = Get32(&b[dirs + 44]);
  Image img;
  std::string err;
  EXPECT_TRUE(img.Parse(Mem(b), &err)) << err;
  l.table = img.sections();
  return l;
}

TEST(PeImage, UnchangedRebuildKeepsResourcesAndMovesRelocations) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "PE32+" : "PE32");
    std::vector<uint8_t> original = MiniImage(is64);
    Image img;
    std::string err;
    ASSERT_TRUE(img.Parse(Mem(original), &err)) << err;
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(img.Rebuild(&rebuilt, &err)) << err;

    Layout l = ReadLayout(rebuilt, is64);
    ASSERT_EQ(l.sections, 3);
    EXPECT_EQ(std::string(l.table[1].name), ".reloc");
    EXPECT_EQ(std::string(l.table[2].name), ".rsrc");
    // .reloc moved to where .rsrc was, and its directory entry followed it.
    EXPECT_EQ(l.table[1].virtualAddress, 0x2000u);
    EXPECT_EQ(l.relocRva, 0x2000u);
    EXPECT_EQ(l.relocSize, 12u);
    EXPECT_EQ(0, memcmp(&rebuilt[l.table[1].pointerToRawData], kRelocMarker, 12));
    EXPECT_EQ(l.rsrcRva, l.table[2].virtualAddress);
    EXPECT_EQ(l.table[2].virtualAddress, 0x3000u);
    // The file ends exactly at the last section's raw data; SizeOfImage covers it all.
    EXPECT_EQ(rebuilt.size(), uint64_t(l.table[2].pointerToRawData) + l.table[2].sizeOfRawData);
    EXPECT_EQ(l.sizeOfImage, 0x4000u);
    uint32_t pe = Get32(&rebuilt[0x3C]);
    EXPECT_EQ(l.checksum, PeChecksum(rebuilt.data(), rebuilt.size(), pe + 24 + 64));
    EXPECT_NE(l.checksum, 0u);
    // The code section is untouched.
    EXPECT_EQ(0, memcmp(&rebuilt[0x200], &original[0x200], 0x200));

    Image again;
    ASSERT_TRUE(again.Parse(Mem(rebuilt), &err)) << err;
    EXPECT_EQ(Text(LoadBytes(again, again.Find(ResId::Id(24), ResId::Id(1), 0x409))), "hello");
    // A second rebuild of the rebuilt image changes nothing.
    std::vector<uint8_t> twice;
    ASSERT_TRUE(again.Rebuild(&twice, &err)) << err;
    EXPECT_EQ(twice, rebuilt);
  }
}

TEST(PeImage, NamesAreEnumeratedStringsFirstThenIdsAndStoredUpperCase) {
  Image img;
  std::string err;
  ASSERT_TRUE(img.Parse(Mem(MiniImage(false)), &err)) << err;
  const ResId type = ResId::Id(14);
  img.Put(type, ResId::Id(7), 0, {1});
  img.Put(type, ResId::Ascii("zed"), 0, {2});
  img.Put(type, ResId::Id(2), 0, {3});
  img.Put(type, ResId::Ascii("ABC"), 0, {4});
  img.Put(type, ResId::Ascii("AB"), 0, {5});
  img.Put(ResId::Ascii("exe"), ResId::Id(1), 0, {6});
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(img.Rebuild(&rebuilt, &err)) << err;
  Image back;
  ASSERT_TRUE(back.Parse(Mem(rebuilt), &err)) << err;
  std::vector<ResId> names = back.Names(type);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].name, u"AB");
  EXPECT_EQ(names[1].name, u"ABC");
  EXPECT_EQ(names[2].name, u"ZED");
  EXPECT_TRUE(names[3].isId && names[3].id == 2);
  EXPECT_TRUE(names[4].isId && names[4].id == 7);
  EXPECT_NE(back.Find(ResId::Str(u"EXE"), ResId::Id(1), 0), nullptr);
  EXPECT_EQ(LoadBytes(back, back.Find(type, ResId::Str(u"ZED"), 0)), std::vector<uint8_t>{2});

  // In the file itself: the root lists one named type first, then the IDs ascending.
  Layout l = ReadLayout(rebuilt, false);
  const uint8_t* root = &rebuilt[l.table[2].pointerToRawData];
  EXPECT_EQ(Get16(root + 12), 1);  // "EXE"
  EXPECT_EQ(Get16(root + 14), 2);  // 14, 24
  EXPECT_EQ(Get32(root + 16 + 8) & 0x7FFFFFFF, 14u);
  EXPECT_EQ(Get32(root + 16 + 16), 24u);
}

TEST(PeImage, AddsAResourceSectionWhenThereIsNone) {
  std::vector<uint8_t> b = testkit::MiniImageWithoutResources();
  Image img;
  std::string err;
  ASSERT_TRUE(img.Parse(Mem(b), &err)) << err;
  EXPECT_TRUE(img.resources().empty());
  img.Put(ResId::Id(24), ResId::Id(1), 0, {'x', 'm', 'l'});
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(img.Rebuild(&rebuilt, &err)) << err;
  Layout l = ReadLayout(rebuilt, false);
  ASSERT_EQ(l.sections, 3);
  EXPECT_EQ(std::string(l.table[2].name), ".rsrc");
  EXPECT_EQ(l.table[2].virtualAddress, 0x3000u);
  EXPECT_EQ(l.table[2].pointerToRawData, 0x600u);
  EXPECT_EQ(l.table[2].characteristics, 0x40000040u);
  EXPECT_EQ(l.sizeOfImage, 0x4000u);
  EXPECT_EQ(rebuilt.size(), uint64_t(l.table[2].pointerToRawData) + l.table[2].sizeOfRawData);
  Image back;
  ASSERT_TRUE(back.Parse(Mem(rebuilt), &err)) << err;
  EXPECT_EQ(Text(LoadBytes(back, back.Find(ResId::Id(24), ResId::Id(1), 0))), "xml");
}

TEST(PeImage, DeleteRemovesEmptyNamesAndTypes) {
  Image img;
  std::string err;
  ASSERT_TRUE(img.Parse(Mem(MiniImage(false)), &err)) << err;
  EXPECT_FALSE(img.Delete(ResId::Id(24), ResId::Id(1), 0));
  EXPECT_TRUE(img.Delete(ResId::Id(24), ResId::Id(1), 0x409));
  EXPECT_TRUE(img.resources().empty());
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(img.Rebuild(&rebuilt, &err)) << err;
  Image back;
  ASSERT_TRUE(back.Parse(Mem(rebuilt), &err)) << err;
  EXPECT_TRUE(back.resources().empty());
}

TEST(PeImage, FindAnyLanguageOrder) {
  Image img;
  std::string err;
  ASSERT_TRUE(img.Parse(Mem(MiniImage(false)), &err)) << err;
  const ResId t = ResId::Id(3), n = ResId::Id(1);
  img.Put(t, n, 0x809, {1});
  img.Put(t, n, 0x407, {2});
  uint16_t found = 0;
  ASSERT_NE(img.FindAnyLanguage(t, n, 0x409, &found), nullptr);
  EXPECT_EQ(found, 0x407);  // neither preferred nor neutral: the lowest
  img.Put(t, n, 0, {3});
  img.FindAnyLanguage(t, n, 0x409, &found);
  EXPECT_EQ(found, 0);
  img.FindAnyLanguage(t, n, 0x809, &found);
  EXPECT_EQ(found, 0x809);
  EXPECT_EQ(img.FindAnyLanguage(t, ResId::Id(2), 0), nullptr);
}

TEST(PeImage, ChecksumOfKnownBytes) {
  // Words 0x0201 + 0x0403 (+ the skipped field) + length 8.
  const uint8_t b[8] = {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(PeChecksum(b, 8, 4), 0x0201u + 0x0403u + 8u);
  // Carries fold back into the low 16 bits.
  const uint8_t c[4] = {0xFF, 0xFF, 0x02, 0x00};
  EXPECT_EQ(PeChecksum(c, 4, 100), 0x0002u + 4u);
}

// Damaged images: each must be refused by the reader.
TEST(PeImage, RefusesDamagedImages) {
  using testkit::Patch;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;  // part of the reader's explanation
  };
  std::vector<uint8_t> good = MiniImage(false);
  const uint32_t rsrc = testkit::kRsrcRaw;
  std::vector<Case> cases = {
      {"empty file", {}, "too small"},
      {"text file", std::vector<uint8_t>(100, 'a'), "no MZ"},
      {"MZ only", {'M', 'Z'}, "too small"},
      {"e_lfanew beyond the end", Patch(good, 0x3C, 0x7FFFFFF0), "PE header out of range"},
      {"no PE signature", Patch(good, 0x40, 0x00004550 ^ 0xFF), "no PE signature"},
      {"unknown optional magic", testkit::Patch16(good, 0x58, 0x999), "magic"},
      {"absurd section count", testkit::Patch16(good, 0x46, 0xFFFF), "absurd number of sections"},
      {"section table cut off", std::vector<uint8_t>(good.begin(), good.begin() + 0x150), "section table"},
      {"resource section beyond the file", std::vector<uint8_t>(good.begin(), good.begin() + rsrc), "beyond the end"},
      {"resource directory truncated", std::vector<uint8_t>(good.begin(), good.begin() + rsrc + 0x20), "truncated"},
      {"absurd entry count", testkit::Patch16(good, rsrc + 14, 0xFFFF), "truncated"},
      {"language level loops to the root", Patch(good, rsrc + 0x30 + 16 + 4, 0x80000000), "wrong depth"},
      {"type loops to the root", Patch(good, rsrc + 16 + 4, 0x80000000), "loop"},
      {"name directory points at itself", Patch(good, rsrc + 0x18 + 16 + 4, 0x80000018), "loop"},
      {"subdirectory offset out of range", Patch(good, rsrc + 16 + 4, 0x8000FFF0), "truncated"},
      {"data entry offset out of range", Patch(good, rsrc + 0x30 + 16 + 4, 0x0000FFF0), "data entry out of range"},
      {"data RVA outside every section", Patch(good, rsrc + 0x48, 0x00900000), "data out of range"},
      {"data size beyond the section", Patch(good, rsrc + 0x48 + 4, 0x7FFFFFFF), "data out of range"},
      {"resource directory RVA outside every section", Patch(good, testkit::kDirOffset + 16, 0x00800000), "outside every section"},
      {"string name beyond the section", Patch(good, rsrc + 16, 0x8000FFF0), "name out of range"},
      {"type entry that is data, not a directory", Patch(good, rsrc + 16 + 4, 0x48), "wrong depth"},
  };
  for (const Case& c : cases) {
    Image img;
    std::string err;
    EXPECT_FALSE(img.Parse(Mem(c.bytes), &err)) << c.what;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
  }
}

TEST(PeImage, RefusesToRebuildWhatItCannotKeep) {
  std::string err;
  // Data behind the last section (a payload or an overlay) would be lost.
  std::vector<uint8_t> overlay = MiniImage(false);
  overlay.insert(overlay.end(), {1, 2, 3, 4});
  Image a;
  ASSERT_TRUE(a.Parse(Mem(overlay), &err)) << err;
  std::vector<uint8_t> out;
  EXPECT_FALSE(a.Rebuild(&out, &err));

  // A section behind .rsrc that is not the relocation section cannot be moved.
  std::vector<uint8_t> noReloc = testkit::Patch(MiniImage(false), testkit::kDirOffset + 40, 0);
  Image b;
  ASSERT_TRUE(b.Parse(Mem(noReloc), &err)) << err;
  EXPECT_FALSE(b.Rebuild(&out, &err));

  // Section data inside the headers: the new section table would be written over it, and
  // beyond the end of an image this short.
  std::vector<uint8_t> inHeaders = MiniImage(false);
  const size_t table = 0x58 + 224;
  testkit::put32(inHeaders, 0x58 + 36, 1);          // file alignment 1
  testkit::put32(inHeaders, table + 16, 0);         // .text holds no data
  testkit::put32(inHeaders, table + 40 + 20, 0);    // .rsrc data at offset 0
  testkit::put32(inHeaders, table + 80 + 16, 12);   // .reloc: its 12 bytes end the file
  inHeaders.resize(0x60C);
  Image c;
  ASSERT_TRUE(c.Parse(Mem(inHeaders), &err)) << err;
  EXPECT_FALSE(c.Rebuild(&out, &err));
  EXPECT_EQ(err, "section data inside the headers");
  testkit::put32(inHeaders, table + 40 + 20, 0x100);  // behind the DOS header, before the table
  Image d;
  ASSERT_TRUE(d.Parse(Mem(inHeaders), &err)) << err;
  EXPECT_FALSE(d.Rebuild(&out, &err));

  // A virtual size reaching past 2 GiB: the address of a new or a moved section would wrap
  // round onto the other sections.
  std::vector<uint8_t> huge = testkit::MiniImageWithoutResources();
  testkit::put32(huge, table + 8, 0xFFFFFFFC);  // .text
  Image e;
  ASSERT_TRUE(e.Parse(Mem(huge), &err)) << err;
  e.Put(ResId::Id(24), ResId::Id(1), 0, {'x'});
  EXPECT_FALSE(e.Rebuild(&out, &err));
  EXPECT_EQ(err, "image too large");
  std::vector<uint8_t> hugeReloc = testkit::Patch(MiniImage(false), table + 80 + 8, 0xFFFFFFF0);
  Image f;
  ASSERT_TRUE(f.Parse(Mem(hugeReloc), &err)) << err;
  EXPECT_FALSE(f.Rebuild(&out, &err));
  EXPECT_EQ(err, "image too large");
}

}  // namespace
}  // namespace stowkit::pe

namespace stowkit::pe {
namespace {

// Every byte of the headers and the resource tree, set in turn to values that make sizes,
// offsets and counts large or zero: the reader either refuses the image or gives a tree
// that survives a rebuild and reads back the same. (Run under AddressSanitizer to see any
// read out of bounds.)
TEST(PeImage, SingleByteDamageIsRefusedOrRoundTrips) {
  const std::vector<uint8_t> good = testkit::MiniImage(false);
  size_t refused = 0, accepted = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    if (at >= 0x200 && at < testkit::kRsrcRaw) continue;  // code bytes: nothing reads them
    if (at >= testkit::kRsrcRaw + 0x60 && at < 0x600) continue;
    for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF)}) {
      std::vector<uint8_t> b = good;
      if (b[at] == v) continue;
      b[at] = v;
      Image img;
      std::string err;
      if (!img.Parse(std::make_shared<MemoryReader>(b), &err)) {
        ++refused;
        continue;
      }
      ++accepted;
      std::vector<uint8_t> rebuilt;
      if (!img.Rebuild(&rebuilt, &err)) continue;  // an image we may not rewrite
      Image back;
      ASSERT_TRUE(back.Parse(std::make_shared<MemoryReader>(rebuilt), &err))
          << "byte " << at << " = " << int(v) << ": " << err;
      ASSERT_EQ(back.resources().size(), img.resources().size()) << "byte " << at;
      for (const auto& t : img.resources())
        for (const auto& n : t.second)
          for (const auto& l : n.second) {
            const Resource* r = back.Find(t.first, n.first, l.first);
            ASSERT_NE(r, nullptr) << "byte " << at;
            std::vector<uint8_t> x, y;
            ASSERT_TRUE(img.Load(l.second, &x));
            ASSERT_TRUE(back.Load(*r, &y));
            EXPECT_EQ(x, y) << "byte " << at << " = " << int(v);
          }
    }
  }
  // Both outcomes occur, so the loop really exercised the reader.
  EXPECT_GT(refused, 50u);
  EXPECT_GT(accepted, 50u);
}

}  // namespace
}  // namespace stowkit::pe
