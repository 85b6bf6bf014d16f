// Finds the files of a build whose contents equal an earlier file's, so that the build can
// store such a file as a reference to the earlier entry's data.
#ifndef STOWKIT_BUILDER_DUPLICATES_H
#define STOWKIT_BUILDER_DUPLICATES_H

#include <cstdint>
#include <vector>

#include "buildjob.h"

namespace stowkit {

constexpr int64_t kNoDuplicate = -1;

// For every entry of `files`: the index of the first earlier file with the same contents, or
// kNoDuplicate. Only stored files of at least one byte take part: equal sizes first, then
// equal SHA-256 digests (where more than two files share a size), then a comparison byte for
// byte with the first file of that size and digest (both file by file on up to `threads`
// threads). A file that cannot be read, or
// whose bytes differ from that first file's after all, is stored as it is; the build itself
// reports a file that cannot be read. The answer does not depend on the number of threads.
std::vector<int64_t> FindDuplicates(const std::vector<tfile>& files,
                                    const std::vector<bool>& stored, Disk& disk, int threads);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DUPLICATES_H
