/*
 * Table tests for two steps: ParseNativeCommandLine turns an argument list into a
 * NativeCommandLine or an error text, and BuilderCommandLine turns the parsed result into the view
 * that the switch and parameter helpers read. Refused lines are checked by their message, accepted
 * ones by their command, numbers and lists. The last two tests look at the builder's view:
 * parameters given after "--" must stay parameters there, and the switches alone decide how many
 * parameters a build takes.
 */
#include "cmdline_posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "u_messages.h"

using namespace stowkit;

namespace {

using Command = NativeCommandLine::Command;

// Switches the messages to English for one scope and puts the previous language back on exit, also
// when an ASSERT leaves the test early. The language is shared state, so without the restore later
// tests would run in English. The member initializer reads the old language before the body
// changes it.
struct English {
  English() : before(msg::CurrentLanguage()) { msg::SetLanguage(msg::Language::English); }
  ~English() { msg::SetLanguage(before); }
  msg::Language before;
};

}  // namespace

// The expected texts are English, so the guard must live until the last comparison. Each row
// breaks one rule: an unknown option, a number out of range or malformed, a missing value, options
// that don't go together, or a wrong count of files.
TEST(NativeCommandLine, RefusedLinesSayWhy) {
  English english;
  struct Case {
    std::vector<std::string> args;
    // Only the start of the message. A row may stop early, as the one for 99999999999 does before
    // the part that quotes the value.
    std::string error;
  } cases[] = {
      {{"--bogus", "src", "out.exe"}, "unknown option '--bogus' (see stowkit --help)"},
      {{"-zz", "src", "out.exe"}, "unknown option '-zz' (see stowkit --help)"},
      {{"src", "out.exe", "--level=13"}, "--level must be 1 to 12 (not '13')"},
      {{"--level", "0", "src", "out.exe"}, "--level must be 1 to 12 (not '0')"},
      {{"--level", "+5", "src", "out.exe"}, "--level must be 1 to 12 (not '+5')"},
      {{"--level", " 5", "src", "out.exe"}, "--level must be 1 to 12 (not ' 5')"},
      {{"--level=", "src", "out.exe"}, "--level must be 1 to 12 (not '')"},
      {{"src", "out.exe", "--level"}, "--level needs a value"},
      {{"-l13", "src", "out.exe"}, "Invalid compression level: -l13"},
      {{"-L", "src", "out.exe"}, "Invalid compression level: -L"},
      {{"-l+3", "src", "out.exe"}, "Invalid compression level: -l+3"},
      {{"--threads=0", "src", "out.exe"}, "--threads must be 1 to 1024 (not '0')"},
      {{"--threads", "1025", "src", "out.exe"}, "--threads must be 1 to 1024 (not '1025')"},
      {{"--threads", "99999999999", "src", "out.exe"}, "--threads must be 1 to 1024"},
      {{"-t0", "src", "out.exe"}, "Invalid switch -t0: the number of threads"},
      {{"-t99999", "src", "out.exe"}, "Invalid switch -t99999"},
      {{"-T", "src", "out.exe"}, "Invalid switch -T"},
      {{"-tx", "src", "out.exe"}, "Invalid switch -tx"},
      {{"--codepage=abc", "src", "out.exe"}, "--codepage abc is not a code page this system can convert"},
      {{"--json", "src", "out.exe"}, "--json goes with --list"},
      {{"--overwrite", "src", "out.exe"}, "--overwrite goes with --extract"},
      {{"--list", "--overwrite", "a.exe"}, "--overwrite goes with --extract"},
      {{"--list", "-mf", "a.exe"}, "unknown option '-mf' for --list (see stowkit --help)"},
      {{"--verify", "--bogus", "a.exe"}, "unknown option '--bogus' for --verify"},
      {{"--extract", "--level", "3", "a.exe", "d"}, "unknown option '--level' for --extract"},
      {{"--extract", "--json=1", "a.exe", "d"}, "unknown option '--json=1' for --extract"},
      {{"--list", "--verify", "a.exe"}, "--list and --verify cannot be combined"},
      {{"--list"}, "usage: stowkit --list FILE.exe [--json]"},
      {{"--list", "a.exe", "b.exe"}, "usage: stowkit --list FILE.exe [--json]"},
      {{"--extract", "a.exe"}, "usage: stowkit --extract FILE.exe FOLDER [--overwrite]"},
      {{"--help=x"}, "unknown option '--help=x'"},
  };
  for (const Case& c : cases) {
    NativeCommandLine parsed;
    std::string error;
    std::string line;
    // The joined line serves only the failure output; the parser gets the separate arguments, so "
    // 5" keeps its blank as part of one value.
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_FALSE(ParseNativeCommandLine(c.args, &parsed, &error)) << line;
    // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
    // message begins with the expected text; a match further in gives npos.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << line << "gave: " << error;
  }
}

// The level and thread options end up in the number fields and not among the switches: "-l3
// --level 12 s t" gives level 12, no switches and two positionals.
TEST(NativeCommandLine, AcceptedLinesAndTheirValues) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    // 0 is expected where the line names no level or thread count, and 936 where it names no code
    // page.
    int level, threads, codePage;
    std::vector<std::string> switches, positional;
  } cases[] = {
      {{"-mf", "src", "out.exe", "src/a.exe"}, Command::Build, 0, 0, 936, {"-mf"},
       {"src", "out.exe", "src/a.exe"}},
      // -lN and --level are one setting; the last one given counts.
      {{"-l3", "--level", "12", "s", "t"}, Command::Build, 12, 0, 936, {}, {"s", "t"}},
      {{"--level=12", "-L3", "s", "t"}, Command::Build, 3, 0, 936, {}, {"s", "t"}},
      {{"-t4", "--threads=8", "s", "t"}, Command::Build, 0, 8, 936, {}, {"s", "t"}},
      {{"--threads", "2", "-T1024", "s", "t"}, Command::Build, 0, 1024, 936, {}, {"s", "t"}},
      {{"--codepage=1252", "-MF", "-Xcmv", "-h", "-r", "s", "t"}, Command::Build, 0, 0, 1252,
       {"-MF", "-Xcmv", "-h", "-r"}, {"s", "t"}},
      // After "--" everything is a parameter, also what looks like an option.
      {{"-o", "--", "-src", "--bogus", "-mf"}, Command::Build, 0, 0, 936, {"-o"},
       {"-src", "--bogus", "-mf"}},
      {{"-", "t"}, Command::Build, 0, 0, 936, {}, {"-", "t"}},
      {{"a.exe", "--list", "--json", "--codepage", "932"}, Command::List, 0, 0, 932, {}, {"a.exe"}},
      {{"--extract", "a.exe", "--threads=3", "--overwrite", "--", "-dir"}, Command::Extract, 0, 3,
       936, {}, {"a.exe", "-dir"}},
      {{"--bogus", "--help"}, Command::Help, 0, 0, 936, {}, {}},
      {{"--version", "-zz"}, Command::Version, 0, 0, 936, {}, {}},
  };
  for (const Case& c : cases) {
    NativeCommandLine parsed;
    std::string error;
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // ASSERT ends the whole test at the first refused line, because the fields compared below have
    // no meaning without a successful parse.
    ASSERT_TRUE(ParseNativeCommandLine(c.args, &parsed, &error)) << line << error;
    EXPECT_EQ(parsed.command, c.command) << line;
    EXPECT_EQ(parsed.level, c.level) << line;
    EXPECT_EQ(parsed.threads, c.threads) << line;
    EXPECT_EQ(parsed.codePage, c.codePage) << line;
    // Help and version are accepted even beside options that would otherwise be refused, such as
    // --bogus. The two lists are not compared for them, so the empty lists in those rows promise
    // nothing.
    if (c.command == Command::Help || c.command == Command::Version) continue;
    EXPECT_EQ(parsed.switches, c.switches) << line;
    EXPECT_EQ(parsed.positional, c.positional) << line;
  }
}

// Seven arguments surround the "--": two switches before it and five parameters behind it, all
// five beginning with a dash. The view must not sort them again by their first character.
TEST(NativeCommandLine, TheBuildersViewKeepsParametersThatLookLikeSwitches) {
  NativeCommandLine parsed;
  std::string error;
  ASSERT_TRUE(ParseNativeCommandLine({"-mf", "-fm", "--", "-src", "-t.exe", "-src/-a.exe", "-o",
                                      "-p"},
                                     &parsed, &error));
  const auto cl = BuilderCommandLine(parsed);
  EXPECT_TRUE(HasSwitch(*cl, "mf"));
  // Switch names are matched without regard to case, so "FM" finds -fm.
  EXPECT_TRUE(HasSwitch(*cl, "FM"));
  EXPECT_FALSE(HasSwitch(*cl, "o"));  // a custom folder named "-o", not the switch
  EXPECT_EQ(PositionalParameterCount(*cl), 5);
  // Positions count from 1 and skip the switches, so -mf and -fm don't shift them.
  EXPECT_EQ(GetPositionalParameter(*cl, 1), "-src");
  EXPECT_EQ(GetPositionalParameter(*cl, 4), "-o");
  // Source and target make 2, -mf adds 2 and -fm adds 1, which is just the number of parameters
  // given above.
  EXPECT_EQ(MaxBuildParameters(*cl), 5);
}

// The limit starts at 2 for source and target; -mf adds two, -fm one and -xcmv one, so all three
// together give 6.
TEST(NativeCommandLine, HowManyParametersABuildTakes) {
  struct Case {
    std::vector<std::string> switches;
    int most;
  } cases[] = {
      {{}, 2},
      {{"-fm"}, 3},
      {{"-fm", "-fd"}, 2},  // -fd wins the group: no custom folder
      {{"-mf"}, 4},
      {{"-mf", "-fm"}, 5},
      {{"-xcmv"}, 3},
      {{"-mf", "-fm", "-xcmv"}, 6},
  };
  for (const Case& c : cases) {
    NativeCommandLine parsed;
    // The switches are set directly, without the parser and without positionals, so the limit can
    // come from the switches alone.
    parsed.switches = c.switches;
    EXPECT_EQ(MaxBuildParameters(*BuilderCommandLine(parsed)), c.most) << c.switches.size();
  }
}
