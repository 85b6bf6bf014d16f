// The SFX head's pure parts: entry names, the validation walk, progress figures, box texts,
// language choice, parameter strings and volume roots.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "memory_source.h"
#include "payload_builder.h"
#include "sfx_engine.h"
#include "sfxhead_logic.h"
#include "u_results.h"
#include "u_shared.h"
#include "u_translations.h"

namespace sfxhead {
namespace {

// Lead bytes of code page 936 (GBK): 0x81..0xFE. Trail bytes may be 0x40..0xFE, 0x5C too.
bool Gbk(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool NoDbcs(uint8_t) { return false; }

// ---- entry names ------------------------------------------------------------------------------

TEST(EntryName, AcceptsRelativeNamesAndRefusesEverythingThatLeavesTheBase) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"readme.txt", true},
      {"docs\\readme.txt", true},
      {"docs\\img", true},
      {"a/b", true},
      {"..name", true},
      {"name..", false},  // Windows would write it as "name"
      {".hidden", true},
      {"a\\...\\b", false},  // only dots: Windows trims it away
      {"a\\.. \\b", false},
      {" \\b", false},
      {"a b\\c .d", true},
      {"", false},
      {"\\abs.txt", false},
      {"/abs.txt", false},
      {"C:\\x.txt", false},
      {"C:x.txt", false},
      {"file.txt:stream", false},
      {"..", false},
      {".", false},
      {"..\\evil.txt", false},
      {"docs\\..\\..\\evil.txt", false},
      {"docs/../evil.txt", false},
      {"docs\\.\\x", false},
      {"docs\\\\x", false},
      {"docs\\", false},
      {"docs/", false},
      {std::string("a\0b", 3), false},
      // Device names open the device, not a file, whatever the extension.
      {"CON", false},
      {"docs\\nul.txt", false},
      {"aux .log", false},
      {"Com1", false},
      {"lpt9.dat", false},
      {"CONIN$", false},
      {"d\\conout$.txt", false},
      {"CLOCK$ ", false},
      {"COM\xB9", false},
      {"lpt\xB2.log", false},
      {"Com\xB3", false},
      {"COM\xB9x", true},
      {"CONIN", true},
      {"a*b", false},
      {"a?b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\"b", false},
      {"a\x01z", false},
      {"d\\a\x1f", false},
      {"\x7f\xff", true},
      {"COM0", true},
      {"CONSOLE.txt", true},
      {"null", true},
      // Windows drops a trailing dot or blank of every level: "x." would be written as "x".
      {"x.", false},
      {"x..", false},
      {"x ", false},
      {"x. .", false},
      {"d.\\x", false},
      {"d \\x", false},
      {"d\\x.", false},
      {".x", true},
      {"x.y", true},
      {"x y", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSafeEntryName(c.name.data(), c.name.size(), NoDbcs), c.safe) << c.name;
}

TEST(EntryName, TrailByte5CIsNotASeparatorInADoubleByteCodePage) {
  // "表" in GBK is B1 ED; "\x95\x5C" is a character whose trail byte is a backslash.
  const std::string dbcs = "\x95\x5C";
  const std::string inFolder = "dir\\" + dbcs;
  EXPECT_TRUE(IsSafeEntryName(inFolder.data(), inFolder.size(), Gbk));
  // Without DBCS awareness the same bytes look like a trailing backslash.
  EXPECT_FALSE(IsSafeEntryName(inFolder.data(), inFolder.size(), NoDbcs));
  // A level that ends with a character whose trail byte is 2E ends with no dot (nor is
  // "\x81." a dot step); a real dot after it is a trailing dot.
  const std::string trail = "\x81.\\x";
  EXPECT_TRUE(IsSafeEntryName(trail.data(), trail.size(), Gbk));
  EXPECT_FALSE(IsSafeEntryName(trail.data(), trail.size(), NoDbcs));
  const std::string stepLike = "\x81..\\x";  // 81 2E, then a real trailing dot
  EXPECT_FALSE(IsSafeEntryName(stepLike.data(), stepLike.size(), Gbk));
  const std::string cut = "abc\x81";  // lead byte without trail byte
  EXPECT_FALSE(IsSafeEntryName(cut.data(), cut.size(), Gbk));
}

// ---- the validation walk ---------------------------------------------------------------------------

using testkit::MemorySource;
using testkit::PayloadBuilder;

// The engine's validation walk over a payload that starts at offset 0.
struct EntryCounter final : sfxengine::Host {
  bool AskOverwrite(const char*) override { return false; }
  uint32_t HelperFolder(Text*) override { return 1; }
  void EntryChecked() override { ++checked; }
  int checked = 0;
};

uint32_t Validate(MemorySource& file, sfxengine::Summary* summary = nullptr,
                  sfxengine::Host* host = nullptr) {
  sfxengine::Payload p;
  p.file = &file;
  p.start = 0;
  uint8_t block[stowkit::kSettingsBlockSize];
  file.ReadAt(0, block, sizeof(block));
  p.settings = stowkit::DecodeSettingsBlock(block);
  sfxengine::Summary s;
  return sfxengine::ValidatePayload(p, host, summary ? summary : &s);
}

TEST(ValidatePayload, WalksTheListAndCountsTheData) {
  PayloadBuilder p;
  p.Stored("docs", "", true);
  p.Stored("docs\\a.txt", "hello");
  p.Stored("b.bin", std::string(1000, 'x'));
  p.End();
  MemorySource file(p.bytes);
  sfxengine::Summary scan;
  EXPECT_EQ(Validate(file, &scan), 0u);
  EXPECT_EQ(scan.entries, 3u);
  EXPECT_EQ(scan.totalBytes, 1005);
}

TEST(ValidatePayload, ABadNameAnywhereRejectsTheListBeforeExtraction) {
  for (const char* bad : {"..\\evil.txt", "C:\\evil.txt", "\\evil.txt", "x\\..\\..\\y"}) {
    PayloadBuilder p;
    p.Stored("good.txt", "data");
    p.Stored(bad, "evil");
    p.End();
    MemorySource file(p.bytes);
    EXPECT_EQ(Validate(file), stowkit::kErrInvalidData) << bad;
  }
}

TEST(ValidatePayload, RejectsOnlyFoldersAndAMissingEndRecord) {
  PayloadBuilder folders;
  folders.Stored("a", "", true);
  folders.Stored("a\\b", "", true);
  folders.End();
  MemorySource f1(folders.bytes);
  EXPECT_EQ(Validate(f1), stowkit::kErrInvalidData);

  PayloadBuilder open;
  open.Stored("a.txt", "data");
  MemorySource f2(open.bytes);
  EXPECT_EQ(Validate(f2), stowkit::kErrInvalidData);
  EXPECT_EQ(f2.failedReads, 0) << "the walk stops at the end of the file";
}

TEST(ValidatePayload, ANameCutByTheEndOfTheFileIsADamagedList) {
  PayloadBuilder p;
  p.Stored("a.txt", "data");
  p.End();
  // Cut inside the name: the list runs off the end (code 13); no read beyond the end is
  // tried, which would report an end of file (code 38) as for a header cut in two.
  std::vector<uint8_t> name(p.bytes.begin(), p.bytes.begin() + stowkit::kSettingsBlockSize + stowkit::kRecordHeaderSize + 2);
  MemorySource inName(name);
  EXPECT_EQ(Validate(inName), stowkit::kErrInvalidData);
  EXPECT_EQ(inName.failedReads, 0);
  std::vector<uint8_t> header(p.bytes.begin(), p.bytes.end() - 5);
  MemorySource inHeader(header);
  EXPECT_EQ(Validate(inHeader), stowkit::kErrHandleEof);
  EXPECT_EQ(inHeader.failedReads, 1);
}

TEST(ValidatePayload, KeepsTheWindowAliveAfterEveryEntry) {
  PayloadBuilder p;
  p.Stored("docs", "", true);
  p.Stored("docs\\a.txt", "hello");
  p.Stored("b.bin", "x");
  p.End();
  MemorySource file(p.bytes);
  EntryCounter host;
  EXPECT_EQ(Validate(file, nullptr, &host), 0u);
  EXPECT_EQ(host.checked, 3);
}

// ---- progress ---------------------------------------------------------------------------------------

TEST(Progress, TextAndFillEnd) {
  struct Case {
    int64_t done, total;
    const char* text;
    int fillEnd;
  } cases[] = {
      {0, 0, "0 %", 16},           // nothing to divide
      {0, 1000, "0 %", 16},
      {125, 1000, "13 %", 52},     // 12.5 rounds up
      {500, 1000, "50 %", 160},
      {996, 1000, "100 %", 302},   // rounds to 100 while the bar is not full
      {1000, 1000, "100 %", 304},
      {5, 1000, "0 %", 17},        // 0.005 as a single is just below, 0.49999... %
      {4, 1000, "0 %", 17},
      {1, 3, "33 %", 112},
  };
  for (const Case& c : cases) {
    const ProgressFigures f = ComputeProgress(c.done, c.total);
    EXPECT_STREQ(f.text, c.text) << c.done << "/" << c.total;
    EXPECT_EQ(f.fillEnd, c.fillEnd) << c.done << "/" << c.total;
  }
}

TEST(Progress, TextIsCutToFiveCharacters) {
  // More done than counted (a damaged list): the text stays within five characters.
  EXPECT_STREQ(ComputeProgress(12345, 1000).text, "1235 ");
  EXPECT_STREQ(ComputeProgress(2000, 1000).text, "200 %");
}

TEST(Progress, TextCentredInTheBarAndWindowCentredOnTheScreen) {
  EXPECT_EQ(ProgressTextX(0), 160);
  EXPECT_EQ(ProgressTextX(25), 16 + 131);  // (288 - 25) / 2 rounds toward zero
  EXPECT_EQ(ProgressTextX(288), 16);
  int x, y;
  CenteredWindowPosition(1023, 767, &x, &y);
  EXPECT_EQ(x, 351);
  EXPECT_EQ(y, 335);
  CenteredWindowPosition(1024, 768, &x, &y);
  EXPECT_EQ(x, 352);
  EXPECT_EQ(y, 336);
}

// ---- box texts ------------------------------------------------------------------------------------------

TEST(ErrorReport, PathAboveTheSystemTextOrInPlaceOfItsInsert) {
  Text out;
  ComposeErrorReport("Reached the end of the file.\r\n", "C:\\a.exe", &out);
  EXPECT_STREQ(out.c_str(), "C:\\a.exe\r\n\r\nReached the end of the file");

  ComposeErrorReport("%1 is not a valid Win32 application. \r\n", "C:\\x.exe", &out);
  EXPECT_STREQ(out.c_str(), "C:\\x.exe is not a valid Win32 application");

  // Only the first insert is replaced.
  ComposeErrorReport("%1 and %1.", "P", &out);
  EXPECT_STREQ(out.c_str(), "P and %1");

  // No system text: the path and the blank line stay.
  ComposeErrorReport("", "C:\\a.exe", &out);
  EXPECT_STREQ(out.c_str(), "C:\\a.exe\r\n\r\n");

  // Full stops and blanks are removed repeatedly from the end.
  Text t("Done. . .\r\n");
  TrimSystemText(&t);
  EXPECT_STREQ(t.c_str(), "Done");
}

TEST(OverwriteQuestion, ThreeParts) {
  Text out;
  ComposeOverwriteQuestion("The file exists", "C:\\t\\a.txt", "Overwrite file?", &out);
  EXPECT_STREQ(out.c_str(), "The file exists\r\nC:\\t\\a.txt\r\n\r\nOverwrite file?");
}

// ---- language choice ------------------------------------------------------------------------------------

TEST(Language, ChoiceNeedsBothThePrimaryLanguageAndTheCodePage) {
  struct Case {
    uint16_t langId;
    uint32_t codePage;
    int row;
  } cases[] = {
      {0x0407, 1252, 7},   // German, Germany
      {0x0807, 1252, 7},   // German, Switzerland: only the primary id counts
      {0x0407, 1250, 0},   // German with a Central European code page
      {0x0409, 1252, 0},   // English has no key row
      {0x0409, 936, 0},
      {0x0804, 936, 37},   // Chinese, simplified
      {0x0404, 950, 38},   // Chinese, traditional
      {0x0804, 950, 38},   // the code page alone tells the two apart
      {0x0419, 1251, 28},  // Russian
      {0x0419, 1252, 0},   // Russian with a Western code page
      {0x0411, 932, 19},   // Japanese
      {0x0412, 949, 20},   // Korean
      {0x041A, 1250, 15},  // Croatian
      {0x0C1A, 1251, 0},   // Serbian Cyrillic: same primary id, other code page
      {0x042A, 1258, 36},  // Vietnamese
      {0x041E, 874, 33},   // Thai
      {0x0401, 1256, 3},   // Arabic
      {0x040D, 1255, 14},  // Hebrew
      {0x0000, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLanguageIndex(c.langId, c.codePage), c.row)
        << std::hex << c.langId << " " << std::dec << c.codePage;
}

TEST(Language, EveryRowHasItsOwnKeyAndAllFourTexts) {
  for (int row = 1; row < kLanguageCount; ++row) {
    EXPECT_EQ(ChooseLanguageIndex(kLanguageKeys[row].primaryId, kLanguageKeys[row].codePage), row);
  }
  for (int m = 0; m < kMessageCount; ++m) {
    for (int row = 0; row < kLanguageCount; ++row) {
      const CountedText& t = MessageText(MessageId(m), uint8_t(row));
      EXPECT_GT(t.length, 0) << m << " " << row;
      EXPECT_EQ(strlen(t.bytes), t.length) << m << " " << row;
    }
  }
}

std::string Bytes(const CountedText& t) { return std::string(t.bytes, t.length); }

TEST(Language, TextsAreBytesOfTheirRowsCodePage) {
  EXPECT_EQ(Bytes(MessageText(MsgInitialization, 0)), "Initialization");
  EXPECT_EQ(Bytes(MessageText(MsgOverwriteFile, 0)), "Overwrite file?");
  EXPECT_EQ(Bytes(MessageText(MsgInitialization, 7)), "Initialisierung");
  EXPECT_EQ(Bytes(MessageText(MsgOverwriteFile, 7)), "Datei \xFC" "berschreiben?");  // cp1252
  EXPECT_EQ(Bytes(MessageText(MsgInitialization, 37)), "\xB3\xF5\xCA\xBC\xBB\xAF");   // GBK
  EXPECT_EQ(Bytes(MessageText(MsgInitialization, 38)), "\xAA\xEC\xA9\x6C\xA4\xC6");   // Big5
  EXPECT_EQ(Bytes(MessageText(MsgExtractTo, 19)), "\x93\x57\x8A\x4A\x90\xE6");        // 展開先
  EXPECT_EQ(Bytes(MessageText(MsgInitialization, 28)),
            "\xC8\xED\xE8\xF6\xE8\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF");  // cp1251
  EXPECT_EQ(Bytes(MessageText(MsgOverwriteFile, 27)), "Suprascriere fi?ier?");
  EXPECT_EQ(Bytes(MessageText(MsgOverwriteFile, 2)), "Overwrite file?");
}

TEST(Language, VietnameseRowIsStoredDecomposed) {
  EXPECT_EQ(Bytes(MessageText(MsgInitialization, 36)),
            "\xD0\x61\x6E\x67\x20\x6C\x61\xCC\x6D\x20\x76\x69\xEA\xF2\x63");
  EXPECT_EQ(Bytes(MessageText(MsgPleaseWait, 36)),
            "\x56\x75\x69\x20\x4C\x6F\xCC\x6E\x67\x20\xD0\xF5\xF2\x69");
  EXPECT_EQ(Bytes(MessageText(MsgExtractTo, 36)),
            "\x47\x69\x61\xD2\x69\x20\x6E\x65\xEC\x6E\x20\x76\x61\xCC\x6F");
  EXPECT_EQ(Bytes(MessageText(MsgOverwriteFile, 36)), "Overwrite file?");
}

// ---- command line -------------------------------------------------------------------------------------------

TEST(Parameters, ConfiguredTextThenTheRestOfTheOwnCommandLineUnchanged) {
  struct Case {
    const char* params;
    const char* cmdline;
    const char* expected;
  } cases[] = {
      {"", "C:\\a.exe", ""},
      {"", "C:\\a.exe   \t", ""},  // blanks alone are no arguments
      {"-q", "C:\\a.exe x", "-q x"},
      {"", "C:\\a.exe x", "x"},  // one blank: the system puts it between program and parameters
      {"-q", "\"C:\\my dir\\a.exe\" x \"y z\"", "-q x \"y z\""},
      {"", "a.exe   one\ttwo", "one\ttwo"},
      {"-q", "a.exe   one\ttwo", "-q   one\ttwo"},
      {"", "a.exe \"\" x", "\"\" x"},  // an empty argument stays
      {"", "a.exe /D=C:\\Target\\ /S", "/D=C:\\Target\\ /S"},
      {"", "a.exe \"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"-q", "\"C:\\a b\"c.exe x", "-q x"},  // quotes group inside the program name
      {"", "\"C:\\unclosed dir\\a.exe x", ""},  // an unclosed quote takes the whole line
      {"/S", "a.exe", "/S"},
  };
  for (const Case& c : cases) {
    Text out;
    BuildParameterString(c.params, c.cmdline, NoDbcs, &out);
    EXPECT_STREQ(out.c_str(), c.expected) << c.cmdline;
  }
}

TEST(Parameters, DoubleByteCharactersInTheProgramNameAreNeverSplit) {
  // 0x81 0x20: a trail byte that looks like a blank must not end the program name.
  Text out;
  BuildParameterString("", "a\x81\x20.exe x y", Gbk, &out);
  EXPECT_STREQ(out.c_str(), "x y");
  EXPECT_EQ(ProgramNameEnd("a\x81\x20.exe x", Gbk), 7u);
  EXPECT_EQ(ProgramNameEnd("a\x81\x20.exe x", NoDbcs), 2u);
}

// ---- paths ------------------------------------------------------------------------------------------------------

TEST(VolumeRoot, DriveLetterOrNetworkShare) {
  struct Case {
    const char* path;
    bool ok;
    const char* root;
  } cases[] = {
      {"C:\\Temp\\~sfx00\\", true, "C:\\"},
      {"d:\\x\\", true, "D:\\"},
      {"\\\\server\\share\\dir\\", true, "\\\\server\\share\\"},
      {"\\\\server\\share", true, "\\\\server\\share\\"},
      {"\\\\server\\", false, ""},
      {"\\\\server", false, ""},
      {"relative\\", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    Text root;
    EXPECT_EQ(VolumeRoot(c.path, NoDbcs, &root), c.ok) << c.path;
    EXPECT_STREQ(root.c_str(), c.root) << c.path;
  }
  // A share name whose double-byte character ends in 0x5C stays whole.
  Text root;
  EXPECT_TRUE(VolumeRoot("\\\\srv\\s\x95\x5Cx\\dir", Gbk, &root));
  EXPECT_STREQ(root.c_str(), "\\\\srv\\s\x95\x5Cx\\");
  // A share cut after a lead byte: the separator behind it is not taken as its trail byte.
  EXPECT_TRUE(VolumeRoot("\\\\srv\\sh\x95", Gbk, &root));
  EXPECT_STREQ(root.c_str(), "\\\\srv\\sh\\");
}

TEST(FreeSpaceText, RootFreeAndNeededSizes) {
  Text out;
  FreeSpaceText("Q:\\", 1048576, 5 * 1048576 + 1, ".", &out);
  EXPECT_STREQ(out.c_str(), "Q:\\   [1.00 MB < 5.00 MB]");
  FreeSpaceText("C:\\", -1, 1280, ",", &out);
  EXPECT_STREQ(out.c_str(), "C:\\   [-1 B < 1,3 kB]");
}

TEST(Paths, TrailingBackslashAndFolderPartAreDbcsAware) {
  Text p("C:\\x\\\x95\x5C");
  EXPECT_FALSE(EndsWithBackslash(p.c_str(), p.size(), Gbk));
  AddBackslash(&p, Gbk);
  EXPECT_STREQ(p.c_str(), "C:\\x\\\x95\x5C\\");
  AddBackslash(&p, Gbk);
  EXPECT_STREQ(p.c_str(), "C:\\x\\\x95\x5C\\");
  EXPECT_EQ(FolderPartLength("C:\\dir\\a.exe", NoDbcs), 7u);
  EXPECT_EQ(FolderPartLength("C:\\d\x95\x5C.exe", Gbk), 3u);
  EXPECT_EQ(FolderPartLength("a.exe", NoDbcs), 0u);
}

TEST(Paths, ALeadByteWithoutItsTrailByteDoesNotSwallowTheBackslash) {
  Text p("C:\\x\x95");
  AddBackslash(&p, Gbk);
  EXPECT_STREQ(p.c_str(), "C:\\x\\");
  EXPECT_TRUE(EndsWithBackslash(p.c_str(), p.size(), Gbk));
  Text q("\x95");
  AddBackslash(&q, Gbk);
  EXPECT_STREQ(q.c_str(), "\\");
  Text single("C:\\x\x95");  // without lead bytes 0x95 is a character of its own
  AddBackslash(&single, NoDbcs);
  EXPECT_STREQ(single.c_str(), "C:\\x\x95\\");
}

}  // namespace
}  // namespace sfxhead
