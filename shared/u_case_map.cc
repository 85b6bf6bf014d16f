/*
 * Folds a name in place, one whole character per step, so its length never changes.
 */
#include "u_case_map.h"

namespace stowkit {

void UpperCaseName(char* name, size_t length, LeadBytePredicate isLead, CaseMapper upper) {
  for (size_t i = 0; i < length;) {
    const size_t size = CharSize(name, length, i, isLead);
    const uint8_t c = uint8_t(name[i]);
    if (size == 1 && c == '/') name[i] = '\\';
    else if (size == 1 && c >= 'a' && c <= 'z') name[i] = char(c - 32);
    else if (c >= 0x80 && upper) upper(name + i, size);
    // Stepping by size passes over the trail byte.
    i += size;
  }
}

}  // namespace stowkit
