/*
 * Checks three independent helpers: quoting text for JSON, writing a packed DOS date and time as
 * text, and finding the lead-byte test of a code page. Bad input has a defined answer in each:
 * replacement characters, an empty text or a null pointer.
 */
#include "sfxtool.h"

#include <gtest/gtest.h>

using namespace stowkit;

TEST(JsonString, EscapesControlsAndQuotesAndReplacesBrokenUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x01\n\x1f", 3), "\"\\u0001\\u000a\\u001f\""},
      {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},              // a whole character stays
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},      // four bytes
      {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},      // cut: each byte replaced
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},      // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  // The expected text includes the outer quotes. A character cut after two of its three bytes
  // gives two replacement characters, one for each byte.
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(DosTimeText, DatesAsStoredAndNothingForValuesThatAreNoDate) {
  // The date fills the upper 16 bits, with the year counted from 1980. Seconds are stored halved,
  // so the 10 below reads as 20.
  const uint32_t t = (uint32_t(((2023 - 1980) << 9) | (11 << 5) | 15) << 16) |
                     uint32_t((6 << 11) | (13 << 5) | 10);
  EXPECT_EQ(DosTimeText(t, ' '), "2023-11-15 06:13:20");
  EXPECT_EQ(DosTimeText(t, 'T'), "2023-11-15T06:13:20");
  EXPECT_EQ(DosTimeText(0, ' '), "");                                  // month 0
  EXPECT_EQ(DosTimeText(uint32_t((13 << 5) | 1) << 16, ' '), "");     // month 13
  EXPECT_EQ(DosTimeText((uint32_t((1 << 5) | 1) << 16) | (30 << 5), ' '), "1980-01-01 00:30:00");
  EXPECT_EQ(DosTimeText((uint32_t((1 << 5) | 1) << 16) | (60 << 5), ' '), "");  // minute 60
  EXPECT_EQ(DosTimeText(uint32_t(45 << 9 | 2 << 5 | 30) << 16, 'T'), "");  // 2025-02-30
  EXPECT_EQ(DosTimeText(uint32_t(45 << 9 | 4 << 5 | 31) << 16, 'T'), "");  // 2025-04-31
  EXPECT_EQ(DosTimeText(uint32_t(43 << 9 | 2 << 5 | 29) << 16, 'T'), "");  // 2023-02-29
  EXPECT_EQ(DosTimeText(uint32_t(44 << 9 | 2 << 5 | 29) << 16, 'T'), "2024-02-29T00:00:00");
  // 2000 is divisible by 400 and therefore a leap year, despite being a century.
  EXPECT_EQ(DosTimeText(uint32_t(20 << 9 | 2 << 5 | 29) << 16, 'T'), "2000-02-29T00:00:00");
}

TEST(LeadBytesOf, TheDoubleByteCodePages) {
  EXPECT_EQ(LeadBytesOf(1252), nullptr);
  // A null result must end the test here, because the next lines call through the pointer.
  ASSERT_NE(LeadBytesOf(936), nullptr);
  EXPECT_TRUE(LeadBytesOf(936)(0x81));
  EXPECT_FALSE(LeadBytesOf(936)(0x80));
  EXPECT_TRUE(LeadBytesOf(932)(0x9F));
  EXPECT_FALSE(LeadBytesOf(932)(0xA0));  // half-width katakana are single bytes
  EXPECT_TRUE(LeadBytesOf(950)(0xFE));
}
