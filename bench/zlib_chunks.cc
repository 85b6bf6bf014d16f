// bench_zlib: the raw-zlib (and raw-libdeflate) baselines of the benchmark.
//
//   bench_zlib compress [--threads N] [--libdeflate LEVEL] CORPUS OUT
//       Walks CORPUS depth-first (each folder's entry before its contents, names sorted
//       case-insensitively), reads every file sequentially in 9 MiB chunks and compresses
//       each chunk with compress2 at level 9 (window 15, memory level 8, default strategy)
//       into one zlib stream; with --libdeflate, with libdeflate at LEVEL instead. OUT
//       receives a complete payload in the SFX format (settings block, entries, end
//       record), so the extraction baselines can read it. With N > 1, one thread reads,
//       N threads compress and one thread writes in order.
//   bench_zlib inflate [--libdeflate] SFX OUT_DIR
//       Reads the payload behind an SFX file's image (or a bare payload from offset 0),
//       inflates every chunk in one pass (with zlib, or with libdeflate) and writes the
//       files below OUT_DIR, setting their modification times, the way the SFX head does it.
//
// Both print one line of key=value figures on stdout; the benchmark driver times the
// process from outside.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "u_shared.h"

using namespace stowkit;

namespace {

// Ends the process with status 1 after adding the text for errno, so call it right after the
// system call that failed, before anything else can change errno. DieMsg is the variant for
// failures that leave no errno.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_zlib: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void DieMsg(const std::string& what) {
  std::fprintf(stderr, "bench_zlib: %s\n", what.c_str());
  std::exit(1);
}

// Loops because read may return fewer bytes than asked for, and retries when a signal interrupts
// it. End of file before n bytes counts as failure just like a read error, so true means the
// buffer is completely filled; n = 0 succeeds without a read.
bool ReadFully(int fd, void* buffer, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

// Returns only once all n bytes are written; a failure ends the process through Die, so callers
// have no result to check. With n = 0 it does nothing, which lets the parallel writer pass
// segments whose fixed part is empty.
void WriteFully(int fd, const void* buffer, size_t n, const char* what) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Die(what);
    p += put;
    n -= size_t(put);
  }
}

// ---- the source walk ---------------------------------------------------------------------------
struct Entry {
  // Goes into the payload exactly as it stands here and is also what the entry checksum starts
  // with. Inflate turns the backslashes into slashes only after checksumming.
  std::string name;  // relative, backslash-separated
  std::string path;  // full Unix path
  bool folder = false;
  uint32_t size = 0;
  uint32_t dosTime = 0;
};

// Packs local time into the 32-bit DOS layout: year since 1980 from bit 25, month from 21, day
// from 16, hour from 11, minute from 5, and seconds halved in the low five bits. 2024-01-01
// 00:00:00 gives 44 << 25 | 1 << 21 | 1 << 16 = 0x58210000. Halving drops odd seconds: 7 is stored
// as 3 and comes back from FromDosTime as 6.
uint32_t DosTime(time_t t) {
  struct tm lt;
  localtime_r(&t, &lt);
  // tm_year counts from 1900, so 80 is 1980; an earlier year would go negative and spill over the
  // whole field.
  if (lt.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
  return (uint32_t(lt.tm_year - 80) << 25) | (uint32_t(lt.tm_mon + 1) << 21) |
         (uint32_t(lt.tm_mday) << 16) | (uint32_t(lt.tm_hour) << 11) |
         (uint32_t(lt.tm_min) << 5) | uint32_t(lt.tm_sec / 2);
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Appends one Entry per folder and regular file below dir. rel is the name prefix inside the
// payload, empty at the top and ending in a backslash below it. A folder that can't be opened adds
// no contents, though its own entry, pushed by the caller, stays.
void Walk(const std::string& dir, const std::string& rel, std::vector<Entry>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(d);
  // readdir returns names in no fixed order; sorting keeps the entry order, and with it the
  // output, from depending on the file system.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  for (const std::string& n : names) {
    Entry e;
    e.path = dir + "/" + n;
    e.name = rel + n;
    struct stat st;
    // stat follows symbolic links, so a link to a file is stored as that file's contents. Entries
    // that can't be examined are left out, as are pipes, sockets and devices.
    if (stat(e.path.c_str(), &st) != 0) continue;
    e.folder = S_ISDIR(st.st_mode);
    if (!e.folder && !S_ISREG(st.st_mode)) continue;
    e.size = e.folder ? 0 : uint32_t(st.st_size);
    e.dosTime = DosTime(st.st_mtime);
    // The folder goes in before its contents, so an extractor working from front to back has
    // created it by the time it reaches the files inside.
    out->push_back(e);
    if (e.folder) Walk(e.path, e.name + "\\", out);
  }
}

// ---- compression -------------------------------------------------------------------------------
// One piece of the output in file order: fixed bytes (header, name, checksum) and optionally
// a chunk that a worker compresses.
struct Segment {
  // Written before output, so a checksum can't share a segment with the chunk it follows; it
  // travels in the fixed part of the next one.
  std::vector<uint8_t> fixed;
  bool hasChunk = false;
  std::vector<uint8_t> input;
  // Kept separately because the worker frees input after compressing, while the writer still needs
  // the count to lower inFlight.
  size_t inputSize = 0;
  std::vector<uint8_t> output;  // chunk header and stream once compressed
  // Guarded by the mutex in CompressParallel. Segments without a chunk are marked done as soon as
  // they are queued.
  bool done = false;
};

int g_libdeflateLevel = 0;  // 0: zlib's compress2 at level 9

// Replaces out with a complete chunk: the uncompressed length, the compressed length, then one
// zlib stream. The level must be set before the first call on a thread, because the thread's
// compressor is created once with the level seen then.
void CompressChunk(const uint8_t* data, uint32_t n, std::vector<uint8_t>* out) {
  size_t len;
  if (g_libdeflateLevel) {
    // One compressor per thread, kept for the whole run.
    thread_local std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
        libdeflate_alloc_compressor(g_libdeflateLevel), libdeflate_free_compressor);
    if (!c) DieMsg("libdeflate_alloc_compressor");
    // Room for the worst case is reserved behind the chunk header, so the stream is compressed
    // straight into place and needs no copy; the last resize cuts the unused tail.
    const size_t bound = libdeflate_zlib_compress_bound(c.get(), n);
    out->resize(kChunkHeaderSize + bound);
    len = libdeflate_zlib_compress(c.get(), data, n, out->data() + kChunkHeaderSize, bound);
    if (len == 0) DieMsg("libdeflate_zlib_compress");
  } else {
    // zlen holds the capacity going into compress2 and the actual stream length coming out.
    uLongf zlen = compressBound(n);
    out->resize(kChunkHeaderSize + zlen);
    if (compress2(out->data() + kChunkHeaderSize, &zlen, data, n, 9) != Z_OK) DieMsg("compress2");
    len = zlen;
  }
  // The extractors here refuse chunks above this limit because they read them into fixed-size
  // buffers, so such a chunk must not be written.
  if (len > kMaxCompressedChunk) DieMsg("compressed chunk above 10 MiB");
  Put32(out->data(), n);
  Put32(out->data() + 4, uint32_t(len));
  out->resize(kChunkHeaderSize + len);
}

std::vector<uint8_t> HeaderBytes(const Entry& e) {
  FileRecordHeader h;
  h.nameLength = int32_t(e.name.size());
  h.size = int32_t(e.size);
  h.dosDateTime = e.dosTime;
  // These are Win32 attribute bits; inflate_write hands the stored value to SetFileAttributesA.
  h.attributes = e.folder ? 0x10 : 0x20;
  std::vector<uint8_t> b(kRecordHeaderSize);
  EncodeRecordHeader(h, b.data());
  b.insert(b.end(), e.name.begin(), e.name.end());
  return b;
}

std::vector<uint8_t> SettingsBlock() {
  SfxSettingsBlock s;
  s.extractionFolder = FolderCurrent;
  SetSettingsText(s.instanceId, kInstanceIdField, "0000000000", 10);
  // Tells the readers to expect a chunk header before each piece of file data. It has to be
  // nonzero because both compressing paths write chunks.
  s.compression = 1;
  s.overwriteMode = OverwriteAll;
  std::vector<uint8_t> b(kSettingsBlockSize);
  EncodeSettingsBlock(s, b.data());
  return b;
}

struct Stats {
  uint64_t bytesIn = 0, chunks = 0, files = 0, folders = 0;
};

// The plain loop: read, compress, write, one chunk at a time on this thread.
void CompressSerial(const std::vector<Entry>& entries, int outFd, Stats* st) {
  static uint8_t buffer[kIoBufferSize];
  std::vector<uint8_t> bytes = SettingsBlock(), chunk;
  WriteFully(outFd, bytes.data(), bytes.size(), "write");
  for (const Entry& e : entries) {
    bytes = HeaderBytes(e);
    WriteFully(outFd, bytes.data(), bytes.size(), "write");
    // The entry checksum is the 32-bit sum of Checksum over the name and over each chunk of
    // uncompressed data, wrapping on overflow. Inflate adds it up over the same pieces.
    uint32_t sum = Checksum(e.name.data(), e.name.size());
    if (!e.folder) {
      int fd = open(e.path.c_str(), O_RDONLY);
      if (fd < 0) Die("open " + e.path);
      // Reads exactly the size recorded by Walk, which is already in the header: a file that has
      // shrunk since then ends the run, and bytes added since are ignored. A 20 MiB file gives
      // chunks of 9, 9 and 2 MiB; an empty file gives none, just header, name and checksum.
      for (uint32_t pos = 0; pos < e.size;) {
        uint32_t n = std::min(e.size - pos, kChunkSize);
        if (!ReadFully(fd, buffer, n)) Die("read " + e.path);
        CompressChunk(buffer, n, &chunk);
        WriteFully(outFd, chunk.data(), chunk.size(), "write");
        sum += Checksum(buffer, n);
        pos += n;
        st->chunks++;
      }
      close(fd);
      st->files++;
      st->bytesIn += e.size;
    } else {
      st->folders++;
    }
    uint8_t c[4];
    Put32(c, sum);
    WriteFully(outFd, c, 4, "write");
  }
  // A zeroed header closes the entry list; readers stop there and expect no name or checksum after
  // it.
  uint8_t end[kRecordHeaderSize] = {};
  WriteFully(outFd, end, sizeof end, "write");
}

// Reader (this thread) -> N compressing workers -> writer thread, in file order. At most
// 2 N full chunks' worth of input is in flight, which bounds memory; counting bytes rather
// than chunks keeps the workers busy while one slow chunk holds up the writer behind a run
// of small files.
void CompressParallel(const std::vector<Entry>& entries, int outFd, int threads, Stats* st) {
  std::mutex mu;
  std::condition_variable cv;
  // A segment with a chunk sits in both queues. work hands it to whichever worker is free, while
  // ordered fixes its place in the output, so chunks may finish in any order.
  std::deque<std::shared_ptr<Segment>> ordered, work;
  size_t inFlight = 0;  // bytes of input read but not yet written
  // With 4 threads this is 8 chunks of 9 MiB, or 72 MiB. The chunk the reader has loaded but not
  // yet queued comes on top.
  const size_t maxInFlight = size_t(threads) * 2 * kChunkSize;
  bool readerDone = false;

  std::vector<std::thread> workers;
  for (int i = 0; i < threads; i++) {
    workers.emplace_back([&] {
      for (;;) {
        std::shared_ptr<Segment> s;
        {
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return !work.empty() || readerDone; });
          // Reached with an empty queue only when the reader is done, so work still queued at that
          // point is compressed before the workers leave.
          if (work.empty()) return;
          s = work.front();
          work.pop_front();
        }
        // Runs without the lock, so workers compress at the same time. The segment belongs to this
        // worker alone until done is set.
        CompressChunk(s->input.data(), uint32_t(s->input.size()), &s->output);
        // Swapping with an empty vector gives the memory back at once; clear() would keep the
        // capacity until the segment dies.
        std::vector<uint8_t>().swap(s->input);
        {
          std::lock_guard<std::mutex> lock(mu);
          // Setting this under the mutex also makes the finished output visible to the writer,
          // which checks done under the same mutex.
          s->done = true;
        }
        // Workers, writer and reader all wait on this one condition variable for different things;
        // notify_one could wake a thread that can't proceed and leave the right one asleep.
        cv.notify_all();
      }
    });
  }
  std::thread writer([&] {
    for (;;) {
      std::shared_ptr<Segment> s;
      {
        std::unique_lock<std::mutex> lock(mu);
        // Looks only at the front segment: a later chunk that is already compressed waits until
        // everything before it is written. The thread ends once the reader is done and the queue
        // is empty.
        cv.wait(lock, [&] { return (!ordered.empty() && ordered.front()->done) ||
                                   (ordered.empty() && readerDone); });
        if (ordered.empty()) return;
        s = ordered.front();
        ordered.pop_front();
      }
      WriteFully(outFd, s->fixed.data(), s->fixed.size(), "write");
      if (s->hasChunk) {
        WriteFully(outFd, s->output.data(), s->output.size(), "write");
        std::vector<uint8_t>().swap(s->output);
        std::lock_guard<std::mutex> lock(mu);
        // The budget is released after the write, not after compression, so finished chunks stuck
        // behind a slow one still count against the limit.
        inFlight -= s->inputSize;
      }
      cv.notify_all();
    }
  });

  // Queues a segment, blocking while its input would exceed the budget. Called from the reading
  // thread alone, so the order of calls is the order in the file. The caller must not touch the
  // segment afterwards, since a worker or the writer may be using it.
  auto push = [&](std::shared_ptr<Segment> s) {
    std::unique_lock<std::mutex> lock(mu);
    if (s->hasChunk) {
      s->inputSize = s->input.size();
      // Can't block forever: a chunk is at most kChunkSize and the limit is at least twice that,
      // so it fits once the writer has caught up.
      cv.wait(lock, [&] { return inFlight + s->inputSize <= maxInFlight; });
      inFlight += s->inputSize;
      work.push_back(s);
    } else {
      s->done = true;
    }
    ordered.push_back(s);
    lock.unlock();
    cv.notify_all();
  };

  auto fixed = std::make_shared<Segment>();
  fixed->fixed = SettingsBlock();
  push(fixed);
  for (const Entry& e : entries) {
    auto s = std::make_shared<Segment>();
    // The header and name travel with the first chunk. A 20 MiB file becomes four segments:
    // header, name and 9 MiB, then 9 MiB, then 2 MiB, then the checksum alone. A folder or empty
    // file is a single segment holding header, name and checksum.
    s->fixed = HeaderBytes(e);
    uint32_t sum = Checksum(e.name.data(), e.name.size());
    if (!e.folder) {
      int fd = open(e.path.c_str(), O_RDONLY);
      if (fd < 0) Die("open " + e.path);
      for (uint32_t pos = 0; pos < e.size;) {
        uint32_t n = std::min(e.size - pos, kChunkSize);
        s->hasChunk = true;
        s->input.resize(n);
        if (!ReadFully(fd, s->input.data(), n)) Die("read " + e.path);
        sum += Checksum(s->input.data(), n);
        pos += n;
        st->chunks++;
        push(s);
        // The pushed segment now belongs to the other threads, so the next chunk or the checksum
        // needs a new one.
        s = std::make_shared<Segment>();
      }
      close(fd);
      st->files++;
      st->bytesIn += e.size;
    } else {
      st->folders++;
    }
    uint8_t c[4];
    Put32(c, sum);
    s->fixed.insert(s->fixed.end(), c, c + 4);
    push(s);
  }
  auto end = std::make_shared<Segment>();
  end->fixed.assign(kRecordHeaderSize, 0);
  push(end);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set only after the end record is queued; otherwise the writer could find its queue empty and
    // stop before writing it.
    readerDone = true;
  }
  cv.notify_all();
  for (std::thread& t : workers) t.join();
  writer.join();
}

int Compress(int argc, char** argv) {
  int threads = 1;
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--libdeflate") == 0 && i + 1 < argc) {
      g_libdeflateLevel = std::atoi(argv[++i]);
      if (g_libdeflateLevel < 1 || g_libdeflateLevel > 12) DieMsg("--libdeflate needs 1 to 12");
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 2)
    DieMsg("usage: bench_zlib compress [--threads N] [--libdeflate LEVEL] CORPUS OUT");
  std::vector<Entry> entries;
  // The walk finishes before OUT is created, so a new OUT placed inside CORPUS isn't listed as one
  // of its own entries.
  Walk(args[0], "", &entries);
  int out = open(args[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) Die("create " + args[1]);
  Stats st;
  if (threads == 1) {
    CompressSerial(entries, out, &st);
  } else {
    CompressParallel(entries, out, threads, &st);
  }
  // OUT was truncated on opening and written from front to back, so its end offset is the number
  // of bytes produced.
  off_t size = lseek(out, 0, SEEK_END);
  if (close(out) != 0) Die("close " + args[1]);
  std::printf("threads=%d files=%llu folders=%llu bytes_in=%llu chunks=%llu bytes_out=%lld\n",
              threads, (unsigned long long)st.files, (unsigned long long)st.folders,
              (unsigned long long)st.bytesIn, (unsigned long long)st.chunks, (long long)size);
  return 0;
}

// ---- extraction ---------------------------------------------------------------------------------
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // Uses pread, which leaves the descriptor's file offset alone, so it can be mixed with the
  // sequential ReadFully calls on the same descriptor.
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      ssize_t got = pread(fd_, p, n, pos);
      if (got <= 0) return false;
      p += got;
      pos += got;
      n -= uint32_t(got);
    }
    return true;
  }
  int64_t Size() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
  }

 private:
  int fd_;
};

// Reverses DosTime. Months go back to counting from 0, and tm_isdst = -1 makes mktime work out
// whether daylight saving applied on that date.
time_t FromDosTime(uint32_t t) {
  struct tm lt = {};
  lt.tm_year = int((t >> 25) & 0x7F) + 80;
  lt.tm_mon = int((t >> 21) & 0x0F) - 1;
  lt.tm_mday = int((t >> 16) & 0x1F);
  lt.tm_hour = int((t >> 11) & 0x1F);
  lt.tm_min = int((t >> 5) & 0x3F);
  lt.tm_sec = int(t & 0x1F) * 2;
  lt.tm_isdst = -1;
  return mktime(&lt);
}

// Creates each prefix in turn: "out/a/b" makes out, out/a and out/a/b. Results are ignored because
// existing folders make mkdir fail too; if a folder is really missing, opening a file in it fails
// later. Starting at 1 skips the empty prefix before a leading slash.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string p = path.substr(0, i);
      mkdir(p.c_str(), 0755);
    }
  }
}

int Inflate(int argc, char** argv) {
  const bool withLibdeflate = argc >= 1 && std::strcmp(argv[0], "--libdeflate") == 0;
  if (withLibdeflate) {
    argc--;
    argv++;
  }
  if (argc != 2) DieMsg("usage: bench_zlib inflate [--libdeflate] SFX OUT_DIR");
  libdeflate_decompressor* decompressor = nullptr;
  if (withLibdeflate && !(decompressor = libdeflate_alloc_decompressor()))
    DieMsg("libdeflate_alloc_decompressor");
  int in = open(argv[0], O_RDONLY);
  if (in < 0) Die(std::string("open ") + argv[0]);
  FdSource src(in);
  uint8_t mz[2] = {};
  uint32_t start = 0;
  // Without the MZ signature of a Windows image the file is taken as a bare payload and start
  // stays 0. Behind an image, 0 means that no payload was found.
  if (src.ReadAt(0, mz, 2) && mz[0] == 'M' && mz[1] == 'Z') {
    start = FindPayloadStart(src);
    if (start == 0) DieMsg("no payload behind the image");
  }
  std::string base = argv[1];
  MakeFolders(base);
  uint8_t block[kSettingsBlockSize];
  // The reads through src haven't moved the file offset, so it is set here once; from then on the
  // payload is read strictly in sequence.
  if (lseek(in, start, SEEK_SET) < 0 || !ReadFully(in, block, sizeof block))
    DieMsg("short settings block");
  const bool compression = DecodeSettingsBlock(block).compression != 0;
  static uint8_t input[kIoBufferSize];
  std::vector<uint8_t> output;
  uint64_t files = 0, bytes = 0, chunks = 0;
  for (;;) {
    uint8_t raw[kRecordHeaderSize];
    if (!ReadFully(in, raw, sizeof raw)) DieMsg("truncated entry list");
    FileRecordHeader h = DecodeRecordHeader(raw);
    if (h.IsEndRecord()) break;
    if (h.nameLength < 0 || h.size < 0 || uint32_t(h.nameLength) > 4096) DieMsg("bad header");
    std::string name(size_t(h.nameLength), '\0');
    if (!ReadFully(in, name.data(), name.size())) DieMsg("truncated name");
    // Taken over the name as stored, before the backslashes are replaced, since that is what the
    // compressing side summed.
    uint32_t sum = Checksum(name.data(), name.size());
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string path = (h.kind == EntrySelfDeleteHelper ? base + "/.helper/" : base + "/") + name;
    if (h.IsFolder()) {
      MakeFolders(path);
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        // The parent may be missing because no folder entry came before the file, as with the
        // .helper folder that this function adds to the path itself. Creating folders only after a
        // failed open saves those calls for the other files.
        MakeFolders(path.substr(0, path.rfind('/')));
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (fd < 0) Die("create " + path);
      for (int64_t p = 0; p < h.size;) {
        uint32_t n;
        if (compression) {
          uint8_t ch[kChunkHeaderSize];
          if (!ReadFully(in, ch, sizeof ch)) DieMsg("truncated chunk header");
          uint32_t u = Get32(ch), c = Get32(ch + 4);
          // Checked before the read because input is a fixed buffer.
          if (c > kMaxCompressedChunk) DieMsg("chunk above 10 MiB");
          if (!ReadFully(in, input, c)) DieMsg("truncated chunk");
          output.resize(u);
          if (decompressor) {
            // With a null pointer for the actual size, libdeflate reports success only if the
            // stream yields exactly u bytes. The zlib branch gets the same check by comparing
            // total_out.
            if (libdeflate_zlib_decompress(decompressor, input, c, output.data(), u, nullptr) !=
                LIBDEFLATE_SUCCESS)
              DieMsg("bad stream in " + path);
          } else {
            z_stream zs{};
            zs.next_in = input;
            zs.avail_in = c;
            zs.next_out = output.data();
            zs.avail_out = u;
            if (inflateInit(&zs) != Z_OK || inflate(&zs, Z_FINISH) != Z_STREAM_END ||
                zs.total_out != u)
              DieMsg("bad stream in " + path);
            inflateEnd(&zs);
          }
          WriteFully(fd, output.data(), u, "write");
          sum += Checksum(output.data(), u);
          n = u;
          chunks++;
        } else {
          n = uint32_t(std::min<int64_t>(h.size - p, kIoBufferSize));
          if (!ReadFully(in, input, n)) DieMsg("truncated data");
          WriteFully(fd, input, n, "write");
          sum += Checksum(input, n);
        }
        // Advances by uncompressed bytes, as h.size counts those and not the stored ones.
        p += n;
      }
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = FromDosTime(h.dosDateTime);
      times[0].tv_nsec = times[1].tv_nsec = 0;
      // Must come after the last write, which would set the modification time to now again.
      futimens(fd, times);
      if (close(fd) != 0) Die("close " + path);
      files++;
      bytes += uint64_t(h.size);
    }
    uint8_t c[4];
    if (!ReadFully(in, c, 4)) DieMsg("truncated checksum");
    // The stored checksum follows the data, so a mismatch shows only once the file is complete;
    // the run then stops and leaves that file in place.
    if (Get32(c) != sum) DieMsg("checksum differs for " + path);
  }
  close(in);
  // Does nothing for the null pointer left when zlib was used.
  libdeflate_free_decompressor(decompressor);
  std::printf("files=%llu bytes=%llu chunks=%llu\n", (unsigned long long)files,
              (unsigned long long)bytes, (unsigned long long)chunks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "compress") == 0) return Compress(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "inflate") == 0) return Inflate(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: bench_zlib compress [--threads N] [--libdeflate LEVEL] CORPUS OUT\n"
               "       bench_zlib inflate [--libdeflate] SFX OUT_DIR\n");
  return 2;
}
