// SHA-256 (FIPS 180-4), for finding files with equal contents.
#ifndef STOWKIT_BUILDER_SHA256_H
#define STOWKIT_BUILDER_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace stowkit {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  void Update(const void* data, size_t n);
  Digest Finish();  // the object is spent afterwards

 private:
  void Block(const uint8_t* p);

  uint32_t state_[8];
  uint8_t pending_[64];
  size_t pendingSize_ = 0;
  uint64_t length_ = 0;  // bytes so far
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_SHA256_H
