#include "disk_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "temp_files.h"
#include "temp_folder.h"

using namespace stowkit;

namespace {

struct Tree {
  testkit::TempFolder folder;
  std::string root = folder.path() + "/";
  void File(const std::string& name, mode_t mode = 0644) {
    std::ofstream(root + name) << "x";
    chmod((root + name).c_str(), mode);
  }
};

std::vector<DirEntry> List(PosixDisk& disk, const std::string& folder) {
  std::vector<DirEntry> entries;
  std::string error;
  EXPECT_TRUE(disk.ListFolder(folder, &entries, &error)) << error;
  return entries;
}

}  // namespace

TEST(PosixDisk, ListsLikeWindowsDoes) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Tree t;
  for (const char* n : {"Z", "c", "B2", "b", "ab", "aa", "A", "[x", "_a", "~t", "\xC3\x84", "\xC3\xA9"})
    t.File(n);
  PosixDisk disk(1252);
  std::vector<std::string> names;
  for (const DirEntry& e : List(disk, t.root)) names.push_back(e.name);
  // Ordinal order of the upper-cased UTF-16 names, as NTFS lists them.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "aa", "ab", "b", "B2", "c", "Z", "[x", "_a", "~t",
                                             "\xC3\x84", "\xC3\xA9"}));
}

TEST(PosixDisk, AttributesSizesAndStoredNames) {
  Tree t;
  t.File(".hidden");
  t.File("locked.txt", 0444);
  t.File("\xE4\xB8\xAD.txt");  // 中
  mkdir((t.root + "dir").c_str(), 0755);
  PosixDisk disk(936);
  const std::vector<DirEntry> e = List(disk, t.root);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, ".hidden");
  EXPECT_EQ(e[0].attributes, 0x22u);
  EXPECT_EQ(e[1].name, "dir");
  EXPECT_EQ(e[1].attributes, 0x10u);
  EXPECT_EQ(e[1].size, 0u);
  EXPECT_EQ(e[2].attributes, 0x21u);
  EXPECT_EQ(e[2].size, 1u);
  EXPECT_EQ(e[3].storedName, "\xD6\xD0.txt");  // code page 936 bytes
  // A target without write permission is read-only: not replaced, even by root.
  EXPECT_THROW(disk.OpenWrite(t.root + "locked.txt", true), BuildError);
}

TEST(PosixDisk, ADanglingLinkHoldsNothingAndIsLeftOut) {
  Tree t;
  t.File("a.txt");
  ASSERT_EQ(symlink("/nonexistent/target", (t.root + "broken").c_str()), 0);
  PosixDisk disk(936);
  const std::vector<DirEntry> e = List(disk, t.root);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, "a.txt");
}

TEST(PosixDisk, RefusesNamesWindowsCannotHold) {
  struct Case {
    std::vector<std::string> names;
    int codePage;
  } cases[] = {
      {{"Readme", "README"}, 936},             // the same name on Windows
      {{"\xD8\xA8.txt"}, 936},                // an Arabic letter: not in code page 936
      {{"a:b"}, 1252},                          // a colon
      {{"back\\slash"}, 1252},
  };
  for (const Case& c : cases) {
    Tree t;
    for (const std::string& n : c.names) t.File(n);
    PosixDisk disk(c.codePage);
    std::vector<DirEntry> entries;
    std::string error;
    try {
      disk.ListFolder(t.root, &entries, &error);
      ADD_FAILURE() << c.names[0] << " accepted";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(t.root), std::string::npos) << "names the file: " << e.what();
    }
  }
}

TEST(PosixDisk, DosTimesInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-05 14:07:09 UTC: seconds are kept in 2-second steps.
  const uint32_t t = UnixTimeToDosDateTime(1709647629);
  EXPECT_EQ(t >> 16, uint32_t(((2024 - 1980) << 9) | (3 << 5) | 5));
  EXPECT_EQ(t & 0xFFFF, uint32_t((14 << 11) | (7 << 5) | 4));
  EXPECT_EQ(UnixTimeToDosDateTime(0), 0u);  // before 1980: no DOS date
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ((UnixTimeToDosDateTime(1709647629) & 0xFFFF) >> 11, 22u);  // UTC+8
  unsetenv("TZ");
  tzset();
}

// SIGTERM handled on a thread other than the one creating a temporary file, while that one
// is between creating and listing it: the handler waits for the listing and removes it.
TEST(PosixDiskDeathTest, ASignalDuringACreationOnAnotherThreadStillRemovesTheFile) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child sees the same folder
  testkit::TempFolder t;
  const std::string path = t.path() + "/~0.stk~";
  const auto interrupted = [&] {
    RemoveTemporaryFilesOnSignals();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    std::atomic<bool> holding{false};
    // The creator (whose signals Creating blocks) takes its time to list the file.
    std::thread creator([&] {
      temporary_files::Creating creating;
      close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
      holding = true;  // created, not yet listed
      usleep(200000);
      temporary_files::Add(path);
    });
    // A thread that takes the signal.
    std::thread([] { for (;;) pause(); }).detach();
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    while (!holding) usleep(1000);
    kill(getpid(), SIGTERM);
    creator.join();
    for (;;) pause();
  };
  EXPECT_EXIT(interrupted(), testing::KilledBySignal(SIGTERM), "");
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the temporary file was left";
}
