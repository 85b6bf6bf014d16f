// InflateExact with libdeflate: the whole stream in one call into exactly outLength bytes.
// libdeflate checks the zlib header and the Adler-32 trailer itself, and tells a stream
// that gives fewer or more bytes than the buffer holds from one it cannot read.
#include "u_inflate.h"

#include <libdeflate.h>

#include "u_results.h"

namespace stowkit {

uint32_t InflateExact(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return kErrNotEnoughMemory;
  uint8_t spare = 0;
  // No length out-parameter: a stream shorter than outLength is then an error of its own.
  const libdeflate_result r =
      libdeflate_zlib_decompress(d, in, inLength, outLength ? out : &spare, outLength, nullptr);
  libdeflate_free_decompressor(d);
  switch (r) {
    case LIBDEFLATE_SUCCESS: return kOk;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE: return kErrInvalidData;
    default: return kErrBadArguments;
  }
}

}  // namespace stowkit
