/*
 * Pins down three functions whose results must depend on their input alone: a strict parser for a
 * count of seconds, a content hash and the reduction of a hash to a smaller number. The hash
 * object takes its bytes through any number of Update calls, and Finish can be read at any point
 * between them. Each test builds its own objects, so the tests share no state.
 */
#include "reproducible.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace stowkit;

TEST(SourceDateEpoch, OnlyPlainDecimalSecondsAreAccepted) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"0", true, 0},
      {"1700000000", true, 1700000000},
      {"000123", true, 123},
      {"999999999999999999", true, 999999999999999999LL},
      {"", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {" 17", false, 0},
      {"17 ", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {"1700000000abc", false, 0},
      {"9999999999999999999", false, 0},  // beyond 63 bits
  };
  for (const Case& c : cases) {
    // No row expects -7, so finding it afterwards proves that a refused text wrote nothing.
    int64_t seconds = -7;
    EXPECT_EQ(ParseSourceDateEpoch(c.text, &seconds), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    if (!c.ok) {
      EXPECT_EQ(seconds, -7) << "left unchanged: " << c.text;
    }
  }
}

TEST(ContentHash, TheSameBytesGiveTheSameValueHoweverTheyAreCut) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  ContentHash whole;
  whole.Update(data.data(), data.size());
  // 7, 8 and 9 lie on either side of eight bytes, and 999 leaves a last piece of one byte.
  for (size_t step : {1u, 3u, 7u, 8u, 9u, 64u, 999u}) {
    ContentHash pieces;
    for (size_t at = 0; at < data.size(); at += step)
      pieces.Update(data.data() + at, std::min(step, data.size() - at));
    // whole is finished anew in each round, which works only because Finish leaves the running
    // state as it was.
    EXPECT_EQ(pieces.Finish(), whole.Finish()) << "pieces of " << step;
  }
  // Finish does not end the stream: more bytes may follow.
  ContentHash more = whole;
  (void)more.Finish();
  more.Update("x", 1);
  ContentHash direct;
  direct.Update(data.data(), data.size());
  direct.Update("x", 1);
  EXPECT_EQ(more.Finish(), direct.Finish());
}

TEST(ContentHash, EveryChangedBitLengthAndPositionChangesTheValue) {
  std::vector<uint8_t> data(64, 0);
  std::set<uint64_t> seen;
  auto hash = [](const std::vector<uint8_t>& d) {
    ContentHash h;
    h.Update(d.data(), d.size());
    return h.Finish();
  };
  seen.insert(hash(data));
  for (size_t byte = 0; byte < data.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> d = data;
      d[byte] ^= uint8_t(1 << bit);
      seen.insert(hash(d));
    }
  }
  // Trailing zero bytes are not lost in the padding of the last word.
  for (size_t n = 0; n < 17; ++n) seen.insert(hash(std::vector<uint8_t>(n, 0)));
  // A set drops duplicates, so one collision would make it smaller. One base value, 512 single-bit
  // changes and 17 lengths make 530; the lengths stop at 16 and so do not repeat the 64-byte base.
  EXPECT_EQ(seen.size(), 1u + 64 * 8 + 17);
}

TEST(InstanceNumberFromHash, StaysInTheGeneratorsRange) {
  for (uint64_t h : {0ULL, 1ULL, 2147483646ULL, 2147483647ULL, 0xFFFFFFFFULL,
                     0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL}) {
    EXPECT_LE(InstanceNumberFromHash(h), 2147483646u) << h;
  }
  // The limit itself wraps to 0 while the number just below it is kept.
  EXPECT_EQ(InstanceNumberFromHash(2147483647ULL), 0u);
  EXPECT_EQ(InstanceNumberFromHash(2147483646ULL), 2147483646u);
}
