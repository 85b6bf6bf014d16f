// InflateExact with zlib: one pass with Z_FINISH into the caller's buffer; a stream that
// still has output when the buffer is full is tried one byte further, to tell a longer
// stream (13) from a damaged one (160).
#include "u_inflate.h"

#include "zlib.h"

namespace stowkit {

namespace {
constexpr uint32_t kDone = 0;
constexpr uint32_t kNoMemory = 8;
constexpr uint32_t kWrongLength = 13;
constexpr uint32_t kBadStream = 160;
}  // namespace

uint32_t InflateExact(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength) {
  z_stream z{};
  const int init = inflateInit(&z);
  if (init == Z_MEM_ERROR) return kNoMemory;
  if (init != Z_OK) return kBadStream;
  uint8_t spare = 0;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = inLength;
  z.next_out = outLength ? out : &spare;
  z.avail_out = outLength;
  uint32_t result = kBadStream;
  int rc = inflate(&z, Z_FINISH);
  if (rc == Z_STREAM_END) {
    result = z.total_out == outLength ? kDone : kWrongLength;
  } else if ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 0) {
    // The buffer is full and the stream goes on: one more byte tells the two cases apart.
    z.next_out = &spare;
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END && z.avail_out == 1) result = kDone;   // only the trailer was left
    else if (rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 0))
      result = kWrongLength;
    else if (rc == Z_MEM_ERROR) result = kNoMemory;
  } else if (rc == Z_MEM_ERROR) {
    result = kNoMemory;
  }
  inflateEnd(&z);
  return result;
}

}  // namespace stowkit
