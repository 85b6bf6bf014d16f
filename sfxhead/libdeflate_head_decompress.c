/* libdeflate's decompressor as the head builds it: the one generic decoder, without the
 * second copy tuned for BMI2 processors that libdeflate would pick at run time. The head
 * travels in front of every SFX file, and its size counts more than that last bit of
 * speed. The feature header is read first, with its include guard, so that the choice
 * made here is the one the library's own files see. */
#include "lib/x86/cpu_features.h"

#undef HAVE_BMI2_INTRIN
#define HAVE_BMI2_INTRIN 0

#include "lib/deflate_decompress.c"
