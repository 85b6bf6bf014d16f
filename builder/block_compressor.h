// Compression of one block of the solid form into one LZMA2 stream, with the LZMA SDK's
// encoder. The bytes depend only on the data and the preset, never on the platform or the
// thread that compresses them.
#ifndef STOWKIT_BUILDER_BLOCK_COMPRESSOR_H
#define STOWKIT_BUILDER_BLOCK_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace stowkit {

// What a level (the same 1 to 12 as for the zlib chunks) means for the solid form.
struct SolidPreset {
  int level = 0;                // the level it was made from
  int encoderLevel = 0;         // the LZMA encoder's own level, 1 to 9
  uint32_t dictionary = 0;      // bytes
  int fastBytes = 0;            // the encoder's "fb"
  uint32_t blockSize = 0;       // uncompressed bytes per block
  uint8_t dictionaryProperty = 0;
  // The memory one encoder holds while it compresses a block (its tables, the block and
  // the stream), for the builder's budget.
  uint64_t workerMemory = 0;
};
SolidPreset SolidPresetForLevel(int level);

// The solid form's entry list as one LZMA2 stream of the list's dictionary
// (kListDictionaryProperty), into *out; false when the encoder fails. Throws
// std::bad_alloc without room for the output.
bool CompressList(const uint8_t* in, size_t n, std::vector<uint8_t>* out);

// One encoder per thread; it keeps its tables from block to block.
class BlockCompressor {
 public:
  // matchThreads 2: the encoder finds its matches on a thread of its own (the same bytes).
  BlockCompressor(const SolidPreset& preset, int matchThreads);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // False when the encoder could not be made.
  bool Ready() const { return encoder_ != nullptr; }

  // Replaces *out with the LZMA2 stream of the n bytes at in (n > 0). False when the
  // encoder fails (no memory for its tables) or when keepGoing, asked after every LZMA2
  // chunk (at most 2 MiB of input), returns false; throws std::bad_alloc without room for
  // the output.
  bool Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out,
                const std::function<bool()>& keepGoing = {});

 private:
  void* encoder_;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_BLOCK_COMPRESSOR_H
