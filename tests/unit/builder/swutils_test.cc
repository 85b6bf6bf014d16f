/*
 * Checks helpers that shorten, format, trim and cut text, including the decimal separator that
 * FormatSize takes from an earlier call.
 */
#include "swutils.h"

#include <gtest/gtest.h>

#include "disk_posix.h"

using namespace stowkit;

TEST(ShortVersion, KeepsTheTextBeforeItsSecondPoint) {
  EXPECT_EQ(ShortVersion("2.7.15.301"), "2.7");
  EXPECT_EQ(ShortVersion("7"), "7");
  EXPECT_EQ(ShortVersion("1.2"), "1.2");
  EXPECT_EQ(ShortVersion(""), "");
}

TEST(FormatSize, UsesTheLocalesDecimalSeparator) {
  SetDecimalSeparator(",");
  // 1280 bytes are 1.25 kB, shown as 1,3.
  EXPECT_EQ(FormatSize(1280), "1,3 kB");
  SetDecimalSeparator(".");
  // One byte short of 1 GiB stays in MB, even though it rounds to 1024.00.
  EXPECT_EQ(FormatSize(1073741823), "1024.00 MB");
}

TEST(Texts, PatternsTrimAndCharacterBoundaries) {
  EXPECT_EQ(FormatText("a %s b %d c", {"X", "7"}), "a X b 7 c");
  EXPECT_EQ(TrimText(std::string("\x01 \t x y \r\n", 10)), "x y");
  PosixDisk disk(936);
  EXPECT_EQ(CutToCharBoundary(std::string(200, 'a'), 127, disk), std::string(127, 'a'));
  // The last two bytes are one character in code page 936, so a cut at 3 steps back to 2.
  EXPECT_EQ(CutToCharBoundary("ab\xD6\xD0", 3, disk), "ab");
  EXPECT_EQ(CutToCharBoundary("ab\xD6\xD0", 4, disk), "ab\xD6\xD0");
}
