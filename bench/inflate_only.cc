// bench_inflate: the baseline of stowkit --verify.
//
//   bench_inflate SFX
//       Reads the payload behind an SFX file's image, inflates every chunk with zlib's own
//       inflate on one core and sums the bytes of every entry, writing nothing. Exits 0
//       when every chunk inflated to its stated length; prints "chunks=N bytes=M".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "u_shared.h"

using namespace stowkit;

namespace {

class Fd : public ByteSource {
 public:
  explicit Fd(int fd) : fd_(fd) {
    struct stat st;
    size_ = fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
  }
  bool ReadAt(int64_t pos, void* b, uint32_t n) override {
    return pos >= 0 && pos + n <= size_ && pread(fd_, b, n, off_t(pos)) == ssize_t(n);
  }
  int64_t Size() override { return size_; }

 private:
  int fd_;
  int64_t size_;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_inflate: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: bench_inflate SFX");
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) Fail("cannot open the SFX file");
  Fd file(fd);
  const uint32_t start = FindPayloadStart(file);
  uint8_t block[kSettingsBlockSize];
  if (start == 0 || !file.ReadAt(start, block, sizeof block)) Fail("no payload");
  const bool compression = DecodeSettingsBlock(block).compression != 0;
  if (!compression) Fail("the payload is not compressed");
  std::vector<uint8_t> in(kMaxCompressedChunk), out(kChunkSize);
  int64_t pos = int64_t(start) + kSettingsBlockSize, chunks = 0, bytes = 0;
  for (;;) {
    uint8_t raw[kRecordHeaderSize];
    if (!file.ReadAt(pos, raw, sizeof raw)) Fail("cut short");
    const FileRecordHeader h = DecodeRecordHeader(raw);
    if (h.IsEndRecord()) break;
    pos += kRecordHeaderSize + h.nameLength;
    for (int64_t done = 0; !h.IsFolder() && done < h.size; ++chunks) {
      uint8_t c[kChunkHeaderSize];
      if (!file.ReadAt(pos, c, sizeof c)) Fail("cut short");
      const uint32_t u = Get32(c), n = Get32(c + 4);
      if (u > out.size() || n > in.size() || !file.ReadAt(pos + 8, in.data(), n)) Fail("damaged");
      uLongf got = u;
      if (uncompress(out.data(), &got, in.data(), n) != Z_OK || got != u) Fail("bad chunk");
      volatile uint32_t sum = Checksum(out.data(), u);
      (void)sum;
      pos += kChunkHeaderSize + n;
      done += u;
      bytes += u;
    }
    pos += kChecksumSize;
  }
  std::printf("chunks=%lld bytes=%lld\n", (long long)chunks, (long long)bytes);
  return 0;
}
