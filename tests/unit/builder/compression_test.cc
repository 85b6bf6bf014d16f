// Compression of the chunks: every level writes one complete zlib stream that zlib's own
// inflate and the head's inflater read back byte for byte; damaged streams; the level
// switches of both builders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "block_compressor.h"
#include "buildjob.h"
#include "chunk_compressor.h"
#include "disk_posix.h"
#include "sfx_reader.h"
#include "stowkit.h"
#include "u_inflate.h"
#include "u_results.h"

using namespace stowkit;

namespace {

constexpr size_t MiB = 1024 * 1024;

std::vector<uint8_t> Text(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (uint8_t& c : v) {
    x = x * 1103515245u + 12345u;
    c = uint8_t("the quick brown fox, jumps over\n"[(x >> 16) % 32]);
  }
  return v;
}

std::vector<uint8_t> Random(size_t n) {
  std::mt19937 g(7);
  std::vector<uint8_t> v(n);
  for (uint8_t& c : v) c = uint8_t(g());
  return v;
}

struct Kind {
  const char* name;
  std::vector<uint8_t> data;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"exactly 9 MiB", Text(9 * MiB, 1)},
      {"9 MiB + 1", Text(9 * MiB + 1, 2)},
      {"incompressible", Random(3 * MiB)},
      {"all zeros", std::vector<uint8_t>(9 * MiB, 0)},
  };
  return kinds;
}

// zlib's own reader: the stream must end exactly at its last byte and give exactly
// `expected` bytes (one byte of room more, so that a longer stream shows).
::testing::AssertionResult InflatesWithZlib(const std::vector<uint8_t>& stream,
                                            const std::vector<uint8_t>& expected) {
  std::vector<uint8_t> out(expected.size() + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return ::testing::AssertionFailure() << "inflateInit";
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return ::testing::AssertionFailure() << "inflate gave " << rc;
  if (left != 0) return ::testing::AssertionFailure() << left << " bytes behind the stream";
  out.resize(produced);
  if (out != expected) {
    return ::testing::AssertionFailure() << produced << " bytes, not the " << expected.size()
                                         << " compressed";
  }
  return ::testing::AssertionSuccess();
}

// The level bits of the zlib header as libdeflate sets them.
int HeaderLevel(int level) { return level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3; }

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/stowkit-level-XXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::vector<uint8_t> FakeHead() {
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

uint32_t Instance() { return 1; }

}  // namespace

TEST(ChunkCompressor, EveryLevelAndKindIsOneZlibStreamOfTheSameBytes) {
  for (int level : {1, 6, 9, 12}) {
    ChunkCompressor c(level);
    ASSERT_TRUE(c.Ready()) << level;
    for (const Kind& k : Kinds()) {
      SCOPED_TRACE(std::string(k.name) + " at level " + std::to_string(level));
      std::vector<uint8_t> stream;
      ASSERT_TRUE(c.Compress(k.data.data(), k.data.size(), &stream));
      ASSERT_GE(stream.size(), 6u);  // header, at least one block, Adler-32
      EXPECT_EQ(stream[0], 0x78);    // deflate, 32 KiB window
      EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
      EXPECT_EQ(stream[1] >> 6, HeaderLevel(level));
      EXPECT_TRUE(InflatesWithZlib(stream, k.data));
      // The head's inflater: exactly the stated length, and 13 for one byte more or less.
      const uint32_t n = uint32_t(k.data.size());
      const uint32_t in = uint32_t(stream.size());
      std::vector<uint8_t> out(n + 1, 0xEE);
      EXPECT_EQ(InflateExact(stream.data(), in, out.data(), n), 0u);
      EXPECT_TRUE(std::equal(k.data.begin(), k.data.end(), out.begin()));
      EXPECT_EQ(out[n], 0xEE) << "written beyond the stated length";
      EXPECT_EQ(InflateExact(stream.data(), in, out.data(), n + 1), kErrInvalidData);
      if (n > 0) {
        EXPECT_EQ(InflateExact(stream.data(), in, out.data(), n - 1), kErrInvalidData);
      }
      // Stored blocks bound what incompressible data costs (far below the 10 MiB a chunk
      // may take); zeros shrink to almost nothing.
      EXPECT_LE(stream.size(), k.data.size() + k.data.size() / 1000 + 64);
      if (std::string(k.name) == "all zeros") {
        EXPECT_LT(stream.size(), 64u * 1024);
      }
      // The same compressor used again writes the same bytes.
      std::vector<uint8_t> again;
      ASSERT_TRUE(c.Compress(k.data.data(), k.data.size(), &again));
      EXPECT_TRUE(again == stream);
    }
  }
}

// Damaged streams: what cannot be inflated is 160, a stream of another length 13, and
// nothing damaged ever passes as good data. Streams of zlib's own encoder read as well.
TEST(InflateExact, DamagedStreamsAndStreamsOfZlibsEncoder) {
  const std::vector<uint8_t> data = Text(300000, 5);
  ChunkCompressor c(kDefaultCompressionLevel);
  std::vector<uint8_t> good;
  ASSERT_TRUE(c.Compress(data.data(), data.size(), &good));
  const uint32_t n = uint32_t(data.size());
  std::vector<uint8_t> out(n + 1);
  auto inflate = [&](const std::vector<uint8_t>& stream, uint32_t length) {
    return InflateExact(stream.data(), uint32_t(stream.size()), out.data(), length);
  };
  ASSERT_EQ(inflate(good, n), 0u);

  auto withAdler = [&](uint32_t delta) {
    std::vector<uint8_t> s = good;
    s[s.size() - 1] = uint8_t(s[s.size() - 1] + delta);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t length;
    std::vector<uint32_t> codes;  // the codes that are right for it
  };
  std::vector<Case> cases = {
      {"wrong Adler-32", withAdler(1), n, {kErrBadArguments}},
      // The inflater sees the end of the deflate data where the trailer should begin, so
      // a cut stream may also read as one that ends early.
      {"cut inside the Adler-32", {good.begin(), good.end() - 2}, n,
       {kErrBadArguments, kErrInvalidData}},
      {"cut before the Adler-32", {good.begin(), good.end() - 4}, n,
       {kErrBadArguments, kErrInvalidData}},
      {"cut in the middle", {good.begin(), good.begin() + long(good.size() / 2)}, n,
       {kErrBadArguments, kErrInvalidData}},
      {"only the header", {good.begin(), good.begin() + 2}, n, {kErrBadArguments}},
      {"nothing", {}, n, {kErrBadArguments}},
      {"one byte more than stated", good, n - 1, {kErrInvalidData}},
      {"one byte less than stated", good, n + 1, {kErrInvalidData}},
      {"a header that is no zlib header", good, n, {kErrBadArguments}},
  };
  cases.back().stream[0] = 0x79;
  // A flipped bit at many places: never accepted.
  for (size_t at = 2; at < good.size(); at += good.size() / 37) {
    for (int bit : {0, 3, 7}) {
      std::vector<uint8_t> s = good;
      s[at] ^= uint8_t(1 << bit);
      cases.push_back({"a flipped bit", s, n, {kErrBadArguments, kErrInvalidData}});
    }
  }
  for (const Case& k : cases) {
    const uint32_t code = inflate(k.stream, k.length);
    EXPECT_NE(std::find(k.codes.begin(), k.codes.end(), code), k.codes.end())
        << k.what << ": " << code;
  }

  // zlib's encoder at its extremes, and with a stream of stored blocks only.
  for (int level : {0, 1, 6, 9}) {
    uLongf size = compressBound(uLong(n));
    std::vector<uint8_t> z(size);
    ASSERT_EQ(compress2(z.data(), &size, data.data(), uLong(n), level), Z_OK);
    z.resize(size);
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(inflate(z, n), 0u) << "zlib level " << level;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << "zlib level " << level;
  }
}

TEST(ChunkCompressor, HigherLevelsWriteLessAndZlibNineIsNotBeaten) {
  const std::vector<uint8_t> text = Text(4 * MiB, 3);
  std::vector<size_t> sizes;
  for (int level : {1, 6, 9, 12}) {
    ChunkCompressor c(level);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(c.Compress(text.data(), text.size(), &stream));
    sizes.push_back(stream.size());
  }
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GE(sizes[1], sizes[2]);
  EXPECT_GT(sizes[2], sizes[3]);
  uLongf zlibSize = compressBound(uLong(text.size()));
  std::vector<uint8_t> z(zlibSize);
  ASSERT_EQ(compress2(z.data(), &zlibSize, text.data(), uLong(text.size()), 9), Z_OK);
  EXPECT_LE(sizes[2], zlibSize) << "the default level writes more than zlib at level 9";
}

TEST(ChunkCompressor, LevelsOutsideOneToTwelveHaveNoCompressor) {
  for (int level : {-1, 0, 13, 100}) {
    ChunkCompressor c(level);
    EXPECT_FALSE(c.Ready()) << level;
    std::vector<uint8_t> out{1, 2, 3};
    const uint8_t byte = 0;
    EXPECT_FALSE(c.Compress(&byte, 1, &out)) << level;
  }
}

// The builder cuts the kinds into chunks and writes every chunk at the level of its build.
TEST(BuildSfx, TheLevelOfTheBuildReachesEveryChunk) {
  TempDir t;
  mkdir((t / "src").c_str(), 0755);
  const char* names[] = {"a_empty", "b_one", "c_nine", "d_nine1", "e_random", "f_zeros"};
  for (size_t i = 0; i < Kinds().size(); ++i) Write(t / "src/" + names[i], Kinds()[i].data);
  const std::vector<uint8_t> head = FakeHead();
  std::vector<uintmax_t> sizes;
  for (int level : {1, 6, 9, 12}) {
    SCOPED_TRACE("level " + std::to_string(level));
    PosixDisk disk(936);
    struct : Dialogs {
      void ShowError(const std::string&) override {}
      void ShowInfo(const std::string&) override {}
      void ShowWarning(const std::string&) override {}
      bool AskConfirmation(const std::string&, bool) override { return false; }
      void ShowBuildError(const BuildError&) override {}
    } dialogs;
    BuildProgress none;
    NoResourcePatcher patcher;
    ListCommandLine cl({}, false);
    BuildContext ctx;
    ctx.disk = &disk;
    ctx.dialogs = &dialogs;
    ctx.progress = &none;
    ctx.patcher = &patcher;
    ctx.commandLine = &cl;
    ctx.flags.CommandLineBuild = true;
    ctx.flags.ReportSuccess = false;
    ctx.sfxHead = {head.data(), head.size()};
    ctx.nextInstanceNumber = Instance;
    ctx.threads = 4;
    ctx.level = level;
    BuildOptions o;
    o.Source = t / "src";
    o.Target = t / "out.exe";
    ASSERT_TRUE(BuildSfx(o, ctx));
    const testkit::SfxFile sfx = testkit::ReadSfx(t / "out.exe", HeaderLevel(level));
    ASSERT_EQ(sfx.entries.size(), Kinds().size());
    for (size_t i = 0; i < Kinds().size(); ++i) {
      const std::vector<uint8_t>& want = Kinds()[i].data;
      EXPECT_TRUE(sfx.entries[i].data == std::string(want.begin(), want.end())) << names[i];
    }
    EXPECT_TRUE(sfx.entries[0].chunkLengths.empty());
    EXPECT_EQ(sfx.entries[1].chunkLengths, (std::vector<uint32_t>{1}));
    EXPECT_EQ(sfx.entries[2].chunkLengths, (std::vector<uint32_t>{9 * MiB}));
    EXPECT_EQ(sfx.entries[3].chunkLengths, (std::vector<uint32_t>{9 * MiB, 1}));
    sizes.push_back(testkit::ReadFileBytes(t / "out.exe").size());
  }
  EXPECT_GT(sizes.front(), sizes.back());  // level 12 writes less than level 1
}

TEST(LevelSwitch, ReadsOneToTwelveAndRefusesEverythingElse) {
  struct Case {
    std::vector<std::string> parameters;
    bool accepted;
    int level;           // when accepted
    const char* refused;  // when not
  };
  const Case cases[] = {
      {{"src", "out.exe"}, true, 9, ""},
      {{"-l1", "src"}, true, 1, ""},
      {{"/L12"}, true, 12, ""},
      {{"-l6", "-t4", "-h"}, true, 6, ""},
      {{"-l09"}, true, 9, ""},
      {{"-l3", "-l7"}, true, 3, ""},  // the first one counts, like the other switches
      {{"-l"}, false, 0, "-l"},
      {{"-l0"}, false, 0, "-l0"},
      {{"-l13"}, false, 0, "-l13"},
      {{"-l100"}, false, 0, "-l100"},
      {{"-l-1"}, false, 0, "-l-1"},
      {{"-l9x"}, false, 0, "-l9x"},
      {{"-lx"}, false, 0, "-lx"},
      {{"-l5", "-level"}, false, 0, "-level"},
  };
  for (const Case& c : cases) {
    const ListCommandLine cl(c.parameters, true);
    int level = -5;
    std::string refused;
    const bool ok = LevelSwitch(cl, &level, &refused);
    EXPECT_EQ(ok, c.accepted) << c.parameters[0];
    if (ok) {
      EXPECT_EQ(level, c.level) << c.parameters[0];
    } else {
      EXPECT_EQ(refused, c.refused) << c.parameters[0];
    }
  }
  // Without "/" as a switch mark (the native builder) "/l99" is a path, not a switch.
  int level = 0;
  std::string refused;
  EXPECT_TRUE(LevelSwitch(ListCommandLine({"/l99", "-l2"}, false), &level, &refused));
  EXPECT_EQ(level, 2);
}

#if defined(__GLIBC__)
// The solid form's encoder asks after every LZMA2 chunk whether to go on, and a no stops
// the block there; asking changes nothing in the stream.
TEST(BlockCompressor, StopsWithinOneChunkWhenToldAndWritesTheSameStreamWhenNot) {
  const std::vector<uint8_t> data = Text(5 * MiB, 7);
  const SolidPreset preset = SolidPresetForLevel(1);
  BlockCompressor compressor(preset, 1);
  ASSERT_TRUE(compressor.Ready());
  std::vector<uint8_t> plain, asked;
  ASSERT_TRUE(compressor.Compress(data.data(), data.size(), &plain));
  int questions = 0;
  ASSERT_TRUE(compressor.Compress(data.data(), data.size(), &asked, [&] { return ++questions > 0; }));
  EXPECT_EQ(asked, plain);
  EXPECT_GE(questions, 3);  // 5 MiB in chunks of at most 2 MiB
  questions = 0;
  std::vector<uint8_t> stopped;
  EXPECT_FALSE(compressor.Compress(data.data(), data.size(), &stopped, [&] { return ++questions < 1; }));
  EXPECT_EQ(questions, 1);
  EXPECT_LT(stopped.size(), plain.size() / 2);
  // The encoder is whole again for the next block.
  std::vector<uint8_t> again;
  ASSERT_TRUE(compressor.Compress(data.data(), data.size(), &again));
  EXPECT_EQ(again, plain);
}

TEST(ChunkCompressor, StateSizeCoversWhatTheCompressorAllocates) {
  // The memory budget counts every compressor's tables by StateSize: a library whose
  // compressor grew would let a build hold more than it counts.
  for (int level = kMinCompressionLevel; level <= kMaxCompressionLevel; ++level) {
    const struct mallinfo2 before = mallinfo2();
    ChunkCompressor compressor(level);
    ASSERT_TRUE(compressor.Ready());
    const struct mallinfo2 after = mallinfo2();
    const size_t used = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
    EXPECT_GT(used, 0u) << "level " << level;
    EXPECT_LE(used, ChunkCompressor::StateSize(level)) << "level " << level;
  }
}
#endif
