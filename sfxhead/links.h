// Links below the extraction folder. The head never goes through a symbolic link, junction or
// any other reparse point that lies below the folder it extracts into: what such a link
// points at is outside, and nothing outside is written, changed or deleted. The folder
// itself may be a link (a redirected profile folder is one); only what lies below it counts.
#ifndef STOWKIT_SFXHEAD_LINKS_H
#define STOWKIT_SFXHEAD_LINKS_H

#include <stddef.h>
#include <stdint.h>

#include "sfxhead_logic.h"

namespace sfxhead {

constexpr uint32_t kNoSuchPath = 0xFFFFFFFF;        // INVALID_FILE_ATTRIBUTES
constexpr uint32_t kReparsePointAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// The attributes of a path as the system reports them without following a link at its
// end, kNoSuchPath when there is nothing of that name.
using AttributeQuery = uint32_t (*)(void* context, const char* path);

// `path` begins with a folder of `baseLength` bytes that ends with a separator. Looks at every
// path below that folder on the way to `path`, `path` itself included, outermost first, and
// returns the length of the first one that is a reparse point; 0 when there is none (also
// when the walk meets a name that does not exist, since nothing can lie below it).
size_t FirstLinkBelow(const char* path, size_t baseLength, LeadBytePredicate isLead,
                      AttributeQuery attributes, void* context);

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_LINKS_H
