// zlib's inflater refers to crc32 for gzip streams, which the head never reads (it only
// inflates zlib streams). Defining the function here keeps zlib's table-driven crc32.o,
// about 8 KB, out of the image; this bitwise version gives the same results.
#include <stdint.h>

#include "zlib.h"

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  uint32_t c = ~uint32_t(crc);
  while (len--) {
    c ^= *buf++;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
