// Identical files stored once (switch -r): SHA-256, finding the files with equal contents,
// and builds whose later copies refer to the first one, read back and extracted through the
// engine, with the same bytes for any number of threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "buildjob.h"
#include "disk_posix.h"
#include "duplicates.h"
#include "engine_kit.h"
#include "memory_disk.h"
#include "pe_builder.h"
#include "sfx_engine.h"
#include "sfx_reader.h"
#include "sha256.h"
#include "stowkit.h"
#include "temp_folder.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

constexpr uint32_t MiB = 1024 * 1024;
using testkit::MemoryDisk;
using testkit::TempFolder;
using Tree = std::map<std::string, std::string>;

// Writes the high half of a byte first, so 0xE3 becomes "e3" and the text can be compared with the
// lower-case digests in the table below.
std::string Hex(const Sha256::Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A linear congruential generator: the same length and seed give the same bytes, which is how the
// tests make identical files without keeping a copy. Each byte comes from bits 16 to 23 of the
// state, as the low bits of such a generator repeat after a few steps. The unsigned multiplication
// wraps around by design.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return s;
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // The third message is 56 bytes long: with the padding byte and the 8-byte length it needs 65
  // bytes, one more than a 64-byte block holds, so Finish has to run a second block.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.size());
    Sha256 whole;
    whole.Update(c.message.data(), c.message.size());
    EXPECT_EQ(Hex(whole.Finish()), c.digest);
    // SHA-256 works on 64-byte blocks. Pieces of 63, 64 and 65 bytes end just before, on and just
    // behind a block boundary, so bytes left over from one Update must be carried into the next.
    // For the empty message the inner loop makes no call, and Finish runs without any Update.
    for (size_t piece : {1, 7, 63, 64, 65, 1000}) {
      Sha256 pieces;
      for (size_t at = 0; at < c.message.size(); at += piece)
        pieces.Update(c.message.data() + at, std::min(piece, c.message.size() - at));
      EXPECT_EQ(Hex(pieces.Finish()), c.digest) << piece;
    }
  }
}

// The scanned tree of a memory disk with everything stored.
struct Scanned {
  std::vector<tfile> files;
  // Runs parallel to files: the same index means the same entry in both, and in the vector
  // FindDuplicates returns.
  std::vector<bool> stored;
  std::map<std::string, size_t> at;  // stored name -> index
};
Scanned Scan(MemoryDisk& disk) {
  Scanned s;
  s.files = ScanSource("/src/", disk);
  for (size_t i = 0; i < s.files.size(); ++i) {
    // Folders get an entry too, set to false. Leaving them out would shift the indexes against
    // files.
    s.stored.push_back(!(s.files[i].attributes & kAttributeDirectory));
    s.at[s.files[i].storedName] = i;
  }
  return s;
}

// The names in the expected map show both rules at work: a.txt and c.txt have the same size, so
// size alone must not join them, and d\a.txt refers to a.txt, the first of its group, not to
// b.txt. The result must not depend on the number of threads.
TEST(FindDuplicates, SameSizeSameDigestAndSameBytesPointToTheFirstCopy) {
  MemoryDisk disk;
  disk.AddFile("/src/a.txt", "hello");
  disk.AddFile("/src/b.txt", "hello");
  disk.AddFile("/src/c.txt", "hellp");  // same size, other bytes
  disk.AddFile("/src/d/a.txt", "hello");
  disk.AddFile("/src/d/c.txt", "hellp");
  disk.AddFile("/src/e1", "");
  disk.AddFile("/src/e2", "");  // empty files are never references: nothing to share
  disk.AddFile("/src/long.txt", "hello!");
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Scanned s = Scan(disk);
    const std::vector<int64_t> same = FindDuplicates(s.files, s.stored, disk, threads);
    std::map<std::string, std::string> found;
    // The result holds an index into files for a later copy and kNoDuplicate for anything else.
    // Turning indexes into names keeps the expectation independent of where the scan puts an
    // entry.
    for (size_t i = 0; i < same.size(); ++i)
      if (same[i] != kNoDuplicate) found[s.files[i].storedName] = s.files[size_t(same[i])].storedName;
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {"b.txt", "a.txt"}, {"d\\a.txt", "a.txt"}, {"d\\c.txt", "c.txt"}}));
  }
}

// Four equal files, two of them out of the running: a.bin is not stored and b.bin cannot be read
// to its end. c.bin therefore becomes the first usable copy and d.bin must point to it. A
// reference to a.bin would lead to data that is not in the output. The read error must not escape
// from FindDuplicates.
TEST(FindDuplicates, OnlyStoredFilesTakePartAndAnUnreadableFileIsUnique) {
  MemoryDisk disk;
  disk.AddFile("/src/a.bin", "same bytes");
  disk.AddFile("/src/b.bin", "same bytes");
  disk.AddFile("/src/c.bin", "same bytes");
  disk.AddFile("/src/d.bin", "same bytes");
  disk.FailReadAfter("/src/b.bin", 3, "cannot read");
  Scanned s = Scan(disk);
  s.stored[s.at["a.bin"]] = false;  // the target itself, say
  const std::vector<int64_t> same = FindDuplicates(s.files, s.stored, disk, 2);
  EXPECT_EQ(same[s.at["a.bin"]], kNoDuplicate);
  EXPECT_EQ(same[s.at["b.bin"]], kNoDuplicate);
  EXPECT_EQ(same[s.at["c.bin"]], kNoDuplicate);
  EXPECT_EQ(same[s.at["d.bin"]], int64_t(s.at["c.bin"]));
}

// The build context takes a bare pointer and size from this vector, so it is a static that
// outlives the builds using it. The same goes for HelperImage.
const std::vector<uint8_t>& HeadImage() {
  static const std::vector<uint8_t> image = testkit::SectionsOnlyImage({{0x200, 0x200}}, 0x400);
  return image;
}
const std::vector<uint8_t>& HelperImage() {
  static const std::vector<uint8_t> image(3000, 0x5A);
  return image;
}
// Collects the messages instead of showing them, and answers no to any confirmation, so a build
// cannot stop to wait for a user.
struct QuietDialogs : Dialogs {
  std::vector<std::string> shown;
  void ShowError(const std::string& t) override { shown.push_back("error:" + t); }
  void ShowInfo(const std::string& t) override { shown.push_back("info:" + t); }
  void ShowWarning(const std::string& t) override { shown.push_back("warning:" + t); }
  bool AskConfirmation(const std::string&, bool) override { return false; }
  void ShowBuildError(const BuildError& e) override { shown.push_back(e.what()); }
};
// A constant instance number, since the tests compare the bytes of separate builds and a changing
// number could make them differ.
uint32_t FixedInstance() { return 0x51A3F09C; }

// Owns what the context needs and wires it up. ctx points at the sibling members, so an object of
// this type must stay where it was made: the pointers in a copy would still lead to the original's
// members.
struct Build {
  PosixDisk disk{936};
  QuietDialogs dialogs;
  BuildProgress none;
  NoResourcePatcher patcher;
  ListCommandLine cl{{}, false};
  BuildContext ctx;
  Build(int threads, bool once) {
    ctx.disk = &disk;
    ctx.dialogs = &dialogs;
    ctx.progress = &none;
    ctx.patcher = &patcher;
    ctx.commandLine = &cl;
    ctx.flags.CommandLineBuild = true;
    ctx.sfxHead = {HeadImage().data(), HeadImage().size()};
    ctx.selfDelete = {HelperImage().data(), HelperImage().size()};
    ctx.nextInstanceNumber = FixedInstance;
    ctx.threads = threads;
    ctx.storeIdenticalOnce = once;
  }
};

// A tree with copies in one folder, across folders, of an empty file, of a file of 9 MiB
// and one byte, of the executable and as the executable.
class Duplicates : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string big = Noise(9 * MiB + 1, 3);
    files_ = {
        {"a.txt", "hello, world\r\n"},
        {"b.txt", "hello, world\r\n"},          // in the same folder
        {"c.txt", "hello, wOrld\r\n"},          // same size, other bytes
        {"empty.dat", ""},
        {"nine.bin", big},
        {"run.exe", Noise(70000, 5)},
        {"sub/a.txt", "hello, world\r\n"},      // across folders
        {"sub/empty.dat", ""},                  // a copy of an empty file
        {"sub/nine-again.bin", big},
        {"sub/run-copy.exe", Noise(70000, 5)},  // a copy of the executable
        {"sub/tools/setup.exe", Noise(4000, 9)},
        {"tools.bin", Noise(4000, 9)},          // the executable is the later copy below
    };
    // Parents come before children: mkdir makes one level at a time, and the streams below create
    // no folders.
    mkdir((t_ / "src").c_str(), 0755);
    mkdir((t_ / "src/sub").c_str(), 0755);
    mkdir((t_ / "src/sub/tools").c_str(), 0755);
    for (const auto& [name, data] : files_) {
      // Binary mode writes the bytes as they are, with no translation of the line ends in the text
      // files.
      std::ofstream out(t_ / ("src/" + name), std::ios::binary);
      out.write(data.data(), std::streamsize(data.size()));
    }
  }

  // The target lies beside src and not in it, so the output of one build does not become input of
  // the next. An empty executable name leaves the extraction mode at its default.
  BuildOptions Options(const std::string& executable) {
    BuildOptions o;
    o.Source = t_ / "src";
    o.Target = t_ / "out.exe";
    o.SelfDeleteMode = true;
    if (!executable.empty()) {
      o.ExtractionMode = ExtractAndRun;
      o.ExecutableFile = t_ / ("src/" + executable);
    }
    return o;
  }

  // Each call writes the same out.exe and returns its contents, so earlier results stay comparable
  // after a later build has replaced the file.
  std::vector<uint8_t> BuildBytes(int threads, bool once, const std::string& executable) {
    Build b(threads, once);
    EXPECT_TRUE(BuildSfx(Options(executable), b.ctx));
    return testkit::ReadFileBytes(t_ / "out.exe");
  }

  // The tree as the engine's file system reports it: backslashes between folders, and "/" as the
  // content that marks a folder. The two folders are added by hand because files_ lists files
  // alone.
  Tree Expected() const {
    Tree out{{"sub", "/"}, {"sub\\tools", "/"}};
    for (const auto& [name, data] : files_) {
      std::string windows = name;
      for (char& c : windows)
        if (c == '/') c = '\\';
      out[windows] = data;
    }
    return out;
  }

  TempFolder t_;
  std::map<std::string, std::string> files_;
};

TEST_F(Duplicates, LaterCopiesReferToTheFirstAndExtractAsTheTree) {
  // The first copy of a pair, a later copy, and a file whose later copy lies outside its folder.
  // The references expected below are the same for the three, so choosing the executable must not
  // change which copy holds the data.
  for (const char* executable : {"run.exe", "sub/run-copy.exe", "sub/tools/setup.exe"}) {
    SCOPED_TRACE(executable);
    const std::vector<uint8_t> bytes = BuildBytes(1, true, executable);
    const testkit::SfxFile sfx = testkit::ParseSfx(bytes);
    std::map<std::string, std::string> references;
    std::string run;
    for (const testkit::SfxEntry& e : sfx.entries) {
      // A negative target means the entry holds its own data; otherwise it is the index of the
      // entry referred to.
      if (e.target >= 0) references[e.name] = sfx.entries[size_t(e.target)].name;
      if (e.header.kind == EntryExecutable) run = e.name;
    }
    // tools.bin refers into the subfolder because sub comes before it in the order of entries. The
    // two empty files are absent, as they are not made references.
    EXPECT_EQ(references, (std::map<std::string, std::string>{
                              {"b.txt", "a.txt"},
                              {"sub\\a.txt", "a.txt"},
                              {"sub\\nine-again.bin", "nine.bin"},
                              {"sub\\run-copy.exe", "run.exe"},
                              {"tools.bin", "sub\\tools\\setup.exe"}}));
    std::string windows = executable;
    for (char& c : windows)
      if (c == '/') c = '\\';
    // For sub/run-copy.exe the entry to run is itself a reference, and must still be marked under
    // its own name rather than that of run.exe.
    EXPECT_EQ(run, windows);

    // Through the engine, with a file that the overwrite policy keeps: its copy is made
    // from the SFX file's data, not from the kept file.
    for (uint8_t overwrite : {OverwriteAll, OverwriteSkip}) {
      SCOPED_TRACE(int(overwrite));
      std::vector<uint8_t> patched = bytes;
      // The overwrite mode is a byte at a fixed offset behind the head image, so changing it in a
      // copy tests both policies without a second build. VerifyPayload must still return 0 for the
      // changed copy.
      patched[HeadImage().size() + kOffOverwriteMode] = overwrite;
      enginekit::MemorySource source(patched);
      sfxengine::Payload payload;
      ASSERT_EQ(sfxengine::OpenPayload(source, nullptr, &payload), 0u);
      enginekit::MemoryFileOps fs;
      fs.AddFolder("C:\\temp");
      fs.AddFolder("C:\\x");
      fs.AddFile("C:\\x\\a.txt", "the user's a.txt");
      fs.AddFile("C:\\x\\run.exe", "the user's run.exe");
      enginekit::RecordingHost host;
      sfxengine::Extraction record;
      ASSERT_EQ(sfxengine::VerifyPayload(payload, sfxengine::DefaultAllocator(), nullptr), 0u);
      ASSERT_EQ(sfxengine::ExtractPayload(payload, "C:\\x\\", fs, host,
                                          sfxengine::DefaultAllocator(), &record),
                0u);
      Tree expected = Expected();
      // Skipping keeps the two files already there. b.txt, sub\a.txt and sub\run-copy.exe must
      // still get the packed contents, which would fail if a copy were taken from the file on
      // disk.
      if (overwrite == OverwriteSkip) {
        expected["a.txt"] = "the user's a.txt";
        expected["run.exe"] = "the user's run.exe";
      }
      EXPECT_EQ(fs.Tree("C:\\x"), expected);
    }
  }
}

TEST_F(Duplicates, SameBytesForOneAndFifteenThreadsWithAndWithoutTheSwitch) {
  for (bool once : {false, true}) {
    SCOPED_TRACE(once);
    const std::vector<uint8_t> one = BuildBytes(1, once, "sub/run-copy.exe");
    const std::vector<uint8_t> fifteen = BuildBytes(15, once, "sub/run-copy.exe");
    EXPECT_TRUE(one == fifteen);
    size_t references = 0;
    for (const testkit::SfxEntry& e : testkit::ParseSfx(one).entries) references += e.target >= 0;
    // The five are b.txt, sub\a.txt, sub\nine-again.bin, sub\run-copy.exe and tools.bin.
    EXPECT_EQ(references, once ? 5u : 0u);
  }
  // Each copy costs its header, name, reference and checksum instead of its chunks.
  EXPECT_LT(BuildBytes(4, true, "").size() + 9 * MiB, BuildBytes(4, false, "").size());
}

TEST_F(Duplicates, WithoutCopiesTheSwitchChangesNoByte) {
  // Removes the five later copies. c.txt, of the same size as a.txt, and the two empty files stay,
  // so the search still has candidates that it must turn down.
  for (const char* copy : {"b.txt", "sub/a.txt", "sub/nine-again.bin", "sub/run-copy.exe",
                           "tools.bin"})
    std::remove((t_ / (std::string("src/") + copy)).c_str());
  const std::vector<uint8_t> without = BuildBytes(3, false, "run.exe");
  EXPECT_TRUE(BuildBytes(3, true, "run.exe") == without);
  EXPECT_TRUE(BuildBytes(1, true, "run.exe") == without);
}

// FindDuplicates takes an unreadable file as unique, so b.bin is not passed off as a copy of
// a.bin. The build then has to read it for storing and meets the same error, with the same
// message, as it does without the switch.
TEST(BuildSfxOnce, AReadErrorOfACopyFailsTheBuildAsWithoutTheSwitch) {
  for (bool once : {false, true}) {
    SCOPED_TRACE(once);
    MemoryDisk disk;
    disk.AddFile("/src/a.bin", Noise(5000, 1));
    disk.AddFile("/src/b.bin", Noise(5000, 1));
    disk.FailReadAfter("/src/b.bin", 100, "the disk is gone");
    QuietDialogs dialogs;
    BuildProgress none;
    NoResourcePatcher patcher;
    ListCommandLine cl{{}, false};
    // Set up by hand because Build is tied to a PosixDisk, while the read failure needs a
    // MemoryDisk.
    BuildContext ctx;
    ctx.disk = &disk;
    ctx.dialogs = &dialogs;
    ctx.progress = &none;
    ctx.patcher = &patcher;
    ctx.commandLine = &cl;
    ctx.sfxHead = {HeadImage().data(), HeadImage().size()};
    ctx.nextInstanceNumber = FixedInstance;
    ctx.threads = 2;
    ctx.storeIdenticalOnce = once;
    BuildOptions o;
    o.Source = "/src";
    o.Target = "/out.exe";
    try {
      BuildSfx(o, ctx);
      ADD_FAILURE() << "the build went through";
    } catch (const BuildError& e) {
      EXPECT_STREQ(e.what(), "the disk is gone");
    }
  }
}

TEST(StoreIdenticalOnceSwitch, IsTheSwitchR) {
  // The switch is read in either case and must match as a whole: "-rx" does not count as "-r".
  struct Case {
    std::vector<std::string> parameters;
    bool once;
  } cases[] = {
      {{"-r", "src", "out.exe"}, true},
      {{"-R", "src", "out.exe"}, true},
      {{"src", "out.exe", "-c"}, false},
      {{"-rx", "src", "out.exe"}, false},
      {{"src", "out.exe"}, false},
  };
  for (const Case& c : cases) {
    ListCommandLine cl(c.parameters, false);
    EXPECT_EQ(StoreIdenticalOnceSwitch(cl), c.once) << c.parameters[0];
  }
}

}  // namespace
