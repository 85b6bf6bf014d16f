#include "buildjob.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "engine_kit.h"
#include "disk_posix.h"
#include "memory_disk.h"
#include "pe_builder.h"
#include "pe_image.h"
#include "reproducible.h"
#include "sfx_engine.h"
#include "sfx_reader.h"
#include "stowkit.h"
#include "temp_folder.h"
#include "swutils.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

constexpr uint32_t MiB = 1024 * 1024;

using testkit::MemoryDisk;
using testkit::TempFolder;

const std::vector<uint8_t>& HeadImage() {
  static const std::vector<uint8_t> image = testkit::SectionsOnlyImage({{0x200, 0x200}}, 0x400);
  return image;
}
const std::vector<uint8_t>& HelperImage() {
  static const std::vector<uint8_t> image(3000, 0x5A);
  return image;
}

struct RecordingDialogs : Dialogs {
  std::vector<std::string> shown;
  bool answer = false;
  void ShowError(const std::string& t) override { shown.push_back("error:" + t); }
  void ShowInfo(const std::string& t) override { shown.push_back("info:" + t); }
  void ShowWarning(const std::string& t) override { shown.push_back("warning:" + t); }
  bool AskConfirmation(const std::string& t, bool yes) override {
    shown.push_back(std::string(yes ? "ask-yes:" : "ask-no:") + t);
    return answer;
  }
  void ShowBuildError(const BuildError& e) override { shown.push_back(std::string("fail:") + e.what()); }
};

// Records every progress call; can set the cancel flag at a chosen call.
struct RecordingProgress : BuildProgress {
  std::vector<std::string> calls;
  std::string cancelOn;  // the cancel button is "clicked" during the call that begins so
  bool Exists() const override { return true; }
  void SetSourceLine(const std::string& t) override { calls.push_back("source " + t); }
  void SetTargetLine(const std::string& t) override { calls.push_back("target " + t); }
  void ReportProgress(int32_t done, int32_t size, int64_t finished, int64_t total) override {
    calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(size) + " " +
                    std::to_string(finished) + "/" + std::to_string(total));
    if (!cancelOn.empty() && calls.back().rfind(cancelOn, 0) == 0) CancelRequested = true;
  }
};

uint32_t FixedInstance() { return 0x51A3F09C; }

// size bytes of text, compressible but not trivially, different for every seed.
std::string FileContents(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t at = 0; at < size; at += 64 * 1024) {
    const size_t n = std::min<size_t>(64 * 1024, size - at);
    for (size_t i = 0; i < 64 * 1024; ++i) {
      x = x * 1103515245u + 12345u;
      if (i < n) out[at + i] = "abcdefgh ijklmnop\n"[(x >> 16) % 18];
    }
  }
  return out;
}

void WriteFile(const std::string& path, size_t size, unsigned seed = 1) {
  std::ofstream(path, std::ios::binary) << FileContents(size, seed);
}

struct Build {
  PosixDisk disk{936};
  RecordingDialogs dialogs;
  RecordingProgress progress;
  BuildProgress none;
  NoResourcePatcher patcher;
  ListCommandLine cl{{}, false};
  BuildContext ctx;
  explicit Build(int threads, bool recordProgress = false) {
    CancelRequested = false;
    ctx.disk = &disk;
    ctx.dialogs = &dialogs;
    ctx.progress = recordProgress ? static_cast<BuildProgress*>(&progress) : &none;
    ctx.patcher = &patcher;
    ctx.commandLine = &cl;
    ctx.flags.CommandLineBuild = true;
    ctx.sfxHead = {HeadImage().data(), HeadImage().size()};
    ctx.selfDelete = {HelperImage().data(), HelperImage().size()};
    ctx.nextInstanceNumber = FixedInstance;
    ctx.threads = threads;
  }
};

BuildOptions Options(const std::string& source, const std::string& target) {
  BuildOptions o;
  o.Source = source;
  o.Target = target;
  return o;
}

}  // namespace

TEST(SettingsBlock, FieldsAtTheirOffsetsAndTextsCutAtCharacterBoundaries) {
  PosixDisk disk(936);
  BuildOptions o;
  o.ExtractionMode = 1;
  o.ExtractionFolder = 5;
  o.CmdParameters = std::string(200, 'p');
  o.CustomFolder = std::string(259, 'c') + "\xD6\xD0";  // the double-byte character would straddle 260
  o.OpenFolder = true;
  o.OneInstance = true;
  o.SilentMode = false;
  o.SelfDeleteMode = true;
  o.DeleteMode = 2;
  o.WorkingDirectory = 1;
  o.OverwriteMode = 2;
  uint8_t b[kSettingsBlockSize];
  EncodeSettingsBlock(o, InstanceIdText(0x51A3F09C), disk, b);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 2)), std::string(127, 'p'));
  // Cut, the custom folder still ends with the backslash the format asks for.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 130)), std::string(259, 'c') + "\\");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 391)), "0051A3F09C");
  const uint8_t tail[] = {1, 1, 1, 0, 1, 2, 1, 2};
  EXPECT_EQ(0, std::memcmp(b + 402, tail, sizeof tail));
  o.CmdParameters = std::string(126, 'p') + "\xD6\xD0";
  EncodeSettingsBlock(o, "0000000000", disk, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 2)), std::string(126, 'p'));
}

TEST(InstanceId, TenUpperCaseDigitsBeginningWith00) {
  EXPECT_EQ(InstanceIdText(0), "0000000000");
  EXPECT_EQ(InstanceIdText(2147483646u), "007FFFFFFE");
  EXPECT_EQ(InstanceIdText(0x51A3F09C), "0051A3F09C");
  SeedInstanceNumbers(12345);
  std::set<uint32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t n = NextInstanceNumber();
    ASSERT_LE(n, 2147483646u);
    const std::string id = InstanceIdText(n);
    ASSERT_TRUE(id.size() == 10 && id.compare(0, 2, "00") == 0 && id[2] >= '0' && id[2] <= '7') << id;
    seen.insert(n);
  }
  EXPECT_GT(seen.size(), 9990u);  // builds draw different identifiers
}

TEST(NormalizeBuildPaths, TrimsExpandsAndAddsSeparators) {
  PosixDisk disk(936);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  BuildOptions o;
  o.Source = "  src/./a/../b ";
  o.Target = "\tout.exe";
  o.ExecutableFile = "";
  o.CustomFolder = " C:\\Out ";
  o.CmdParameters = "  -q x  ";
  NormalizeBuildPaths(o, disk);
  EXPECT_EQ(o.Source, std::string(cwd) + "/src/b/");
  EXPECT_EQ(o.Target, std::string(cwd) + "/out.exe");
  EXPECT_EQ(o.ExecutableFile, "");
  EXPECT_EQ(o.CustomFolder, "C:\\Out\\");
  EXPECT_EQ(o.CmdParameters, "-q x");
  // A double-byte character whose trail byte is 0x5C is no backslash.
  o.CustomFolder = "C:\\\x95\x5C";
  NormalizeBuildPaths(o, disk);
  EXPECT_EQ(o.CustomFolder, "C:\\\x95\x5C\\");
  o.CustomFolder = "   ";
  NormalizeBuildPaths(o, disk);
  EXPECT_EQ(o.CustomFolder, "");
}

// A tree with every kind of entry: its folders, and its files with their sizes and seeds.
const char* const kTreeFolders[] = {"src", "src/docs", "src/docs/img"};
struct TreeFile {
  std::string path;
  size_t size;
  unsigned seed;
};
std::vector<TreeFile> TreeFiles() {
  std::vector<TreeFile> files = {{"src/docs/readme.txt", 100, 1},    {"src/empty.dat", 0, 1},
                                 {"src/nine.bin", 9 * MiB, 1},       {"src/nine1.bin", 9 * MiB + 1, 2},
                                 {"src/twenty.bin", 20 * MiB, 3}};
  for (int i = 0; i < 40; ++i)
    files.push_back({"src/docs/img/s" + std::to_string(i), size_t(1000 + i), unsigned(i)});
  return files;
}

// A run-mode build of the tree below root, with the self-delete helper.
BuildOptions TreeRunOptions(const std::string& root) {
  BuildOptions o = Options(root + "/src", root + "/out.exe");
  o.ExtractionMode = ExtractAndRun;
  o.ExecutableFile = root + "/src/docs/readme.txt";
  o.SelfDeleteMode = true;
  return o;
}

// The tree on the real disk, stored twice by each thread count.
class BuildTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : kTreeFolders) mkdir((t / folder).c_str(), 0755);
    for (const TreeFile& f : TreeFiles()) WriteFile(t / f.path, f.size, f.seed);
  }
  BuildOptions RunOptions() { return TreeRunOptions(t.path()); }
  TempFolder t;
};

// The same tree in memory, below "/".
void AddTree(MemoryDisk& disk) {
  for (const char* folder : kTreeFolders) disk.AddFolder(std::string("/") + folder);
  for (const TreeFile& f : TreeFiles()) disk.AddFile("/" + f.path, FileContents(f.size, f.seed));
}

TEST_F(BuildTree, EntriesChunksAndChecksums) {
  Build b(1);
  ASSERT_TRUE(BuildSfx(RunOptions(), b.ctx));
  EXPECT_EQ(b.dialogs.shown, (std::vector<std::string>{std::string("info:") + msg::Text(msg::kBuildDone)}));

  const testkit::SfxFile sfx = testkit::ReadSfx(t / "out.exe");
  EXPECT_EQ(sfx.payloadStart, HeadImage().size());
  EXPECT_STREQ(DecodeSettingsBlock(sfx.settings.data()).instanceId, "0051A3F09C");
  ASSERT_EQ(sfx.entries.size(), 48u);
  // The helper first, then depth-first with each folder before its contents.
  EXPECT_EQ(sfx.entries[0].name, "xsfxdel~.exe");
  EXPECT_EQ(sfx.entries[0].header.kind, EntrySelfDeleteHelper);
  EXPECT_EQ(sfx.entries[0].header.dosDateTime, 0u);
  EXPECT_EQ(sfx.entries[0].data, std::string(HelperImage().begin(), HelperImage().end()));
  EXPECT_EQ(sfx.entries[1].name, "docs");
  EXPECT_EQ(sfx.entries[1].header.attributes, 0x10u);
  EXPECT_EQ(sfx.entries[2].name, "docs\\img");
  EXPECT_EQ(sfx.entries[3].name, "docs\\img\\s0");
  EXPECT_EQ(sfx.entries[4].name, "docs\\img\\s1");
  EXPECT_EQ(sfx.entries[5].name, "docs\\img\\s10");  // listed like NTFS: by name, not by number
  EXPECT_EQ(sfx.entries[43].name, "docs\\readme.txt");
  EXPECT_EQ(sfx.entries[43].header.kind, EntryExecutable);
  EXPECT_EQ(sfx.entries[44].name, "empty.dat");
  EXPECT_TRUE(sfx.entries[44].chunkLengths.empty());
  EXPECT_EQ(sfx.entries[45].chunkLengths, (std::vector<uint32_t>{9 * MiB}));
  EXPECT_EQ(sfx.entries[46].chunkLengths, (std::vector<uint32_t>{9 * MiB, 1}));
  EXPECT_EQ(sfx.entries[47].chunkLengths, (std::vector<uint32_t>{9 * MiB, 9 * MiB, 2 * MiB}));
  int executables = 0;
  for (const auto& e : sfx.entries) executables += e.header.kind == EntryExecutable;
  EXPECT_EQ(executables, 1);
}

// The CheckSum field of the SFX file's PE header is that of the whole file as written, as
// PE readers compute it, in a plain and a reproducible build alike.
TEST_F(BuildTree, ThePeChecksumCoversTheWholeFile) {
  for (const bool reproducible : {false, true}) {
    for (const int threads : {1, 4}) {
      Build b(threads);
      b.ctx.reproducible = reproducible;
      b.ctx.latestTime = 0xFFFFFFFF;
      ASSERT_TRUE(BuildSfx(RunOptions(), b.ctx));
      const std::vector<uint8_t> bytes = testkit::ReadFileBytes(t / "out.exe");
      const size_t field = Get32(bytes.data() + 0x3C) + 24 + 64;
      EXPECT_EQ(Get32(bytes.data() + field), pe::PeChecksum(bytes.data(), bytes.size(), field))
          << (reproducible ? "reproducible, " : "") << threads << " threads";
      EXPECT_NE(Get32(bytes.data() + field),
                pe::PeChecksum(HeadImage().data(), HeadImage().size(), field));
    }
  }
}

TEST_F(BuildTree, SameBytesAndProgressForAnyThreadCount) {
  std::vector<uint8_t> first;
  std::vector<std::string> firstCalls;
  for (int threads : {1, 2, 7}) {
    Build b(threads, true);
    ASSERT_TRUE(BuildSfx(RunOptions(), b.ctx));
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(t / "out.exe");
    if (first.empty()) {
      first = bytes;
      firstCalls = b.progress.calls;
      continue;
    }
    EXPECT_TRUE(bytes == first) << threads << " threads";
    EXPECT_EQ(b.progress.calls, firstCalls) << threads << " threads";
  }
  // The calls of the 20 MiB file: before each chunk, then once at its end.
  const int64_t total = 100 + 9 * MiB + 9 * MiB + 1 + 20 * MiB + 40 * 1000 + 780;
  const int64_t before = total - 20 * MiB;
  const std::string tail[] = {
      "source " + t / "src/twenty.bin",
      "progress 0/20971520 " + std::to_string(before) + "/" + std::to_string(total),
      "progress 9437184/20971520 " + std::to_string(before) + "/" + std::to_string(total),
      "progress 18874368/20971520 " + std::to_string(before) + "/" + std::to_string(total),
      "progress 20971520/20971520 " + std::to_string(before) + "/" + std::to_string(total),
  };
  ASSERT_GE(firstCalls.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(firstCalls[firstCalls.size() - 5 + size_t(i)], tail[i]);
  EXPECT_EQ(firstCalls[0], std::string("source ") + msg::Text(msg::kInitializing));
  EXPECT_EQ(firstCalls[1], "target " + t / "out.exe");
  EXPECT_EQ(firstCalls[2], "progress 0/0 0/0");
  // An empty file reports only its end.
  const auto empty = std::find(firstCalls.begin(), firstCalls.end(), "source " + t / "src/empty.dat");
  ASSERT_NE(empty, firstCalls.end());
  EXPECT_EQ(empty[1].substr(0, 13), "progress 0/0 ");
  EXPECT_EQ(empty[2], "source " + t / "src/nine.bin");
}

TEST_F(BuildTree, CancellationInsideAFileFinishesItAndDeletesTheTarget) {
  std::vector<std::string> firstCalls;
  for (int threads : {1, 6}) {
    Build b(threads, true);
    // Clicked while the first chunk of nine1.bin is reported: its second chunk is not written.
    b.progress.cancelOn = "progress 0/9437185";
    EXPECT_FALSE(BuildSfx(RunOptions(), b.ctx));
    EXPECT_FALSE(b.disk.FileExists(t / "out.exe"));
    EXPECT_EQ(b.dialogs.shown, (std::vector<std::string>{std::string("warning:") + msg::Text(msg::kBuildCancelled)}));
    // The cancelled file still reports its end; nothing follows it.
    ASSERT_GE(b.progress.calls.size(), 2u);
    EXPECT_EQ(b.progress.calls.back().substr(0, 25), "progress 9437185/9437185 ");
    EXPECT_EQ(b.progress.calls[b.progress.calls.size() - 2].substr(0, 19), "progress 0/9437185 ");
    if (firstCalls.empty()) firstCalls = b.progress.calls;
    else EXPECT_EQ(b.progress.calls, firstCalls);
  }
}

// A solid block takes a long time to compress: while the build waits for one (or, on one
// thread, compresses it itself) it keeps the dialog's messages flowing, and a cancel then
// stops the encoders; nothing is left behind.
TEST_F(BuildTree, ACancelWhileASolidBlockIsCompressedEndsTheBuild) {
  struct PumpProgress : RecordingProgress {
    void Dispatch() override {
      // The file loop dispatches right after it names a file; any other call comes from
      // a wait for a block.
      const bool afterName = !calls.empty() && calls.back().rfind("source ", 0) == 0;
      calls.push_back(afterName ? "dispatch" : "pump");
      if (!afterName) CancelRequested = true;
    }
  };
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Build b(threads);
    PumpProgress progress;
    b.ctx.progress = &progress;
    b.ctx.solid = true;
    b.ctx.solidHead = b.ctx.sfxHead;
    b.ctx.level = 5;
    EXPECT_FALSE(BuildSfx(RunOptions(), b.ctx));
    EXPECT_NE(std::find(progress.calls.begin(), progress.calls.end(), "pump"), progress.calls.end());
    EXPECT_EQ(b.dialogs.shown, (std::vector<std::string>{std::string("warning:") + msg::Text(msg::kBuildCancelled)}));
    EXPECT_FALSE(b.disk.FileExists(t / "out.exe"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(t.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"src"});
  }
  CancelRequested = false;
}

// The scan reports every entry with the folders and files found so far; a cancel during
// the scan stops it, writes nothing and keeps a target that was there.
TEST_F(BuildTree, TheScanCountsAndCancelsBeforeAnythingIsWritten) {
  struct ScanProgress : RecordingProgress {
    std::vector<std::pair<uint64_t, uint64_t>> counts;
    uint64_t cancelAt = 0;
    void ReportScan(uint64_t folders, uint64_t files) override {
      counts.push_back({folders, files});
      if (folders + files == cancelAt) CancelRequested = true;
    }
  };
  {
    Build b(1);
    ScanProgress scan;
    b.ctx.progress = &scan;
    ASSERT_TRUE(BuildSfx(RunOptions(), b.ctx));
    ASSERT_EQ(scan.counts.size(), 47u);
    for (size_t i = 1; i < scan.counts.size(); ++i) {
      EXPECT_EQ(scan.counts[i].first + scan.counts[i].second, i + 1);
      EXPECT_GE(scan.counts[i].first, scan.counts[i - 1].first);
    }
    EXPECT_EQ(scan.counts.back(), (std::pair<uint64_t, uint64_t>{2, 45}));
  }
  std::ofstream(t / "out.exe", std::ios::binary) << "old";
  Build b(1);
  ScanProgress scan;
  scan.cancelAt = 10;
  b.ctx.progress = &scan;
  EXPECT_FALSE(BuildSfx(RunOptions(), b.ctx));
  EXPECT_EQ(scan.counts.size(), 10u);
  EXPECT_EQ(b.dialogs.shown, (std::vector<std::string>{std::string("warning:") + msg::Text(msg::kScanCancelled)}));
  const std::vector<uint8_t> kept = testkit::ReadFileBytes(t / "out.exe");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");

  // A Ctrl+C while the source was checked, before the build began, cancels the build too.
  Build late(1);
  CancelRequested = true;
  EXPECT_FALSE(BuildSfx(RunOptions(), late.ctx));
  EXPECT_EQ(late.dialogs.shown, (std::vector<std::string>{std::string("warning:") + msg::Text(msg::kScanCancelled)}));
  const std::vector<uint8_t> still = testkit::ReadFileBytes(t / "out.exe");
  EXPECT_EQ(std::string(still.begin(), still.end()), "old");
  CancelRequested = false;
}

// Listed on several threads, the scan may report the same counts again while it waits for a
// folder, but never skips one, and a cancel still stops it where it is.
TEST_F(BuildTree, TheScanOnManyListingThreadsCountsAndCancelsTheSame) {
  struct ScanProgress : RecordingProgress {
    std::vector<uint64_t> found;
    std::pair<uint64_t, uint64_t> last;
    uint64_t cancelAt = 0;
    void ReportScan(uint64_t folders, uint64_t files) override {
      found.push_back(folders + files);
      last = {folders, files};
      if (folders + files == cancelAt) CancelRequested = true;
    }
  };
  for (uint64_t cancelAt : {uint64_t(0), uint64_t(10)}) {
    SCOPED_TRACE(cancelAt);
    std::ofstream(t / "out.exe", std::ios::binary) << "old";
    Build b(1);
    b.disk.SetListingThreads(8);
    ScanProgress scan;
    scan.cancelAt = cancelAt;
    b.ctx.progress = &scan;
    EXPECT_EQ(BuildSfx(RunOptions(), b.ctx), cancelAt == 0);
    ASSERT_FALSE(scan.found.empty());
    for (size_t i = 1; i < scan.found.size(); ++i) {
      EXPECT_GE(scan.found[i], scan.found[i - 1]);
      EXPECT_LE(scan.found[i], scan.found[i - 1] + 1);
    }
    if (cancelAt == 0) {
      EXPECT_EQ(scan.last, (std::pair<uint64_t, uint64_t>{2, 45}));
    } else {
      EXPECT_EQ(scan.found.back(), 10u);
      const std::vector<uint8_t> kept = testkit::ReadFileBytes(t / "out.exe");
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    }
  }
  CancelRequested = false;
}

// Folders listed at once on several threads give exactly the entries of a listing on one,
// in the same order, and the failure reported is the first one in that order, even when a
// folder further on is listed (and refused) long before it.
TEST(ScanSource, ManyListingThreadsGiveTheOneThreadEntriesAndFirstFailure) {
  TempFolder t;
  const std::string root = t / "src";
  mkdir(root.c_str(), 0755);
  std::string deep = root + "/a";
  mkdir(deep.c_str(), 0755);
  for (int depth = 0; depth < 6; ++depth) {
    for (int k = 0; k < 4; ++k) {
      const std::string folder = deep + "/f" + std::to_string(k);
      mkdir(folder.c_str(), 0755);
      for (int i = 0; i < 5; ++i) WriteFile(folder + "/x" + std::to_string(i), size_t(i * 7), unsigned(i));
    }
    deep += "/f0";
  }
  for (int k = 0; k < 40; ++k) {
    const std::string folder = root + "/b" + std::to_string(k);
    mkdir(folder.c_str(), 0755);
    WriteFile(folder + "/y", size_t(k), unsigned(k));
  }
  auto listing = [&](int threads) {
    PosixDisk disk(936);
    disk.SetListingThreads(threads);
    std::vector<std::string> rows;
    for (const tfile& f : ScanSource(root + "/", disk))
      rows.push_back(f.storedName + " " + std::to_string(f.attributes) + " " + std::to_string(f.fullSize));
    return rows;
  };
  const std::vector<std::string> one = listing(1);
  ASSERT_EQ(one.size(), 1u + 6 * 4 * 6 + 40 * 2);
  EXPECT_EQ(listing(8), one);

  // A refused name at the bottom of "a" comes before one in the last "b" folder.
  WriteFile(deep + "/late?", 1);
  WriteFile(root + "/b39/early?", 1);
  for (int threads : {1, 8}) {
    PosixDisk disk(936);
    disk.SetListingThreads(threads);
    try {
      ScanSource(root + "/", disk);
      ADD_FAILURE() << threads << " threads: a name Windows refuses was stored";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find("late?"), std::string::npos) << threads << ": " << e.what();
    }
  }
}

TEST(BuildSfx, EmptySourceIsRefusedAndTheHelperAloneGivesTheSmallestPayload) {
  TempFolder t;
  mkdir((t / "src").c_str(), 0755);
  Build b(1);
  // The head refuses a payload without data: no such file is written.
  EXPECT_THROW(BuildSfx(Options(t / "src", t / "a/b/out.exe"), b.ctx), BuildError);
  EXPECT_NE(access((t / "a/b/out.exe").c_str(), F_OK), 0);
  BuildOptions o = Options(t / "src", t / "a/b/out.exe");  // missing folders made
  o.SelfDeleteMode = true;
  ASSERT_TRUE(BuildSfx(o, b.ctx));
  const testkit::SfxFile withHelper = testkit::ReadSfx(t / "a/b/out.exe");
  ASSERT_EQ(withHelper.entries.size(), 1u);
  EXPECT_EQ(withHelper.entries[0].header.kind, EntrySelfDeleteHelper);
}

TEST(BuildSfx, TheTargetInsideTheSourceIsNeverStored) {
  TempFolder t;
  mkdir((t / "src").c_str(), 0755);
  WriteFile(t / "src/a.txt", 10);
  Build b(1, true);
  ASSERT_TRUE(BuildSfx(Options(t / "src", t / "src/out.exe"), b.ctx));
  ASSERT_EQ(testkit::ReadSfx(t / "src/out.exe").entries.size(), 1u);
  const size_t oldSize = testkit::ReadFileBytes(t / "src/out.exe").size();
  // Built again, the old SFX file is listed (and counted) but not stored.
  b.progress.calls.clear();
  ASSERT_TRUE(BuildSfx(Options(t / "src", t / "src/out.exe"), b.ctx));
  const testkit::SfxFile sfx = testkit::ReadSfx(t / "src/out.exe");
  ASSERT_EQ(sfx.entries.size(), 1u);
  EXPECT_EQ(sfx.entries[0].name, "a.txt");
  const std::string total = "/" + std::to_string(10 + oldSize);
  EXPECT_EQ(b.progress.calls.back().substr(b.progress.calls.back().size() - total.size()), total);
}

TEST(BuildSfx, AFileOf2GiBIsRefusedBeforeTheTargetExists) {
  MemoryDisk disk;
  disk.AddFile("/src/big.iso", FileContents(10));
  disk.ReportSize("/src/big.iso", uint64_t(1) << 31);  // listed as 2 GiB large
  Build b(1);
  b.ctx.disk = &disk;
  try {
    BuildSfx(Options("/src", "/out.exe"), b.ctx);
    ADD_FAILURE() << "no error";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("/src/big.iso"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos);
  }
  EXPECT_FALSE(disk.FileExists("/out.exe"));
}

TEST(BuildSfx, StopsBeforeTheSfxFileReaches2GiB) {
  MemoryDisk disk;
  // Compresses to well over the 60,000 bytes left below the limit, at any level.
  disk.AddFile("/src/a.bin", FileContents(300000));
  // The payload is appended as if the image were just below 2 GiB long.
  disk.ShiftAppendPositions((int64_t(1) << 31) - 60000);
  Build b(1);
  b.ctx.disk = &disk;
  try {
    BuildSfx(Options("/src", "/out.exe"), b.ctx);
    ADD_FAILURE() << "no error";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("/out.exe"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(disk.FileExists("/out.exe"));  // no unreadable SFX file is left behind
}

TEST(BuildSfx, AnUnlistableSubfolderFailsTheBuild) {
  MemoryDisk disk;
  disk.AddFile("/src/locked/inside.txt", FileContents(10));
  disk.RefuseListing("/src/locked/", "Permission denied");
  Build b(1);
  b.ctx.disk = &disk;
  try {
    BuildSfx(Options("/src", "/out.exe"), b.ctx);
    ADD_FAILURE() << "the folder's files were left out silently";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("/src/locked/"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(disk.FileExists("/out.exe"));
}

// A patcher that cannot write the manifest.
struct ManifestFails : NoResourcePatcher {
  bool Patches() const override { return true; }
};

// Builds that do not finish (an error part-way, a cancellation) leave an earlier target
// exactly as it was, or no target when there was none, and no file of their own beside it:
// the SFX file is written to a temporary file that takes the target's place only at the end.
TEST(FailedBuild, LeavesTheOldTargetAsItWasAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void(MemoryDisk&, Build&, BuildOptions&)> setUp;
    std::string error;  // what the error says; empty: the build is cancelled
  };
  const std::vector<Case> cases = {
      {"a read error in the second chunk of a file",
       [](MemoryDisk& d, Build&, BuildOptions&) {
         d.FailReadAfter("/src/twenty.bin", 10 * MiB, "I/O error 23");
       },
       "I/O error 23"},
      {"a file that shrank after the scan",
       [](MemoryDisk& d, Build&, BuildOptions&) { d.ReportSize("/src/a.txt", 5000); },
       FormatText(msg::Text(msg::kSourceShrank), {"/src/a.txt"})},
      {"a full disk inside a file",
       [](MemoryDisk& d, Build&, BuildOptions&) {
         d.LimitFreeSpace(HeadImage().size() + kSettingsBlockSize + 1000);
       },
       FormatText(msg::Text(msg::kTargetDiskFull), {"/out.exe", "No space left on device"})},
      {"the format's 2 GiB limit",
       [](MemoryDisk& d, Build&, BuildOptions&) {
         d.ShiftAppendPositions((int64_t(1) << 31) - 60000);
       },
       FormatText(msg::Text(msg::kSfxTooLarge), {"/out.exe"})},
      {"a manifest that cannot be written",
       [](MemoryDisk&, Build& b, BuildOptions& o) {
         static ManifestFails patcher;
         b.ctx.patcher = &patcher;
         o.UACAutoElevation = UacAdministrator;
       },
       FormatText(msg::Text(msg::kManifestNotWritten), {"/out.exe"})},
      {"a cancellation inside a file",
       [](MemoryDisk&, Build& b, BuildOptions&) {
         b.ctx.progress = &b.progress;
         b.progress.cancelOn = "progress 0/20971520";
       },
       ""},
  };
  const std::string earlier = "an earlier, good SFX file";
  for (const Case& c : cases) {
    for (bool existed : {false, true}) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE(std::string(c.what) + (existed ? ", over an earlier target, " : ", ") +
                     std::to_string(threads) + " threads");
        MemoryDisk disk;
        disk.AddFile("/src/a.txt", FileContents(100));
        disk.AddFile("/src/twenty.bin", FileContents(20 * MiB, 3));
        if (existed) disk.AddFile("/out.exe", earlier);
        const std::vector<std::string> before = disk.FilePaths();
        Build b(threads);
        b.ctx.disk = &disk;
        BuildOptions o = Options("/src", "/out.exe");
        c.setUp(disk, b, o);
        try {
          EXPECT_FALSE(BuildSfx(o, b.ctx));
          EXPECT_EQ(c.error, "") << "no error";
          EXPECT_EQ(b.dialogs.shown.back(), std::string("warning:") +
                                                (existed ? msg::Text(msg::kBuildCancelledTargetKept)
                                                         : msg::Text(msg::kBuildCancelled)));
        } catch (const BuildError& e) {
          EXPECT_EQ(e.what(), c.error);
          // The file named is the target or the source file, never the temporary file.
          EXPECT_EQ(std::string(e.what()).find("stk~"), std::string::npos);
          EXPECT_EQ(e.path().find("stk~"), std::string::npos) << e.path();
        }
        EXPECT_EQ(disk.FilePaths(), before);
        if (existed) {
          EXPECT_EQ(disk.Bytes("/out.exe"), std::vector<uint8_t>(earlier.begin(), earlier.end()));
        } else {
          EXPECT_FALSE(disk.FileExists("/out.exe"));
        }
      }
    }
  }
}

TEST(FailedBuild, AFullDiskNamesTheTargetAndStopsWhereTheSpaceEnds) {
  for (int threads : {1, 3}) {
    MemoryDisk disk;
    disk.AddFile("/src/twenty.bin", FileContents(20 * MiB, 3));
    disk.LimitFreeSpace(HeadImage().size() + kSettingsBlockSize + 1000);
    Build b(threads);
    b.ctx.disk = &disk;
    try {
      BuildSfx(Options("/src", "/out.exe"), b.ctx);
      ADD_FAILURE() << "no error";
    } catch (const BuildError& e) {
      EXPECT_EQ(e.what(), FormatText(msg::Text(msg::kTargetDiskFull), {"/out.exe", "No space left on device"}))
          << threads << " threads";
      EXPECT_EQ(e.path(), "/out.exe");
    }
    EXPECT_FALSE(disk.FileExists("/out.exe"));
  }
}

TEST(FinishedBuild, ReplacesTheOldTargetInOneStepAndKeepsItsPermissions) {
  TempFolder t;
  mkdir((t / "src").c_str(), 0755);
  WriteFile(t / "src/a.txt", 1000);
  WriteFile(t / "out.exe", 10);
  chmod((t / "out.exe").c_str(), 0750);
  struct stat before;
  ASSERT_EQ(stat((t / "out.exe").c_str(), &before), 0);
  Build b(2);
  ASSERT_TRUE(BuildSfx(Options(t / "src", t / "out.exe"), b.ctx));
  struct stat after;
  ASSERT_EQ(stat((t / "out.exe").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(testkit::ReadSfx(t / "out.exe").entries.size(), 1u);
  EXPECT_EQ(testkit::ListFolder(t.path()), (std::vector<std::string>{"out.exe", "src"}));
}

TEST(RunWindowlessBuild, ExitCodesAndMessages) {
  TempFolder t;
  mkdir((t / "src").c_str(), 0755);
  mkdir((t / "src2").c_str(), 0755);
  WriteFile(t / "src/app.exe", 10);
  WriteFile(t / "src2/a.exe", 10);
  struct Case {
    std::string source, exe;
    bool run, overwrite, answer, readOnlyTarget;
    int code;
    std::string shown;
  } cases[] = {
      {t / "nope", "", false, true, false, false, kExitInvalidInput,
       "error:" + FormatText(msg::Text(msg::kSourceMissing), {t / "nope/"})},
      {t / "src", t / "src/missing.exe", true, true, false, false, kExitInvalidInput,
       "error:" + FormatText(msg::Text(msg::kExecutableMissing), {t / "src/missing.exe"})},
      {t / "src", t / "src2/a.exe", true, true, false, false, kExitInvalidInput,
       "error:" + FormatText(msg::Text(msg::kExecutableOutside), {t / "src2/a.exe", t / "src/"})},
      {t / "src", "", false, false, false, false, kExitDeclined, std::string("ask-no:") + msg::Text(msg::kTargetExists)},
      {t / "src", "", false, true, false, true, kExitBuildError,
       "fail:" + FormatText(msg::Text(msg::kWriteTargetFailed), {t / "out.exe", std::strerror(EACCES)})},
      {t / "src", "", false, false, true, false, kExitOk, std::string("ask-no:") + msg::Text(msg::kTargetExists)},
  };
  for (const Case& c : cases) {
    WriteFile(t / "out.exe", 5);
    chmod((t / "out.exe").c_str(), c.readOnlyTarget ? 0444 : 0644);
    Build b(1);
    b.dialogs.answer = c.answer;
    b.ctx.flags.OverwriteTarget = c.overwrite;
    BuildOptions o = Options(c.source, t / "out.exe");
    if (c.run) {
      o.ExtractionMode = ExtractAndRun;
      o.ExecutableFile = c.exe;
    }
    EXPECT_EQ(RunWindowlessBuild(o, b.ctx), c.code) << c.shown;
    ASSERT_FALSE(b.dialogs.shown.empty()) << c.shown;
    EXPECT_EQ(b.dialogs.shown.front(), c.shown);
    if (c.code == kExitOk) {
      EXPECT_EQ(b.dialogs.shown.back(), std::string("info:") + msg::Text(msg::kBuildDone));
    }
    // Nothing half-written is left behind a refusal.
    if (c.code == kExitInvalidInput || c.code == kExitDeclined || c.readOnlyTarget) {
      EXPECT_EQ(testkit::ReadFileBytes(t / "out.exe").size(), 5u);
    }
  }
}

TEST(ManifestForLevel, HighestAvailableReplacesTheFirstAdministrator) {
  const std::string text = "<x level=\"requireAdministrator\"/> requireAdministrator";
  const Blob blob{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  EXPECT_EQ(ManifestForLevel(blob, UacHighest), "<x level=\"highestAvailable\"/> requireAdministrator");
  EXPECT_EQ(ManifestForLevel(blob, UacAdministrator), text);
}

// SOURCE_DATE_EPOCH: the InstanceId comes from the content and later times are clamped.
TEST(ReproducibleBuild, SameTreeSameFileWhateverTheTimesAfterTheLimit) {
  TempFolder t;
  mkdir((t / "src").c_str(), 0755);
  mkdir((t / "src/sub").c_str(), 0755);
  WriteFile(t / "src/a.txt", 5000);
  WriteFile(t / "src/sub/b.txt", 300, 2);
  const uint32_t old = UnixTimeToDosDateTime(1500000000);
  const uint32_t limit = UnixTimeToDosDateTime(1600000000);
  auto build = [&](const std::string& target, bool reproducible, int64_t aTime) {
    struct timespec times[2] = {{aTime, 0}, {aTime, 0}};
    utimensat(AT_FDCWD, (t / "src/a.txt").c_str(), times, 0);
    struct timespec oldTimes[2] = {{1500000000, 0}, {1500000000, 0}};
    utimensat(AT_FDCWD, (t / "src/sub/b.txt").c_str(), oldTimes, 0);
    Build b(2);
    b.ctx.reproducible = reproducible;
    b.ctx.latestTime = limit;
    EXPECT_TRUE(BuildSfx(Options(t / "src", t / target), b.ctx));
    return testkit::ReadFileBytes(t / target);
  };
  const std::vector<uint8_t> one = build("one.exe", true, 1700000000);
  const std::vector<uint8_t> two = build("two.exe", true, 1800000000);
  EXPECT_TRUE(one == two) << "two reproducible builds differ";

  const testkit::SfxFile sfx = testkit::ReadSfx(t / "one.exe");
  const std::string id(reinterpret_cast<const char*>(&sfx.settings[kOffInstanceId]));
  EXPECT_NE(id, "0051A3F09C") << "the random generator was used";
  ASSERT_EQ(id.size(), 10u);
  EXPECT_EQ(id.substr(0, 2), "00");
  EXPECT_LE(id[2], '7');
  // The number is the hash of the whole file with the ten digits and the PE CheckSum
  // field (which covers them) as zero bytes.
  std::vector<uint8_t> zeroed = one;
  for (int i = 0; i < 10; ++i) zeroed[sfx.payloadStart + kOffInstanceId + uint32_t(i)] = 0;
  const size_t checksumField = Get32(zeroed.data() + 0x3C) + 24 + 64;
  for (int i = 0; i < 4; ++i) zeroed[checksumField + size_t(i)] = 0;
  ContentHash h;
  h.Update(zeroed.data(), zeroed.size());
  EXPECT_EQ(id, InstanceIdText(InstanceNumberFromHash(h.Finish())));
  for (const auto& e : sfx.entries) {
    // The folder sub was made just now, after the limit: clamped like a.txt.
    const uint32_t want = e.name == "sub\\b.txt" ? old : limit;
    EXPECT_EQ(e.header.dosDateTime, want) << e.name;
  }

  // Other content, another InstanceId; without the variable the generator and the real
  // times are used.
  WriteFile(t / "src/a.txt", 5001);
  const std::vector<uint8_t> changed = build("three.exe", true, 1700000000);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(&changed[sfx.payloadStart + kOffInstanceId])),
            id);
  build("plain.exe", false, 1700000000);
  const testkit::SfxFile plain = testkit::ReadSfx(t / "plain.exe");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&plain.settings[kOffInstanceId])), "0051A3F09C");
  EXPECT_EQ(plain.entries[0].name, "a.txt");
  EXPECT_EQ(plain.entries[0].header.dosDateTime, UnixTimeToDosDateTime(1700000000));
}

// The builder's compressor feeding the head's engine: every file of a generated tree comes
// back byte for byte, with one worker and with several.
TEST(RoundTrip, TheBuildersSfxFileExtractsThroughTheEngine) {
  TempFolder t;
  std::map<std::string, std::string> files = {
      {"empty.dat", ""},
      {"a.txt", "hello\r\n"},
      {"docs/readme.md", std::string(5000, 'r')},
      {"docs/deep/er/x.bin", std::string(70000, 'x')},
      {"chunk.bin", ""},
      {"two chunks.bin", ""},
  };
  std::string chunk(kChunkSize, '\0');
  uint32_t x = 99;
  for (char& c : chunk) c = char((x = x * 1103515245u + 12345u) >> 24);
  files["chunk.bin"] = chunk;                 // exactly one chunk
  files["two chunks.bin"] = chunk + "z";      // one byte more: two chunks
  mkdir((t / "src").c_str(), 0755);
  mkdir((t / "src/docs").c_str(), 0755);
  mkdir((t / "src/docs/deep").c_str(), 0755);
  mkdir((t / "src/docs/deep/er").c_str(), 0755);
  mkdir((t / "src/nothing").c_str(), 0755);
  for (const auto& [name, data] : files) {
    std::ofstream out(t / ("src/" + name), std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
  }
  std::map<std::string, std::string> expected;
  for (const auto& [name, data] : files) {
    std::string windows = name;
    for (char& c : windows)
      if (c == '/') c = '\\';
    expected[windows] = data;
  }
  for (const char* folder : {"docs", "docs\\deep", "docs\\deep\\er", "nothing"}) expected[folder] = "/";

  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    Build b(threads);
    BuildOptions o = Options(t / "src", t / "out.exe");
    o.SelfDeleteMode = true;
    ASSERT_TRUE(BuildSfx(o, b.ctx));
    std::ifstream in(t / "out.exe", std::ios::binary);
    enginekit::MemorySource source(
        enginekit::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    sfxengine::Payload payload;
    ASSERT_EQ(sfxengine::OpenPayload(source, nullptr, &payload), 0u);
    sfxengine::Summary summary;
    ASSERT_EQ(sfxengine::ValidatePayload(payload, nullptr, &summary), 0u);
    EXPECT_EQ(summary.entries, files.size() + 4 + 1);  // files, folders, the helper
    enginekit::MemoryFileOps fs;
    fs.AddFolder("C:\\temp");
    enginekit::RecordingHost host;
    sfxengine::Extraction record;
    ASSERT_EQ(sfxengine::MakeFolder(fs, "C:\\x\\", nullptr, &record), 0u);
    ASSERT_EQ(sfxengine::ExtractPayload(payload, "C:\\x\\", fs, host, sfxengine::DefaultAllocator(),
                                        &record), 0u);
    EXPECT_EQ(fs.Tree("C:\\x"), expected);
    EXPECT_EQ(fs.Find("C:\\temp\\xsfxdel~.exe")->data,
              std::string(HelperImage().begin(), HelperImage().end()));
  }
}

namespace {

// Thousands of small files in two folders (a flat one and a nested one), files on both
// sides of the size that is read whole on a worker, and files of several chunks.
struct PipelineTree {
  std::vector<std::pair<std::string, std::string>> files;
  explicit PipelineTree(bool large) {
    for (int i = 0; i < 1800; ++i)
      files.push_back({"/src/flat/f" + std::to_string(i), FileContents(size_t(i * 37) % 2049, unsigned(i))});
    for (int i = 0; i < 600; ++i)
      files.push_back({"/src/tree/t" + std::to_string(i / 100) + "/g" + std::to_string(i),
                       FileContents(size_t(i * 53) % 2049, unsigned(i + 7))});
    files.push_back({"/src/edge/one_mib", FileContents(MiB, 3)});
    files.push_back({"/src/edge/one_mib_1", FileContents(MiB + 1, 4)});
    if (large) {
      files.push_back({"/src/large/nine1", FileContents(9 * MiB + 1, 5)});
      files.push_back({"/src/large/twenty", FileContents(20 * MiB, 6)});
    }
  }
  void AddTo(MemoryDisk& disk) const {
    for (const auto& f : files) disk.AddFile(f.first, f.second);
  }
};

std::vector<uint8_t> BuildInMemory(MemoryDisk& disk, int threads, int level, bool compression) {
  Build b(threads);
  b.ctx.disk = &disk;
  b.ctx.level = level;
  BuildOptions o = Options("/src", "/out.exe");
  o.Compression = compression;
  EXPECT_TRUE(BuildSfx(o, b.ctx));
  return disk.Bytes("/out.exe");
}

}  // namespace

TEST(Pipeline, OneThreadAndFifteenWriteTheSameBytesForSmallAndLargeFiles) {
  struct Case {
    int level;
    bool compression;
    bool large;
  } cases[] = {{9, true, true}, {1, true, true}, {12, true, false}, {9, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.compression ? "" : " stored") +
                 (c.large ? " with large files" : ""));
    const PipelineTree tree(c.large);
    MemoryDisk disk;
    tree.AddTo(disk);
    const std::vector<uint8_t> one = BuildInMemory(disk, 1, c.level, c.compression);
    const std::vector<uint8_t> fifteen = BuildInMemory(disk, 15, c.level, c.compression);
    EXPECT_TRUE(one == fifteen);
    // And the bytes are the files, in listing order.
    const testkit::SfxFile sfx = testkit::ParseSfx(one, c.level == 1 ? 0 : 3);  // FLEVEL
    std::map<std::string, std::string> stored;
    for (const auto& e : sfx.entries)
      if (!(e.header.attributes & kAttributeDirectory)) stored[e.name] = e.data;
    ASSERT_EQ(stored.size(), tree.files.size());
    for (const auto& f : tree.files) {
      std::string name = f.first.substr(5);
      std::replace(name.begin(), name.end(), '/', '\\');
      EXPECT_TRUE(stored[name] == f.second) << name;
    }
  }
}

TEST(Pipeline, ASmallFileThatFailsStopsTheBuildThereWhateverTheThreads) {
  // A read error, and a file that shrank after it was listed, among the small files read
  // whole on the workers: the build stops at that file with its error, whatever the
  // threads, and leaves neither a target nor a temporary file.
  struct Case {
    const char* what;
    std::function<void(MemoryDisk&)> fault;
    std::string error;
  } cases[] = {
      {"read error", [](MemoryDisk& d) { d.FailReadAfter("/src/flat/f900", 10, "I/O error 23"); },
       "I/O error 23"},
      {"shrunk", [](MemoryDisk& d) { d.ReportSize("/src/flat/f901", 5000); },
       FormatText(msg::Text(msg::kSourceShrank), {"/src/flat/f901"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int threads : {1, 2, 15}) {
      MemoryDisk disk;
      PipelineTree(false).AddTo(disk);
      c.fault(disk);
      const std::vector<std::string> before = disk.FilePaths();
      Build b(threads);
      b.ctx.disk = &disk;
      try {
        BuildSfx(Options("/src", "/out.exe"), b.ctx);
        ADD_FAILURE() << "no error with " << threads << " threads";
      } catch (const BuildError& e) {
        EXPECT_EQ(e.what(), c.error) << threads << " threads";
      }
      EXPECT_EQ(disk.FilePaths(), before) << threads << " threads";
    }
  }
}

TEST(PipelinePlan, CompressorsAndChunksShareOneBudgetAtEveryLevel) {
  for (int level = kMinCompressionLevel; level <= kMaxCompressionLevel; ++level) {
    for (int threads : {1, 2, 15, 64}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
      const PipelinePlan plan = PlanPipeline(threads, level, true);
      ASSERT_GE(plan.workers, 1);
      // Each worker's tables and half a MiB for the thread itself.
      const uint64_t states = uint64_t(plan.compressOnWorkers ? plan.workers : 1) *
                              (ChunkCompressor::StateSize(level) + (uint64_t(1) << 19));
      // The tables, the output buffer and the chunks in flight stay within the budget, and
      // at least one whole chunk (its data and the room for its stream) fits beside them.
      EXPECT_LE(states + (uint64_t(1) << 20) + plan.chunkBudget, kMemoryBudget);
      EXPECT_GE(plan.chunkBudget, uint64_t(8) << 20);
      if (threads > 1) {
        EXPECT_TRUE(plan.compressOnWorkers);
        EXPECT_LE(plan.workers, threads);
        EXPECT_GE(plan.chunkBudget, kChunkSize + ChunkCompressor::Bound(kChunkSize));
      }
    }
  }
  // Level 9 on 15 threads keeps all of them; level 12 on 64 cannot.
  EXPECT_EQ(PlanPipeline(15, 9, true).workers, 15);
  EXPECT_LT(PlanPipeline(64, 12, true).workers, 64);
}
