// The generator's line walked with the system's own CharNextA (code page 936 under the
// test's locale): written and split back by the same character steps.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline_win32.h"
#include "f_cmdlinegen_logic.h"

using namespace stowkit;

TEST(CommandLineGeneratorAnsi, DoubleByteTextsSplitBack) {
  ASSERT_EQ(GetACP(), 936u) << "run under a zh_CN locale";
  // 0x955C and 0xB15C are characters whose trail byte has the value of a backslash.
  const std::vector<std::string> texts = {
      "C:\\\x95\x5C",           "C:\\A B\\\x95\x5C",     "\"\x95\x5C\" \xB1\x5C",
      "C:\\\xD6\xD0\xCE\xC4 \\", "\x95\x5C\\\"\x95\x5C", "/S \xB1\x5C",
  };
  for (const std::string& text : texts) {
    std::string line = "stowkit.exe ";
    AddParameter(line, text, AnsiCharNext);
    AddParameter(line, "next", AnsiCharNext);
    EXPECT_EQ(SplitCommandLine(line, AnsiCharNext), (std::vector<std::string>{
                                                        text[0] == '/' ? " " + text : text, "next"}))
        << line;
  }
}
