// Reproducible builds: with SOURCE_DATE_EPOCH set, the same tree gives the same SFX file on
// every machine and with both builders. The InstanceId then comes from a hash of the file's
// content instead of the random generator, and stored last-write times later than the given
// moment are clamped to it. Without the variable nothing changes.
#ifndef STOWKIT_BUILDER_REPRODUCIBLE_H
#define STOWKIT_BUILDER_REPRODUCIBLE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace stowkit {

struct BuildContext;

constexpr char kSourceDateVariable[] = "SOURCE_DATE_EPOCH";

// Seconds since 1970-01-01 00:00 UTC as the convention writes them: decimal digits only, no
// sign, no blanks. False for anything else (and for values beyond 64 bits).
bool ParseSourceDateEpoch(const std::string& text, int64_t* seconds);

// The earliest DOS date and time (1980-01-01 00:00:00), the limit for a moment before it.
constexpr uint32_t kEarliestDosDateTime = (uint32_t((0 << 9) | (1 << 5) | 1) << 16);

// A 64-bit hash over a stream of bytes fed in pieces of any size; the same bytes give the
// same value however they are cut.
class ContentHash {
 public:
  void Update(const void* data, size_t n);
  uint64_t Finish() const;

 private:
  void Mix(uint64_t word);
  uint64_t state_ = 0x243F6A8885A308D3ULL;
  uint64_t length_ = 0;
  uint8_t pending_[8] = {};
  size_t pendingSize_ = 0;
};

// The hash reduced to the generator's range 0 .. 2,147,483,646.
uint32_t InstanceNumberFromHash(uint64_t hash);

// Reads SOURCE_DATE_EPOCH from the environment and sets the context's reproducible mode with
// the time limit in the platform's DOS local time (as its listings convert file times).
// False with the reason when the variable is set but is not a number of seconds.
bool ReadSourceDate(BuildContext* context, std::string* error);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_REPRODUCIBLE_H
