// An SFX file (or any bytes) in memory behind the payload reader's ByteSource, counting
// its reads.
#ifndef STOWKIT_TESTS_KIT_MEMORY_SOURCE_H
#define STOWKIT_TESTS_KIT_MEMORY_SOURCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "u_shared.h"

namespace testkit {

class MemorySource final : public stowkit::ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    ++reads;
    if (pos < 0 || uint64_t(pos) + n > bytes_.size()) {
      ++failedReads;
      return false;
    }
    if (n) std::memcpy(buffer, bytes_.data() + pos, n);
    return true;
  }
  int64_t Size() override { return int64_t(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  int reads = 0;
  int failedReads = 0;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace testkit

#endif  // STOWKIT_TESTS_KIT_MEMORY_SOURCE_H
