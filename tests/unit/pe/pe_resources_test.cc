// The four patching operations on image files in a scratch folder.
#include "pe_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pe_image.h"
#include "pe_builder.h"
#include "pe_version.h"
#include "temp_folder.h"
#include "u_shared.h"

namespace stowkit {
namespace {

using pe::Image;
using pe::ResId;

// ResId is the form that Image takes; the file-level functions take ResName instead, which is why
// the SetFileResource calls below spell out ResName::Id(kRtManifest).
const ResId kIcon = ResId::Id(kRtIcon);
const ResId kGroup = ResId::Id(kRtGroupIcon);
const ResId kVersion = ResId::Id(kRtVersion);
const ResId kManifest = ResId::Id(kRtManifest);

// A scratch folder whose files are named by File().
struct ScratchDir {
  testkit::TempFolder folder;
  std::string File(const std::string& name) const { return folder / name; }
};

std::vector<uint8_t> ReadAll(const std::string& path) { return testkit::ReadFileBytes(path); }

// ASSERT_TRUE leaves only this function, so after a failed write the calling test runs on with the
// failure recorded.
void WriteAll(const std::string& path, const std::vector<uint8_t>& b) {
  ASSERT_TRUE(testkit::WriteFileBytes(path, b)) << path;
}

// A group directory listing the given image IDs (fields other than the ID are made up
// but distinct per entry, so a byte-for-byte copy is visible).
std::vector<uint8_t> GroupDir(const std::vector<uint16_t>& ids) {
  // Six header bytes and 14 per image: GroupDir({1, 2}) takes 34 bytes, its second entry starts at
  // 20 and that entry's ID sits at 32.
  std::vector<uint8_t> d(6 + 14 * ids.size(), 0);
  Put16(&d[2], 1);
  Put16(&d[4], uint16_t(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    uint8_t* e = &d[6 + 14 * i];
    e[0] = uint8_t(16 * (i + 1));
    e[1] = uint8_t(16 * (i + 1));
    Put16(e + 4, 1);
    Put16(e + 6, 32);
    Put32(e + 8, 100 + uint32_t(i));
    // The ID is the only link to the picture itself, which is a separate kIcon resource of the
    // same number.
    Put16(e + 12, ids[i]);
  }
  return d;
}

// One version block: header, key, value and children, each part on a 4-byte boundary.
std::vector<uint8_t> VersionBlock(const std::string& key, const std::vector<uint8_t>& value,
                                  uint16_t type, const std::vector<std::vector<uint8_t>>& children) {
  // Room for total length, value length and type, which are filled in last because the sizes are
  // known only then.
  std::vector<uint8_t> b(6, 0);
  for (char c : key) {
    b.push_back(uint8_t(c));
    b.push_back(0);
  }
  // The key ends with a 16-bit zero before the padding. "Translation" gives 6 + 22 + 2 = 30 bytes,
  // padded to 32, so its 4-byte value ends at 36.
  b.insert(b.end(), {0, 0});
  while (b.size() % 4) b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& c : children) {
    while (b.size() % 4) b.push_back(0);
    // A child is built with offsets counted from its own start; placing it on a multiple of 4
    // keeps its inner parts aligned in the parent too.
    b.insert(b.end(), c.begin(), c.end());
  }
  // The length ends at the last byte of content; padding before a following block belongs to the
  // parent.
  Put16(&b[0], uint16_t(b.size()));
  // Text values are counted in 16-bit units and others in bytes: "Prod" with its terminator is 10
  // bytes and gives 5, a translation gives 4.
  Put16(&b[2], uint16_t(type == 1 ? value.size() / 2 : value.size()));
  Put16(&b[4], type);
  return b;
}

// The language goes into the Translation value only. The string table keeps the key "040904b0"
// whatever is passed, so a 0x407 read back can't have come from that key.
std::vector<uint8_t> VersionInfo(uint16_t language, const std::string& product) {
  std::vector<uint8_t> fixed(52, 0);
  Put32(&fixed[0], 0xFEEF04BD);
  std::vector<uint8_t> text;
  for (char c : product + std::string(1, '\0')) {
    text.push_back(uint8_t(c));
    text.push_back(0);
  }
  auto strings = VersionBlock("StringFileInfo", {}, 1,
                              {VersionBlock("040904b0", {}, 1,
                                            {VersionBlock("ProductName", text, 1, {})})});
  std::vector<uint8_t> translation(4);
  // The language word comes first, then the code page: 0x0407 is stored as 07 04 B0 04.
  Put16(&translation[0], language);
  Put16(&translation[2], 1200);
  auto vars = VersionBlock("VarFileInfo", {}, 1, {VersionBlock("Translation", translation, 0, {})});
  return VersionBlock("VS_VERSION_INFO", fixed, 0, {strings, vars});
}

// Builds an image file from the hand-made base image plus the given resources.
struct Res {
  ResId type, name;
  uint16_t lang;
  std::vector<uint8_t> data;
};
void MakeImage(const std::string& path, const std::vector<Res>& resources, bool is64 = false) {
  Image img;
  std::string err;
  ASSERT_TRUE(img.Parse(std::make_shared<pe::MemoryReader>(testkit::MiniImage(is64)), &err));
  // Manifest 1 in 0x409 is taken out first, so that it can't show up beside the manifests a test
  // puts in and then counts.
  img.Delete(kManifest, ResId::Id(1), 0x409);
  for (const Res& r : resources) img.Put(r.type, r.name, r.lang, r.data);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(img.Rebuild(&bytes, &err)) << err;
  WriteAll(path, bytes);
}

// Parses the file as it now is on disk, so the checks see what was really written. EXPECT_TRUE is
// used because ASSERT_TRUE can't return from a function that yields a value.
Image Open(const std::string& path) {
  Image img;
  std::string err;
  std::vector<uint8_t> b = ReadAll(path);
  EXPECT_TRUE(img.Parse(std::make_shared<pe::MemoryReader>(b), &err)) << path << ": " << err;
  return img;
}

// A missing resource gives an empty vector, the same as an empty one. Tests for absence therefore
// ask Languages() or Names() instead.
std::vector<uint8_t> Bytes(const Image& img, const ResId& t, const ResId& n, uint16_t lang) {
  const pe::Resource* r = img.Find(t, n, lang);
  std::vector<uint8_t> out;
  if (r) img.Load(*r, &out);
  return out;
}

// The bytes of the text without its terminator.
std::vector<uint8_t> V(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

// The SFX head's shape: group "MAINICON" in 0x409 listing images 1 and 2.
void MakeHead(const std::string& path) {
  MakeImage(path, {{kGroup, ResId::Ascii("MAINICON"), 0x409, GroupDir({1, 2})},
                   {kIcon, ResId::Id(1), 0x409, V("head-icon-1")},
                   {kIcon, ResId::Id(2), 0x409, V("head-icon-2")}});
}

TEST(SWResources, CopyIconGroupTakesTheFirstGroupInEveryLanguage) {
  ScratchDir dir;
  std::string head = dir.File("head.exe"), src = dir.File("src.exe");
  MakeHead(head);
  // First group by enumeration order is the string name "APP" (strings before IDs);
  // image 7 exists only in the neutral language, image 9 only in 0x40C.
  MakeImage(src, {{kGroup, ResId::Id(1), 0x409, GroupDir({20})},
                  {kGroup, ResId::Ascii("APP"), 0x407, GroupDir({5, 7})},
                  {kGroup, ResId::Ascii("APP"), 0x409, GroupDir({5, 9})},
                  {kIcon, ResId::Id(5), 0x407, V("five-de")},
                  {kIcon, ResId::Id(5), 0x409, V("five-en")},
                  {kIcon, ResId::Id(7), 0, V("seven-neutral")},
                  {kIcon, ResId::Id(9), 0x40C, V("nine-fr")},
                  {kIcon, ResId::Id(20), 0x409, V("twenty")}},
            /*is64=*/true);
  // The source was made with is64 set and the head without, so the copy also crosses the two image
  // forms.
  ASSERT_TRUE(CopyIconGroup(src, head));

  Image out = Open(head);
  std::vector<ResId> groups = out.Names(kGroup);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, u"MAINICON");  // the target's own group name is kept
  // The head had its group in 0x409 only; 0x407 comes from the source.
  EXPECT_EQ(out.Languages(kGroup, groups[0]), (std::vector<uint16_t>{0x407, 0x409}));
  // The directory is expected byte for byte, IDs included, so the images must keep their source
  // numbers or the entries would point nowhere.
  EXPECT_EQ(Bytes(out, kGroup, groups[0], 0x407), GroupDir({5, 7}));
  EXPECT_EQ(Bytes(out, kGroup, groups[0], 0x409), GroupDir({5, 9}));
  EXPECT_EQ(Bytes(out, kIcon, ResId::Id(5), 0x407), V("five-de"));
  // Images are stored under the language of the group that lists them. Image 7 has no 0x407 copy,
  // so the neutral one is taken and filed as 0x407; image 9 moves from 0x40C to 0x409 in the same
  // way.
  EXPECT_EQ(Bytes(out, kIcon, ResId::Id(7), 0x407), V("seven-neutral"));
  EXPECT_EQ(Bytes(out, kIcon, ResId::Id(5), 0x409), V("five-en"));
  EXPECT_EQ(Bytes(out, kIcon, ResId::Id(9), 0x409), V("nine-fr"));
  // The head's old images are gone, and nothing of the second source group came along.
  EXPECT_TRUE(out.Languages(kIcon, ResId::Id(1)).empty());
  EXPECT_TRUE(out.Languages(kIcon, ResId::Id(2)).empty());
  EXPECT_TRUE(out.Languages(kIcon, ResId::Id(20)).empty());
  // IDs 5, 7 and 9; image 5 counts once although it is there in two languages.
  EXPECT_EQ(out.Names(kIcon).size(), 3u);
}

TEST(SWResources, CopyIconGroupIntoATargetWithoutIconsUsesTheSourceName) {
  ScratchDir dir;
  std::string target = dir.File("plain.exe"), src = dir.File("src.exe");
  MakeImage(target, {});
  MakeImage(src, {{kGroup, ResId::Id(3), 0, GroupDir({1})}, {kIcon, ResId::Id(1), 0, V("i")}});
  ASSERT_TRUE(CopyIconGroup(src, target));
  Image out = Open(target);
  // With no group in the target to lend its name, the source's number 3 and neutral language are
  // carried over.
  EXPECT_EQ(Bytes(out, kGroup, ResId::Id(3), 0), GroupDir({1}));
  EXPECT_EQ(Bytes(out, kIcon, ResId::Id(1), 0), V("i"));
}

TEST(SWResources, FailedOperationsLeaveTheTargetUnchanged) {
  ScratchDir dir;
  std::string head = dir.File("head.exe");
  MakeHead(head);
  // Comparing whole files also catches a rewrite that keeps the resources but changes the layout.
  const std::vector<uint8_t> before = ReadAll(head);

  std::string noIcons = dir.File("noicons.exe");
  // The version block makes this file a valid source for CopyVersionInfo further down, so a
  // refusal there can only be due to the target.
  MakeImage(noIcons, {{kVersion, ResId::Id(1), 0x409, VersionInfo(0x409, "x")}});
  std::string missingImage = dir.File("missing.exe");
  // Image 2 is listed but not stored, while image 1 is fine, so a copy that wrote as it went would
  // already have changed the head. The file has no version block either and serves that case too.
  MakeImage(missingImage, {{kGroup, ResId::Id(1), 0, GroupDir({1, 2})}, {kIcon, ResId::Id(1), 0, V("a")}});
  std::string shortGroup = dir.File("short.exe");
  std::vector<uint8_t> cut = GroupDir({1});
  // A count of one needs 6 + 14 = 20 bytes; 10 leaves the header and four bytes of the entry.
  cut.resize(10);
  MakeImage(shortGroup, {{kGroup, ResId::Id(1), 0, cut}, {kIcon, ResId::Id(1), 0, V("a")}});
  std::string text = dir.File("readme.txt");
  WriteAll(text, V("not an executable at all, just some text that is long enough........"));
  std::string damaged = dir.File("damaged.exe");
  // A directory has a 16-byte header and its first entry's offset field is 4 bytes further on,
  // hence 20. The high bit marks a subdirectory, and 0x18 is the directory being patched, so it
  // contains itself.
  WriteAll(damaged, testkit::Patch(testkit::MiniImage(false), testkit::kRsrcRaw + 0x18 + 20,
                                    0x80000018));
  std::string truncated = dir.File("truncated.exe");
  std::vector<uint8_t> cutTree = testkit::MiniImage(false);
  // The cut falls 8 bytes into the directory at 0x18, inside its 16-byte header.
  cutTree.resize(testkit::kRsrcRaw + 0x20);
  WriteAll(truncated, cutTree);
  std::string absent = dir.File("absent.exe");

  struct Case {
    const char* what;
    // Both copy functions take source and target in this order, so one table can hold them.
    bool (*op)(const std::string&, const std::string&);
    std::string source;
  };
  const Case cases[] = {
      {"icons from a source without icons", CopyIconGroup, noIcons},
      {"icons from a group naming a missing image", CopyIconGroup, missingImage},
      {"icons from a group shorter than its count", CopyIconGroup, shortGroup},
      {"icons from a text file", CopyIconGroup, text},
      {"icons from a looping resource tree", CopyIconGroup, damaged},
      {"icons from a file that does not exist", CopyIconGroup, absent},
      {"icons from a truncated resource directory", CopyIconGroup, truncated},
      {"version from a truncated resource directory", CopyVersionInfo, truncated},
      {"version from a source without version", CopyVersionInfo, missingImage},
      {"version from a text file", CopyVersionInfo, text},
      {"version from a looping resource tree", CopyVersionInfo, damaged},
  };
  // All cases share one head and one snapshot, so a case that changed the file would make the
  // later ones fail as well.
  for (const Case& c : cases) {
    EXPECT_FALSE(c.op(c.source, head)) << c.what;
    EXPECT_EQ(ReadAll(head), before) << c.what;
  }
  // A target that is not a PE image or is damaged is refused and left as it was.
  for (const std::string& target : {text, damaged, truncated}) {
    const std::vector<uint8_t> was = ReadAll(target);
    EXPECT_FALSE(CopyIconGroup(head, target)) << target;
    EXPECT_FALSE(CopyVersionInfo(noIcons, target)) << target;
    EXPECT_FALSE(SetFileResource(target, ResName::Id(kRtManifest), ResName::Id(1), "m", 1)) << target;
    // Zero stands for an unreadable file as well as for an image without version information; the
    // caller can't tell them apart.
    EXPECT_EQ(GetFileLanguage(target), 0) << target;
    EXPECT_EQ(ReadAll(target), was) << target;
  }
  // A missing target is an error and must not be created.
  EXPECT_FALSE(SetFileResource(absent, ResName::Id(kRtManifest), ResName::Id(1), "m", 1));
  EXPECT_NE(access(absent.c_str(), F_OK), 0);
  // No temporary file is left behind by any of this.
  EXPECT_NE(access((head + ".stk~").c_str(), F_OK), 0);
}

TEST(SWResources, CopyVersionInfoReplacesEveryNameAndLanguage) {
  ScratchDir dir;
  std::string target = dir.File("t.exe"), src = dir.File("s.exe");
  MakeImage(target, {{kVersion, ResId::Id(1), 0x411, VersionInfo(0x411, "old")},
                     {kVersion, ResId::Id(2), 0, V("old-second")}});
  MakeImage(src, {{kVersion, ResId::Id(1), 0x407, VersionInfo(0x407, "neu")},
                  {kVersion, ResId::Id(1), 0x409, VersionInfo(0x409, "new")}});
  ASSERT_TRUE(CopyVersionInfo(src, target));
  Image out = Open(target);
  // Name 2 exists in the target only. Laying the source over it without deleting first would leave
  // two names here, and 0x411 in the next check.
  EXPECT_EQ(out.Names(kVersion).size(), 1u);
  EXPECT_EQ(out.Languages(kVersion, ResId::Id(1)), (std::vector<uint16_t>{0x407, 0x409}));
  EXPECT_EQ(Bytes(out, kVersion, ResId::Id(1), 0x409), VersionInfo(0x409, "new"));
  EXPECT_EQ(GetFileLanguage(target), 0x407);  // no neutral copy: the lowest language
}

TEST(SWResources, GetFileLanguageReadsTheFirstTranslation) {
  ScratchDir dir;
  std::string f = dir.File("v.exe");
  MakeImage(f, {{kVersion, ResId::Id(1), 0x804, VersionInfo(0x804, "zh")}});
  EXPECT_EQ(GetFileLanguage(f), 0x804);
  std::string none = dir.File("n.exe");
  MakeImage(none, {});
  EXPECT_EQ(GetFileLanguage(none), 0);
}

TEST(VersionInfo, QueryWalksBlocksAndRefusesBrokenOnes) {
  std::vector<uint8_t> info = VersionInfo(0x0407, "Prod");
  std::vector<uint8_t> value;
  // The path leaves out the root block's key, and keys match without regard to case: the stored
  // ones are "040904b0" and "ProductName".
  ASSERT_TRUE(pe::QueryVersionValue(info, "\\StringFileInfo\\040904B0\\productname", &value));
  // The value comes back raw, as UTF-16 with its terminator.
  EXPECT_EQ(value, (std::vector<uint8_t>{'P', 0, 'r', 0, 'o', 0, 'd', 0, 0, 0}));
  uint16_t lang = 0;
  EXPECT_TRUE(pe::FirstTranslationLanguage(info, &lang));
  EXPECT_EQ(lang, 0x0407);
  EXPECT_FALSE(pe::QueryVersionValue(info, "\\VarFileInfo\\Nothing", &value));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> longer = info;
  Put16(&longer[0], uint16_t(info.size() + 100));
  // Six header bytes and the first three characters of the key. The length is set to match, so the
  // missing terminator is the only damage.
  std::vector<uint8_t> noKeyEnd(info.begin(), info.begin() + 12);
  Put16(&noKeyEnd[0], 12);
  std::vector<uint8_t> zeroChild = info;
  zeroChild.resize(info.size() + 8, 0);  // a child of length 0 behind the last one
  // The root's length must take in the added zeros, or the walk would end before reaching them.
  Put16(&zeroChild[0], uint16_t(zeroChild.size()));
  const Case broken[] = {
      {"empty", {}},
      {"length beyond the data", longer},
      {"key without terminator", noKeyEnd},
      {"no translation block", VersionBlock("VS_VERSION_INFO", {}, 0, {})},
  };
  for (const Case& c : broken) EXPECT_FALSE(pe::FirstTranslationLanguage(c.bytes, &lang)) << c.what;
  // A zero-length block after the real ones ends the walk instead of looping forever.
  EXPECT_FALSE(pe::QueryVersionValue(zeroChild, "\\Nothing", &value));
}

TEST(SWResources, SetFileResourceUsesTheVersionLanguageAndKeepsOneCopy) {
  ScratchDir dir;
  std::string f = dir.File("m.exe");
  MakeImage(f, {{kVersion, ResId::Id(1), 0x407, VersionInfo(0x407, "x")},
                {kManifest, ResId::Id(1), 0, V("<old/>")}});
  const char text[] = "<assembly/>";
  ASSERT_TRUE(SetFileResource(f, ResName::Id(kRtManifest), ResName::Id(1), text, sizeof text - 1));
  Image out = Open(f);
  // The new manifest takes 0x407 from the version block, and the old neutral copy is gone rather
  // than left beside it.
  EXPECT_EQ(out.Languages(kManifest, ResId::Id(1)), std::vector<uint16_t>{0x407});
  EXPECT_EQ(Bytes(out, kManifest, ResId::Id(1), 0x407), V("<assembly/>"));

  std::string plain = dir.File("p.exe");
  MakeImage(plain, {});
  ASSERT_TRUE(SetFileResource(plain, ResName::Str("xml"), ResName::Str("uac"), "abc", 3));
  Image p = Open(plain);
  // Names given in lower case are found in upper case. Without version information the language is
  // 0.
  EXPECT_EQ(Bytes(p, ResId::Str(u"XML"), ResId::Str(u"UAC"), 0), V("abc"));
}

TEST(SWResources, OpenAndCommitWithoutChangesKeepsTheResources) {
  ScratchDir dir;
  std::string f = dir.File("r.exe");
  MakeHead(f);
  const std::vector<uint8_t> before = ReadAll(f);
  {
    // The inner block destroys this update before the file is read again, so dropping it is shown
    // to write nothing.
    pe::ResourceUpdate discarded;
    ASSERT_TRUE(discarded.Begin(f));
    discarded.image().Delete(kIcon, ResId::Id(1), 0x409);
    // Never committed.
  }
  EXPECT_EQ(ReadAll(f), before);
  pe::ResourceUpdate update;
  ASSERT_TRUE(update.Begin(f));
  ASSERT_TRUE(update.Commit());
  // The hand-made base was already rebuilt once, so the bytes are the same.
  EXPECT_EQ(ReadAll(f), before);
}

}  // namespace
}  // namespace stowkit
