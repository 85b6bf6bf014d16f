// Compression of one chunk into one complete zlib stream (RFC 1950), with libdeflate.
// Any zlib reader inflates what it writes. The bytes depend only on the data and the
// level, never on the platform or the thread, so every builder writes the same file.
#ifndef STOWKIT_BUILDER_CHUNK_COMPRESSOR_H
#define STOWKIT_BUILDER_CHUNK_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace stowkit {

// Compression levels: 1 is the fastest, 12 gives the smallest file.
constexpr int kMinCompressionLevel = 1;
constexpr int kMaxCompressionLevel = 12;
constexpr int kDefaultCompressionLevel = 9;

// One compressor per thread; it keeps its tables from chunk to chunk.
class ChunkCompressor {
 public:
  explicit ChunkCompressor(int level);
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  // False when its tables could not be allocated (or the level is out of range).
  bool Ready() const { return compressor_ != nullptr; }

  // The longest stream that n bytes can give at any level.
  static size_t Bound(size_t n);

  // The memory a compressor of this level holds for its tables (rounded up): about
  // 0.2 MiB at level 1, 0.65 MiB at levels 2 to 9, 8.6 MiB at levels 10 to 12.
  static size_t StateSize(int level);

  // Replaces *out with the stream of the n bytes at in. False when not Ready; throws
  // std::bad_alloc when there is no room for the output.
  bool Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out);

 private:
  libdeflate_compressor* compressor_;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_CHUNK_COMPRESSOR_H
