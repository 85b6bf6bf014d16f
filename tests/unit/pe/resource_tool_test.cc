// Entry points for the end-to-end resource tests, which compare this reader with
// wrestool and with Windows itself. They run only when the test names a file:
//   STOWKIT_RES_DUMP=FILE       prints every resource of FILE as a JSON line
//   STOWKIT_RES_ROUNDTRIP=FILE  opens FILE for update and commits it without changes
//   STOWKIT_RES_OP=icon|version|manifest with STOWKIT_RES_SOURCE and STOWKIT_RES_TARGET
//                               runs CopyIconGroup, CopyVersionInfo or SetFileResource
//                               (RT_MANIFEST 1, the bytes of the source file) and expects
//                               the result STOWKIT_RES_EXPECT (1 or 0)
// Without these variables the tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pe_resources.h"
#include "pe_image.h"

namespace stowkit::pe {
namespace {

std::string Key(const ResId& id) {
  if (id.isId) return std::to_string(id.id);
  std::string s = "\"";
  for (char16_t c : id.name) {
    if (c < 0x80 && c >= 0x20 && c != '"' && c != '\\') {
      s += char(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      s += buf;
    }
  }
  return s + "\"";
}

TEST(ResourceTool, Dump) {
  const char* file = getenv("STOWKIT_RES_DUMP");
  if (!file) GTEST_SKIP() << "STOWKIT_RES_DUMP not set";
  auto reader = std::make_shared<FileReader>();
  ASSERT_TRUE(reader->Open(file)) << file;
  Image img;
  std::string err;
  ASSERT_TRUE(img.Parse(reader, &err)) << err;
  for (const auto& t : img.resources())
    for (const auto& n : t.second)
      for (const auto& l : n.second) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(img.Load(l.second, &bytes));
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        for (uint8_t b : bytes) {
          hex += digits[b >> 4];
          hex += digits[b & 15];
        }
        printf("{\"kind\":\"res\",\"type\":%s,\"name\":%s,\"lang\":%u,\"hex\":\"%s\"}\n",
               Key(t.first).c_str(), Key(n.first).c_str(), unsigned(l.first), hex.c_str());
      }
}

TEST(ResourceTool, RoundTrip) {
  const char* file = getenv("STOWKIT_RES_ROUNDTRIP");
  if (!file) GTEST_SKIP() << "STOWKIT_RES_ROUNDTRIP not set";
  ResourceUpdate update;
  ASSERT_TRUE(update.Begin(file)) << file;
  ASSERT_TRUE(update.Commit()) << file;
}

TEST(ResourceTool, Operation) {
  const char* op = getenv("STOWKIT_RES_OP");
  if (!op) GTEST_SKIP() << "STOWKIT_RES_OP not set";
  const char* source = getenv("STOWKIT_RES_SOURCE");
  const char* target = getenv("STOWKIT_RES_TARGET");
  const char* expect = getenv("STOWKIT_RES_EXPECT");
  ASSERT_TRUE(source && target);
  bool want = !expect || std::string(expect) == "1";
  std::string what = op;
  bool result;
  if (what == "icon") {
    result = CopyIconGroup(source, target);
  } else if (what == "version") {
    result = CopyVersionInfo(source, target);
  } else {
    ASSERT_EQ(what, "manifest");
    std::vector<uint8_t> text;
    ASSERT_TRUE(ReadWholeFile(source, &text, 1u << 20));
    result = SetFileResource(target, ResName::Id(kRtManifest), ResName::Id(1), text.data(),
                             text.size());
  }
  EXPECT_EQ(result, want) << what << " " << source << " -> " << target;
}

}  // namespace
}  // namespace stowkit::pe
