#include "buildjob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "../sfxhead/engine_kit.h"
#include "disk_posix.h"
#include "sfx_engine.h"
#include "sfx_reader.h"
#include "stowkit.h"
#include "swutils.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

constexpr uint32_t MiB = 1024 * 1024;

std::vector<uint8_t> FakeHeadImage() {
  std::vector<uint8_t> f(0x400, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(&f[0x3C], 0x40);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  Put16(&f[0x46], 1);
  Put16(&f[0x54], 0xE0);
  Put32(&f[0x138 + 16], 0x200);
  Put32(&f[0x138 + 20], 0x200);
  return f;
}

const std::vector<uint8_t>& HeadImage() {
  static const std::vector<uint8_t> image = FakeHeadImage();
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

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/stowkit-test-XXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, size_t size, unsigned seed = 1) {
  std::ofstream out(path, std::ios::binary);
  std::string block(64 * 1024, '\0');
  uint32_t x = seed * 2654435761u + 1;
  size_t done = 0;
  while (done < size) {
    for (char& c : block) {
      x = x * 1103515245u + 12345u;
      c = char("abcdefgh ijklmnop\n"[(x >> 16) % 18]);  // compressible, not trivial
    }
    const size_t n = std::min(block.size(), size - done);
    out.write(block.data(), std::streamsize(n));
    done += n;
  }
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
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 130)), std::string(259, 'c'));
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

// A tree with every kind of entry, stored twice by each thread count.
class BuildTree : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((t / "src").c_str(), 0755);
    mkdir((t / "src/docs").c_str(), 0755);
    mkdir((t / "src/docs/img").c_str(), 0755);
    WriteFile(t / "src/docs/readme.txt", 100);
    WriteFile(t / "src/empty.dat", 0);
    WriteFile(t / "src/nine.bin", 9 * MiB);
    WriteFile(t / "src/nine1.bin", 9 * MiB + 1, 2);
    WriteFile(t / "src/twenty.bin", 20 * MiB, 3);
    for (int i = 0; i < 40; ++i) WriteFile(t / ("src/docs/img/s" + std::to_string(i)), 1000 + i, i);
  }
  BuildOptions RunOptions() {
    BuildOptions o = Options(t / "src", t / "out.exe");
    o.ExtractionMode = ExtractAndRun;
    o.ExecutableFile = t / "src/docs/readme.txt";
    o.SelfDeleteMode = true;
    return o;
  }
  TempDir t;
};

TEST_F(BuildTree, EntriesChunksAndChecksums) {
  Build b(1);
  ASSERT_TRUE(BuildSfx(RunOptions(), b.ctx));
  EXPECT_EQ(b.dialogs.shown, (std::vector<std::string>{std::string("info:") + msg::kBuildDone}));

  const sfxtest::SfxFile sfx = sfxtest::ReadSfx(t / "out.exe");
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

TEST_F(BuildTree, SameBytesAndProgressForAnyThreadCount) {
  std::vector<uint8_t> first;
  std::vector<std::string> firstCalls;
  for (int threads : {1, 2, 7}) {
    Build b(threads, true);
    ASSERT_TRUE(BuildSfx(RunOptions(), b.ctx));
    const std::vector<uint8_t> bytes = sfxtest::ReadBytes(t / "out.exe");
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
  EXPECT_EQ(firstCalls[0], std::string("source ") + msg::kInitializing);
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
    EXPECT_EQ(b.dialogs.shown, (std::vector<std::string>{std::string("warning:") + msg::kBuildCancelled}));
    // The cancelled file still reports its end; nothing follows it.
    ASSERT_GE(b.progress.calls.size(), 2u);
    EXPECT_EQ(b.progress.calls.back().substr(0, 25), "progress 9437185/9437185 ");
    EXPECT_EQ(b.progress.calls[b.progress.calls.size() - 2].substr(0, 19), "progress 0/9437185 ");
    if (firstCalls.empty()) firstCalls = b.progress.calls;
    else EXPECT_EQ(b.progress.calls, firstCalls);
  }
}

namespace {

// Fails the read of one file after a number of bytes.
class FailingDisk : public PosixDisk {
 public:
  FailingDisk(std::string path, size_t after) : PosixDisk(936), path_(std::move(path)), after_(after) {}
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    std::unique_ptr<InputFile> real = PosixDisk::OpenRead(path);
    if (path != path_) return real;
    struct Failing : InputFile {
      std::unique_ptr<InputFile> real;
      size_t left;
      void ReadExact(void* b, size_t n) override {
        if (n > left) throw BuildError("I/O error 23", "x");
        left -= n;
        real->ReadExact(b, n);
      }
    };
    auto f = std::make_unique<Failing>();
    f->real = std::move(real);
    f->left = after_;
    return f;
  }

 private:
  std::string path_;
  size_t after_;
};

}  // namespace

TEST_F(BuildTree, AReadErrorInsideAFileStopsTheBuildAtThatChunk) {
  std::vector<uint8_t> first;
  for (int threads : {1, 5}) {
    Build b(threads);
    FailingDisk disk(t / "src/twenty.bin", 10 * MiB);  // the second chunk fails
    b.ctx.disk = &disk;
    try {
      BuildSfx(RunOptions(), b.ctx);
      ADD_FAILURE() << "no error";
    } catch (const BuildError& e) {
      EXPECT_STREQ(e.what(), "I/O error 23");
    }
    // The target stays as far as it was written: up to the first chunk of the file.
    const std::vector<uint8_t> bytes = sfxtest::ReadBytes(t / "out.exe");
    if (first.empty()) first = bytes;
    else EXPECT_TRUE(bytes == first) << threads << " threads";
  }
  EXPECT_GT(first.size(), 9u * MiB / 4);
}

TEST(BuildSfx, EmptySourceGivesTheSmallestPayload) {
  TempDir t;
  mkdir((t / "src").c_str(), 0755);
  Build b(1);
  ASSERT_TRUE(BuildSfx(Options(t / "src", t / "a/b/out.exe"), b.ctx));  // missing folders made
  EXPECT_EQ(sfxtest::ReadSfx(t / "a/b/out.exe").payloadSize, 427u);
  BuildOptions o = Options(t / "src", t / "out.exe");
  o.SelfDeleteMode = true;
  ASSERT_TRUE(BuildSfx(o, b.ctx));
  const sfxtest::SfxFile withHelper = sfxtest::ReadSfx(t / "out.exe");
  ASSERT_EQ(withHelper.entries.size(), 1u);
  EXPECT_EQ(withHelper.entries[0].header.kind, EntrySelfDeleteHelper);
}

TEST(BuildSfx, TheTargetInsideTheSourceIsNeverStored) {
  TempDir t;
  mkdir((t / "src").c_str(), 0755);
  WriteFile(t / "src/a.txt", 10);
  Build b(1, true);
  ASSERT_TRUE(BuildSfx(Options(t / "src", t / "src/out.exe"), b.ctx));
  ASSERT_EQ(sfxtest::ReadSfx(t / "src/out.exe").entries.size(), 1u);
  const size_t oldSize = sfxtest::ReadBytes(t / "src/out.exe").size();
  // Built again, the old SFX file is listed (and counted) but not stored.
  b.progress.calls.clear();
  ASSERT_TRUE(BuildSfx(Options(t / "src", t / "src/out.exe"), b.ctx));
  const sfxtest::SfxFile sfx = sfxtest::ReadSfx(t / "src/out.exe");
  ASSERT_EQ(sfx.entries.size(), 1u);
  EXPECT_EQ(sfx.entries[0].name, "a.txt");
  const std::string total = "/" + std::to_string(10 + oldSize);
  EXPECT_EQ(b.progress.calls.back().substr(b.progress.calls.back().size() - total.size()), total);
}

namespace {

// Reports one listed file as 2 GiB large.
class HugeFileDisk : public PosixDisk {
 public:
  HugeFileDisk() : PosixDisk(936) {}
  bool ListFolder(const std::string& folder, std::vector<DirEntry>* entries, std::string* error) override {
    if (!PosixDisk::ListFolder(folder, entries, error)) return false;
    for (DirEntry& e : *entries) if (e.name == "big.iso") e.size = uint64_t(1) << 31;
    return true;
  }
};

}  // namespace

TEST(BuildSfx, AFileOf2GiBIsRefusedBeforeTheTargetExists) {
  TempDir t;
  mkdir((t / "src").c_str(), 0755);
  WriteFile(t / "src/big.iso", 10);
  Build b(1);
  HugeFileDisk disk;
  b.ctx.disk = &disk;
  try {
    BuildSfx(Options(t / "src", t / "out.exe"), b.ctx);
    ADD_FAILURE() << "no error";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find(t / "src/big.iso"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos);
  }
  EXPECT_FALSE(disk.FileExists(t / "out.exe"));
}

TEST(BuildSfx, StopsBeforeTheSfxFileReaches2GiB) {
  TempDir t;
  mkdir((t / "src").c_str(), 0755);
  // Compresses to well over the 60,000 bytes left below the limit, at any level.
  WriteFile(t / "src/a.bin", 300000);
  // The payload is appended as if the image were just below 2 GiB long.
  struct NearLimitDisk : PosixDisk {
    NearLimitDisk() : PosixDisk(936) {}
    std::unique_ptr<OutputFile> OpenWrite(const std::string& path, bool truncate) override {
      struct Shifted : OutputFile {
        std::unique_ptr<OutputFile> real;
        void Write(const void* d, size_t n) override { real->Write(d, n); }
        int64_t Position() override { return real->Position() + (int64_t(1) << 31) - 60000; }
        void Close() override { real->Close(); }
      };
      auto out = std::make_unique<Shifted>();
      out->real = PosixDisk::OpenWrite(path, truncate);
      return truncate ? std::move(out->real) : std::unique_ptr<OutputFile>(std::move(out));
    }
  } disk;
  Build b(1);
  b.ctx.disk = &disk;
  try {
    BuildSfx(Options(t / "src", t / "out.exe"), b.ctx);
    ADD_FAILURE() << "no error";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(t / "out.exe"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(disk.FileExists(t / "out.exe"));  // no unreadable SFX file is left behind
}

TEST(BuildSfx, AnUnlistableSubfolderFailsTheBuild) {
  TempDir t;
  mkdir((t / "src").c_str(), 0755);
  mkdir((t / "src/locked").c_str(), 0755);
  WriteFile(t / "src/locked/inside.txt", 10);
  struct LockedDisk : PosixDisk {
    std::string locked;
    LockedDisk() : PosixDisk(936) {}
    bool ListFolder(const std::string& f, std::vector<DirEntry>* e, std::string* error) override {
      if (f == locked) {
        *error = "Permission denied";
        return false;
      }
      return PosixDisk::ListFolder(f, e, error);
    }
  } disk;
  disk.locked = t / "src/locked/";
  Build b(1);
  b.ctx.disk = &disk;
  try {
    BuildSfx(Options(t / "src", t / "out.exe"), b.ctx);
    ADD_FAILURE() << "the folder's files were left out silently";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find(t / "src/locked/"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(disk.FileExists(t / "out.exe"));
}

TEST(RunWindowlessBuild, ExitCodesAndMessages) {
  TempDir t;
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
       "error:" + FormatText(msg::kSourceMissing, {t / "nope/"})},
      {t / "src", t / "src/missing.exe", true, true, false, false, kExitInvalidInput,
       "error:" + FormatText(msg::kExecutableMissing, {t / "src/missing.exe"})},
      {t / "src", t / "src2/a.exe", true, true, false, false, kExitInvalidInput,
       "error:" + FormatText(msg::kExecutableOutside, {t / "src2/a.exe", t / "src/"})},
      {t / "src", "", false, false, false, false, kExitDeclined, std::string("ask-no:") + msg::kTargetExists},
      {t / "src", "", false, true, false, true, kExitBuildError, std::string("fail:") + msg::kFileAccessDenied},
      {t / "src", "", false, false, true, false, kExitOk, std::string("ask-no:") + msg::kTargetExists},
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
      EXPECT_EQ(b.dialogs.shown.back(), std::string("info:") + msg::kBuildDone);
    }
    // Nothing half-written is left behind a refusal.
    if (c.code == kExitInvalidInput || c.code == kExitDeclined || c.readOnlyTarget) {
      EXPECT_EQ(sfxtest::ReadBytes(t / "out.exe").size(), 5u);
    }
  }
}

TEST(ManifestForLevel, HighestAvailableReplacesTheFirstAdministrator) {
  const std::string text = "<x level=\"requireAdministrator\"/> requireAdministrator";
  const Blob blob{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  EXPECT_EQ(ManifestForLevel(blob, UacHighest), "<x level=\"highestAvailable\"/> requireAdministrator");
  EXPECT_EQ(ManifestForLevel(blob, UacAdministrator), text);
}

// The builder's compressor feeding the head's engine: every file of a generated tree comes
// back byte for byte, with one worker and with several.
TEST(RoundTrip, TheBuildersSfxFileExtractsThroughTheEngine) {
  TempDir t;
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
