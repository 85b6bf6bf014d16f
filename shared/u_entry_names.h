// The entry names an SFX file may hold: the one rule that the builders (which refuse such a
// tree), the engine's validation walk and the native tools share.
#ifndef STOWKIT_SHARED_U_ENTRY_NAMES_H
#define STOWKIT_SHARED_U_ENTRY_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "u_shared.h"

namespace stowkit {

// Longest entry name the head accepts; no Windows path is longer.
constexpr int32_t kMaxEntryName = 32767;

// An entry name is appended to a base folder, so it must stay inside it and name a plain
// file: not empty, no drive, no colon anywhere, no leading separator, no empty, "." or ".."
// component (nor one made only of dots and blanks), no component ending with a dot or a
// blank (Windows would drop them), no NUL byte, none of * ? < > | " and
// no byte 1 to 31, and no component that Windows takes for a device (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, CLOCK$, COM1-9 and LPT1-9, also with the superscript digits B9, B2, B3,
// with any extension and with trailing blanks).
// Both "\" and "/" separate components; a trail byte of a double-byte character never does.
bool IsSafeEntryName(const char* name, size_t length, LeadBytePredicate isLead);

}  // namespace stowkit

#endif  // STOWKIT_SHARED_U_ENTRY_NAMES_H
