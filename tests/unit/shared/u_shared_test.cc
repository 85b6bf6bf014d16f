/*
 * Pins down byte sums, size texts, division by ten, record headers, settings blocks, the payload's
 * place in an executable and steps over double-byte characters. Expected numbers and bytes are
 * mostly written out by hand, so a changed field order or width fails even when encoder and
 * decoder still agree with each other. Where a table can't cover the range, values generated from
 * fixed seeds are checked by plain arithmetic or a round trip, and a failure repeats on the next
 * run. The tests share no state, so their order does not matter.
 */
#include "u_shared.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_source.h"
#include "pe_builder.h"

using namespace stowkit;

namespace {

using testkit::MemorySource;
using testkit::SectionsOnlyImage;

}  // namespace

TEST(Checksum, SumsUnsignedBytesWithWrapAround) {
  EXPECT_EQ(Checksum("abc", 3), 294u);
  EXPECT_EQ(Checksum("", 0), 0u);
  // 16843009 bytes of 255 add up to exactly 2^32 - 1, the last value before the wrap. One more 255
  // makes 2^32 + 254, of which 254 remains.
  std::vector<uint8_t> ff(16843009, 0xFF);
  EXPECT_EQ(Checksum(ff.data(), ff.size()), 4294967295u);
  ff.push_back(0xFF);
  EXPECT_EQ(Checksum(ff.data(), ff.size()), 254u);
  // Pieces add up to the checksum of the whole.
  EXPECT_EQ(Checksum("ab", 2) + Checksum("c", 1), Checksum("abc", 3));
}

TEST(FormatSize, UnitsThresholdsAndRounding) {
  // The unit is chosen from the exact magnitude before rounding, so 1048575 stays in kB and shows
  // as 1024.0. Decimals grow with the unit, from none for B to four for TB. INT64_MIN is included
  // because its magnitude, 2^63, does not fit in int64_t; divided by 2^40 it gives 8388608.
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

TEST(DivideBy10, QuotientAndRemainderOfEveryMagnitude) {
  // Each 16-bit step, the carries between them, and the ends of the range.
  std::vector<uint64_t> values = {0, 1, 9, 10, 11, 65535, 65536, 655359, 655360,
                                  4294967295ULL, 4294967296ULL, 42949672959ULL,
                                  281474976710655ULL, 281474976710656ULL,
                                  9999999999999999999ULL, UINT64_MAX, UINT64_MAX - 5};
  // The start must not be zero, because the xorshift steps below would then yield nothing but
  // zeros.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 2000; ++i) {  // and a spread of others, of every length
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Shifts of 0 to 63 leave numbers of 64 bits down to a single bit.
    values.push_back(x >> (i % 64));
  }
  for (uint64_t v : values) {
    // DivideBy10 replaces its argument with the quotient, so it gets a copy and v stays intact for
    // the comparison.
    uint64_t n = v;
    const uint32_t rest = DivideBy10(&n);
    EXPECT_EQ(n, v / 10) << v;
    EXPECT_EQ(rest, v % 10) << v;
  }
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
  // One kind byte and four fields of four bytes fill the 17 bytes without padding; 0x01020304 is
  // stored as 4, 3, 2, 1.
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
    // Each pair is a raw data offset and size: 0x400 + 0x600 = 0xA00. Counting the third section
    // would give 0x1000 instead.
    MemorySource f(SectionsOnlyImage({{0x200, 0x200}, {0x400, 0x600}, {0x1000, 0}}, 0xA00));
    EXPECT_EQ(FindPayloadStart(f), 0xA00u);  // the empty section does not count
  }
  {
    MemorySource f(SectionsOnlyImage({{0x600, 0x200}, {0x200, 0x200}}, 0x800));
    EXPECT_EQ(FindPayloadStart(f), 0x800u);  // the largest end, not the last header
  }
  // A result of 0 means that no payload start was found. Each image below is broken in just one
  // place.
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

TEST(SettingsBlock, EveryFieldAtItsOffsetAndEveryByteBackUnchanged) {
  SfxSettingsBlock s;
  s.extractionMode = 1;
  s.extractionFolder = 5;
  SetSettingsText(s.cmdParameters, kCmdParametersField, "-q /x", 5);
  SetSettingsText(s.customFolder, kCustomFolderField, "%TEMP%\\out\\", 12);
  SetSettingsText(s.instanceId, kInstanceIdField, "0051A3F09C", 10);
  s.openFolder = 1;
  s.compression = 1;
  s.oneInstance = 1;
  s.silentMode = 1;
  s.selfDeleteMode = 1;
  s.deleteMode = 2;
  s.workingDirectory = 1;
  s.overwriteMode = 2;
  uint8_t b[kSettingsBlockSize];
  EncodeSettingsBlock(s, b);
  // The offsets fix the widths: 128 bytes of parameters from 2, 261 of folder from 130, 11 of id
  // from 391, then eight single bytes from 402 up to 410.
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 2)), "-q /x");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 130)), "%TEMP%\\out\\");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 391)), "0051A3F09C");
  const uint8_t tail[] = {1, 1, 1, 1, 1, 2, 1, 2};
  EXPECT_EQ(std::vector<uint8_t>(b + 402, b + 410), std::vector<uint8_t>(tail, tail + 8));
  EXPECT_TRUE(IsValidInstanceId(DecodeSettingsBlock(b)));

  // Any 410 bytes decode and encode back unchanged, bytes behind a text's end included,
  // and every decoded text is terminated.
  uint8_t any[kSettingsBlockSize];
  uint32_t x = 12345;
  for (int round = 0; round < 50; ++round) {
    // The top byte is used because the low bits of such a generator repeat after very short
    // periods.
    for (uint8_t& c : any) c = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    const SfxSettingsBlock d = DecodeSettingsBlock(any);
    uint8_t again[kSettingsBlockSize];
    EncodeSettingsBlock(d, again);
    EXPECT_EQ(std::vector<uint8_t>(any, any + sizeof(any)), std::vector<uint8_t>(again, again + sizeof(again)));
    EXPECT_EQ(d.cmdParameters[kCmdParametersField], '\0');
    EXPECT_EQ(d.customFolder[kCustomFolderField], '\0');
    EXPECT_EQ(d.instanceId[kInstanceIdField], '\0');
  }
}

TEST(SettingsBlock, TextsAreCutToTheirFieldsAndTheInstanceIdIsChecked) {
  SfxSettingsBlock s;
  // The block gives this text 128 bytes, so 127 characters leave one for the terminator.
  const std::string longText(300, 'p');
  SetSettingsText(s.cmdParameters, kCmdParametersField, longText.data(), longText.size());
  EXPECT_EQ(std::string(s.cmdParameters), std::string(127, 'p'));
  for (const char* id : {"0051A3F09C", "007FFFFFFE", "0000000000"}) {
    SetSettingsText(s.instanceId, kInstanceIdField, id, 10);
    EXPECT_TRUE(IsValidInstanceId(s)) << id;
  }
  // In turn: lower-case hex digits, nine characters instead of ten, a relative path, a space
  // inside, and no text at all.
  for (const char* id : {"0051a3f09c", "0051A3F09", "..\\..\\x", "0051A3F0 C", ""}) {
    SetSettingsText(s.instanceId, kInstanceIdField, id, strlen(id));
    EXPECT_FALSE(IsValidInstanceId(s)) << id;
  }
}

TEST(CharSize, StepsOverADoubleByteCharacterOnlyWhenItsTrailByteIsThere) {
  auto gbk = [](uint8_t b) { return b >= 0x81 && b <= 0xFE; };
  const char text[] = "a\x95\\b\x81";
  // The literal's own NUL is left out, so the text ends right after the lead byte 0x81. The trail
  // byte 0x5C has the value of a backslash, which a walk by single bytes would take for a path
  // separator.
  const size_t n = sizeof(text) - 1;  // a, 95 5C, b, 81 (cut)
  EXPECT_EQ(CharSize(text, n, 0, gbk), 1u);
  EXPECT_EQ(CharSize(text, n, 1, gbk), 2u);
  EXPECT_EQ(CharSize(text, n, 3, gbk), 1u);
  EXPECT_EQ(CharSize(text, n, 4, gbk), 1u) << "never beyond the text";
  // A lead byte without its trail counts as one byte, so only this call tells it from an ordinary
  // character.
  EXPECT_TRUE(IsCutCharacter(text, n, 4, gbk));
  EXPECT_FALSE(IsCutCharacter(text, n, 1, gbk));
  EXPECT_EQ(CharSize(text, n, 1, nullptr), 1u) << "a single-byte code page";
  const char withNul[] = {'\x95', '\0'};
  EXPECT_EQ(CharSize(withNul, 2, 0, gbk), 1u) << "NUL is no trail byte";
  EXPECT_TRUE(IsCutCharacter(withNul, 2, 0, gbk));
}
