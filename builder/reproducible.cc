/*
 * Parses the source date text and hashes a byte stream into a number. Whole 8-byte words are mixed
 * as they arrive, up to 7 leftover bytes wait in pending_ for the next call, and Finish folds in
 * that rest and the total length.
 */
#include "reproducible.h"

namespace stowkit {

bool ParseSourceDateEpoch(const std::string& text, int64_t* seconds) {
  if (text.empty() || text.size() > 18) return false;  // 18 digits always fit in 63 bits
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *seconds = v;
  return true;
}

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void ContentHash::Mix(uint64_t word) {
  state_ = (state_ ^ word) * kMultiplier;
  state_ ^= state_ >> 29;
}

void ContentHash::Update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += n;
  // A partly filled word is completed first, otherwise the hash would depend on how the input was
  // cut.
  while (n > 0 && pendingSize_ > 0) {
    pending_[pendingSize_++] = *p++;
    --n;
    if (pendingSize_ == 8) {
      Mix(Load64(pending_));
      pendingSize_ = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8) Mix(Load64(p));
  for (; n > 0; --n) pending_[pendingSize_++] = *p++;
}

uint64_t ContentHash::Finish() const {
  // Working on a copy leaves this object unchanged, so more data may follow.
  ContentHash h = *this;
  uint8_t last[8] = {};
  for (size_t i = 0; i < h.pendingSize_; ++i) last[i] = h.pending_[i];
  if (h.pendingSize_ > 0) h.Mix(Load64(last));
  // The length tells apart inputs that differ only in trailing zero bytes.
  h.Mix(length_);
  // A final avalanche so that every input bit reaches the low bits used for the number.
  uint64_t v = h.state_;
  v ^= v >> 33;
  v *= 0xFF51AFD7ED558CCDULL;
  v ^= v >> 33;
  v *= 0xC4CEB9FE1A85EC53ULL;
  v ^= v >> 33;
  return v;
}

uint32_t InstanceNumberFromHash(uint64_t hash) { return uint32_t(hash % 2147483647ULL); }

}  // namespace stowkit
