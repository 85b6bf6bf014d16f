// The builder's Win32 layer as Windows itself (here: Wine) answers it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline_win32.h"
#include "disk_win32.h"
#include "swutils.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

// The process id keeps runs at the same time apart. The result ends with a backslash, so callers
// append names directly.
std::string TempFolder() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  std::string folder = std::string(base) + "stowkit-win-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// Leaves a file of exactly three bytes, which the size and append checks below rely on. A failed
// ASSERT here returns from this helper only; the calling test goes on.
void Touch(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(h, "abc", 3, &put, nullptr);
  CloseHandle(h);
}

std::string OwnPath() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

}  // namespace

TEST(Win32Disk, PathsCompareIgnoringCase) {
  Win32Disk disk;
  EXPECT_TRUE(disk.SamePath("C:\\Src\\Setup.EXE", "c:\\src\\setup.exe"));
  EXPECT_FALSE(disk.SamePath("C:\\Src\\a.exe", "C:\\Src\\a.ex"));
  EXPECT_TRUE(disk.PathStartsWith("C:\\SRC\\sub\\a.exe", "c:\\src\\"));
  // The source ends with a backslash, so a sibling folder with the same beginning is out.
  EXPECT_FALSE(disk.PathStartsWith("C:\\Src2\\a.exe", "C:\\Src\\"));
  EXPECT_EQ(disk.FullPath("C:\\a\\.\\b\\..\\c.exe"), "C:\\a\\c.exe");
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  // The current folder already ends with a backslash when it is a drive root, so the separator
  // can't simply be appended.
  EXPECT_EQ(disk.FullPath("rel.exe"), IncludeTrailingSeparator(cwd, '\\', disk, PathLeadByte) + "rel.exe");
}

TEST(Win32Disk, ListsCreatesAndRefuses) {
  Win32Disk disk;
  const std::string root = TempFolder();
  disk.CreateFolders(root + "a\\b\\c");
  EXPECT_TRUE(disk.FolderExists(root + "a\\b\\c"));
  // Created out of order on purpose. The listing must come back sorted without regard to case, and
  // the indexes used below depend on that order.
  for (const char* n : {"b.txt", "A.txt", "c.txt"}) Touch(root + n);
  SetFileAttributesA((root + "c.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  std::vector<DirEntry> entries;
  std::string error;
  ASSERT_TRUE(disk.ListFolder(root, &entries, &error)) << error;
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "A.txt", "b.txt", "c.txt"}));
  // 0x10 is the directory attribute, and 1, tested below, is the read-only one.
  EXPECT_EQ(entries[0].attributes & 0x10, 0x10u);
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_NE(entries[1].dosDateTime, 0u);
  EXPECT_EQ(entries[3].attributes & 1, 1u);
  // A read-only target is never replaced.
  try {
    disk.OpenWrite(root + "c.txt", true);
    ADD_FAILURE() << "read-only file opened for writing";
  } catch (const BuildError& e) {
    // Windows error 5 is access denied; the message must name both the file and the system's
    // reason.
    EXPECT_EQ(e.what(), FormatText(msg::Text(msg::kWriteTargetFailed), {root + "c.txt", SystemMessage(5)}));
  }
  try {
    disk.OpenRead(root + "missing.txt");
    ADD_FAILURE() << "missing file opened";
  } catch (const BuildError& e) {
    // Error 2 is file not found.
    EXPECT_EQ(e.what(), FormatText(msg::Text(msg::kOpenSourceFailed), {root + "missing.txt", SystemMessage(2)}));
  }
  // Appending goes to the end of what is there.
  auto out = disk.OpenWrite(root + "b.txt", false);
  // With false as the second argument the old content stays, so writing starts behind the three
  // bytes from Touch.
  EXPECT_EQ(out->Position(), 3);
  out->Write("de", 2);
  out->Close();
  auto in = disk.OpenRead(root + "b.txt");
  char buffer[6] = {};
  in->ReadExact(buffer, 5);
  EXPECT_STREQ(buffer, "abcde");
  // All five bytes are consumed, and a read that can't be filled completely throws instead of
  // returning less.
  EXPECT_THROW(in->ReadExact(buffer, 1), BuildError);
  // Windows refuses to delete a file while it is marked read-only, so this passes only if that
  // attribute is dealt with first.
  disk.ForceDeleteFile(root + "c.txt");
  EXPECT_FALSE(disk.FileExists(root + "c.txt"));
  EXPECT_FALSE(SystemMessage(8).empty());
}

TEST(Swutils, VersionTextAndShell) {
  EXPECT_EQ(GetFileVersionText(OwnPath()), "");  // the test program carries no version
  EXPECT_EQ(GetFileVersionText("C:\\no\\such.exe"), "");
  // Without this variable the version comparison is left out and the test can still pass.
  const char* builder = getenv("STOWKIT_BUILDER_EXE");
  if (builder) {
    EXPECT_EQ(GetFileVersionText(builder), STOWKIT_VERSION);
  }
  // A text of nothing but white space is refused.
  EXPECT_FALSE(OpenDocument(" \t\r\n"));
}

TEST(Win32CommandLine, SplitsTheProcessCommandLine) {
  // The runner starts this program with a known command line, given here too.
  const char* expected = getenv("STOWKIT_EXPECTED_PARAMETERS");
  if (!expected) GTEST_SKIP() << "started without a known command line";
  Win32CommandLine cl;
  std::string joined;
  for (const std::string& p : cl.Parameters()) {
    // Google Test removes its own flags from argv, but the process command line still holds them.
    // Only a match at position 0 counts.
    if (p.rfind("--gtest", 0) == 0) continue;
    // The brackets make the borders visible: an empty parameter shows as [], and one with a space
    // stays in a single pair.
    joined += "[" + p + "]";
  }
  EXPECT_EQ(joined, expected);
  EXPECT_TRUE(HasSwitch(cl, "MF"));
}
