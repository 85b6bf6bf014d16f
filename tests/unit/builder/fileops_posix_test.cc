#include "fileops_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine_kit.h"
#include "disk_posix.h"
#include "sfxtool.h"
#include "temp_folder.h"

using namespace stowkit;

namespace {

using testkit::TempFolder;

// A missing file reads as an empty string, so comparing with a non-empty text also proves that the
// file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Gbk {
  PosixDisk disk{936};
  // The lambda holds this object's address: a copied Gbk would go on decoding through the disk of
  // the one it was copied from.
  NameDecoder decode = [this](const std::string& s, std::string* u) { return disk.Decode(s, u); };
};

// 乗 is 81 5C in code page 936: its trail byte has the value of a backslash.
const char kTrailBackslash[] = "\x81\x5C";
// The same character, U+4E57, as the three bytes that a decoded level must hold.
const char kTrailBackslashUtf8[] = "\xE4\xB9\x97";

}  // namespace

TEST(SplitStoredName, LevelsInUtf8AndEveryRefusedForm) {
  Gbk gbk;
  const LeadBytePredicate lead = LeadBytesOf(936);
  struct Case {
    std::string name;
    std::vector<std::string> levels;  // empty: refused
  } cases[] = {
      {"a.txt", {"a.txt"}},
      {"docs\\img\\a.png", {"docs", "img", "a.png"}},
      {"docs/a.txt", {"docs", "a.txt"}},
      {std::string(kTrailBackslash) + "\\x.txt", {kTrailBackslashUtf8, "x.txt"}},
      {"\xD6\xD0\xCE\xC4\\\xC3\xFB.txt", {"\xE4\xB8\xAD\xE6\x96\x87", "\xE5\x90\x8D.txt"}},
      {"a\\\\b", {}},
      {"\\a", {}},
      {"a\\", {}},
      {"a\\..\\b", {}},
      {".", {}},
      {"\xFF\xFF", {}},  // no text of code page 936
  };
  for (const Case& c : cases) {
    std::vector<std::string> levels;
    std::string error;
    // The predicate tells which bytes start a two-byte character, so the split can step over 81 5C
    // as one unit. In "\x81\x5C\\x.txt" only the second 5C separates, which gives two levels.
    const bool ok = SplitStoredName(c.name.data(), c.name.size(), lead, gbk.decode, &levels, &error);
    EXPECT_EQ(ok, !c.levels.empty()) << c.name << ": " << error;
    if (ok) {
      EXPECT_EQ(levels, c.levels) << c.name;
    }
    // A refusal has to come with a message; what it leaves in levels is not checked.
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  // Without the lead bytes of 936 the trail byte would split the name.
  std::vector<std::string> levels;
  std::string error;
  // This decoder accepts everything, so the refusal can only come from the splitting: 5C counts as
  // a separator and nothing follows it, as in "a\\".
  const bool ok = SplitStoredName(kTrailBackslash, 2, nullptr, [](const std::string& s, std::string* u) {
    *u = s;
    return true;
  }, &levels, &error);
  EXPECT_FALSE(ok) << "\\x81 then an empty level";
}

TEST(PermissionsFor, ReadOnlyFilesLoseTheirWriteBitsFoldersNever) {
  // Files start from 0666 and folders from 0777, less the umask: 0666 without 022 is 0644.
  // Attribute bit 0x01 (read-only) also takes the write bits of a file, so 0x21 gives 0444, and
  // umask 077 leaves 0400 of that.
  EXPECT_EQ(PermissionsFor(0x20, false, 022), mode_t(0644));
  EXPECT_EQ(PermissionsFor(0x21, false, 022), mode_t(0444));
  EXPECT_EQ(PermissionsFor(0x23, false, 077), mode_t(0400));
  // 0x11 is a folder with the read-only bit set; it keeps 0755, because files could not be created
  // in a folder without its write bit.
  EXPECT_EQ(PermissionsFor(0x11, true, 022), mode_t(0755));
  EXPECT_EQ(PermissionsFor(0x10, true, 002), mode_t(0775));
}

TEST(DosDateTimeToUnix, ReversesTheBuildersConversionAndRefusesNoDates) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned; afterwards the old
  // pointer only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // DOS times hold local time, so both directions must use the same zone, and one away from UTC
  // shows a missing offset. The values run from a day after the DOS epoch of 1980 to the start of
  // 2100 in UTC; the odd 1700000001 must come back as 1700000000.
  for (int64_t t : {315532800LL + 86400, 1699949350LL, 1700000001LL, 4102444800LL}) {
    int64_t back = 0;
    ASSERT_TRUE(DosDateTimeToUnix(UnixTimeToDosDateTime(t), &back)) << t;
    EXPECT_EQ(back, t - t % 2) << t;  // DOS times keep even seconds
  }
  int64_t s = 0;
  EXPECT_FALSE(DosDateTimeToUnix(0, &s));                           // month 0
  // The date is the high word: the year since 1980 from bit 9, the month from bit 5, the day in
  // the low five bits. The time is the low word, with the hour from bit 11.
  EXPECT_FALSE(DosDateTimeToUnix((uint32_t(13 << 5 | 1) << 16), &s));  // month 13
  EXPECT_FALSE(DosDateTimeToUnix((uint32_t(1 << 5 | 1) << 16) | (24 << 11), &s));  // hour 24
  // Year 45 is 2025. mktime alone would turn 30 February into 2 March and report success, so the
  // day has to be checked against the month.
  EXPECT_FALSE(DosDateTimeToUnix(uint32_t(45 << 9 | 2 << 5 | 30) << 16, &s));  // 2025-02-30
  EXPECT_FALSE(DosDateTimeToUnix(uint32_t(43 << 9 | 2 << 5 | 29) << 16, &s));  // 2023-02-29
  EXPECT_TRUE(DosDateTimeToUnix(uint32_t(44 << 9 | 2 << 5 | 29) << 16, &s));   // 2024-02-29
  // TZ belongs to the whole process, so it is put back for the tests that run afterwards, and
  // unset again if it was not there.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The extraction root and a folder beside it, with links planted in the root that lead out: one to
// a folder, one to a file, one to a name that does not exist. A followed link would leave its mark
// in the outside folder, which the tests then inspect.
class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((t / "root").c_str(), 0755);
    mkdir((t / "outside").c_str(), 0755);
    std::ofstream(t / "outside/victim.txt") << "untouched";
    symlink((t / "outside").c_str(), (t / "root/docs").c_str());
    symlink((t / "outside/victim.txt").c_str(), (t / "root/a.txt").c_str());
    symlink((t / "outside/new").c_str(), (t / "root/dangling").c_str());
    root = open((t / "root").c_str(), O_RDONLY | O_DIRECTORY);
    ops = std::make_unique<PosixFileOps>(root, "X:\\", "H:\\", LeadBytesOf(936), gbk.decode);
  }
  void TearDown() override { close(root); }
  // Takes a path as the engine spells it and returns the first error of creating or closing; a
  // failed write is reported as a test failure instead.
  uint32_t WriteFile(const char* path, const std::string& data) {
    sfxengine::OutputFile* f = nullptr;
    const uint32_t code = ops->CreateOutputFile(path, sfxengine::FileRole::Ordinary, &f);
    if (code) return code;
    EXPECT_EQ(ops->Write(f, data.data(), uint32_t(data.size())), 0u);
    return ops->Close(f);
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadAll(t / "outside/victim.txt"), "untouched");
    struct stat st;
    // lstat does not follow links, so its failure means that nothing at all has this name, not
    // even a dangling link.
    EXPECT_NE(lstat((t / "outside/new").c_str(), &st), 0) << "created through the dangling link";
    EXPECT_NE(lstat((t / "outside/b.txt").c_str(), &st), 0) << "written through the link";
    EXPECT_NE(lstat((t / "outside/sub").c_str(), &st), 0) << "created through the link";
  }
  // Members are destroyed from the last to the first: ops goes before the decoder it was given,
  // and the temporary folder goes last.
  TempFolder t;
  Gbk gbk;
  int root = -1;
  std::unique_ptr<PosixFileOps> ops;
};

TEST_F(PlantedLinks, ALinkOnTheWayIsAnErrorAndNeverFollowed) {
  EXPECT_EQ(WriteFile("X:\\docs\\b.txt", "evil"), sfxengine::kErrAccessDenied);
  EXPECT_NE(ops->lastError().find("a symbolic link is in the way: docs"), std::string::npos)
      << ops->lastError();
  // A link above the last level is refused both when it leads to a real folder and when it leads
  // nowhere.
  EXPECT_EQ(ops->CreateFolder("X:\\docs\\sub"), sfxengine::kErrAccessDenied);
  EXPECT_EQ(ops->CreateFolder("X:\\dangling\\sub"), sfxengine::kErrAccessDenied);
  EXPECT_NE(ops->CreateFolder("X:\\dangling"), 0u);  // the name is taken by the link
  // A link is no folder to the engine: it counts as a file of that name.
  uint32_t a = 0;
  ASSERT_TRUE(ops->Attributes("X:\\docs", &a));
  EXPECT_EQ(a, 0x20u);
  // The file does exist behind the link, so finding it would mean that the lookup had followed
  // docs.
  EXPECT_FALSE(ops->Attributes("X:\\docs\\victim.txt", &a));
  ops->SetAttributes("X:\\a.txt", 0x01);  // never reaches the file behind the link
  struct stat st;
  ASSERT_EQ(stat((t / "outside/victim.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  ExpectOutsideUntouched();
}

// Unlike a link on the way, a link at the last level does not stop the write: the new content
// waits until the commit and then takes the link's name.
TEST_F(PlantedLinks, ALinkWhereAFileGoesIsReplacedByTheFile) {
  ASSERT_EQ(WriteFile("X:\\a.txt", "fresh"), 0u);
  ASSERT_EQ(WriteFile("X:\\dangling", "also fresh"), 0u);
  // Until the extraction is complete the links stay as they are.
  struct stat st;
  ASSERT_EQ(lstat((t / "root/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ExpectOutsideUntouched();
  std::vector<std::string> replaced;
  ASSERT_TRUE(ops->CommitReplacements(&replaced)) << ops->lastError();
  EXPECT_EQ(replaced, (std::vector<std::string>{"a.txt", "dangling"}));
  ASSERT_EQ(lstat((t / "root/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(t / "root/a.txt"), "fresh");
  EXPECT_EQ(ReadAll(t / "root/dangling"), "also fresh");
  ExpectOutsideUntouched();
}

// The mode is set on the file this run wrote, never by name: a link put in its place after
// it was written leads nowhere.
TEST_F(PlantedLinks, ALinkSwappedInAfterTheFileWasWrittenDoesNotTakeItsMode) {
  // A fixed mode, independent of the umask, to compare with at the end.
  chmod((t / "outside/victim.txt").c_str(), 0644);
  ASSERT_EQ(WriteFile("X:\\ro.txt", "read only"), 0u);
  // The name was free before, so the file stands under it right after closing, without a commit.
  // The rename carries the written file away, and the mode must follow it to moved.txt.
  ASSERT_EQ(rename((t / "root/ro.txt").c_str(), (t / "root/moved.txt").c_str()), 0);
  ASSERT_EQ(symlink((t / "outside/victim.txt").c_str(), (t / "root/ro.txt").c_str()), 0);
  ops->SetAttributes("X:\\ro.txt", 0x01);
  struct stat st;
  ASSERT_EQ(stat((t / "outside/victim.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
  ASSERT_EQ(stat((t / "root/moved.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "the written file is read-only";
  ExpectOutsideUntouched();
}

// An existing file is replaced only by a complete new one, and only once everything is
// there; a failure leaves it as it was.
class Replacing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(t / "first.txt") << "USER DATA";
    // With the usual umask 022 a newly created file would get 0644, so 0640 shows that this is
    // still the old file.
    chmod((t / "first.txt").c_str(), 0640);
    root = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    ops = std::make_unique<PosixFileOps>(root, "X:\\", "H:\\", LeadBytesOf(936), gbk.decode);
  }
  void TearDown() override {
    // The operations are destroyed while the descriptor they were given is still open.
    ops.reset();
    close(root);
  }
  uint32_t WriteFile(const char* path, const std::string& data) {
    sfxengine::OutputFile* f = nullptr;
    const uint32_t code = ops->CreateOutputFile(path, sfxengine::FileRole::Ordinary, &f);
    if (code) return code;
    // The file is closed even when the write failed, and the write's error takes precedence over
    // the one from closing.
    const uint32_t written = ops->Write(f, data.data(), uint32_t(data.size()));
    const uint32_t closed = ops->Close(f);
    return written ? written : closed;
  }
  // Lists every entry in the root, so a leftover working file would show. The order of a directory
  // listing is unspecified, hence the sort.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(t.path()))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  void ExpectFirstUntouched() {
    EXPECT_EQ(ReadAll(t / "first.txt"), "USER DATA");
    struct stat st;
    ASSERT_EQ(stat((t / "first.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
  }
  TempFolder t;
  Gbk gbk;
  int root = -1;
  std::unique_ptr<PosixFileOps> ops;
};

TEST_F(Replacing, TheOldFileStaysUntilCommitAndAfterADiscard) {
  ASSERT_EQ(WriteFile("X:\\first.txt", "new data"), 0u);
  ASSERT_EQ(WriteFile("X:\\second.txt", "created"), 0u);
  // Being read-only must not keep the file from being removed in the roll-back below.
  ops->SetAttributes("X:\\second.txt", 0x01);
  ExpectFirstUntouched();
  // The roll-back: what this run created goes, the new file beside the old one too.
  ops->Remove("X:\\second.txt");
  // For a replaced name this must not delete the user's file, which still holds the name until a
  // commit.
  ops->Remove("X:\\first.txt");
  ops->DiscardReplacements();
  ExpectFirstUntouched();
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt"}));
}

TEST_F(Replacing, CommitGivesTheNewFileTheOldName) {
  ASSERT_EQ(WriteFile("X:\\first.txt", "new data"), 0u);
  // Set before the commit, the attribute goes to the waiting file: the old one keeps 0640, and the
  // new one arrives without write bits.
  ops->SetAttributes("X:\\first.txt", 0x01);
  ExpectFirstUntouched();
  std::vector<std::string> replaced;
  ASSERT_TRUE(ops->CommitReplacements(&replaced)) << ops->lastError();
  EXPECT_EQ(replaced, (std::vector<std::string>{"first.txt"}));
  EXPECT_EQ(ReadAll(t / "first.txt"), "new data");
  struct stat st;
  ASSERT_EQ(stat((t / "first.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt"}));
}

TEST_F(Replacing, ADiscardedFileLeavesTheOldOneAndNoTrace) {
  for (bool replacement : {true, false}) {
    const char* path = replacement ? "X:\\first.txt" : "X:\\new.txt";
    sfxengine::OutputFile* f = nullptr;
    ASSERT_EQ(ops->CreateOutputFile(path, sfxengine::FileRole::Ordinary, &f), 0u);
    EXPECT_EQ(ops->Write(f, "half", 4), 0u);
    // The last argument is false for the name that already existed and true for the new one. In
    // both cases only first.txt may remain.
    ops->Discard(f, path, !replacement);
    ExpectFirstUntouched();
    EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt"})) << path;
  }
  std::vector<std::string> replaced;
  // Discarded files are no longer pending, so the commit succeeds with nothing to do.
  EXPECT_TRUE(ops->CommitReplacements(&replaced));
  EXPECT_TRUE(replaced.empty());
  ExpectFirstUntouched();
}

TEST_F(Replacing, AnInterruptedRunCreatesAndWritesNothingMore) {
  // The operations get the flag's address and look at it while working; this type may be set from
  // a signal handler.
  volatile sig_atomic_t stop = 0;
  ops->SetCancelFlag(&stop);
  sfxengine::OutputFile* f = nullptr;
  ASSERT_EQ(ops->CreateOutputFile("X:\\first.txt", sfxengine::FileRole::Ordinary, &f), 0u);
  // Raised while a file is open, so the write is refused in the middle of it and the file still
  // has to be closed.
  stop = 1;
  EXPECT_NE(ops->Write(f, "x", 1), 0u);
  ops->Close(f);
  EXPECT_NE(WriteFile("X:\\other.txt", "x"), 0u);
  EXPECT_NE(ops->CreateFolder("X:\\sub"), 0u);
  // Cleaning up must go on working with the flag raised, or an interrupted run would leave its
  // files behind.
  ops->Remove("X:\\first.txt");
  ops->DiscardReplacements();
  ExpectFirstUntouched();
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt"}));
}

TEST_F(PlantedLinks, PathsOutsideTheBaseAndTheDiscardedHelper) {
  EXPECT_NE(WriteFile("Y:\\a.txt", "x"), 0u);
  EXPECT_NE(WriteFile("X:\\..\\escape.txt", "x"), 0u);
  sfxengine::OutputFile* f = nullptr;
  // The helper is accepted and every call succeeds, yet its bytes are dropped: no file appears and
  // no attributes are found.
  ASSERT_EQ(ops->CreateOutputFile("H:\\xsfxdel~.exe", sfxengine::FileRole::Helper, &f), 0u);
  EXPECT_EQ(ops->Write(f, "MZ", 2), 0u);
  EXPECT_EQ(ops->Close(f), 0u);
  uint32_t a = 0;
  EXPECT_FALSE(ops->Attributes("H:\\xsfxdel~.exe", &a));
  struct stat st;
  // This is where the path with ".." would have landed, one level above the root.
  EXPECT_NE(lstat((t / "escape.txt").c_str(), &st), 0);
  EXPECT_NE(lstat((t / "root/xsfxdel~.exe").c_str(), &st), 0);
}

// The engine through these operations: names in code page 936, times, read-only files.
TEST(PosixExtraction, TheEngineWritesTheTreeBelowTheRoot) {
  TempFolder t;
  Gbk gbk;
  // Fixes the zone for the time packed below and for the one the extraction sets.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string folder = std::string(kTrailBackslash);
  std::vector<enginekit::EntrySpec> entries = {
      enginekit::Helper("MZ helper"),
      enginekit::Folder(folder),
      enginekit::File(folder + "\\\xD6\xD0.txt", "in the folder"),
      enginekit::File("ro.txt", "read only", 0x21),
      enginekit::File("empty.dat", ""),
  };
  // Entry 2 is the file inside the folder. Its stored name begins 81 5C 5C, where only the second
  // 5C separates.
  entries[2].dosDateTime = UnixTimeToDosDateTime(1699949350);
  const enginekit::Bytes bytes = enginekit::BuildSfx(enginekit::DefaultSettings(), entries);
  enginekit::MemorySource source(bytes);
  sfxengine::Payload payload;
  ASSERT_EQ(sfxengine::OpenPayload(source, LeadBytesOf(936), &payload), 0u);
  payload.settings.overwriteMode = OverwriteAll;
  const int root = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  PosixFileOps ops(root, "X:\\", "H:\\", LeadBytesOf(936), gbk.decode);
  struct Host : sfxengine::Host {
    bool AskOverwrite(const char*) override { return false; }
    // A non-zero code means that there is no folder for the helper; the extraction must still
    // succeed and record no helper path.
    uint32_t HelperFolder(sfxengine::Text*) override { return 1; }
  } host;
  sfxengine::Extraction record;
  ASSERT_EQ(sfxengine::ExtractPayload(payload, "X:\\", ops, host, sfxengine::DefaultAllocator(),
                                      &record), 0u);
  close(root);
  const std::string inner = t / (std::string(kTrailBackslashUtf8) + "/\xE4\xB8\xAD.txt");
  EXPECT_EQ(ReadAll(inner), "in the folder");
  struct stat st;
  ASSERT_EQ(stat(inner.c_str(), &st), 0);
  // The time is even, so the two-second steps of DOS times lose nothing here.
  EXPECT_EQ(st.st_mtime, 1699949350 - 1699949350 % 2);
  ASSERT_EQ(stat((t / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat((t / "empty.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(stat((t / "xsfxdel~.exe").c_str(), &st), 0);
  // The three ordinary files; the folder and the helper do not count.
  EXPECT_EQ(record.extractedFiles.count(), 3);
  EXPECT_TRUE(record.helperPath.empty());
}
