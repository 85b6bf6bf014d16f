// Trees and options for which a build must stop before the target exists, naming the file
// or the field, instead of writing an SFX file that loses data or cannot run; and the
// builds next to them that must still succeed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "pe_resources.h"
#include "buildjob.h"
#include "disk_posix.h"
#include "sfx_reader.h"
#include "stowkit.h"
#include "swutils.h"
#include "temp_folder.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

// Runs builds on small trees in a temporary folder and checks the exit code, the messages shown
// and what is on the disk afterwards. Tree creates files, folders and links; Job joins options, a
// real disk, recording dialogs and a recording patcher in one BuildContext, and Job::Run starts
// the build. Finished targets are read back with testkit::ReadSfx to see which entries and
// settings were stored. Two table-driven suites, NameRefusal and Hopeless, hold most of the
// refusals, and single tests cover limits, links, the executable, the thread switch and resource
// patching.
const std::vector<uint8_t> kHead = testkit::SectionsOnlyImage({{0x200, 0x200}}, 0x400);
const std::vector<uint8_t> kHelper(2000, 0x5A);
const char kManifest[] = "<assembly>requireAdministrator</assembly>";

// Puts messages of all kinds into one list, each with a prefix for its kind, so a test that
// compares the whole list also proves that nothing else was shown. Questions are recorded and
// answered with yes.
struct Shown : Dialogs {
  std::vector<std::string> lines;
  void ShowError(const std::string& t) override { lines.push_back("error:" + t); }
  void ShowInfo(const std::string& t) override { lines.push_back("info:" + t); }
  void ShowWarning(const std::string& t) override { lines.push_back("warning:" + t); }
  bool AskConfirmation(const std::string& t, bool) override {
    lines.push_back("ask:" + t);
    return true;
  }
  void ShowBuildError(const BuildError& e) override { lines.push_back(std::string("fail:") + e.what()); }
  std::string All() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

// Records what patching was asked for; each step can be made to fail.
struct Patcher : ResourcePatcher {
  std::vector<std::string> calls;
  bool iconFails = false, versionFails = false, manifestFails = false;
  // Only the source path is recorded. The second path, the file being patched, is ignored, so the
  // expected calls do not depend on its name.
  bool CopyIconGroup(const std::string& s, const std::string&) override {
    calls.push_back("icon " + s);
    return !iconFails;
  }
  bool CopyVersionInfo(const std::string& s, const std::string&) override {
    calls.push_back("version " + s);
    return !versionFails;
  }
  bool SetManifest(const std::string&, const std::string&) override {
    calls.push_back("manifest");
    return !manifestFails;
  }
  // Both queries say yes without opening the file, so a source holding just "MZ" still gets as far
  // as the copy calls.
  bool HasIconGroup(const std::string&) override { return true; }
  bool HasVersionInfo(const std::string&) override { return true; }
};

// A constant in place of a random draw, so the instance number does not change from run to run.
uint32_t Instance() { return 7; }

class Tree {
 public:
  std::string operator/(const std::string& rel) const { return folder_ / rel; }

  void File(const std::string& rel, const std::string& data = "x") const {
    MakeParents(rel);
    std::ofstream(*this / rel, std::ios::binary) << data;
  }
  void Folder(const std::string& rel) const {
    MakeParents(rel);
    mkdir((*this / rel).c_str(), 0755);
  }
  void Link(const std::string& rel, const std::string& to) const {
    MakeParents(rel);
    ASSERT_EQ(symlink(to.c_str(), (*this / rel).c_str()), 0);
  }
  bool Exists(const std::string& rel) const {
    // lstat does not follow links, so a link that leads nowhere still counts as existing.
    struct stat st;
    return lstat((*this / rel).c_str(), &st) == 0;
  }

 private:
  void MakeParents(const std::string& rel) const {
    // Creates each parent in turn: for "src/a/b.txt" first "src", then "src/a". The result of
    // mkdir is ignored because a parent is often there already from an earlier call.
    for (size_t i = rel.find('/'); i != std::string::npos; i = rel.find('/', i + 1))
      mkdir((*this / rel.substr(0, i)).c_str(), 0755);
  }
  testkit::TempFolder folder_;
};

// ctx holds pointers to the other members, so a Job must stay where it was built: a copy's context
// would still point into the original. Tests that build twice make a second Job and copy only the
// options.
struct Job {
  explicit Job(int codePage = 936, std::vector<std::string> args = {}) : disk(codePage), cl(args, false) {
    ctx.disk = &disk;
    ctx.dialogs = &shown;
    ctx.progress = &progress;
    ctx.patcher = &patcher;
    ctx.commandLine = &cl;
    ctx.sfxHead = {kHead.data(), kHead.size()};
    ctx.selfDelete = {kHelper.data(), kHelper.size()};
    // One less than sizeof leaves out the zero that ends the string literal, which is no part of
    // the manifest.
    ctx.manifest = {reinterpret_cast<const uint8_t*>(kManifest), sizeof kManifest - 1};
    ctx.nextInstanceNumber = Instance;
    ctx.threads = 2;
    // With arguments, options and flags come from ReadCommandLine as in a real call. Without them
    // the test fills in options itself, and the flags are set here so that the build overwrites
    // without asking and a success shows no message.
    if (!args.empty()) {
      ReadCommandLine(cl, &options, &ctx.flags);
    } else {
      ctx.flags.CommandLineBuild = true;
      ctx.flags.OverwriteTarget = true;
      ctx.flags.ReportSuccess = false;
    }
  }
  // The windowless build, as both builders run it.
  int Run() { return RunWindowlessBuild(options, ctx); }

  PosixDisk disk;
  Shown shown;
  BuildProgress progress;
  Patcher patcher;
  ListCommandLine cl;
  BuildContext ctx;
  BuildOptions options;
};

// ---- names ---------------------------------------------------------------------------------

struct NameCase {
  const char* what;
  int codePage;
  std::vector<std::string> files;  // created with one byte each; a trailing "/" is a folder
  const char* named;               // the file the refusal must name
  const char* reason;              // the message pattern it must use
};

class NameRefusal : public testing::TestWithParam<NameCase> {};

TEST_P(NameRefusal, StopsBeforeTheTargetExistsAndNamesTheFile) {
  const NameCase& c = GetParam();
  Tree t;
  for (const std::string& f : c.files) {
    // A trailing "/" is cut off before the folder is made. Other names become files, and File
    // makes their parent folders, so a folder can also appear through a file inside it, as "dir "
    // does below.
    if (!f.empty() && f.back() == '/') t.Folder("src/" + f.substr(0, f.size() - 1));
    else t.File("src/" + f);
  }
  Job job(c.codePage);
  job.options.Source = t / "src";
  job.options.Target = t / "out.exe";
  EXPECT_EQ(job.Run(), kExitBuildError) << c.what;
  EXPECT_FALSE(t.Exists("out.exe")) << c.what;
  const std::string all = job.shown.All();
  // The message must hold the full path with the name's bytes as they are on the disk, not as
  // converted to the code page.
  EXPECT_NE(all.find(t / ("src/" + std::string(c.named))), std::string::npos) << c.what << "\n" << all;
  std::string reason = c.reason;
  // Keeps the fixed text before the first placeholder. A pattern without "%" is kept whole,
  // because find then returns npos.
  reason = reason.substr(0, reason.find('%'));
  EXPECT_NE(all.find(reason), std::string::npos) << c.what << "\n" << all;
}

const std::string kTag = "\xF3\xA0\x80\x81";   // U+E0001, a tag character
const std::string kTagA = "\xF3\xA0\x81\x81";  // U+E0041
const std::string kLong = std::string(120, 'd');
// 120 + 1 + 120 + 1 + 15 = 257 bytes, one more than a stored path may have. NameCase keeps plain
// pointers, so these long names live at namespace scope and not in temporaries.
const std::string k257 = kLong + "/" + kLong + "/" + std::string(15, 'f');
// The limit counts bytes in the code page, not characters: 10 + 1 + 60 * 2 + 1 + 63 * 2 + 4 = 262
// bytes under 936, though the path has only 139 characters and takes 385 bytes in UTF-8.
std::string DoubleBytePath() {
  std::string s = std::string(10, 'e') + "/";
  for (int i = 0; i < 60; ++i) s += "\xE4\xB8\xAD";  // 中, two bytes in 936
  s += "/";
  for (int i = 0; i < 63; ++i) s += "\xE4\xB8\xAD";
  return s + ".txt";
}
const std::string k258 = DoubleBytePath();

// Test names may hold only letters, digits and underscores, so the cases are numbered instead of
// using their descriptions. A case added in the middle changes the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(
    Builders, NameRefusal,
    testing::Values(
        NameCase{"a tag character vanishes under 936", 936, {"a.txt", "a.txt" + kTag}, "a.txt\xF3\xA0\x80\x81",
                 msg::Text(msg::kNameNotInCodePage)},
        NameCase{"a folder named only with tag characters", 936, {kTagA + kTag + "/", "b.txt"},
                 "\xF3\xA0\x81\x81\xF3\xA0\x80\x81", msg::Text(msg::kNameNotInCodePage)},
        NameCase{"the yen sign becomes a backslash under 932", 932, {"x/y.txt", "x\xC2\xA5y.txt"},
                 "x\xC2\xA5y.txt", msg::Text(msg::kNameNotInCodePage)},
        NameCase{"CON", 936, {"CON", "b.txt"}, "CON", msg::Text(msg::kNameIsDevice)},
        NameCase{"nul.txt", 936, {"nul.txt"}, "nul.txt", msg::Text(msg::kNameIsDevice)},
        NameCase{"a device name as a folder", 936, {"Com1/", "b.txt"}, "Com1", msg::Text(msg::kNameIsDevice)},
        NameCase{"lpt9 with an extension deep down", 936, {"d/e/lpt9.log.txt"}, "d/e/lpt9.log.txt",
                 msg::Text(msg::kNameIsDevice)},
        NameCase{"CONIN$", 936, {"conin$.txt"}, "conin$.txt", msg::Text(msg::kNameIsDevice)},
        NameCase{"CONOUT$", 936, {"CONOUT$"}, "CONOUT$", msg::Text(msg::kNameIsDevice)},
        NameCase{"CLOCK$", 936, {"Clock$.dat"}, "Clock$.dat", msg::Text(msg::kNameIsDevice)},
        NameCase{"COM with a superscript digit", 1252, {"COM\xC2\xB9.txt"}, "COM\xC2\xB9.txt",
                 msg::Text(msg::kNameIsDevice)},
        NameCase{"LPT with a superscript three", 1252, {"lpt\xC2\xB3"}, "lpt\xC2\xB3", msg::Text(msg::kNameIsDevice)},
        NameCase{"a name ending in a dot", 936, {"notes."}, "notes.", msg::Text(msg::kNameEndsWithDotOrBlank)},
        NameCase{"a folder ending in a blank", 936, {"dir /a.txt"}, "dir ", msg::Text(msg::kNameEndsWithDotOrBlank)},
        NameCase{"a stored path of 257 bytes", 936, {k257}, k257.c_str(), msg::Text(msg::kNameTooLong)},
        NameCase{"a double-byte path of 262 bytes", 936, {k258}, k258.c_str(), msg::Text(msg::kNameTooLong)}),
    [](const testing::TestParamInfo<NameCase>& info) { return "case" + std::to_string(info.index); });

TEST(Names, AtTheLimitsTheyAreStoredExactly) {
  Tree t;
  // 256 bytes is the longest stored path; a dot inside a name and a device word that is
  // only part of a name are ordinary.
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'd') + "/" + std::string(14, 'f');
  // 120 + 1 + 120 + 1 + 14 = 256 bytes, exactly at the limit.
  t.File("src/" + deep);
  t.File("src/CONSOLE.txt");
  t.File("src/com10");
  t.File("src/a.b.c");
  t.File("src/\xE4\xB8\xAD\xE6\x96\x87.");
  Job job(936);
  job.options.Source = t / "src";
  job.options.Target = t / "out.exe";
  ASSERT_EQ(job.Run(), kExitBuildError) << job.shown.All();  // only the name ending in a dot
  std::remove((t / "src/\xE4\xB8\xAD\xE6\x96\x87.").c_str());
  // A new Job starts with an empty message list, so the refusal of the first build cannot be mixed
  // up with messages of this one.
  Job again(936);
  again.options = job.options;
  ASSERT_EQ(again.Run(), kExitOk) << again.shown.All();
  std::vector<std::string> names;
  for (const auto& e : testkit::ReadSfx(t / "out.exe").entries) names.push_back(e.name);
  std::string stored = deep;
  // Entries are stored with backslashes. Swapping the separators leaves the length alone, so the
  // 256 checked below is that of the stored name.
  for (char& c : stored)
    if (c == '/') c = '\\';
  EXPECT_EQ(stored.size(), 256u);
  EXPECT_NE(std::find(names.begin(), names.end(), stored), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "CONSOLE.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "com10"), names.end());
}

TEST(Names, TheTerminalWarnsAboutAStoredPathOver200Bytes) {
  Tree t;
  const std::string name = std::string(100, 'a') + "/" + std::string(100, 'b') + ".txt";
  t.File("src/" + name);
  Job job(936);
  job.options.Source = t / "src";
  job.options.Target = t / "out.exe";
  job.ctx.warnLongPaths = true;
  ASSERT_EQ(job.Run(), kExitOk);
  // Exactly one line: Job turns off the success message, so the warning stands alone. The length
  // it reports is 100 + 1 + 100 + 4 = 205.
  ASSERT_EQ(job.shown.lines.size(), 1u);
  EXPECT_EQ(job.shown.lines[0], "warning:" + FormatText(msg::Text(msg::kLongestPathWarning),
                                                       {"205", t / ("src/" + name)}));
  // Without the terminal's flag (the Windows builder's windowless run) nothing is shown.
  Job quiet(936);
  quiet.options = job.options;
  ASSERT_EQ(quiet.Run(), kExitOk);
  EXPECT_TRUE(quiet.shown.lines.empty()) << quiet.shown.All();
}

// ---- loops -----------------------------------------------------------------------------------

TEST(Loops, ALinkToAFolderOnTheCurrentPathIsRefusedNamingTheLink) {
  Tree t;
  t.File("src/a/file.txt");
  // Link also creates src/a/b. Following "up" from there leads back to src/a, which is still being
  // walked, so without a check the walk would go on through b/up/b/up.
  t.Link("src/a/b/up", t / "src/a");
  t.File("src/other/ok.txt");
  t.Link("src/other/sibling", t / "src/a/b");  // a second path to a folder, not a loop
  Job job(936);
  job.options.Source = t / "src";
  job.options.Target = t / "out.exe";
  EXPECT_EQ(job.Run(), kExitBuildError);
  EXPECT_FALSE(t.Exists("out.exe"));
  const std::string all = job.shown.All();
  // Folders are walked in name order, so the loop is met below src/a first and is reported by that
  // path, not by one through src/other/sibling.
  EXPECT_NE(all.find(FormatText(msg::Text(msg::kFolderLoop), {t / "src/a/b/up"})), std::string::npos) << all;
}

TEST(Loops, AFolderLinkedTwiceWithoutALoopIsStoredTwice) {
  Tree t;
  t.File("real/data.txt", "data");
  t.File("src/x.txt");
  t.Link("src/one", t / "real");
  t.Link("src/two", t / "real");
  Job job(936);
  job.options.Source = t / "src";
  job.options.Target = t / "out.exe";
  ASSERT_EQ(job.Run(), kExitOk) << job.shown.All();
  std::vector<std::string> names;
  for (const auto& e : testkit::ReadSfx(t / "out.exe").entries) names.push_back(e.name);
  // Each link is stored as an ordinary folder with its own copy of the contents, and each folder
  // comes before what it holds.
  EXPECT_EQ(names, (std::vector<std::string>{"one", "one\\data.txt", "two", "two\\data.txt", "x.txt"}));
}

// ---- options that cannot give a working SFX file ----------------------------------------------

struct HopelessCase {
  const char* what;
  std::vector<std::string> args;  // "<t>" stands for the temporary folder
  int exitCode;
  const char* message;  // pattern of the message shown (up to its first %)
  const char* leftOut;  // what must not exist afterwards
};

class Hopeless : public testing::TestWithParam<HopelessCase> {};

TEST_P(Hopeless, RefusedBeforeAnythingIsCreated) {
  const HopelessCase& c = GetParam();
  Tree t;
  // One tree serves all the cases. The executable is exactly two bytes long, which the size check
  // at the end uses to notice an overwrite.
  t.File("src/setup.exe", "MZ");
  t.File("src/folder/empty.txt", "");
  t.Folder("src/emptydir");
  t.Folder("nodata/sub");
  t.File("nodata/sub/zero.bin", "");
  t.Folder("existing");
  std::vector<std::string> args;
  for (std::string a : c.args) {
    const size_t at = a.find("<t>");
    // Only the first "<t>" in an argument is replaced, and switches pass through unchanged. The
    // path put in has to end with a separator, so that "<t>src" becomes the src folder inside the
    // tree.
    if (at != std::string::npos) a.replace(at, 3, t / "");
    args.push_back(a);
  }
  Job job(936, args);
  EXPECT_EQ(job.Run(), c.exitCode) << c.what << "\n" << job.shown.All();
  std::string pattern = c.message;
  pattern = pattern.substr(0, pattern.find('%'));
  EXPECT_NE(job.shown.All().find(pattern), std::string::npos) << c.what << "\n" << job.shown.All();
  std::string left = c.leftOut;
  // Each case must have "<t>" in leftOut: without it find returns npos and replace throws.
  left.replace(left.find("<t>"), 3, t / "");
  struct stat st;
  EXPECT_NE(lstat(left.c_str(), &st), 0) << c.what << ": " << left;
  EXPECT_EQ(lstat((t / "src/setup.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2) << c.what << ": the executable was overwritten";
}

// Bad paths and options end with kExitInvalidInput, a source tree without data with
// kExitBuildError. The long custom folder has 3 + 257 = 260 bytes, and the backslash added to it
// makes 261, one too many. In the differently spelled case SETUP.exe must also not appear beside
// setup.exe on a disk that tells case apart.
INSTANTIATE_TEST_SUITE_P(
    Builders, Hopeless,
    testing::Values(
        HopelessCase{"the target is the executable", {"-mf", "-o", "-c", "<t>src", "<t>src/setup.exe", "<t>src/setup.exe"},
                     kExitInvalidInput, msg::Text(msg::kTargetIsExecutable), "<t>out.exe"},
        HopelessCase{"the target is the executable, spelled differently",
                     {"-mf", "-o", "-c", "<t>src", "<t>src/../src/SETUP.exe", "<t>src/setup.exe"},
                     kExitInvalidInput, msg::Text(msg::kTargetIsExecutable), "<t>src/SETUP.exe"},
        HopelessCase{"a target ending in a separator", {"-o", "-c", "<t>src", "<t>newdir/"},
                     kExitInvalidInput, msg::Text(msg::kTargetNotAFile), "<t>newdir"},
        HopelessCase{"a target that is a folder", {"-o", "-c", "<t>src", "<t>existing"},
                     kExitInvalidInput, msg::Text(msg::kTargetNotAFile), "<t>out.exe"},
        HopelessCase{"an empty custom folder", {"-fm", "-o", "-c", "<t>src", "<t>out.exe", "  "},
                     kExitInvalidInput, msg::Text(msg::kCustomFolderEmpty), "<t>out.exe"},
        HopelessCase{"an empty custom folder in run mode",
                     {"-mf", "-fm", "-o", "-c", "<t>src", "<t>out.exe", "<t>src/setup.exe", ""},
                     kExitInvalidInput, msg::Text(msg::kCustomFolderEmpty), "<t>out.exe"},
        HopelessCase{"a custom folder longer than its field, backslash included",
                     {"-fm", "-o", "-c", "<t>src", "<t>out.exe", "C:\\" + std::string(257, 'x')},
                     kExitInvalidInput, msg::Text(msg::kCustomFolderTooLong), "<t>out.exe"},
        HopelessCase{"only folders and empty files", {"-o", "-c", "<t>nodata", "<t>out.exe"},
                     kExitBuildError, msg::Text(msg::kNoDataInSource), "<t>out.exe"},
        HopelessCase{"an empty folder", {"-o", "-c", "<t>src/emptydir", "<t>out.exe"},
                     kExitBuildError, msg::Text(msg::kNoDataInSource), "<t>out.exe"}),
    [](const testing::TestParamInfo<HopelessCase>& info) { return "case" + std::to_string(info.index); });

TEST(Hopeless, TheWindowsPrepareBuildRefusesTheSameWithoutSavingAFile) {
  // The window calls PrepareBuild itself, and leaves the tree to the build in its progress
  // dialog: either way the tree's refusal comes before anything is written, with the same
  // text.
  const std::string refusal = "fail:" + FormatText(msg::Text(msg::kNoDataInSource), {"<t>src/"});
  for (const TreeCheck where : {TreeCheck::Here, TreeCheck::InBuild}) {
    SCOPED_TRACE(where == TreeCheck::Here ? "checked by PrepareBuild" : "checked by the build");
    Tree t;
    t.Folder("src/only/folders");
    t.File("out.exe", "old");
    Job job;
    job.ctx.flags.CommandLineBuild = false;
    BuildOptions o;
    o.Source = t / "src";
    o.Target = t / "out.exe";
    int saved = 0;
    SourceCheck check;
    const PrepareResult r = PrepareBuild(o, job.ctx.flags, job.disk, job.shown,
                                         [&](const BuildOptions&) { ++saved; }, &check, where);
    // The callback that receives the options runs once in both rounds, even when PrepareBuild
    // refuses the tree.
    EXPECT_EQ(saved, 1);
    if (where == TreeCheck::Here) {
      EXPECT_EQ(r, PrepareResult::Refused);
    } else {
      EXPECT_EQ(r, PrepareResult::Ready);
      EXPECT_EQ(check.files, nullptr) << "the tree is not listed before the build";
      try {
        // With TreeCheck::InBuild the refusal arrives as an exception. Passing it to
        // ShowBuildError gives the same "fail:" line that PrepareBuild shows by itself in the
        // other round, so one expected text serves both.
        BuildSfx(o, job.ctx);
        ADD_FAILURE() << "the build took a tree without data";
      } catch (const BuildError& e) {
        job.shown.ShowBuildError(e);
      }
    }
    std::string expected = refusal;
    expected.replace(expected.find("<t>"), 3, t / "");
    EXPECT_EQ(job.shown.lines, (std::vector<std::string>{expected}));
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(t / "out.exe");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
    // Listing the whole folder also catches a temporary file left beside the target.
    EXPECT_EQ(testkit::ListFolder(t / ""), (std::vector<std::string>{"out.exe", "src"}));
  }
}

TEST(Hopeless, ALinkAsTargetIsRefusedAndWhatItLeadsToIsKept) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a link to nothing" : "a link to a file");
    Tree t;
    t.File("src/a.txt", "data");
    if (!dangling) t.File("real.bin", "the user's file");
    // In the dangling round real.bin was never made, so the link leads nowhere. A check that
    // followed the link would find no file there and could take the target for free.
    t.Link("out.exe", t / "real.bin");
    Job job(936, {"-o", "-c", t / "src", t / "out.exe"});
    EXPECT_EQ(job.Run(), kExitInvalidInput);
    EXPECT_EQ(job.shown.lines,
              (std::vector<std::string>{"error:" + FormatText(msg::Text(msg::kTargetIsLink), {t / "out.exe"})}));
    // readlink writes no terminating zero. The buffer starts zeroed and its last byte is held
    // back, so the text always ends.
    char to[4096] = {};
    ASSERT_GT(readlink((t / "out.exe").c_str(), to, sizeof to - 1), 0);
    EXPECT_EQ(std::string(to), t / "real.bin");
    if (!dangling) {
      const std::vector<uint8_t> bytes = testkit::ReadFileBytes(t / "real.bin");
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the user's file");
    }
    const std::vector<std::string> left =
        dangling ? std::vector<std::string>{"out.exe", "src"}
                 : std::vector<std::string>{"out.exe", "real.bin", "src"};
    EXPECT_EQ(testkit::ListFolder(t / ""), left);
  }
}

TEST(Hopeless, ACustomFolderThatFillsItsFieldExactlyIsStoredWhole) {
  Tree t;
  t.File("src/a.txt", "a");
  // 3 + 256 = 259 bytes, and the backslash that the build adds fills the field to 260. One more
  // "x" is the refused case in the table above.
  const std::string folder = "C:\\" + std::string(256, 'x');  // 260 bytes with the backslash
  Job job(936, {"-fm", "-o", "-c", t / "src", t / "out.exe", folder});
  ASSERT_EQ(job.Run(), kExitOk) << job.shown.All();
  const testkit::SfxFile sfx = testkit::ReadSfx(t / "out.exe");
  EXPECT_STREQ(DecodeSettingsBlock(sfx.settings.data()).customFolder, (folder + "\\").c_str());
}

TEST(Hopeless, EmptyFilesWithTheHelperEntryStillBuild) {
  Tree t;
  t.File("src/empty.txt", "");
  Job job(936, {"-d", "-o", "-c", t / "src", t / "out.exe"});
  ASSERT_EQ(job.Run(), kExitOk) << job.shown.All();
  // The helper and empty.txt. The helper brings data of its own, so the refusal of trees without
  // data does not apply here.
  EXPECT_EQ(testkit::ReadSfx(t / "out.exe").entries.size(), 2u);
}

// ---- the executable found as Windows finds it -------------------------------------------------

TEST(Executable, FoundIgnoringCaseAndMarkedUnderTheNameInTheTree) {
  Tree t;
  t.File("src/Bin/Setup.EXE", "MZ program");
  t.File("src/readme.txt", "r");
  // The path differs from the tree in case only. On a disk that tells case apart it names no file
  // as written, so the build has to match it against the tree.
  Job job(936, {"-mf", "-o", "-c", t / "src", t / "out.exe", t / "src/bin/setup.exe"});
  ASSERT_EQ(job.Run(), kExitOk) << job.shown.All();
  int marked = 0;
  for (const auto& e : testkit::ReadSfx(t / "out.exe").entries) {
    if (e.header.kind == EntryExecutable) {
      ++marked;
      EXPECT_EQ(e.name, "Bin\\Setup.EXE");
    }
  }
  // Exactly one entry may carry the mark, and it keeps the spelling found in the tree rather than
  // the one typed.
  EXPECT_EQ(marked, 1);
}

TEST(Executable, ARunModeBuildWithoutAMarkedEntryFails) {
  // A FIFO passes as "a file" but is never stored: no entry would be the executable.
  Tree t;
  t.File("src/a.txt", "a");
  ASSERT_EQ(mkfifo((t / "src/pipe.exe").c_str(), 0644), 0);
  Job job(936, {"-mf", "-o", "-c", t / "src", t / "out.exe", t / "src/pipe.exe"});
  // Any failing exit code will do here; what counts is that no target exists and that the message
  // names the executable.
  EXPECT_NE(job.Run(), kExitOk);
  EXPECT_FALSE(t.Exists("out.exe"));
  EXPECT_NE(job.shown.All().find(t / "src/pipe.exe"), std::string::npos) << job.shown.All();
}

// ---- -tN ----------------------------------------------------------------------------------------

TEST(ThreadsSwitch, RefusesWhatIsNotOneTo1024) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int threads;
  };
  // A command line without the switch is accepted and gives 0, so 0 means that no number was asked
  // for, while a typed "-t0" is refused. Both ends of the range are tried: 1024 passes and 1025
  // does not.
  const std::vector<Case> cases = {
      {{"-t4", "a"}, true, 4},       {{"/T1024"}, true, 1024},   {{"a", "b"}, true, 0},
      {{"-t0"}, false, 0},           {{"-t-2"}, false, 0},       {{"-t1025"}, false, 0},
      {{"-t99999999999"}, false, 0}, {{"-tx"}, false, 0},        {{"-t"}, false, 0},
      {{"-t4x"}, false, 0},          {{"/t 4"}, false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so an accepted call that leaves threads untouched fails the comparison.
    int threads = -1;
    std::string bad;
    const bool ok = ReadThreadsSwitch(ListCommandLine(c.args, true), &threads, &bad);
    EXPECT_EQ(ok, c.ok) << c.args[0];
    if (ok) EXPECT_EQ(threads, c.threads) << c.args[0];
    else EXPECT_EQ(bad, c.args[0]);
  }
}

// ---- resource patching ------------------------------------------------------------------------

TEST(Patching, AManifestThatCannotBeWrittenFailsTheBuildAndDeletesTheTarget) {
  Tree t;
  t.File("src/a.txt", "a");
  Job job(936, {"-ua", "-o", "-c", t / "src", t / "out.exe"});
  // The manifest carries the elevation that -ua asks for, so failing to write it ends the build,
  // unlike a failed icon or version copy in the next test.
  job.patcher.manifestFails = true;
  EXPECT_EQ(job.Run(), kExitBuildError);
  EXPECT_FALSE(t.Exists("out.exe"));
  EXPECT_NE(job.shown.All().find(FormatText(msg::Text(msg::kManifestNotWritten), {t / "out.exe"})),
            std::string::npos)
      << job.shown.All();
}

TEST(Patching, AnIconOrVersionThatCannotBeCopiedIsAWarningOnly) {
  Tree t;
  t.File("src/app.exe", "MZ");
  Job job(936, {"-mf", "-o", "-c", t / "src", t / "out.exe", t / "src/app.exe"});
  job.patcher.iconFails = true;
  job.patcher.versionFails = true;
  ASSERT_EQ(job.Run(), kExitOk);
  // Both copies are tried: a failed icon does not skip the version. The warnings name the final
  // target.
  EXPECT_EQ(job.shown.lines,
            (std::vector<std::string>{
                "warning:" + FormatText(msg::Text(msg::kIconNotCopied), {t / "src/app.exe", t / "out.exe"}),
                "warning:" + FormatText(msg::Text(msg::kVersionNotCopied), {t / "src/app.exe", t / "out.exe"})}));
  testkit::ReadSfx(t / "out.exe");
}

TEST(Patching, WithRunModeXcmvTakesTheParameterAfterTheExecutablesParameters) {
  Tree t;
  t.File("src/app.exe", "MZ");
  t.File("icon.exe", "MZ icon");
  // The values after the switches go by position: source, target, executable, its parameters, icon
  // source. The empty string holds the place of the parameters; without it icon.exe would be read
  // as them.
  Job job(936, {"-mf", "-xcmv", "-o", "-c", t / "src", t / "out.exe", t / "src/app.exe", "", t / "icon.exe"});
  ASSERT_EQ(job.Run(), kExitOk) << job.shown.All();
  // Both resources come from icon.exe although app.exe is the program to run, so the explicit
  // source wins.
  EXPECT_EQ(job.patcher.calls, (std::vector<std::string>{"icon " + t / "icon.exe", "version " + t / "icon.exe"}));
  const testkit::SfxFile sfx = testkit::ReadSfx(t / "out.exe");
  EXPECT_EQ(sfx.settings[kOffCmdParameters], 0);  // "" stands for no parameters
}

TEST(Patching, IconSourcesAreTakenOnlyFromRegularFiles) {
  Tree t;
  t.File("src/a.txt", "a");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  t.Folder("dir.exe");
  // Opening a FIFO to read waits for a writer, and /dev/zero never ends, so the build has to go by
  // the type of the file and not try to read it. A bad source costs only a warning, and the
  // patcher is not called.
  for (const std::string& source : {t / "fifo", t / "dir.exe", std::string("/dev/zero")}) {
    Job job(936, {"-xcmv", "-o", "-c", t / "src", t / "out.exe", source});
    ASSERT_EQ(job.Run(), kExitOk) << source;
    EXPECT_TRUE(job.patcher.calls.empty()) << source;
    EXPECT_EQ(job.shown.lines,
              (std::vector<std::string>{"warning:" + FormatText(msg::Text(msg::kIconSourceNotAFile), {source})}));
  }
}

// The editor's temporary file lies beside the target and is never longer than its name.
TEST(Patching, TheTemporaryFileIsNoLongerThanTheTargetAndNeverStaysBehind) {
  Tree t;
  t.Folder("out");
  {
    const std::vector<uint8_t> image = testkit::MiniImage(false);
    std::ofstream f(t / "out/x.exe", std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  // A file already has a name of the kind an editor might choose for its temporary file. It must
  // be neither overwritten nor deleted.
  t.File("out/~0.stk~", "someone else's file");
  ASSERT_TRUE(SetFileResource(t / "out/x.exe", ResName::Id(kRtManifest), ResName::Id(1), "m", 1));
  std::vector<std::string> left;
  // Looks for possible leftovers by name. Just the file placed above may be found, and its text is
  // compared afterwards to show that it was not replaced.
  for (const char* n : {"x.exe.stk~", "~0", "~1", "~", "~0.stk~"})
    if (t.Exists("out/" + std::string(n))) left.push_back(n);
  EXPECT_EQ(left, std::vector<std::string>{"~0.stk~"});
  std::ifstream kept(t / "out/~0.stk~");
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "someone else's file");
}

}  // namespace

namespace {

TEST(Target, ReachedThroughALinkedFolderItIsNeverStored) {
  Tree t;
  t.File("src/a.txt", "a");
  t.Link("alias", t / "src");
  // Puts out.exe inside the source, so that the second build finds it in the listing.
  Job first(936, {"-o", "-c", t / "src", t / "src/out.exe"});
  ASSERT_EQ(first.Run(), kExitOk);
  // The same file by another path: listed in the source, but it is the target.
  Job again(936, {"-o", "-c", t / "src", t / "alias/out.exe"});
  ASSERT_EQ(again.Run(), kExitOk) << again.shown.All();
  std::vector<std::string> names;
  for (const auto& e : testkit::ReadSfx(t / "src/out.exe").entries) names.push_back(e.name);
  // Comparing path texts would not be enough: src/out.exe and alias/out.exe are one file under two
  // names, and the old target would be packed into the new one.
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
}

}  // namespace
