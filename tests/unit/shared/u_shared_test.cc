#include "u_shared.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_source.h"
#include "payload_builder.h"
#include "pe_builder.h"

using namespace stowkit;

namespace {

using testkit::MemorySource;
using testkit::PayloadBuilder;
using testkit::SectionsOnlyImage;

}  // namespace

TEST(Checksum, SumsUnsignedBytesWithWrapAround) {
  EXPECT_EQ(Checksum("abc", 3), 294u);
  EXPECT_EQ(Checksum("", 0), 0u);
  std::vector<uint8_t> ff(16843009, 0xFF);
  EXPECT_EQ(Checksum(ff.data(), ff.size()), 4294967295u);
  ff.push_back(0xFF);
  EXPECT_EQ(Checksum(ff.data(), ff.size()), 254u);
  // Pieces add up to the checksum of the whole.
  EXPECT_EQ(Checksum("ab", 2) + Checksum("c", 1), Checksum("abc", 3));
}

TEST(FormatSize, UnitsThresholdsAndRounding) {
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 kB"},
      {1280, "1.3 kB"},  // 1.25 rounds half away from zero
      {1048575, "1024.0 kB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {5368709120LL, "5.000 GB"},
      {1099511627776LL, "1.0000 TB"},
      {-2048, "-2.0 kB"},
      {-1023, "-1023 B"},
      {-1280, "-1.3 kB"},
      {4718592, "4.50 MB"},
      {INT64_MIN, "-8388608.0000 TB"},
  };
  for (const Case& c : cases) {
    char out[kFormatSizeBuffer];
    FormatSizeText(c.n, ".", out);
    EXPECT_STREQ(out, c.text) << c.n;
  }
  char out[kFormatSizeBuffer];
  FormatSizeText(1280, ",", out);
  EXPECT_STREQ(out, "1,3 kB");
}

TEST(RecordHeader, EncodesLittleEndianFieldsAndRecognisesTheEndRecord) {
  FileRecordHeader h;
  h.kind = 1;
  h.nameLength = 7;
  h.size = 0x01020304;
  h.dosDateTime = 0xA1B2C3D4;
  h.attributes = 0x20;
  uint8_t b[kRecordHeaderSize];
  EncodeRecordHeader(h, b);
  const uint8_t expected[kRecordHeaderSize] = {1, 7, 0, 0, 0, 4, 3, 2, 1, 0xD4, 0xC3, 0xB2, 0xA1, 0x20, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(b, expected, sizeof b));
  const FileRecordHeader back = DecodeRecordHeader(b);
  EXPECT_EQ(back.size, h.size);
  EXPECT_FALSE(back.IsEndRecord());
  // The end record test ignores the kind byte.
  uint8_t end[kRecordHeaderSize] = {9};
  EXPECT_TRUE(DecodeRecordHeader(end).IsEndRecord());
}

TEST(PayloadStart, IsTheEndOfTheLastSectionsRawData) {
  {
    MemorySource f(SectionsOnlyImage({{0x200, 0x200}, {0x400, 0x600}, {0x1000, 0}}, 0xA00));
    EXPECT_EQ(FindPayloadStart(f), 0xA00u);  // the empty section does not count
  }
  {
    MemorySource f(SectionsOnlyImage({{0x600, 0x200}, {0x200, 0x200}}, 0x800));
    EXPECT_EQ(FindPayloadStart(f), 0x800u);  // the largest end, not the last header
  }
  std::vector<uint8_t> noMz = SectionsOnlyImage({{0x200, 0x200}}, 0x400);
  noMz[0] = 'X';
  MemorySource a(noMz);
  EXPECT_EQ(FindPayloadStart(a), 0u);
  std::vector<uint8_t> noPe = SectionsOnlyImage({{0x200, 0x200}}, 0x400);
  noPe[0x42] = 'X';
  MemorySource b(noPe);
  EXPECT_EQ(FindPayloadStart(b), 0u);
  std::vector<uint8_t> cut = SectionsOnlyImage({{0x200, 0x200}}, 0x400);
  cut.resize(0x100);  // the section table lies beyond the end
  MemorySource truncated(cut);
  EXPECT_EQ(FindPayloadStart(truncated), 0u);
}

TEST(ScanPayload, WalksHeadersAndChunksAndChecksTheEnd) {
  PayloadBuilder p;
  p.Framed(0x10, "docs", {});
  p.Framed(0x20, "docs\\a.txt", {5, 6});
  p.Framed(0x20, "empty", {});
  p.End();
  MemorySource good(p.bytes);
  const PayloadScan scan = ScanPayload(good, 0, true);
  EXPECT_TRUE(scan.ok);
  EXPECT_TRUE(scan.endRecordSeen);
  EXPECT_EQ(scan.totalBytes, 11);

  std::vector<uint8_t> cut(p.bytes.begin(), p.bytes.end() - kRecordHeaderSize);
  MemorySource noEnd(cut);
  EXPECT_FALSE(ScanPayload(noEnd, 0, true).ok);

  PayloadBuilder folders;
  folders.Framed(0x10, "a", {});
  folders.Framed(0x20, "a\\empty", {});
  folders.End();
  MemorySource onlyFolders(folders.bytes);
  const PayloadScan f = ScanPayload(onlyFolders, 0, true);
  EXPECT_TRUE(f.endRecordSeen);
  EXPECT_FALSE(f.ok);  // no file data at all

  // A negative name length would walk backwards forever: the list is damaged.
  PayloadBuilder bad;
  bad.Framed(0x20, "x", {1});
  Put32(&bad.bytes[kSettingsBlockSize + 1], uint32_t(-17));
  bad.End();
  MemorySource backwards(bad.bytes);
  EXPECT_FALSE(ScanPayload(backwards, 0, true).ok);
}
