// The extraction engine on an in-memory file system: tables of (payload, expected code,
// what was written), the overwrite policy, times and attributes, the helper, failing writes
// and a failing allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine_kit.h"
#include "sfx_engine.h"
#include "u_inflate.h"
#include "u_results.h"
#include "u_shared.h"

namespace {

using enginekit::Bytes;
using enginekit::Chunk;
using enginekit::EntrySpec;
using enginekit::File;
using enginekit::Folder;
using enginekit::Helper;
using stowkit::kErrAccessDenied;
using stowkit::kErrBadArguments;
using stowkit::kErrCrc;
using stowkit::kErrDiskFull;
using stowkit::kErrHandleEof;
using stowkit::kErrInvalidData;
using stowkit::kErrNotEnoughMemory;
using Tree = std::map<std::string, std::string>;

constexpr uint32_t MiB = 1024 * 1024;
// Ends in a backslash, and the expected paths are this text with the entry's name behind it:
// d\ro.txt becomes C:\x\d\ro.txt.
const char kBase[] = "C:\\x\\";

// Says which bytes open a double-byte character. A byte from 81 to FE takes the next byte with it,
// so in 81 5C the 5C is no path separator and in 81 7C the 7C is no forbidden "|".
bool Gbk(uint8_t b) { return b >= 0x81 && b <= 0xFE; }

// Everything one run leaves behind. The file system and the host sit in here because a test sets
// them up before the run and looks into them after it.
struct Outcome {
  uint32_t validate = 0;  // the validation walk's code
  uint32_t verify = 0;    // the verifying walk's code
  uint32_t code = 0;      // the extraction's code
  enginekit::MemoryFileOps fs;
  enginekit::RecordingHost host;
  sfxengine::Extraction record;
  sfxengine::Summary summary;
};

// Validates, verifies and extracts `sfx` below C:\x\ (which exists), with fs prepared by
// `prepare`.
template <typename Prepare>
void Extract(const Bytes& sfx, Outcome* run, Prepare prepare,
             const sfxengine::Allocator& allocator = sfxengine::DefaultAllocator()) {
  // The folders are made before prepare runs, so a test can put files below them or point the host
  // somewhere else.
  run->fs.AddFolder("C:\\x");
  run->fs.AddFolder("C:\\temp");
  // What prepare changes in the file system or the host reaches the extraction alone: the other
  // two walks are given neither of them.
  prepare(*run);
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  const uint32_t open = sfxengine::OpenPayload(source, Gbk, &payload);
  if (open) {
    // A payload that does not open gives its code to all three results, so a table can compare
    // each of them without asking how far the run came.
    run->validate = run->verify = run->code = open;
    return;
  }
  // The three walks run one after the other whatever the earlier ones returned. The extraction is
  // therefore shown to refuse bad data by itself, without leaning on a caller that validated
  // first.
  run->validate = sfxengine::ValidatePayload(payload, nullptr, &run->summary);
  run->verify = sfxengine::VerifyPayload(payload, allocator, nullptr);
  run->code = sfxengine::ExtractPayload(payload, kBase, run->fs, run->host, allocator, &run->record);
}
// For runs that need no set-up: an empty prepare and the default allocator.
void Extract(const Bytes& sfx, Outcome* run) {
  Extract(sfx, run, [](Outcome&) {});
}

// The kit's defaults with the two fields that the tests vary. Without arguments an existing file
// leads to a question and the data is compressed.
stowkit::SfxSettingsBlock Settings(uint8_t overwrite = stowkit::OverwritePrompt, bool compression = true) {
  stowkit::SfxSettingsBlock s = enginekit::DefaultSettings();
  s.overwriteMode = overwrite;
  s.compression = compression ? 1 : 0;
  return s;
}

// Pseudo-random bytes from a linear congruential generator, the same for the same seed, and hardly
// compressible, so the streams stay about as long as the data. The unsigned product wraps at 2^32,
// and bits 16 to 23 of the state become the byte. Seed 7 gives the state 3429651764, which is CC6C
// in its upper half, so the first byte is 6C.
std::string Noise(size_t n, uint32_t seed = 7) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return s;
}

// Swaps the chunks only. The size and checksum that File stored stay as they were, which is how an
// entry comes to contradict its own data.
EntrySpec WithChunks(EntrySpec e, std::vector<Chunk> chunks) {
  e.chunks = std::move(chunks);
  return e;
}

// ---- damaged payloads ---------------------------------------------------------------------------

TEST(Engine, DamagedPayloadsAreRefusedWithTheirCodes) {
  const std::string data = Noise(5000);
  Bytes corrupt = enginekit::Compress(data);
  // One inverted byte in the middle leaves the stream's length alone, so the chunk headers still
  // add up and only inflating shows the damage.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  Bytes cut = enginekit::Compress(data);
  // Shortened before the chunk is built, so the chunk states the shorter length correctly. The
  // walk over the headers finds nothing wrong, but the stream ends too early.
  cut.resize(cut.size() - 10);
  const Bytes six = enginekit::Compress("abcdef");
  const Bytes big = enginekit::Compress(std::string(1000000, 'A'));
  EntrySpec folderWithSize = Folder("d");
  folderWithSize.size = 5;
  EntrySpec negativeSize = File("a.txt", "data");
  negativeSize.size = -1;
  EntrySpec longName = File("a.txt", "data");
  // Only the stated length grows; the name itself stays a.txt. The length has to be judged before
  // that many bytes are taken for a name.
  longName.nameLength = 40000;
  EntrySpec helperFolder = Folder("xsfxdel~.exe");
  helperFolder.kind = stowkit::EntrySelfDeleteHelper;
  EntrySpec helperNamed = Helper("prog");
  helperNamed.name = "setup.exe";
  EntrySpec helperInSub = Helper("prog");
  helperInSub.name = "d\\xsfxdel~.exe";
  EntrySpec badFileSum = File("a.txt", "data");
  badFileSum.checksum = 12345;
  EntrySpec badFolderSum = Folder("d");
  badFolderSum.checksum = 1;
  const EntrySpec good = File("ok.txt", "fine");

  // One damaged payload and the codes it must give. Where the names, sizes or chunk headers are
  // wrong, both codes are the same. Where only the contents are wrong, code is 0 and dataCode
  // holds the error, because the validation walk does not inflate or sum anything.
  struct Case {
    const char* what;
    std::vector<EntrySpec> entries;
    uint32_t code;       // of the validation walk, or 0 when only the data walk can see it
    uint32_t dataCode;   // of the verifying and extracting walks
    // Handed to BuildSfx. With false the payload stops right behind the last entry or its chunks.
    bool endRecord = true;
  } cases[] = {
      {"no end record", {good}, kErrInvalidData, kErrInvalidData, false},
      {"only folders", {Folder("a"), Folder("a\\b")}, kErrInvalidData, kErrInvalidData},
      {"only empty files", {File("e.txt", "")}, kErrInvalidData, kErrInvalidData},
      {"parent step", {good, File("..\\evil.txt", "e")}, kErrInvalidData, kErrInvalidData},
      {"deep parent step", {good, File("a\\..\\..\\evil.txt", "e")},
       kErrInvalidData, kErrInvalidData},
      {"absolute", {good, File("\\evil.txt", "e")}, kErrInvalidData, kErrInvalidData},
      {"drive", {File("C:\\evil.txt", "e"), good}, kErrInvalidData, kErrInvalidData},
      {"drive relative", {File("C:evil.txt", "e"), good}, kErrInvalidData, kErrInvalidData},
      {"stream", {File("a.txt:evil", "e"), good}, kErrInvalidData, kErrInvalidData},
      {"slash parent step", {Folder("d"), File("d/../../evil.txt", "e")},
       kErrInvalidData, kErrInvalidData},
      {"empty name", {good, File("", "e")}, kErrInvalidData, kErrInvalidData},
      {"trailing backslash", {good, File("evil\\", "e")}, kErrInvalidData, kErrInvalidData},
      {"negative size", {good, negativeSize}, kErrInvalidData, kErrInvalidData},
      {"name longer than any path", {good, longName}, kErrInvalidData, kErrInvalidData},
      {"folder with a size", {Folder("d"), folderWithSize, good}, kErrInvalidData, kErrInvalidData},
      {"helper that is a folder", {helperFolder, good}, kErrInvalidData, kErrInvalidData},
      {"helper of another name", {helperNamed, good}, kErrInvalidData, kErrInvalidData},
      {"helper in a subfolder", {Folder("d"), helperInSub, good}, kErrInvalidData, kErrInvalidData},
      {"two helpers", {Helper("one"), Helper("two"), good}, kErrInvalidData, kErrInvalidData},
      {"chunk above 9 MiB uncompressed",
       {WithChunks(File("a.bin", "x"), {{int32_t(9 * MiB + 1), enginekit::Compress("x"), {}}})},
       kErrInvalidData, kErrInvalidData},
      {"chunk beyond the size", {WithChunks(File("a.bin", "abcdef"),
                                             {{4, enginekit::Compress("abcd"), {}}, {6, six, {}}})},
       kErrInvalidData, kErrInvalidData},
      {"negative chunk length", {WithChunks(File("a.bin", "abcdef"), {{-6, six, {}}})},
       kErrInvalidData, kErrInvalidData},
      {"chunk header beyond the end", {WithChunks(File("a.bin", "abcdef"), {})},
       kErrInvalidData, kErrInvalidData, false},
      {"compressed chunk above 10 MiB",
       {WithChunks(File("a.bin", "abcdef"), {{6, six, int32_t(10 * MiB + 1)}})},
       kErrNotEnoughMemory, kErrNotEnoughMemory},
      {"checksum of a file", {badFileSum}, 0, kErrCrc},
      {"checksum of a folder", {badFolderSum, File("d\\a.txt", "x")}, 0, kErrCrc},
      {"corrupt stream", {good, WithChunks(File("a.bin", data), {{5000, corrupt, {}}})},
       0, kErrBadArguments},
      {"truncated stream", {good, WithChunks(File("a.bin", data), {{5000, cut, {}}})},
       0, kErrBadArguments},
      {"stream longer than its chunk", {WithChunks(File("a.bin", "AAAAAA"), {{6, big, {}}})},
       0, kErrInvalidData},
      {"stream shorter than its chunk",
       {WithChunks(File("a.bin", std::string(12, 'a')), {{12, six, {}}})},
       0, kErrInvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(), c.entries, c.endRecord), &run);
    EXPECT_EQ(run.validate, c.code);
    EXPECT_EQ(run.verify, c.dataCode);
    EXPECT_EQ(run.code, c.dataCode);
    EXPECT_EQ(run.fs.OpenFiles(), 0u) << "a file was left open";
    // The empty tree is asked for only when the validation walk can see the fault. With a fault in
    // the data, earlier entries are already on the disk: in "corrupt stream" ok.txt is written
    // before a.bin fails.
    if (c.code != 0) {
      EXPECT_EQ(run.fs.Tree("C:\\x"), Tree()) << "something was written before the refusal";
    }
    EXPECT_EQ(run.fs.Find("C:\\evil.txt"), nullptr);
  }
}

TEST(Engine, AStreamLongerThanItsChunkNeverWritesMoreThanTheChunk) {
  // Stated 6 bytes in a 6-byte file, a stream of a million: refused, nothing written.
  const std::string big(1000000, 'A');
  EntrySpec e = WithChunks(File("a.bin", "AAAAAA"), {{6, enginekit::Compress(big), {}}});
  Outcome run;
  Extract(enginekit::BuildSfx(Settings(), {e}), &run);
  EXPECT_EQ(run.validate, 0u);
  EXPECT_EQ(run.code, kErrInvalidData);
  // A stream of the wrong length leaves failedPath empty, unlike a stream that cannot be inflated
  // at all, which names the file being written.
  EXPECT_TRUE(run.record.failedPath.empty()) << "damaged data names the SFX file";
  EXPECT_EQ(run.fs.Find("C:\\x\\a.bin"), nullptr) << "the file that failed is removed";
  // The missing file alone could also mean that it was never created. The log entry shows that it
  // was created and then taken away again.
  EXPECT_TRUE(std::find(run.fs.log.begin(), run.fs.log.end(), "remove C:\\x\\a.bin") != run.fs.log.end());
}

TEST(Engine, ANameRefusedByWindowsIsDamagedData) {
  // Device names with and without extension, wildcards, other forbidden characters and control
  // characters. Some literals are split because a hex escape takes all the hex digits that follow:
  // "\x01b" would be the single byte 1B, not 01 and a "b".
  const char* const refused[] = {
      "CONIN$", "conout$.txt", "CLOCK$", "d\\Clock$ .log", "COM\xB9", "lpt\xB2.txt", "COM\xB3",
      "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "a\x01" "b", "d\\a\x1f" "b", "tab\tname",
      "CON", "nul.txt", "COM1", "LPT9.dat",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    Outcome run;
    // The valid folder d comes first in the payload, so the empty tree below also shows that
    // nothing is created ahead of the refused name.
    Extract(enginekit::BuildSfx(Settings(), {Folder("d"), File(name, "data")}), &run);
    EXPECT_EQ(run.validate, kErrInvalidData);
    EXPECT_EQ(run.code, kErrInvalidData);
    EXPECT_EQ(run.fs.Tree("C:\\x"), Tree());
  }
  // Near misses are ordinary names; a trail byte 7C ("|") or 5C of a double-byte character
  // is part of the character.
  const char* const accepted[] = {"COM0", "COM10", "CONSOLE", "CLOCK", "LPT\xB9x", "\x81|x"};
  for (const char* name : accepted) {
    SCOPED_TRACE(name);
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(), {File(name, "data")}), &run);
    EXPECT_EQ(run.code, 0u);
    // The key is the name as it was given, so an accepted name must also reach the disk unchanged,
    // byte for byte.
    EXPECT_EQ(run.fs.Tree("C:\\x"), (Tree{{name, "data"}}));
  }
}

// Names that Windows would change or take for an earlier entry: refused by the validation
// walk (so by --verify, --extract and the head alike) before anything is created. Code page
// 936 with its own case mapping: full-width Latin A3C1/A3E1, Greek A6A1/A6C1, Cyrillic
// A7A1/A7D1.
TEST(Engine, NamesWindowsWouldChangeOrMergeAreRefusedBeforeAnythingIsCreated) {
  // Entries that are judged together: most refusals come from a pair in which the second name
  // falls on the first. A code of 0 marks the near misses.
  struct Case {
    const char* what;
    std::vector<EntrySpec> entries;
    uint32_t code;
  };
  const std::string data = "data";
  const std::vector<Case> cases = {
      {"trailing dot beside the plain name", {File("x", data), File("x.", data)}, kErrInvalidData},
      {"two trailing dots", {File("x..", data)}, kErrInvalidData},
      {"trailing blank", {File("x", data), File("x ", data)}, kErrInvalidData},
      {"dot and blank", {File("x. .", data)}, kErrInvalidData},
      {"folder level with a trailing dot", {Folder("d."), File("d.\\a", data)}, kErrInvalidData},
      {"same name twice", {File("a.txt", data), File("a.txt", data)}, kErrInvalidData},
      {"ASCII case", {File("a.txt", data), File("A.TXT", data)}, kErrInvalidData},
      {"case of a deeper level", {Folder("Dir"), File("dir\\a", data), File("DIR\\A", data)}, kErrInvalidData},
      {"slash and backslash", {File("d/b", data), File("D\\B", data)}, kErrInvalidData},
      {"full-width Latin", {File("\xA3\xE1", data), File("\xA3\xC1", data)}, kErrInvalidData},
      {"Greek", {File("\xA6\xC1.txt", data), File("\xA6\xA1.TXT", data)}, kErrInvalidData},
      {"Cyrillic in a folder", {Folder("\xA7\xD1"), File("\xA7\xA1\\x", data),
                                File("\xA7\xD1\\X", data)}, kErrInvalidData},
      {"two folders of one name", {Folder("d"), Folder("D"), File("d\\a", data)}, kErrInvalidData},
      {"folder after a file", {File("a", data), Folder("a")}, kErrInvalidData},
      {"file after a folder", {Folder("a"), File("A", data)}, kErrInvalidData},
      {"file after an implied folder", {File("a\\b", data), File("a", data)}, kErrInvalidData},
      {"name below a file", {File("a", data), File("A\\b", data)}, kErrInvalidData},
      // Near misses.
      {"the folder entry after its files", {File("a\\x", data), Folder("A"), File("a\\y", data)}, 0u},
      {"one folder in two cases", {Folder("d"), File("d\\x", data), File("D\\y", data)}, 0u},
      {"trail bytes are no ASCII letters", {File("\x81\x61", data), File("\x81\x41", data)}, 0u},
      {"a trail byte 2E is no dot", {File("\x81.", data)}, 0u},
      {"different letters", {File("\xA3\xE1", data), File("\xA3\xE2", data)}, 0u},
      {"dots inside", {File("x.y", data), File("x..y", data), File(".x", data)}, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With OverwriteAll a second entry that falls on the first would replace it without any
    // question, so the refusal has to come from the comparison of the names and not from the
    // overwrite policy.
    const Bytes sfx = enginekit::BuildSfx(Settings(stowkit::OverwriteAll), c.entries);
    enginekit::MemorySource source(sfx);
    sfxengine::Payload payload;
    // The payload is opened here and not through Extract, because Extract passes no case mapper,
    // and without one the pairs of double-byte letters would count as different names.
    ASSERT_EQ(sfxengine::OpenPayload(source, Gbk, &payload, stowkit::CaseMapperOf(936)), 0u);
    EXPECT_EQ(sfxengine::ValidatePayload(payload, nullptr, nullptr), c.code);
    EXPECT_EQ(sfxengine::VerifyPayload(payload, sfxengine::DefaultAllocator(), nullptr), c.code);
    if (c.code == 0u) continue;  // (the in-memory disk knows no case; accepted is enough)
    enginekit::MemoryFileOps fs;
    fs.AddFolder("C:\\x");
    fs.AddFolder("C:\\temp");
    enginekit::RecordingHost host;
    sfxengine::Extraction record;
    // Called although the validation has just failed: the extraction has to reach the same refusal
    // by itself, before its first folder or file.
    EXPECT_EQ(sfxengine::ExtractPayload(payload, kBase, fs, host, sfxengine::DefaultAllocator(),
                                        &record),
              c.code);
    EXPECT_EQ(fs.Tree("C:\\x"), Tree());
  }
  // Without the code page's mapping only ASCII letters are compared.
  const Bytes wide = enginekit::BuildSfx(Settings(), {File("\xA3\xE1", data), File("\xA3\xC1", data)});
  enginekit::MemorySource source(wide);
  sfxengine::Payload payload;
  // The table above refuses this same pair of names. There the mapper of code page 936 was passed,
  // here the argument is left out, and E1 and C1 are simply different trail bytes.
  ASSERT_EQ(sfxengine::OpenPayload(source, Gbk, &payload), 0u);
  EXPECT_EQ(sfxengine::ValidatePayload(payload, nullptr, nullptr), 0u);
}

// Upper case is not a fixed distance from lower case, so each code page needs its own mapping. In
// 1252 E9 becomes C9, 20 hex lower, but FF becomes 9F, 60 lower; in 932 8281 becomes 8260, 21
// lower. Letters that are upper case already, and characters without a case, stay as they are.
TEST(CaseMapper, TheTablesOfTheCodePages) {
  struct Case {
    int codePage;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {936, "\xA3\xE1", "\xA3\xC1"}, {936, "\xA6\xC1", "\xA6\xA1"}, {936, "\xA7\xD1", "\xA7\xA1"},
      {936, "\xA3\xC1", "\xA3\xC1"}, {936, "\xB1\xED", "\xB1\xED"}, {932, "\x82\x81", "\x82\x60"},
      {1252, "\xE9", "\xC9"},           {1252, "\xFF", "\x9F"},           {1251, "\xE0", "\xC0"},
      {1252, "\xDF", "\xDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    const stowkit::CaseMapper upper = stowkit::CaseMapperOf(c.codePage);
    ASSERT_NE(upper, nullptr);
    std::string s = c.lower;
    // The mapper works in place and takes a length in bytes, so a double-byte character counts as
    // two. The text keeps its length.
    upper(&s[0], s.size());
    EXPECT_EQ(s, c.upper);
  }
  // 65001 is UTF-8, for which there is no mapper. The result can be null, so it has to be tested
  // before it is called.
  EXPECT_EQ(stowkit::CaseMapperOf(65001), nullptr);
}

TEST(Engine, TheInstanceIdMustBeTenUpperCaseHexDigits) {
  // Each id breaks one part of the rule: path characters, lower-case letters, nine digits instead
  // of ten, a G that is no hex digit, and no text at all.
  const char* const ids[] = {"..\\..\\x", "0051a3f09c", "0051A3F09", "0051A3F09G", ""};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    stowkit::SfxSettingsBlock s = Settings();
    stowkit::SetSettingsText(s.instanceId, stowkit::kInstanceIdField, id, strlen(id));
    Outcome run;
    Extract(enginekit::BuildSfx(s, {File("a.txt", "data")}), &run);
    EXPECT_EQ(run.validate, kErrInvalidData);
    EXPECT_EQ(run.code, kErrInvalidData);
    EXPECT_EQ(run.fs.Tree("C:\\x"), Tree());
  }
  stowkit::SfxSettingsBlock eleven = Settings();
  // The first ten characters form a valid id, so what is refused here is the eleventh byte, which
  // is not the terminator. A check that stops after ten digits would let it pass.
  memcpy(eleven.instanceId, "0051A3F09CA", 11);  // no terminator inside the field
  Outcome run;
  Extract(enginekit::BuildSfx(eleven, {File("a.txt", "data")}), &run);
  EXPECT_EQ(run.validate, kErrInvalidData);
}

// Three sources without a payload to read: the image alone, the image with a zeroed settings block
// and nothing behind it, and a complete SFX whose first byte no longer starts an executable.
TEST(Engine, NoPayloadBehindTheImageIsAnEndOfFile) {
  Bytes bare = enginekit::MinimalHead();
  Bytes block = bare;
  block.resize(bare.size() + stowkit::kSettingsBlockSize, 0);
  Bytes notPe = enginekit::BuildSfx(Settings(), {File("a.txt", "data")});
  notPe[0] = 'X';
  for (const Bytes& sfx : {bare, block, notPe}) {
    Outcome run;
    Extract(sfx, &run);
    EXPECT_EQ(run.code, kErrHandleEof);
  }
  // A header cut in two: the read fails, with the source's code.
  Bytes cut = enginekit::BuildSfx(Settings(), {File("a.txt", "data")}, false);
  // Without the end record the next header would start here, but only five bytes follow. That is a
  // failed read, whereas a payload that stops cleanly behind an entry is invalid data, as in the
  // case "no end record". The complete a.txt in front is not written either.
  cut.resize(cut.size() + 5, 0);
  Outcome run;
  Extract(cut, &run);
  EXPECT_EQ(run.validate, kErrHandleEof);
  EXPECT_EQ(run.code, kErrHandleEof);
  EXPECT_EQ(run.fs.Tree("C:\\x"), Tree());
}

TEST(Engine, TheValidationWalkShowsEveryEntryToAVisitorAndStopsWhenItSaysSo) {
  const Bytes sfx = enginekit::BuildSfx(
      Settings(), {Helper("helper"), Folder("d"), File("d\\a.txt", "aaa", 0x21), File("b", "")});
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  // The function for lead bytes may be null; the names here are plain ASCII.
  ASSERT_EQ(sfxengine::OpenPayload(source, nullptr, &payload), 0u);
  // Counted from the beginning of the source, so it points just behind the image.
  EXPECT_EQ(payload.start, enginekit::MinimalHead().size());
  EXPECT_STREQ(payload.settings.instanceId, "0051A3F09C");
  // What the visitor fills, reached through the context pointer. The default of 100 lies above the
  // four entries, so the first walk runs to its end.
  struct Seen {
    std::vector<std::string> lines;
    size_t stopAfter = 100;
  } seen;
  auto visit = [](void* context, const sfxengine::Entry& e) {
    Seen& s = *static_cast<Seen*>(context);
    // The name is taken with its length and does not rely on a terminator behind it.
    s.lines.push_back(std::to_string(e.header.kind) + " " + std::string(e.name, e.nameLength) +
                      " " + std::to_string(e.header.size) + " " +
                      std::to_string(e.header.attributes));
    // The entry is noted before the decision, so the one that stops the walk has been seen too.
    // With stopAfter 2 the first call returns 1 < 2, true, and the second 2 < 2, false.
    return s.lines.size() < s.stopAfter;
  };
  enginekit::RecordingHost host;
  sfxengine::Summary summary;
  ASSERT_EQ(sfxengine::ValidatePayload(payload, &host, &summary, visit, &seen), 0u);
  // Each line holds kind, name, size and attributes in decimal. Folder and ordinary file share
  // kind 0 and differ in the attributes: 16 is 0x10, the folder bit, 33 is the 0x21 given above,
  // and 32 is 0x20, the archive bit.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"2 xsfxdel~.exe 6 0", "0 d 0 16",
                                                  "0 d\\a.txt 3 33", "0 b 0 32"}));
  EXPECT_EQ(host.entriesChecked, 4);
  // The helper counts like any other entry: 6 + 0 + 3 + 0 bytes.
  EXPECT_EQ(summary.totalBytes, 9);
  EXPECT_TRUE(host.pieces.empty()) << "the validation walk reads no data";
  seen.lines.clear();
  seen.stopAfter = 2;
  // A walk ended by its visitor returns 1, which a caller has to tell apart from both success and
  // damaged data.
  EXPECT_EQ(sfxengine::ValidatePayload(payload, nullptr, &summary, visit, &seen), 1u);
  EXPECT_EQ(seen.lines.size(), 2u);
}

// ---- extraction ---------------------------------------------------------------------------------

TEST(Engine, ExtractsFoldersAndFilesWithTimesAndAttributes) {
  const std::string large = Noise(20 * MiB + 5, 3);  // three chunks: 9, 9 and 2 MiB
  EntrySpec ro = File("d\\ro.txt", "read only", 0x21);
  ro.dosDateTime = 0x4F5A0000;
  EntrySpec hiddenFolder = Folder("d\\h");
  hiddenFolder.attributes = 0x12;
  // Stored and compressed payloads have to give the same tree, times and attributes. Only the
  // pieces in which progress is reported differ.
  for (bool compression : {true, false}) {
    SCOPED_TRACE(compression);
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(stowkit::OverwritePrompt, compression),
                                {Folder("d"), ro, hiddenFolder, File("d\\h\\e.txt", ""),
                                 File("big.bin", large)}),
            &run);
    ASSERT_EQ(run.code, 0u);
    // The 9 bytes of "read only" and the large file; the empty e.txt and the two folders add
    // nothing.
    EXPECT_EQ(run.summary.totalBytes, int64_t(large.size() + 9));
    EXPECT_EQ(run.summary.entries, 5u);
    EXPECT_EQ(run.fs.Tree("C:\\x"), (Tree{{"d", "/"}, {"d\\ro.txt", "read only"}, {"d\\h", "/"},
                                          {"d\\h\\e.txt", ""}, {"big.bin", large}}));
    EXPECT_EQ(run.fs.Find("C:\\x\\d\\ro.txt")->attributes, 0x21u);
    EXPECT_EQ(run.fs.Find("C:\\x\\d\\ro.txt")->dosDateTime, 0x4F5A0000u);
    // No time was set for this entry, so this is the value the kit gives to a file by default.
    EXPECT_EQ(run.fs.Find("C:\\x\\big.bin")->dosDateTime, 0x50A56D6Fu);
    EXPECT_EQ(run.fs.Find("C:\\x\\d\\h")->attributes, 0x12u);
    // A new file has the archive attribute already: no call for it.
    for (const std::string& line : run.fs.log) EXPECT_NE(line, "attrib C:\\x\\big.bin 32");
    // Progress after every chunk (or 10 MiB piece), by uncompressed bytes.
    const std::vector<uint32_t> pieces =
        compression ? std::vector<uint32_t>{9, 9 * MiB, 9 * MiB, 2 * MiB + 5}
                    : std::vector<uint32_t>{9, 10 * MiB, 10 * MiB, 5};
    // The leading 9 is ro.txt, and the empty e.txt reports no piece. Compressed, 20 MiB + 5
    // arrives as 9 MiB, 9 MiB and 2 MiB + 5; stored, as 10 MiB, 10 MiB and 5 bytes.
    EXPECT_EQ(run.host.pieces, pieces);
    // Folders made by this run, files written by it.
    ASSERT_EQ(run.record.createdFolders.count(), 2);
    // Paths are recorded without a closing backslash and parents before their children, so
    // removing them has to run from the end of the list. C:\x existed before the run and is
    // missing from it.
    EXPECT_STREQ(run.record.createdFolders[0], "C:\\x\\d");
    EXPECT_STREQ(run.record.createdFolders[1], "C:\\x\\d\\h");
    ASSERT_EQ(run.record.extractedFiles.count(), 3);
    EXPECT_STREQ(run.record.extractedFiles[2], "C:\\x\\big.bin");
  }
}

// In the two modes that do not ask, the host's answer is the opposite of what the mode demands: no
// for "overwrite all", yes for "skip all". If the engine asked the host or used its answer there,
// the tree would come out wrong.
TEST(Engine, TheOverwritePolicyDecidesForAnExistingFileTheExecutableIncluded) {
  struct Case {
    const char* what;
    uint8_t mode;
    bool answer;
    bool replaced;
    size_t questions;
  } cases[] = {
      {"overwrite all", stowkit::OverwriteAll, false, true, 0},
      {"skip all", stowkit::OverwriteSkip, true, false, 0},
      {"asked, yes", stowkit::OverwritePrompt, true, true, 2},
      {"asked, no", stowkit::OverwritePrompt, false, false, 2},
      {"unknown mode asks", 7, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntrySpec exe = File("setup.exe", "new program", 0x20);
    exe.kind = stowkit::EntryExecutable;
    Outcome run;
    run.host.answer = c.answer;
    Extract(enginekit::BuildSfx(Settings(c.mode), {File("a.txt", "new", 0x22), exe,
                                                   File("fresh.txt", "fresh")}),
            &run, [](Outcome& r) {
              // The existing file is read-only, which must not stop an allowed replacement.
              r.fs.AddFile("C:\\x\\a.txt", "old", 0x01);  // read-only
              r.fs.AddFile("C:\\x\\setup.exe", "user's program");
            });
    ASSERT_EQ(run.code, 0u);
    // Two questions for three entries, because fresh.txt does not exist yet. A mode outside the
    // known values is treated like OverwritePrompt and does not overwrite silently.
    EXPECT_EQ(run.host.questions.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(run.host.questions[0], "C:\\x\\a.txt");
      EXPECT_EQ(run.host.questions[1], "C:\\x\\setup.exe");
    }
    const Tree expected = c.replaced
        ? Tree{{"a.txt", "new"}, {"setup.exe", "new program"}, {"fresh.txt", "fresh"}}
        : Tree{{"a.txt", "old"}, {"setup.exe", "user's program"}, {"fresh.txt", "fresh"}};
    EXPECT_EQ(run.fs.Tree("C:\\x"), expected);
    // The stored attributes end up on the file either way.
    EXPECT_EQ(run.fs.Find("C:\\x\\a.txt")->attributes, 0x22u);
    // The executable is the file of that name, written or kept.
    EXPECT_EQ(std::string(run.record.executablePath.c_str()), "C:\\x\\setup.exe");
    // Only what this run wrote is listed for the clean-up.
    std::vector<std::string> listed;
    for (int i = 0; i < run.record.extractedFiles.count(); ++i)
      listed.push_back(run.record.extractedFiles[i]);
    const std::vector<std::string> mine =
        c.replaced ? std::vector<std::string>{"C:\\x\\a.txt", "C:\\x\\setup.exe", "C:\\x\\fresh.txt"}
                   : std::vector<std::string>{"C:\\x\\fresh.txt"};
    EXPECT_EQ(listed, mine);
  }
}

// Skipping a file spares the writing, not the reading. The data of the entry still goes through
// the checksum, so a damaged payload fails even where nothing would have been written, and the old
// file stays as it was.
TEST(Engine, AKeptFileIsStillChecked) {
  EntrySpec e = File("kept.txt", "new");
  e.checksum = 99;
  Outcome run;
  Extract(enginekit::BuildSfx(Settings(stowkit::OverwriteSkip), {e}), &run,
          [](Outcome& r) { r.fs.AddFile("C:\\x\\kept.txt", "old"); });
  EXPECT_EQ(run.code, kErrCrc);
  EXPECT_EQ(run.fs.Tree("C:\\x"), (Tree{{"kept.txt", "old"}}));
}

TEST(Engine, FailuresOfTheFileSystemNameTheFileAndCloseIt) {
  const std::string data = Noise(20 * MiB, 5);
  {
    // The disk fills up in the second chunk.
    Outcome run;
    // The budget is 4 bytes for "fine" and 12 MiB for big.bin. The first chunk of 9 MiB fits, the
    // second finds 3 MiB left and fails, so the file is cut after part of it is on the disk.
    Extract(enginekit::BuildSfx(Settings(), {File("ok.txt", "fine"), File("big.bin", data)}), &run,
            [](Outcome& r) { r.fs.writeBudget = 4 + 12 * MiB; });
    EXPECT_EQ(run.code, kErrDiskFull);
    EXPECT_EQ(std::string(run.record.failedPath.c_str()), "C:\\x\\big.bin");
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
    EXPECT_EQ(run.fs.Find("C:\\x\\big.bin"), nullptr) << "a cut new file is removed";
    // Only the file that failed is removed. Files finished earlier in the run stay, and the record
    // lists them for whoever cleans up.
    EXPECT_NE(run.fs.Find("C:\\x\\ok.txt"), nullptr);
  }
  {
    // A file that cannot be created: the system's code and the file's path.
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(), {File("a.txt", "data")}), &run,
            [](Outcome& r) { r.fs.failCreate = kErrAccessDenied; });
    EXPECT_EQ(run.code, kErrAccessDenied);
    EXPECT_EQ(std::string(run.record.failedPath.c_str()), "C:\\x\\a.txt");
  }
  {
    // A path that names a folder is no existing file: no question, the creation fails.
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(), {File("d", "data")}), &run,
            [](Outcome& r) { r.fs.AddFolder("C:\\x\\d"); });
    // The default settings would ask about an existing file. The folder does not count as one, so
    // the run goes straight to the creation and returns its code.
    EXPECT_EQ(run.code, kErrAccessDenied);
    EXPECT_TRUE(run.host.questions.empty());
  }
  {
    // A stream that does not inflate names the file.
    Bytes bad = enginekit::Compress(data.substr(0, 5000));
    bad[bad.size() / 2] ^= 0xFF;
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(), {WithChunks(File("a.bin", data.substr(0, 5000)),
                                                         {{5000, bad, {}}})}),
            &run);
    EXPECT_EQ(run.code, kErrBadArguments);
    // Here the path is filled, in contrast to a stream that inflates to the wrong length.
    EXPECT_EQ(std::string(run.record.failedPath.c_str()), "C:\\x\\a.bin");
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
  }
}

TEST(Engine, AnEntryThatTheFileOperationsRefuseForALinkEndsTheRunBeforeAnythingIsDone) {
  // Unlike a bad name, a link is met only when the walk reaches its entry, so files from before it
  // are already written: writtenBefore is 1 where a.txt comes first.
  struct Case {
    const char* what;
    std::vector<EntrySpec> entries;
    const char* link;
    size_t writtenBefore;  // files extracted before the refused entry
  } cases[] = {
      {"a folder entry", {File("a.txt", "a"), Folder("sub"), File("sub\\b.txt", "b")}, "C:\\x\\sub", 1},
      {"a file below a link", {File("sub\\b.txt", "b")}, "C:\\x\\sub", 0},
      {"a file that is a link", {File("a.txt", "a"), File("b.txt", "b")}, "C:\\x\\b.txt", 1},
  };
  for (const Case& c : cases) {
    Outcome run;
    Extract(enginekit::BuildSfx(Settings(), c.entries), &run, [&](Outcome& r) {
      r.fs.links.insert(c.link);
      // The folder exists behind the link, so the refusal comes from the link and not from a
      // folder that is missing.
      r.fs.AddFolder("C:\\x\\sub");
    });
    EXPECT_EQ(run.code, sfxengine::kErrLinkInTheWay) << c.what;
    // The path reported is the link itself, even when the entry lies below it: for sub\b.txt it is
    // C:\x\sub.
    EXPECT_EQ(std::string(run.record.failedPath.c_str()), c.link) << c.what;
    EXPECT_EQ(size_t(run.record.extractedFiles.count()), c.writtenBefore) << c.what;
    // No logged operation may carry the link's path, neither on the link nor on a name below it.
    // The refusal has to come before the first attempt.
    for (const std::string& line : run.fs.log)
      EXPECT_EQ(line.find(c.link), std::string::npos) << c.what << ": " << line;
    EXPECT_EQ(run.fs.OpenFiles(), 0u) << c.what;
  }
}

TEST(Engine, MakeFolderPassesOnOnlyTheRefusalOfALink) {
  enginekit::MemoryFileOps fs;
  sfxengine::Extraction record;
  fs.links.insert("C:\\x\\gone");
  fs.AddFolder("C:\\x");
  EXPECT_EQ(sfxengine::MakeFolder(fs, "C:\\x\\gone\\", nullptr, &record),
            sfxengine::kErrLinkInTheWay);
  EXPECT_EQ(record.createdFolders.count(), 0);
  // Other failures show only when the folder is written into.
  fs.failCreateFolder = kErrAccessDenied;
  // The failure is swallowed and the folder is not recorded, since a clean-up may only touch
  // folders that this run really made.
  EXPECT_EQ(sfxengine::MakeFolder(fs, "C:\\x\\denied\\", nullptr, &record), 0u);
  EXPECT_EQ(record.createdFolders.count(), 0);
}

// C:\a and C:\a\b are created on the way but not recorded; only C:\a\b\c is. The path works with
// or without a closing backslash.
TEST(Engine, MakeFolderCreatesTheParentsAndRecordsOnlyTheFolderAskedFor) {
  enginekit::MemoryFileOps fs;
  sfxengine::Extraction record;
  EXPECT_EQ(sfxengine::MakeFolder(fs, "C:\\a\\b\\c\\", Gbk, &record), 0u);
  EXPECT_NE(fs.Find("C:\\a\\b"), nullptr);
  ASSERT_EQ(record.createdFolders.count(), 1);
  EXPECT_STREQ(record.createdFolders[0], "C:\\a\\b\\c");
  EXPECT_EQ(sfxengine::MakeFolder(fs, "C:\\a\\b\\c", Gbk, &record), 0u);
  EXPECT_EQ(record.createdFolders.count(), 1) << "an existing folder is not recorded";
  // A path of blanks alone succeeds without creating or recording anything.
  EXPECT_EQ(sfxengine::MakeFolder(fs, "  ", Gbk, &record), 0u);
  EXPECT_EQ(record.createdFolders.count(), 1);
}

// ---- the self-delete helper ---------------------------------------------------------------------------

TEST(Engine, TheHelperIsAlwaysWrittenFreshAndTakesANumberWhenItsNameIsHeld) {
  // A file that merely lies at the helper's name is replaced, read-only or not. A name that is
  // held is passed over and the next number tried: plain name, then 1, then 2.
  struct Case {
    const char* what;
    std::vector<std::string> held;
    bool planted;
    std::string path;  // where the helper was written; empty: not written
  } cases[] = {
      {"fresh", {}, false, "C:\\temp\\xsfxdel~.exe"},
      {"planted file replaced", {}, true, "C:\\temp\\xsfxdel~.exe"},
      {"held by a waiting helper", {"C:\\temp\\xsfxdel~.exe"}, false, "C:\\temp\\xsfxdel~1.exe"},
      {"two held", {"C:\\temp\\xsfxdel~.exe", "C:\\temp\\xsfxdel~1.exe"}, true,
       "C:\\temp\\xsfxdel~2.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run;
    // Skip would keep any other existing file; the helper is not the user's.
    Extract(enginekit::BuildSfx(Settings(stowkit::OverwriteSkip),
                                {Helper("helper program"), File("a.txt", "data")}),
            &run, [&](Outcome& r) {
              for (const std::string& h : c.held) r.fs.held.insert(h);
              if (c.planted) r.fs.AddFile("C:\\temp\\xsfxdel~.exe", "planted", 0x01);
            });
    ASSERT_EQ(run.code, 0u);
    EXPECT_EQ(std::string(run.record.helperPath.c_str()), c.path);
    const enginekit::Node* helper = run.fs.Find(c.path);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->data, "helper program");
    // The file is opened in the helper's role and not as an ordinary extracted file, which the kit
    // notes on the node.
    EXPECT_TRUE(helper->helperRole);
    EXPECT_TRUE(run.host.questions.empty());
    ASSERT_EQ(run.record.extractedFiles.count(), 1) << "the helper is never listed";
    EXPECT_EQ(run.fs.Tree("C:\\x"), (Tree{{"a.txt", "data"}}));
  }
}

TEST(Engine, AHelperThatCannotBeWrittenIsLeftOutAndTheRunGoesOn) {
  std::set<std::string> all;
  all.insert("C:\\temp\\xsfxdel~.exe");
  // The bound belongs to the range, so the set holds the plain name and each numbered one. With a
  // single name missing, the helper would find a place and the first case would fail.
  for (int i = 1; i <= sfxengine::kMaxHelperNumber; ++i)
    all.insert("C:\\temp\\xsfxdel~" + std::to_string(i) + ".exe");
  struct Case {
    const char* what;
    std::function<void(Outcome&)> prepare;
  } cases[] = {
      {"every name held", [&](Outcome& r) { r.fs.held = all; }},
      {"no temporary folder", [](Outcome& r) { r.host.helperFolder.clear(); }},
      {"temporary folder missing", [](Outcome& r) { r.host.helperFolder = "C:\\gone\\"; }},
      {"disk full in the helper", [](Outcome& r) { r.fs.writeBudget = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run;
    // a.txt is empty so that it needs nothing from the write budget. In the last case 3 bytes may
    // be written, the helper wants 14 and fails, and the run can still finish with 0.
    Extract(enginekit::BuildSfx(Settings(), {Helper("helper program"), File("a.txt", "")}), &run,
            c.prepare);
    EXPECT_EQ(run.code, 0u);
    EXPECT_TRUE(run.record.helperPath.empty());
    EXPECT_EQ(run.fs.Tree("C:\\temp"), Tree()) << "no part of a helper is left";
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
  }
  // The helper's data is still checked.
  EntrySpec damaged = Helper("helper program");
  damaged.checksum = 5;
  Outcome run;
  Extract(enginekit::BuildSfx(Settings(), {damaged, File("a.txt", "x")}), &run,
          [&](Outcome& r) { r.fs.held = all; });
  // Failing to write the helper is forgiven, damaged data is not. Every name is held here, so the
  // helper cannot be written at all, and its wrong checksum still ends the run.
  EXPECT_EQ(run.code, kErrCrc);
}

// ---- memory -----------------------------------------------------------------------------------------

TEST(Engine, EveryFailedAllocationEndsWithOutOfMemoryAndNothingOpen) {
  const Bytes sfx = enginekit::BuildSfx(
      Settings(), {Folder("d"), File("d\\a.txt", Noise(100000)), File("b.txt", "b")});
  // A first run without a failure counts the allocations. The loop then repeats the run once for
  // each of them, with failAt counted from 0.
  enginekit::FailingAllocator counting;
  Outcome reference;
  Extract(sfx, &reference, [](Outcome&) {}, counting.allocator);
  ASSERT_EQ(reference.code, 0u);
  const int calls = counting.calls;
  // Guards the loop: if the engine stopped using the allocator it is given, the count would drop
  // and the loop would prove nothing.
  ASSERT_GT(calls, 3);
  for (int failAt = 0; failAt < calls; ++failAt) {
    SCOPED_TRACE(failAt);
    enginekit::FailingAllocator failing;
    failing.failAt = failAt;
    Outcome run;
    Extract(sfx, &run, [](Outcome&) {}, failing.allocator);
    // The count covers the verifying and the extracting walk together, so a failure may strike
    // either one. The other walk may still succeed, which is why one matching code is enough and 0
    // is accepted for the rest.
    const bool any = run.validate == kErrNotEnoughMemory || run.verify == kErrNotEnoughMemory ||
                     run.code == kErrNotEnoughMemory;
    EXPECT_TRUE(any);
    for (uint32_t code : {run.validate, run.verify, run.code})
      EXPECT_TRUE(code == 0 || code == kErrNotEnoughMemory);
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
    EXPECT_EQ(failing.inUse, 0u) << "everything given back";
  }
}

TEST(Engine, MemoryStaysWithinOneBufferAndOneChunk) {
  const Bytes sfx = enginekit::BuildSfx(Settings(), {File("big.bin", Noise(30 * MiB, 9))});
  enginekit::FailingAllocator counting;
  Outcome run;
  Extract(sfx, &run, [](Outcome&) {}, counting.allocator);
  ASSERT_EQ(run.code, 0u);
  // The file of 30 MiB comes in chunks of 9, 9, 9 and 3 MiB, so the limit holds only if the memory
  // is used again for each chunk. The peak covers both walks, and one that kept its buffer would
  // push the other over the limit.
  EXPECT_LE(counting.peak, size_t(stowkit::kIoBufferSize) + stowkit::kChunkSize +
                               stowkit::kMaxEntryName + 1);
}

// ---- InflateExact ------------------------------------------------------------------------------------

TEST(InflateExact, GivesExactlyTheStatedLength) {
  const std::string data = Noise(70000);
  const Bytes stream = enginekit::Compress(data);
  // Sixteen bytes more than the data, because a call below states a length one above the real one
  // and may write that far.
  std::vector<uint8_t> out(data.size() + 16, 0xEE);
  EXPECT_EQ(stowkit::InflateExact(stream.data(), uint32_t(stream.size()), out.data(),
                                  uint32_t(data.size())), 0u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + long(data.size())), data);
  // Longer than stated: 13, and nothing beyond the stated length is touched.
  EXPECT_EQ(stowkit::InflateExact(stream.data(), uint32_t(stream.size()), out.data(), 100),
            kErrInvalidData);
  EXPECT_EQ(out[100], uint8_t(data[100])) << "bytes behind the stated length stay as they were";
  // The buffer still held the whole data from the first call, so byte 100 would look right even if
  // it had been written again. After the fill with EE a write beyond the stated 100 bytes shows.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(stowkit::InflateExact(stream.data(), uint32_t(stream.size()), out.data(), 100),
            kErrInvalidData);
  EXPECT_EQ(out[100], 0xEE);
  // Shorter: 13. Damaged or cut: 160. Empty data: an empty stream.
  EXPECT_EQ(stowkit::InflateExact(stream.data(), uint32_t(stream.size()), out.data(),
                                  uint32_t(data.size() + 1)), kErrInvalidData);
  // A cut stream is told apart from one that ends properly but is too short: the first cannot be
  // inflated to its end, the second is sound and only contradicts the stated length.
  EXPECT_EQ(stowkit::InflateExact(stream.data(), uint32_t(stream.size() - 5), out.data(),
                                  uint32_t(data.size())), kErrBadArguments);
  const uint8_t junk[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(stowkit::InflateExact(junk, sizeof(junk), out.data(), 10), kErrBadArguments);
  const Bytes empty = enginekit::Compress("");
  // A stated length of 0 is compared like any other. It fits the stream of no data, while a stream
  // that holds data is refused with it.
  EXPECT_EQ(stowkit::InflateExact(empty.data(), uint32_t(empty.size()), out.data(), 0), 0u);
  EXPECT_EQ(stowkit::InflateExact(empty.data(), uint32_t(empty.size()), out.data(), 1),
            kErrInvalidData);
  EXPECT_EQ(stowkit::InflateExact(stream.data(), uint32_t(stream.size()), out.data(), 0),
            kErrInvalidData);
}

}  // namespace
