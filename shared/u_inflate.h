// Inflating one chunk of an SFX file: one complete zlib stream that must give exactly the
// length its chunk header states. Everything that inflates chunks calls only this.
#ifndef STOWKIT_SHARED_U_INFLATE_H
#define STOWKIT_SHARED_U_INFLATE_H

#include <stdint.h>

namespace stowkit {

// 0: `out` holds exactly outLength bytes; 160: the stream cannot be inflated;
// 13: the stream gives fewer or more bytes than outLength.
// Never writes beyond out + outLength; 8 when the inflater's own memory cannot be had.
uint32_t InflateExact(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength);

}  // namespace stowkit

#endif  // STOWKIT_SHARED_U_INFLATE_H
