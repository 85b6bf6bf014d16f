#include "f_envvars_logic.h"

#include <gtest/gtest.h>

using namespace stowkit;

namespace {

// An environment block from its strings: each zero-terminated, one more zero at the end.
std::string Block(std::initializer_list<std::string> lines) {
  std::string block;
  for (const std::string& line : lines) block += line + '\0';
  return block + '\0';
}

std::string Same(const std::string& s) { return s; }

}  // namespace

TEST(EnvironmentRows, RewriteAndSplit) {
  struct Case {
    const char* line;
    const char* rewritten;
    const char* key;
    const char* value;
  } cases[] = {
      {"PATH=C:\\Windows", "%PATH%=C:\\Windows", "%PATH%", "C:\\Windows"},
      // Without "=": the whole line is the key, the value is empty.
      {"NOVALUE", "%NOVALUE%", "%NOVALUE%", ""},
      // The hidden per-drive entries: the key is %% and the rest the value.
      {"=C:=C:\\", "%%=C:=C:\\", "%%", "C:=C:\\"},
      {"=ExitCode=00000000", "%%=ExitCode=00000000", "%%", "ExitCode=00000000"},
      // Only the first "=" separates: a value keeps its own.
      {"OPTS=a=b==c", "%OPTS%=a=b==c", "%OPTS%", "a=b==c"},
      {"EMPTY=", "%EMPTY%=", "%EMPTY%", ""},
      {"\xD6\xD0=\xCE\xC4", "%\xD6\xD0%=\xCE\xC4", "%\xD6\xD0%", "\xCE\xC4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RewriteEnvironmentLine(c.line), c.rewritten) << c.line;
    const EnvironmentRow row = SplitEnvironmentLine(c.rewritten);
    EXPECT_EQ(row.key, c.key) << c.line;
    EXPECT_EQ(row.value, c.value) << c.line;
  }
}

TEST(EnvironmentRows, BlockOrderAndConversion) {
  const std::string block = Block({"=C:=C:\\Work", "ZED=1", "ALPHA=x=y", "BARE"});
  EXPECT_EQ(EnvironmentLines(block.data()),
            (std::vector<std::string>{"=C:=C:\\Work", "ZED=1", "ALPHA=x=y", "BARE"}));
  // Each line goes through the OEM-to-ANSI conversion before it is rewritten.
  std::vector<std::string> converted;
  auto oem = [&](const std::string& s) {
    converted.push_back(s);
    return s == "ZED=1" ? std::string("ZED=\xB1") : s;
  };
  const std::vector<EnvironmentRow> rows = EnvironmentRows(block.data(), oem);
  EXPECT_EQ(converted.size(), 4u);
  ASSERT_EQ(rows.size(), 4u);  // not sorted: the block's order
  EXPECT_EQ(rows[0].key, "%%");
  EXPECT_EQ(rows[0].value, "C:=C:\\Work");
  EXPECT_EQ(rows[1].key, "%ZED%");
  EXPECT_EQ(rows[1].value, "\xB1");
  EXPECT_EQ(rows[2].key, "%ALPHA%");
  EXPECT_EQ(rows[2].value, "x=y");
  EXPECT_EQ(rows[3].key, "%BARE%");
  EXPECT_EQ(rows[3].value, "");
}

TEST(EnvironmentRows, EmptyAndMissingBlocks) {
  EXPECT_TRUE(EnvironmentRows(nullptr, Same).empty());
  const std::string empty = Block({});
  EXPECT_TRUE(EnvironmentRows(empty.data(), Same).empty());
  // The first empty string ends the block: nothing behind it is read.
  const std::string cut = std::string("A=1\0\0B=2\0\0", 10);
  EXPECT_EQ(EnvironmentRows(cut.data(), Same).size(), 1u);
}
