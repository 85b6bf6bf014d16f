#include "duplicates.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "sha256.h"

namespace stowkit {

namespace {

constexpr size_t kReadPiece = size_t(1) << 20;

// The digest of a file's first `size` bytes; false when it cannot be read.
bool DigestOf(Disk& disk, const tfile& f, std::vector<uint8_t>& buffer, Sha256::Digest* digest) {
  try {
    std::unique_ptr<InputFile> in = disk.OpenRead(f.path);
    Sha256 sha;
    for (int64_t left = f.size; left > 0;) {
      const size_t n = size_t(std::min<int64_t>(left, int64_t(buffer.size())));
      in->ReadExact(buffer.data(), n);
      sha.Update(buffer.data(), n);
      left -= int64_t(n);
    }
    *digest = sha.Finish();
    return true;
  } catch (...) {
    return false;
  }
}

// True when the first `size` bytes of both files are equal (and both can be read); the
// buffers hold a piece of each.
bool SameBytes(Disk& disk, const tfile& a, const tfile& b, std::vector<uint8_t>& ba,
               std::vector<uint8_t>& bb) {
  try {
    std::unique_ptr<InputFile> ia = disk.OpenRead(a.path);
    std::unique_ptr<InputFile> ib = disk.OpenRead(b.path);
    for (int64_t left = a.size; left > 0;) {
      const size_t n = size_t(std::min<int64_t>(left, int64_t(ba.size())));
      ia->ReadExact(ba.data(), n);
      ib->ReadExact(bb.data(), n);
      if (std::memcmp(ba.data(), bb.data(), n) != 0) return false;
      left -= int64_t(n);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::vector<int64_t> FindDuplicates(const std::vector<tfile>& files,
                                    const std::vector<bool>& stored, Disk& disk, int threads) {
  std::vector<int64_t> sameAs(files.size(), kNoDuplicate);
  // Files of one size, in list order; only sizes shared by several files need a look.
  std::map<int32_t, std::vector<size_t>> bySize;
  for (size_t i = 0; i < files.size(); ++i) {
    const tfile& f = files[i];
    if (stored[i] && !(f.attributes & kAttributeDirectory) && f.size > 0)
      bySize[f.size].push_back(i);
  }
  std::vector<const std::vector<size_t>*> groups;
  for (const auto& group : bySize)
    if (group.second.size() > 1) groups.push_back(&group.second);
  if (groups.empty()) return sameAs;
  // The groups with the most bytes first, so that the threads finish together.
  std::sort(groups.begin(), groups.end(), [&](const auto* a, const auto* b) {
    return uint64_t(files[a->front()].size) * a->size() > uint64_t(files[b->front()].size) * b->size();
  });

  // Each group on one thread: the digest of every file, then each file against the first
  // file of every content seen before it in the group.
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<uint8_t> buffer(kReadPiece), other(kReadPiece);
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= groups.size()) return;
      const std::vector<size_t>& group = *groups[k];
      std::vector<Sha256::Digest> digests(group.size());
      std::vector<bool> readable(group.size());
      for (size_t m = 0; m < group.size(); ++m)
        readable[m] = DigestOf(disk, files[group[m]], buffer, &digests[m]);
      std::vector<size_t> originals;  // members that are the first of their contents
      for (size_t m = 0; m < group.size(); ++m) {
        if (!readable[m]) continue;
        const size_t i = group[m];
        for (size_t o : originals) {
          if (digests[o] == digests[m] &&
              SameBytes(disk, files[group[o]], files[i], buffer, other)) {
            sameAs[i] = int64_t(group[o]);
            break;
          }
        }
        if (sameAs[i] == kNoDuplicate) originals.push_back(m);
      }
    }
  };
  const int workers = std::max(1, std::min<int>(threads, int(groups.size())));
  std::vector<std::thread> pool;
  for (int t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return sameAs;
}

}  // namespace stowkit
