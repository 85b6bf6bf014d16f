#include "chunk_compressor.h"

#include <libdeflate.h>

namespace stowkit {

ChunkCompressor::ChunkCompressor(int level)
    : compressor_(level >= kMinCompressionLevel && level <= kMaxCompressionLevel
                      ? libdeflate_alloc_compressor(level)
                      : nullptr) {}

ChunkCompressor::~ChunkCompressor() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

size_t ChunkCompressor::Bound(size_t n) { return libdeflate_zlib_compress_bound(nullptr, n); }

size_t ChunkCompressor::StateSize(int level) {
  if (level <= 1) return size_t(256) << 10;
  if (level <= 9) return size_t(704) << 10;
  return size_t(9) << 20;  // the near-optimal parser keeps a match cache of its own
}

bool ChunkCompressor::Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  if (!compressor_) return false;
  static const uint8_t kNothing = 0;
  if (n == 0) in = &kNothing;  // an empty vector may hand over a null pointer
  out->resize(libdeflate_zlib_compress_bound(compressor_, n));
  const size_t written = libdeflate_zlib_compress(compressor_, in, n, out->data(), out->size());
  out->resize(written);
  return written != 0;  // the bound always suffices; 0 would mean a fault in the library
}

}  // namespace stowkit
