/*
 * Tests the command line code shared by the builders, from raw text to build options.
 * ScanParameter and SplitCommandLine cut a line into parameters with a character stepper passed in
 * by the caller, here one for code page 936. ListCommandLine holds parameters already cut, and its
 * second argument says whether "/" marks a switch as "-" does. ReadCommandLine, HasSwitch,
 * ThreadsSwitch and the positional helpers then work on that list.
 */
#include <gtest/gtest.h>

#include "cmdline.h"
#include "stowkit.h"

using namespace stowkit;

namespace {

// CharNextA for code page 936: 0x81..0xFE lead a two-byte character.
size_t CharNext936(const std::string& text, size_t pos) {
  // At the end the position stays where it is, so a caller can't step past the text.
  if (pos >= text.size()) return pos;
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  // A lead byte that is the last byte counts as a single character; otherwise the step would land
  // one beyond the end.
  if (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) return pos + 2;
  return pos + 1;
}

// Puts a program name in front, which the split drops again: an empty argument string therefore
// expects an empty list.
std::vector<std::string> Split(const std::string& args) {
  return SplitCommandLine("stowkit.exe " + args, CharNext936);
}

}  // namespace

// Backslashes are special only in front of a quote. There each pair becomes one backslash, and an
// odd one left over makes the quote literal: three and a quote give one backslash and a quote,
// while the two in a\\b both stay.
TEST(ScanParameter, QuotesBackslashesAndBlanks) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(a  b	c)", {"a", "b", "c"}},
      // A doubled backslash before the closing quote leaves one backslash.
      {R"("C:\My Folder\\" next)", {R"(C:\My Folder\)", "next"}},
      // One backslash escapes the quote: the rest of the line joins the parameter.
      {R"("C:\My Folder\" next x)", {R"(C:\My Folder" next x)"}},
      {R"("\"prm 1\" \"prm 2\"")", {R"("prm 1" "prm 2")"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(x"y z"w)", {"xy zw"}},
      {R"("" b)", {"", "b"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.expected) << c.line;
}

TEST(ScanParameter, DoubleByteCharactersAreNeverSplit) {
  // 0x955C is one character whose trail byte has the value of a backslash; before a
  // quote it must not escape it.
  const std::string path = "\"C:\\\xD6\xD0\x95\\\" next";
  // Inside the quotes D6 D0 and 95 5C are stepped over as pairs, so the next byte seen is the
  // closing quote and "next" becomes a parameter of its own.
  EXPECT_EQ(Split(path), (std::vector<std::string>{"C:\\\xD6\xD0\x95\\", "next"}));
  // A lead byte followed by a quote byte takes the quote as its trail byte.
  EXPECT_EQ(Split("\x81\" b"), (std::vector<std::string>{"\x81\"", "b"}));
}

// With a null output the scan only reports the length, without the quotes: "a b" counts 3. The
// cursor moves on with each call, so the calls must run in this order.
TEST(ScanParameter, MeasuresWithoutCopying) {
  const std::string line = R"(prog "a b" c)";
  // 99 matches no expected length, so a call that left it untouched would show.
  size_t cursor = 0, length = 99;
  ASSERT_TRUE(ScanParameter(line, &cursor, nullptr, &length, CharNext936));
  EXPECT_EQ(length, 4u);
  ASSERT_TRUE(ScanParameter(line, &cursor, nullptr, &length, CharNext936));
  EXPECT_EQ(length, 3u);
  ASSERT_TRUE(ScanParameter(line, &cursor, nullptr, &length, CharNext936));
  EXPECT_FALSE(ScanParameter(line, &cursor, nullptr, &length, CharNext936));
  // The third call measured "c", so 0 here means that the failing call resets the length.
  EXPECT_EQ(length, 0u);
}

TEST(Switches, NamesIgnoreCaseAndDashOrSlash) {
  ListCommandLine windows({"-MF", "/fd", "--fm", "-mf1", "src", "", "tgt"}, true);
  EXPECT_TRUE(HasSwitch(windows, "mf"));
  EXPECT_TRUE(HasSwitch(windows, "FD"));
  EXPECT_FALSE(HasSwitch(windows, "fm"));  // --fm is no switch "fm" ...
  EXPECT_EQ(PositionalParameterCount(windows), 3);  // ... and not positional either
  EXPECT_EQ(GetPositionalParameter(windows, 2), "");  // an empty parameter is positional
  EXPECT_EQ(GetPositionalParameter(windows, 3), "tgt");
  // Past the end the result is empty too, the same as for the empty second parameter; only the
  // count tells the two apart.
  EXPECT_EQ(GetPositionalParameter(windows, 4), "");
  // Unlike the positional lookup, this one counts switches as well.
  EXPECT_EQ(GetParameter(windows, 1), "-MF");
  EXPECT_EQ(GetParameter(windows, 99), "");
  // Natively "/" begins an absolute path.
  ListCommandLine native({"/home/src", "-fd", "/tmp/x.exe"}, false);
  EXPECT_EQ(PositionalParameterCount(native), 2);
  EXPECT_FALSE(HasSwitch(native, "home/src"));
}

// Two parameters are required, one more with -mf (the executable) and one more with -fm (the
// custom folder), taken in that order after source and target. Anything behind them goes to
// CmdParameters and is not required. With -mf -fm and only s t e, the executable is still filled
// in but the build is incomplete, as 3 is less than 4.
TEST(ReadCommandLine, GroupsPositionalsAndCompleteness) {
  struct Case {
    std::vector<std::string> args;
    uint8_t mode, folder, overwrite;
    int required;
    bool complete;
    std::string exe, custom, params;
  } cases[] = {
      {{"-fd", "-fm", "s", "t"}, ExtractOnly, FolderDesktop, OverwritePrompt, 2, true, "", "", ""},
      {{"-mf", "-fm", "s", "t", "e", "c", "p"}, ExtractAndRun, FolderCustom, 0, 4, true, "e", "c", "p"},
      {{"-mf", "-fm", "s", "t", "e"}, ExtractAndRun, FolderCustom, 0, 4, false, "e", "", ""},
      {{"-mf", "s", "t", "e"}, ExtractAndRun, FolderTemp, 0, 3, true, "e", "", ""},
      {{"s", "-fm", "t", "c"}, ExtractOnly, FolderCustom, 0, 3, true, "", "c", ""},
      {{"-os", "-oo", "s", "t"}, ExtractOnly, FolderTemp, OverwriteAll, 2, true, "", "", ""},
      {{"-fs", "-fc", "s"}, ExtractOnly, FolderCurrent, 0, 2, false, "", "", ""},
  };
  for (const Case& c : cases) {
    ListCommandLine cl(c.args, true);
    // Fresh options and flags for each row, so no value carries over from the row before.
    BuildOptions o;
    RunFlags f;
    ReadCommandLine(cl, &o, &f);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.ExtractionMode, c.mode) << where;
    EXPECT_EQ(o.ExtractionFolder, c.folder) << where;
    EXPECT_EQ(o.OverwriteMode, c.overwrite) << where;
    EXPECT_EQ(f.RequiredParameterCount, c.required) << where;
    EXPECT_EQ(f.CommandLineBuild, c.complete) << where;
    EXPECT_EQ(o.ExecutableFile, c.exe) << where;
    EXPECT_EQ(o.CustomFolder, c.custom) << where;
    EXPECT_EQ(o.CmdParameters, c.params) << where;
  }
}

TEST(ReadCommandLine, FlagsAndDefaults) {
  ListCommandLine cl({"-e", "-dr", "-dn", "-wc", "-i", "-s", "-d", "-ua", "-o", "-c", "-h", "s", "t"}, true);
  BuildOptions o;
  RunFlags f;
  ReadCommandLine(cl, &o, &f);
  EXPECT_TRUE(o.OpenFolder && o.OneInstance && o.SilentMode && o.SelfDeleteMode && o.Compression);
  EXPECT_EQ(o.DeleteMode, DeleteOnReboot);  // -dr wins over -dn
  EXPECT_EQ(o.WorkingDirectory, WdInherited);
  EXPECT_EQ(o.UACAutoElevation, UacAdministrator);
  EXPECT_TRUE(f.OverwriteTarget && f.HideMainWindow);
  EXPECT_FALSE(f.ReportSuccess);

  ListCommandLine none({"-me", "-ft", "-we", "-di", "-un", "-op", "s", "t"}, true);
  // Reads into the same options and flags on purpose: OpenFolder and HideMainWindow were true
  // after the first read and must be cleared when their switches are absent.
  ReadCommandLine(none, &o, &f);
  EXPECT_FALSE(o.OpenFolder);
  EXPECT_EQ(o.ExtractionFolder, FolderTemp);
  EXPECT_TRUE(f.ReportSuccess);
  EXPECT_FALSE(f.HideMainWindow);
}

// 0 means that no number was found: "-t" has no digits, "-tx" has a letter instead, and "t5" lacks
// the switch mark.
TEST(ThreadsSwitch, ReadsTheNumber) {
  EXPECT_EQ(ThreadsSwitch(ListCommandLine({"-t4", "s"}, true)), 4);
  EXPECT_EQ(ThreadsSwitch(ListCommandLine({"/T12"}, true)), 12);
  EXPECT_EQ(ThreadsSwitch(ListCommandLine({"-t", "-tx", "t5"}, true)), 0);
}
