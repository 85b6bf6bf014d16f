// Entries that carry a reference to an earlier entry's data in place of their own: the
// refusals of damaged references, extraction by copying or by inflating again, the
// overwrite policy, the listing's view, and what a reader without references does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine_kit.h"
#include "sfx_engine.h"
#include "u_shared.h"

namespace {

using enginekit::Bytes;
using enginekit::EntrySpec;
using enginekit::File;
using enginekit::Folder;
using enginekit::Helper;
using enginekit::SameAs;
using Tree = std::map<std::string, std::string>;

constexpr uint32_t MiB = 1024 * 1024;
// The trailing backslash belongs to the base: an entry named d\a.txt has to come out as
// C:\x\d\a.txt, the path the log and record checks spell out.
const char kBase[] = "C:\\x\\";

// The results of the three walks over one payload, kept with the file system and host they ran
// against, so that a test can look at the files, the log and the record after the run has ended.
struct Outcome {
  uint32_t validate = 0;
  uint32_t verify = 0;
  uint32_t code = 0;
  enginekit::MemoryFileOps fs;
  enginekit::RecordingHost host;
  sfxengine::Extraction record;
  sfxengine::Summary summary;
};

stowkit::SfxSettingsBlock Settings(uint8_t overwrite = stowkit::OverwritePrompt,
                                   bool compression = true) {
  stowkit::SfxSettingsBlock s = enginekit::DefaultSettings();
  s.overwriteMode = overwrite;
  s.compression = compression ? 1 : 0;
  return s;
}

// Runs validation, verification and extraction over the same payload. The prepare hook is called
// once the two folders exist and before the payload is opened, so a test can plant files or arm
// failures there. The ASSERT leaves only this helper: if opening fails, the test is marked failed
// but goes on with all three codes still 0.
template <typename Prepare>
void Extract(const Bytes& sfx, Outcome* run, Prepare prepare,
             const sfxengine::Allocator& allocator = sfxengine::DefaultAllocator()) {
  run->fs.AddFolder("C:\\x");
  run->fs.AddFolder("C:\\temp");
  prepare(*run);
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  ASSERT_EQ(sfxengine::OpenPayload(source, nullptr, &payload), 0u);
  // No walk depends on the result of the one before. Verification and extraction run even on a
  // payload that validation has refused, because the tests expect each of them to find the damage
  // by itself.
  run->validate = sfxengine::ValidatePayload(payload, nullptr, &run->summary);
  run->verify = sfxengine::VerifyPayload(payload, allocator, nullptr);
  run->code = sfxengine::ExtractPayload(payload, kBase, run->fs, run->host, allocator, &run->record);
}
void Extract(const Bytes& sfx, Outcome* run) {
  Extract(sfx, run, [](Outcome&) {});
}

// Repeatable bytes that look random: the same size and seed give the same string, so tests can
// compare whole files. The unsigned arithmetic wraps, and bits 16 to 23 of the state become the
// byte. With seed 11 the first state is 3548745448, which shifted by 16 is 54149 and gives the
// byte 0x85.
std::string Noise(size_t n, uint32_t seed = 11) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return s;
}

// Compares whole log lines, so opening a longer path that begins the same way is not counted.
int Count(const std::vector<std::string>& log, const std::string& line) {
  int n = 0;
  for (const std::string& l : log) n += l == line;
  return n;
}

TEST(References, DamagedReferencesAreRefusedBeforeAnythingIsCreated) {
  const std::string data = "the same bytes";
  // Target, size and checksum are all right here. Only the marker is spoiled, so nothing else can
  // cause the refusal.
  EntrySpec badMarker = SameAs("b.txt", 0, data);
  badMarker.referenceMarker = 0;
  EntrySpec folderReference = Folder("d");
  folderReference.reference = 0;
  EntrySpec helperReference = Helper(data);
  helperReference.reference = 0;
  // The target, entry 1 in its case, is an empty file too, so the sizes agree. What gets it
  // refused is that a reference to no data is not allowed.
  EntrySpec emptyReference = SameAs("e2.txt", 1, "");
  // One byte longer than the entry it points to. A reference must state the same size as its
  // target, and the validation walk sees the difference without reading any data.
  EntrySpec sizeOfOther = SameAs("b.txt", 0, data + "!");
  // The structure is sound, so validation passes with 0. The mismatch shows only once the data has
  // been read and summed, hence the separate code 23.
  EntrySpec badSum = SameAs("b.txt", 0, data);
  badSum.checksum = 99;

  struct Case {
    const char* what;
    std::vector<EntrySpec> entries;
    uint32_t code;      // of the validation walk; 0 when only reading the data can tell
    uint32_t dataCode;  // of the verifying and the extracting walks
    bool endRecord = true;
  } cases[] = {
      {"forward", {File("a.txt", data), SameAs("b.txt", 2, data), File("c.txt", data)}, 13, 13},
      {"to itself", {File("a.txt", data), SameAs("b.txt", 1, data)}, 13, 13},
      {"far beyond the list", {File("a.txt", data), SameAs("b.txt", 0xFFFFFFFFu, data)}, 13, 13},
      {"to a folder", {Folder("d"), File("a.txt", data), SameAs("b.txt", 0, data)}, 13, 13},
      {"to an entry of another size", {File("a.txt", data), sizeOfOther}, 13, 13},
      {"to the helper", {Helper(data), File("a.txt", "x"), SameAs("b.txt", 0, data)}, 13, 13},
      {"to another reference",
       {File("a.txt", data), SameAs("b.txt", 0, data), SameAs("c.txt", 1, data)}, 13, 13},
      {"of an empty file", {File("a.txt", data), File("e.txt", ""), emptyReference}, 13, 13},
      {"a folder that refers", {File("a.txt", data), folderReference}, 13, 13},
      {"a helper that refers", {File("a.txt", data), helperReference}, 13, 13},
      {"without its marker", {File("a.txt", data), badMarker}, 13, 13},
      {"cut by the end of the file", {File("a.txt", data), SameAs("b.txt", 0, data)}, 13, 13,
       false},
      {"wrong checksum", {File("a.txt", data), badSum}, 0, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes sfx = enginekit::BuildSfx(Settings(), c.entries, c.endRecord);
    // This case is built without an end record, so the reference is the last thing in the file.
    // With an end record behind it, taking 7 bytes off would damage that record instead.
    if (!c.endRecord) sfx.resize(sfx.size() - 7);  // into the reference record
    Outcome run;
    Extract(sfx, &run);
    EXPECT_EQ(run.validate, c.code);
    EXPECT_EQ(run.verify, c.dataCode);
    EXPECT_EQ(run.code, c.dataCode);
    EXPECT_EQ(run.fs.OpenFiles(), 0u) << "a file was left open";
    // The tree is checked only where validation itself refuses. With a wrong checksum the walk has
    // to reach the data first, and a.txt may be on disk by then.
    if (c.code != 0) {
      EXPECT_EQ(run.fs.Tree("C:\\x"), Tree()) << "something was created";
    }
  }
}

TEST(References, AReaderThatIgnoresTheFlagStopsAtTheMarker) {
  // What a head without references sees: the Kind byte without its high bit, and the
  // marker where the first chunk's length would be, a negative length.
  const std::string data = Noise(3000);
  for (uint8_t kind : {stowkit::EntryOrdinary, stowkit::EntryExecutable}) {
    SCOPED_TRACE(int(kind));
    Bytes withReference = enginekit::BuildSfx(
        Settings(), {File("a.bin", data), [&] {
                       EntrySpec e = SameAs("run.exe", 0, data);
                       e.kind = kind;
                       return e;
                     }()});
    // The same payload without its second entry and without an end record ends exactly where the
    // second entry would begin, so its size is the offset of that entry's Kind byte. The assertion
    // below confirms this before the byte is changed.
    const size_t at = enginekit::BuildSfx(Settings(), {File("a.bin", data)}, false).size();
    ASSERT_EQ(withReference[at], uint8_t(kind | stowkit::kKindReferenceFlag));
    Outcome reading;
    Extract(withReference, &reading);
    EXPECT_EQ(reading.code, 0u);
    withReference[at] = kind;  // the flag unseen
    Outcome old;
    Extract(withReference, &old);
    EXPECT_EQ(old.validate, 13u);
    EXPECT_EQ(old.code, 13u);
    // a.bin stands before the altered entry and is intact, yet it must not appear: the whole
    // payload is refused before the first file is written.
    EXPECT_EQ(old.fs.Tree("C:\\x"), Tree());
  }
}

TEST(References, AreExtractedByCopyingTheEarlierFile) {
  const std::string text = "hello, twice";
  // An odd size, so that copying with any buffer of even size ends in a partial piece.
  const std::string big = Noise(9 * MiB + 1);
  for (bool compression : {true, false}) {
    SCOPED_TRACE(compression ? "chunks" : "raw");
    // Targets are positions in the entry list, folders included: a.txt is 0, d is 1 and big.bin is
    // 2. Kind and attributes are set on the reference alone, so finding them on setup.exe later
    // proves that they come from its own header and not from big.bin.
    EntrySpec exe = SameAs("d\\setup.exe", 2, big);
    exe.kind = stowkit::EntryExecutable;
    exe.attributes = 0x21;
    const Bytes sfx = enginekit::BuildSfx(
        Settings(stowkit::OverwritePrompt, compression),
        {File("a.txt", text), Folder("d"), File("big.bin", big), SameAs("d\\a.txt", 0, text),
         File("empty.txt", ""), File("d\\empty.txt", ""), exe, SameAs("d\\big2.bin", 2, big)});
    Outcome run;
    Extract(sfx, &run);
    ASSERT_EQ(run.validate, 0u);
    EXPECT_EQ(run.summary.references, 3u);
    // References count with their full size, as if they carried the data: 2 * 12 + 3 * 9437185 =
    // 28311579 bytes. The empty files add nothing.
    EXPECT_EQ(run.summary.totalBytes, int64_t(2 * text.size() + 3 * big.size()));
    EXPECT_EQ(run.verify, 0u);
    ASSERT_EQ(run.code, 0u);
    EXPECT_EQ(run.fs.Tree("C:\\x"), (Tree{{"a.txt", text}, {"big.bin", big}, {"d", "/"},
                                         {"d\\a.txt", text}, {"d\\big2.bin", big},
                                         {"d\\empty.txt", ""}, {"d\\setup.exe", big},
                                         {"empty.txt", ""}}));
    // One open for each reference to the file: d\a.txt reads a.txt, while setup.exe and big2.bin
    // each read big.bin. This is what shows that the data was copied and not inflated a second
    // time.
    EXPECT_EQ(Count(run.fs.log, "open C:\\x\\a.txt"), 1);
    EXPECT_EQ(Count(run.fs.log, "open C:\\x\\big.bin"), 2);
    EXPECT_EQ(std::string(run.record.executablePath.c_str()), "C:\\x\\d\\setup.exe");
    EXPECT_EQ(run.fs.Find("C:\\x\\d\\setup.exe")->attributes, 0x21u);
    EXPECT_EQ(run.fs.Find("C:\\x\\d\\setup.exe")->dosDateTime, 0x50A56D6Fu);
    // Eight entries less the folder d. Copies and empty files are recorded like the others.
    EXPECT_EQ(run.record.extractedFiles.count(), 7);
    // A copy reports its progress chunk by chunk, as reading the data does.
    uint64_t done = 0;
    for (uint32_t n : run.host.pieces) {
      EXPECT_LE(n, compression ? stowkit::kChunkSize : stowkit::kIoBufferSize);
      done += n;
    }
    EXPECT_EQ(done, 2 * text.size() + 3 * big.size());
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
  }
}

TEST(References, AKeptOrUnreadableEarlierFileIsInflatedAgain) {
  const std::string data = Noise(20000, 3);
  const Bytes sfx = enginekit::BuildSfx(
      Settings(stowkit::OverwriteSkip),
      {File("a.bin", data), Folder("d"), SameAs("d\\b.bin", 0, data), SameAs("c.bin", 0, data)});
  struct Case {
    const char* what;
    bool keepEarlier;     // a.bin exists and is kept by the overwrite policy
    uint32_t failOpen;    // opening a.bin for reading fails
  } cases[] = {
      {"kept by the overwrite policy", true, 0},
      {"cannot be opened", false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run;
    // Either way a.bin is no use as a source: in the first case it holds foreign bytes, in the
    // second it is written normally but cannot be opened again. Skip changes nothing in the second
    // case, as no file exists beforehand.
    Extract(sfx, &run, [&](Outcome& r) {
      if (c.keepEarlier) r.fs.AddFile("C:\\x\\a.bin", "the user's own");
      r.fs.failOpenInput = c.failOpen;
    });
    // A failed open is not an error of the run, since the payload still holds the data. A failure
    // while reading a file already opened does end it, as a later test shows.
    ASSERT_EQ(run.code, 0u);
    const Tree tree = run.fs.Tree("C:\\x");
    EXPECT_EQ(tree.at("a.bin"), c.keepEarlier ? "the user's own" : data);
    EXPECT_EQ(tree.at("d\\b.bin"), data);
    EXPECT_EQ(tree.at("c.bin"), data);
    // A kept file must not even be tried as a source, and a refused open leaves no line in the
    // log, so the count is 0 in both cases.
    EXPECT_EQ(Count(run.fs.log, "open C:\\x\\a.bin"), 0);
  }
}

TEST(References, AKeptReferenceIsStillCheckedAndAnExistingOneFollowsThePolicy) {
  const std::string data = "data";
  // Keeping the file on disk must not hide damage: with the wrong sum the run ends with 23 in
  // every mode, including those that would leave b.txt as it is.
  EntrySpec badSum = SameAs("b.txt", 0, data);
  badSum.checksum = 5;
  for (uint8_t mode : {stowkit::OverwriteSkip, stowkit::OverwriteAll, stowkit::OverwritePrompt}) {
    SCOPED_TRACE(int(mode));
    Outcome good;
    Extract(enginekit::BuildSfx(Settings(mode), {File("a.txt", data), SameAs("b.txt", 0, data)}),
            &good, [](Outcome& r) { r.fs.AddFile("C:\\x\\b.txt", "mine"); });
    ASSERT_EQ(good.code, 0u);
    EXPECT_EQ(good.fs.Tree("C:\\x").at("b.txt"), mode == stowkit::OverwriteAll ? data : "mine");
    // Only b.txt exists beforehand, so the prompt mode asks once. The host's answer here leaves
    // the file alone, which is why "mine" is expected for that mode as well.
    EXPECT_EQ(good.host.questions.size(), mode == stowkit::OverwritePrompt ? 1u : 0u);

    Outcome bad;
    Extract(enginekit::BuildSfx(Settings(mode), {File("a.txt", data), badSum}), &bad,
            [](Outcome& r) { r.fs.AddFile("C:\\x\\b.txt", "mine"); });
    EXPECT_EQ(bad.code, 23u);
  }
}

TEST(References, AFailedReadOfTheCopyNamesTheFileAndClosesEverything) {
  const std::string data = Noise(5000);
  const Bytes sfx =
      enginekit::BuildSfx(Settings(), {File("a.bin", data), SameAs("b.bin", 0, data)});
  Outcome run;
  // Opening a.bin still works and the first read fails, so there is no falling back to the
  // payload.
  Extract(sfx, &run, [](Outcome& r) { r.fs.readBudget = 0; });
  EXPECT_EQ(run.code, 30u);
  // The record names the file that was being made, not a.bin, which was being read.
  EXPECT_EQ(std::string(run.record.failedPath.c_str()), "C:\\x\\b.bin");
  EXPECT_EQ(run.fs.OpenFiles(), 0u);

  // The earlier file changed under the run: the copy's checksum does not match.
  Outcome changed;
  // The replacement has the same 5000 bytes in length, so the size gives nothing away and only the
  // checksum can catch it.
  Extract(sfx, &changed, [](Outcome& r) { r.fs.changeBeforeReading["C:\\x\\a.bin"] = Noise(5000, 2); });
  EXPECT_EQ(changed.code, 23u);
  EXPECT_EQ(changed.fs.OpenFiles(), 0u);
}

TEST(References, TheWalkShowsWhatRefersToWhat) {
  const std::string data = "abc";
  // The helper takes position 0 like any other entry, so a.txt is 1 and the reference has to say
  // 1.
  const Bytes sfx = enginekit::BuildSfx(
      Settings(), {Helper("prog"), File("a.txt", data), Folder("d"), SameAs("d\\a.txt", 1, data)});
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  ASSERT_EQ(sfxengine::OpenPayload(source, nullptr, &payload), 0u);
  std::vector<std::string> seen;
  // The visitor captures nothing and gets its list through the context pointer. It builds the name
  // from pointer and length together.
  auto visit = [](void* context, const sfxengine::Entry& e) {
    auto& out = *static_cast<std::vector<std::string>*>(context);
    out.push_back(std::to_string(e.index) + " " + std::string(e.name, e.nameLength) +
                  (e.header.reference ? " -> " + std::to_string(e.target) : ""));
    return true;
  };
  sfxengine::Summary summary;
  ASSERT_EQ(sfxengine::ValidatePayload(payload, nullptr, &summary, visit, &seen), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 xsfxdel~.exe", "1 a.txt", "2 d", "3 d\\a.txt -> 1"}));
  EXPECT_EQ(summary.references, 1u);
}

TEST(References, MemoryStaysWithinOneBufferOneChunkAndTheirPlaces) {
  const std::string big = Noise(20 * MiB, 5);
  std::vector<EntrySpec> entries{File("big.bin", big), SameAs("copy.bin", 0, big)};
  // A thousand small files push the table of places through several enlargements. copy2.bin behind
  // them still refers to entry 0, so the first place has to survive each move.
  for (int i = 0; i < 1000; ++i) entries.push_back(File(std::to_string(i) + ".f", "x"));
  entries.push_back(SameAs("copy2.bin", 0, big));
  const Bytes sfx = enginekit::BuildSfx(Settings(stowkit::OverwriteSkip), entries);
  for (bool keepEarlier : {false, true}) {
    SCOPED_TRACE(keepEarlier ? "inflated again" : "copied");
    // A fresh allocator for each pass, so the peak of one way of extracting cannot cover for the
    // other. Verification and extraction share it within a pass.
    enginekit::FailingAllocator counting;
    Outcome run;
    Extract(sfx, &run, [&](Outcome& r) {
      if (keepEarlier) r.fs.AddFile("C:\\x\\big.bin", "old");
    }, counting.allocator);
    ASSERT_EQ(run.code, 0u);
    EXPECT_EQ(run.fs.Tree("C:\\x").at("copy2.bin"), big);
    // The places of 1003 entries, in a table that doubles.
    EXPECT_LE(counting.peak, size_t(stowkit::kIoBufferSize) + stowkit::kChunkSize +
                                 stowkit::kMaxEntryName + 1 + 2048 * 32);
  }
}

TEST(References, EveryFailedAllocationEndsWithOutOfMemoryAndNothingOpen) {
  const std::string data = Noise(1000);
  std::vector<EntrySpec> entries{File("a.bin", data)};
  // So many references make the table of places grow during the walk, which puts some of the
  // failing allocations at its enlargement and not only at the start.
  for (int i = 0; i < 300; ++i) entries.push_back(SameAs(std::to_string(i) + ".c", 0, data));
  const Bytes sfx = enginekit::BuildSfx(Settings(), entries);
  for (int failAt = 0; failAt < 40; ++failAt) {
    SCOPED_TRACE(failAt);
    enginekit::FailingAllocator failing;
    failing.failAt = failAt;
    Outcome run;
    Extract(sfx, &run, [](Outcome&) {}, failing.allocator);
    // Which walk meets the failure depends on failAt, and a run that needs fewer allocations
    // finishes normally. So each code may be 0 or 8, but nothing else.
    for (uint32_t code : {run.validate, run.verify, run.code}) EXPECT_TRUE(code == 0 || code == 8);
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
    // Whatever was allocated before the failure must have been given back, on the failing path as
    // on the good one.
    EXPECT_EQ(failing.inUse, 0u);
  }
}

}  // namespace
