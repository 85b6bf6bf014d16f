/*
 * Checks how text is made fit for a terminal. TerminalText turns control characters and broken
 * UTF-8 into visible escapes and keeps whole characters. OneLine joins the CR LF lines of a
 * message into one, and a lone CR or LF inside it comes out as an escape. The last test runs
 * OneLine over the program's own messages in both languages.
 */
#include "terminal_posix.h"

#include <gtest/gtest.h>

#include "u_messages.h"

using namespace stowkit;

TEST(TerminalText, ControlsDeleteAndBrokenUtf8BecomeEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text/with path", "plain text/with path"},
      {"\x1b]0;PWNED\a\x1b[2J", "\\x1B]0;PWNED\\x07\\x1B[2J"},
      {"cr\rlf\ntab\t", "cr\\x0Dlf\\x0Atab\\x09"},
      {"del\x7f", "del\\x7F"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // Chinese stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xE4\xB8", "\\xE4\\xB8"},           // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},           // over-long "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xC2\x9B", "\xC2\x9B"},             // U+009B is text; the terminal gets it as UTF-8
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  // Only the escape byte itself is replaced: ESC followed by "[2J" becomes "\x1B[2J", whose
  // remainder is harmless as plain characters.
  for (const Case& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.in;
}

TEST(OneLine, TheBuildersMessagesBecomeOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"The source folder does not exist\r\n\r\n/src/", "The source folder does not exist: /src/"},
      {"The executable file\r\n/s/a.exe\r\n\r\nis not in the source folder\r\n/src/",
       "The executable file /s/a.exe is not in the source folder /src/"},
      {"The target file already exists\r\nOverwrite it?", "The target file already exists. Overwrite it?"},
      {"SFX file aborted\r\nThe target SFX file has been deleted",
       "SFX file aborted. The target SFX file has been deleted"},
      {"Two names differ only in case and would collide on Windows\r\n\r\n/s/Readme\r\n/s/README",
       "Two names differ only in case and would collide on Windows: /s/Readme /s/README"},
      {"\xE6\xBA\x90\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\r\n\r\n/src/",
       "\xE6\xBA\x90\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8: /src/"},
      {"Disk full\n", "Disk full"},
      {"a name\r\n\r\n/s/\x1b[2J", "a name: /s/\\x1B[2J"},  // a path from the disk, escaped
      {"a name\r\n\r\n/s/a\nb\rc", "a name: /s/a\\x0Ab\\x0Dc"},  // only CR LF breaks a line
  };
  // The joint depends on what surrounds the break. A blank line between a message and a path
  // becomes a colon, a single break before a path becomes a space, and a break between two
  // sentences becomes a point. A line feed at the very end is dropped.
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.in), c.out) << c.in;
}

TEST(OneLine, NoMessageKeepsALineBreakInEitherLanguage) {
  for (const msg::Message* m : msg::kAllMessages) {
    for (const char* text : {m->zh, m->en}) {
      const std::string line = OneLine(text);
      EXPECT_EQ(line.find('\n'), std::string::npos) << text;
      EXPECT_EQ(line.find('\r'), std::string::npos) << text;
      // A CR or LF that was escaped instead of joined would pass the two checks above, but it
      // leaves "\x0D" or "\x0A" in the line.
      EXPECT_EQ(line.find("\\x0"), std::string::npos) << text;
    }
  }
}
