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
