/* libdeflate's Adler-32 as the head builds it: the generic loop only, without the SSE2
 * and AVX2 copies chosen at run time (see libdeflate_head_decompress.c). */
#include "lib/x86/cpu_features.h"

#undef HAVE_SSE2_INTRIN
#define HAVE_SSE2_INTRIN 0
#undef HAVE_AVX2_INTRIN
#define HAVE_AVX2_INTRIN 0

#include "lib/adler32.c"
