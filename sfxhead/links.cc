/*
 * Tests each prefix of the path that ends at a separator or at the path's end, leaving the actual
 * lookup to the caller's query.
 */
#include "links.h"

namespace sfxhead {

size_t FirstLinkBelow(const char* path, size_t baseLength, LeadBytePredicate isLead,
                      AttributeQuery attributes, void* context) {
  const size_t length = TextLength(path);
  if (baseLength >= length) return 0;
  Text prefix;
  size_t i = baseLength;
  while (i < length) {
    // Steps by whole characters, because the second byte of a double-byte character can equal a
    // backslash.
    while (i < length && path[i] != '\\' && path[i] != '/')
      i += stowkit::CharSize(path, length, i, isLead);
    prefix.Clear();
    if (!prefix.Append(path, i)) return i;  // out of memory: refuse rather than follow
    const uint32_t a = attributes(context, prefix.c_str());
    if (a == kNoSuchPath) return 0;
    if (a & kReparsePointAttribute) return i;
    ++i;  // over the separator
  }
  return 0;
}

}  // namespace sfxhead
