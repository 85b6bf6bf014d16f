// InflateExact with libdeflate: the whole stream in one call into exactly outLength bytes.
// libdeflate checks the zlib header and the Adler-32 trailer itself, and tells a stream
// that gives fewer or more bytes than the buffer holds from one it cannot read.
#include "u_inflate.h"

#include <libdeflate.h>

namespace stowkit {

namespace {
constexpr uint32_t kDone = 0;
constexpr uint32_t kNoMemory = 8;
constexpr uint32_t kWrongLength = 13;
constexpr uint32_t kBadStream = 160;
}  // namespace

uint32_t InflateExact(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return kNoMemory;
  uint8_t spare = 0;
  // No length out-parameter: a stream shorter than outLength is then an error of its own.
  const libdeflate_result r =
      libdeflate_zlib_decompress(d, in, inLength, outLength ? out : &spare, outLength, nullptr);
  libdeflate_free_decompressor(d);
  switch (r) {
    case LIBDEFLATE_SUCCESS: return kDone;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE: return kWrongLength;
    default: return kBadStream;
  }
}

}  // namespace stowkit
