#include "selfdelete_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using selfdelete::CommandLineArgument;
using selfdelete::DeleteWithRetries;
using selfdelete::FileOps;
using selfdelete::kAttemptBudget;
using selfdelete::kPauseMs;
using selfdelete::RunSelfDelete;

// A file system of named entries. A file can be locked for a number of delete attempts;
// a read-only file refuses deletion until its attributes are cleared. Every call is logged.
class FakeFs final : public FileOps {
 public:
  struct Entry {
    bool folder = false;
    bool read_only = false;
    int locked_attempts = 0;  // delete attempts that fail because the file is in use
  };

  bool FileExists(const char* path) override {
    log.push_back(std::string("exists ") + path);
    auto it = entries.find(path);
    return it != entries.end() && !it->second.folder;
  }
  void ClearAttributes(const char* path) override {
    log.push_back(std::string("clear ") + path);
    auto it = entries.find(path);
    if (it != entries.end()) it->second.read_only = false;
  }
  bool Delete(const char* path) override {
    log.push_back(std::string("delete ") + path);
    auto it = entries.find(path);
    if (it == entries.end() || it->second.folder || it->second.read_only) return false;
    if (it->second.locked_attempts > 0) {
      --it->second.locked_attempts;
      return false;
    }
    entries.erase(it);
    return true;
  }
  void Pause(unsigned ms) override {
    log.push_back("pause " + std::to_string(ms));
    paused_ms += ms;
  }

  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  std::map<std::string, Entry> entries;
  std::vector<std::string> log;
  unsigned long paused_ms = 0;
};

// Code page 936: lead bytes 0x81..0xFE.
bool Gbk(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

std::string Arg(const char* cmdline, int index, selfdelete::LeadBytePredicate lead = nullptr) {
  std::vector<char> buf(strlen(cmdline) + 1);
  if (!CommandLineArgument(cmdline, index, lead, buf.data(), buf.size())) return "<none>";
  return buf.data();
}

TEST(CommandLineArgument, SplitsByTheHelpersRule) {
  struct Case {
    const char* cmdline;
    int index;
    const char* expected;
  } const cases[] = {
      {"sd.exe", 0, "sd.exe"},
      {"sd.exe", 1, "<none>"},
      {"sd.exe   ", 1, "<none>"},
      {"sd.exe C:\\a.exe", 1, "C:\\a.exe"},
      {"\"C:\\my dir\\sd.exe\" \"C:\\with blank\\x.exe\"", 0, "C:\\my dir\\sd.exe"},
      {"\"C:\\my dir\\sd.exe\" \"C:\\with blank\\x.exe\"", 1, "C:\\with blank\\x.exe"},
      // Without quotes only the part before the blank is taken.
      {"sd.exe C:\\with blank\\x.exe", 1, "C:\\with"},
      {"sd.exe C:\\with blank\\x.exe", 2, "blank\\x.exe"},
      // Every control character and the blank separate.
      {"sd.exe\t\x01\x1f C:\\a", 1, "C:\\a"},
      // Quotes in the middle of an argument group and are dropped.
      {"sd.exe C:\\\"my dir\"\\a", 1, "C:\\my dir\\a"},
      // An empty pair between arguments is skipped, one inside an argument is dropped.
      {"sd.exe \"\" C:\\a", 1, "C:\\a"},
      {"sd.exe \"\"   \"\" C:\\a", 1, "C:\\a"},
      {"sd.exe \"\"", 1, "<none>"},
      {"sd.exe a\"\"b", 1, "ab"},
      // An unclosed quote runs to the end.
      {"sd.exe \"C:\\a b", 1, "C:\\a b"},
      {"sd.exe x y", 2, "y"},
      {"sd.exe x y", 3, "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Arg(c.cmdline, c.index), c.expected) << c.cmdline << " #" << c.index;
  }
}

TEST(CommandLineArgument, KeepsDoubleByteCharactersWhole) {
  // 0x81 0x22 and 0x95 0x20: trail bytes equal to a quote and a blank stay part of the
  // character when the code page says the first byte leads one.
  const char cmdline[] = "sd.exe C:\\\x81\x22x\x95\x20y.exe z";
  EXPECT_EQ(Arg(cmdline, 1, Gbk), "C:\\\x81\x22x\x95\x20y.exe");
  EXPECT_EQ(Arg(cmdline, 2, Gbk), "z");
  // Read as a single-byte code page, the 0x22 opens a quoted stretch that runs to the end.
  EXPECT_EQ(Arg(cmdline, 1, nullptr), "C:\\\x81x\x95 y.exe z");
  // A lead byte at the very end stands alone and the terminator is not overrun.
  EXPECT_EQ(Arg("sd.exe \xb0", 1, Gbk), "\xb0");
  EXPECT_EQ(Arg("sd.exe \"\xb0\xa1\" z", 1, Gbk), "\xb0\xa1");
}

TEST(CommandLineArgument, RefusesWhatDoesNotFit) {
  char small[4];
  EXPECT_FALSE(CommandLineArgument("sd.exe abcd", 1, nullptr, small, sizeof(small)));
  EXPECT_TRUE(CommandLineArgument("sd.exe abc", 1, nullptr, small, sizeof(small)));
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(CommandLineArgument(nullptr, 1, nullptr, small, sizeof(small)));
}

TEST(DeleteWithRetries, ClearsAttributesAndDeletesAtOnce) {
  FakeFs fs;
  fs.entries["C:\\t.exe"].read_only = true;
  auto outcome = DeleteWithRetries("C:\\t.exe", fs);
  EXPECT_TRUE(outcome.deleted);
  EXPECT_EQ(outcome.attempts, 1);
  EXPECT_EQ(fs.log, (std::vector<std::string>{"exists C:\\t.exe", "clear C:\\t.exe",
                                              "delete C:\\t.exe"}));
  EXPECT_TRUE(fs.entries.empty());
}

TEST(DeleteWithRetries, KeepsTryingWhileTheFileIsInUse) {
  FakeFs fs;
  fs.entries["C:\\t.exe"].locked_attempts = 250;
  auto outcome = DeleteWithRetries("C:\\t.exe", fs);
  EXPECT_TRUE(outcome.deleted);
  EXPECT_EQ(outcome.attempts, 251);
  EXPECT_EQ(fs.Count("pause"), 250);
  EXPECT_EQ(fs.paused_ms, 250u * kPauseMs);
  // The existence test is made once; each attempt clears the attributes before deleting.
  EXPECT_EQ(fs.Count("exists"), 1);
  EXPECT_EQ(fs.Count("clear"), 251);
  ASSERT_EQ(fs.log.size(), 1u + 250 * 3 + 2);
  for (size_t i = 1; i < fs.log.size(); i += 3) {
    EXPECT_EQ(fs.log[i], "clear C:\\t.exe") << i;
    EXPECT_EQ(fs.log[i + 1], "delete C:\\t.exe") << i;
    if (i + 2 < fs.log.size()) {
      EXPECT_EQ(fs.log[i + 2], "pause 20") << i;
    }
  }
}

TEST(DeleteWithRetries, GivesUpAfterTheBudgetWithAFinalPause) {
  struct Case {
    int locked;
    bool deleted;
    int attempts;
    int pauses;
  } const cases[] = {
      {kAttemptBudget - 1, true, kAttemptBudget, kAttemptBudget - 1},
      {kAttemptBudget, false, kAttemptBudget, kAttemptBudget},
      {100000, false, kAttemptBudget, kAttemptBudget},
  };
  for (const Case& c : cases) {
    FakeFs fs;
    fs.entries["C:\\t.exe"].locked_attempts = c.locked;
    auto outcome = DeleteWithRetries("C:\\t.exe", fs);
    EXPECT_EQ(outcome.deleted, c.deleted) << c.locked;
    EXPECT_EQ(outcome.attempts, c.attempts) << c.locked;
    EXPECT_EQ(fs.Count("pause"), c.pauses) << c.locked;
    EXPECT_EQ(fs.Count("delete"), c.attempts) << c.locked;
    EXPECT_EQ(fs.entries.count("C:\\t.exe"), c.deleted ? 0u : 1u) << c.locked;
    if (!c.deleted) {
      EXPECT_EQ(fs.log.back(), "pause 20");
    }
  }
}

TEST(DeleteWithRetries, LeavesAloneWhatIsNoFile) {
  for (const char* path : {"", "C:\\missing.exe", "C:\\folder", "C:\\*.exe", "C:\\t?.exe"}) {
    FakeFs fs;
    fs.entries["C:\\folder"].folder = true;
    fs.entries["C:\\t1.exe"];
    auto outcome = DeleteWithRetries(path, fs);
    EXPECT_FALSE(outcome.deleted) << path;
    EXPECT_EQ(outcome.attempts, 0) << path;
    EXPECT_EQ(fs.Count("clear") + fs.Count("delete") + fs.Count("pause"), 0) << path;
    EXPECT_EQ(fs.entries.size(), 2u) << path;
  }
}

TEST(RunSelfDelete, DeletesArgumentOneOnly) {
  struct Case {
    const char* cmdline;
    const char* deleted;  // nullptr: nothing
  } const cases[] = {
      {"sd.exe", nullptr},
      {"sd.exe \"\"", nullptr},
      {"\"C:\\Temp\\xsfxdel~.exe\" \"C:\\my files\\setup.exe\"", "C:\\my files\\setup.exe"},
      {"sd.exe C:\\my files\\setup.exe", nullptr},  // "C:\my" names nothing
      {"sd.exe C:\\a.exe C:\\b.exe", "C:\\a.exe"},
      {"sd.exe \"\" C:\\b.exe", "C:\\b.exe"},
      {"sd.exe C:\\dir", nullptr},
      {"sd.exe \"C:\\\xd6\xd0\xce\xc4\\s.exe\"", "C:\\\xd6\xd0\xce\xc4\\s.exe"},
  };
  for (const Case& c : cases) {
    FakeFs fs;
    for (const char* f : {"C:\\my files\\setup.exe", "C:\\a.exe", "C:\\b.exe",
                          "C:\\\xd6\xd0\xce\xc4\\s.exe", "C:\\sd.exe"}) {
      fs.entries[f];
    }
    fs.entries["C:\\dir"].folder = true;
    std::vector<char> scratch(strlen(c.cmdline) + 1);
    auto before = fs.entries;
    auto outcome = RunSelfDelete(c.cmdline, Gbk, fs, scratch.data(), scratch.size());
    EXPECT_EQ(outcome.deleted, c.deleted != nullptr) << c.cmdline;
    if (c.deleted) before.erase(c.deleted);
    EXPECT_EQ(fs.entries.size(), before.size()) << c.cmdline;
    for (const auto& [name, entry] : before) {
      EXPECT_EQ(fs.entries.count(name), 1u) << c.cmdline << " lost " << name;
    }
  }
}

}  // namespace
