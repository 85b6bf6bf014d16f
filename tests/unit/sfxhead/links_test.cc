/*
 * Checks that FirstLinkBelow walks a path level by level below a base folder and returns the
 * length of the part ending at the first link, or 0 if there is none. Each test passes the base
 * length, a lead-byte rule and Query with a FakeDisk as its context. Query answers from the disk's
 * map and records the path, so both the result and the levels looked at can be checked. The record
 * grows with every call and has to be cleared before a disk's queries are compared again.
 */
#include "links.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace sfxhead {
namespace {

bool NoDbcs(uint8_t) { return false; }
// Lead bytes of code page 932; 0x95, used below, is in the first range.
bool Sjis(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// A small file system: path -> attributes; every query is recorded.
struct FakeDisk {
  std::map<std::string, uint32_t> entries;
  std::vector<std::string> asked;
};

// The context must point to a FakeDisk. Paths match exactly, so the map's keys have no trailing
// separator.
uint32_t Query(void* context, const char* path) {
  FakeDisk& disk = *static_cast<FakeDisk*>(context);
  disk.asked.push_back(path);
  auto it = disk.entries.find(path);
  return it == disk.entries.end() ? kNoSuchPath : it->second;
}

// The link bit is combined with the others, so it has to be tested as a bit and not by comparing
// the whole value.
constexpr uint32_t kFolder = 0x10, kFile = 0x20, kLink = kReparsePointAttribute;

TEST(FirstLinkBelow, FindsTheOutermostLinkBelowTheBase) {
  const std::string base = "C:\\out\\";
  struct Case {
    const char* what;
    std::map<std::string, uint32_t> entries;
    const char* path;
    const char* link;  // "" when none
  } cases[] = {
      {"nothing there yet", {}, "C:\\out\\sub\\a.txt", ""},
      {"plain folders and file",
       {{"C:\\out\\sub", kFolder}, {"C:\\out\\sub\\a.txt", kFile}},
       "C:\\out\\sub\\a.txt",
       ""},
      {"folder link on the way",
       {{"C:\\out\\sub", kFolder | kLink}, {"C:\\out\\sub\\a.txt", kFile}},
       "C:\\out\\sub\\a.txt",
       "C:\\out\\sub"},
      {"deeper folder link",
       {{"C:\\out\\sub", kFolder}, {"C:\\out\\sub\\in", kFolder | kLink}},
       "C:\\out\\sub\\in\\x\\a.txt",
       "C:\\out\\sub\\in"},
      {"the file itself is a link",
       {{"C:\\out\\a.txt", kFile | kLink}},
       "C:\\out\\a.txt",
       "C:\\out\\a.txt"},
      {"a folder entry that is a link",
       {{"C:\\out\\sub", kFolder | kLink}},
       "C:\\out\\sub",
       "C:\\out\\sub"},
      {"a dangling link reported with its own attributes",
       {{"C:\\out\\gone", kLink}},
       "C:\\out\\gone\\a.txt",
       "C:\\out\\gone"},
      {"forward slash separates too",
       {{"C:\\out\\sub", kFolder | kLink}},
       "C:\\out\\sub/a.txt",
       "C:\\out\\sub"},
      {"the base itself may be a link", {{"C:\\out", kFolder | kLink}}, "C:\\out\\a.txt", ""},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    disk.entries = c.entries;
    // A walk that did look at the base would return 6 in every case. Where the case already lists
    // it, emplace changes nothing.
    disk.entries.emplace("C:\\out", kFolder | kLink);  // never looked at
    const size_t n = FirstLinkBelow(c.path, base.size(), NoDbcs, Query, &disk);
    EXPECT_EQ(std::string(c.path, n), c.link) << c.what;
    for (const std::string& asked : disk.asked)
      EXPECT_GT(asked.size(), base.size() - 1) << c.what << ": looked at " << asked;
  }
}

TEST(FirstLinkBelow, StopsAtTheFirstNameThatDoesNotExist) {
  FakeDisk disk;
  disk.entries = {{"C:\\out\\a", kFolder}};
  // The base "C:\out\" is 7 bytes long. Since "b" is missing, nothing below it can exist and "c"
  // is not asked for.
  EXPECT_EQ(FirstLinkBelow("C:\\out\\a\\b\\c\\d.txt", 7, NoDbcs, Query, &disk), 0u);
  EXPECT_EQ(disk.asked, (std::vector<std::string>{"C:\\out\\a", "C:\\out\\a\\b"}));
}

TEST(FirstLinkBelow, NothingBelowTheBaseAsksNothing) {
  FakeDisk disk;
  EXPECT_EQ(FirstLinkBelow("C:\\out\\", 7, NoDbcs, Query, &disk), 0u);
  // This path is one byte shorter than the base length, so the walk must not start reading at
  // offset 7.
  EXPECT_EQ(FirstLinkBelow("C:\\out", 7, NoDbcs, Query, &disk), 0u);
  EXPECT_TRUE(disk.asked.empty());
}

TEST(FirstLinkBelow, TrailBytesThatLookLikeSeparatorsDoNotEndAName) {
  // 0x95 0x5C is one character in code page 932; its trail byte is no separator.
  FakeDisk disk;
  disk.entries = {{"C:\\out\\\x95\x5C", kFolder | kLink}};
  const char* path = "C:\\out\\\x95\x5C\\a.txt";
  // Seven bytes of base and the two bytes of the one character.
  EXPECT_EQ(FirstLinkBelow(path, 7, Sjis, Query, &disk), 9u);
  EXPECT_EQ(disk.asked, (std::vector<std::string>{"C:\\out\\\x95\x5C"}));
  // Split at the trail byte, the walk would ask for a name that is not there.
  disk.asked.clear();
  EXPECT_EQ(FirstLinkBelow(path, 7, NoDbcs, Query, &disk), 0u);
  EXPECT_EQ(disk.asked, (std::vector<std::string>{"C:\\out\\\x95"}));
}

}  // namespace
}  // namespace sfxhead
