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

// Runs task(k, a, b) for k from 0 to count - 1 on up to `threads` threads; a and b are two
// buffers of one piece each, one pair per thread.
template <typename Task>
void OnThreads(size_t count, int threads, const Task& task) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<uint8_t> a(kReadPiece), b(kReadPiece);
    for (size_t k; (k = next.fetch_add(1)) < count;) task(k, a, b);
  };
  const int workers = std::max(1, std::min<int>(threads, int(std::min<size_t>(count, 1024))));
  std::vector<std::thread> pool;
  for (int t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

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
  // Two files of one size are simply compared: their digests would cost more than that.
  std::vector<size_t> candidates;
  for (const auto& group : bySize)
    if (group.second.size() > 2)
      candidates.insert(candidates.end(), group.second.begin(), group.second.end());
  // The largest files first, so that the threads finish together.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](size_t a, size_t b) { return files[a].size > files[b].size; });

  std::vector<Sha256::Digest> digests(files.size());
  std::vector<uint8_t> readable(files.size(), 0);
  OnThreads(candidates.size(), threads, [&](size_t k, std::vector<uint8_t>& buffer,
                                              std::vector<uint8_t>&) {
    const size_t i = candidates[k];
    readable[i] = DigestOf(disk, files[i], buffer, &digests[i]) ? 1 : 0;
  });

  // Each file against the first file of its size with the same digest; when their bytes
  // differ after all (or one cannot be read), the later one stays a file of its own.
  std::vector<std::pair<size_t, size_t>> pairs;  // (later file, first file)
  for (const auto& group : bySize) {
    if (group.second.size() == 2) pairs.emplace_back(group.second[1], group.second[0]);
    if (group.second.size() < 3) continue;
    std::map<Sha256::Digest, size_t> first;
    for (size_t i : group.second) {
      if (!readable[i]) continue;
      const auto seen = first.emplace(digests[i], i);
      if (!seen.second) pairs.emplace_back(i, seen.first->second);
    }
  }
  OnThreads(pairs.size(), threads, [&](size_t k, std::vector<uint8_t>& a,
                                         std::vector<uint8_t>& b) {
    const auto [later, earlier] = pairs[k];
    if (SameBytes(disk, files[earlier], files[later], a, b)) sameAs[later] = int64_t(earlier);
  });
  return sameAs;
}

}  // namespace stowkit
