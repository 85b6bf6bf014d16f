#include "buildjob.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "pe_resources.h"
#include "block_compressor.h"
#include "chunk_compressor.h"
#include "duplicates.h"
#include "reproducible.h"
#include "u_entry_names.h"
#include "swutils.h"
#include "u_messages.h"
#include "u_shared.h"

namespace stowkit {

std::atomic<bool> CancelRequested{false};

void OutputFile::WriteAt(int64_t, const void*, size_t) {
  throw BuildError(SystemMessage(50));  // this kind of file cannot seek (ERROR_NOT_SUPPORTED)
}

bool SwResourcePatcher::CopyIconGroup(const std::string& source, const std::string& target) {
  return stowkit::CopyIconGroup(source, target);
}
bool SwResourcePatcher::CopyVersionInfo(const std::string& source, const std::string& target) {
  return stowkit::CopyVersionInfo(source, target);
}
bool SwResourcePatcher::HasIconGroup(const std::string& source) {
  return HasResourceOfType(source, kRtGroupIcon);
}
bool SwResourcePatcher::HasVersionInfo(const std::string& source) {
  return HasResourceOfType(source, kRtVersion);
}
bool SwResourcePatcher::SetManifest(const std::string& target, const std::string& manifest) {
  return SetFileResource(target, ResName::Id(kRtManifest), ResName::Id(1), manifest.data(),
                         manifest.size());
}

namespace {

constexpr int64_t k2GiB = int64_t(1) << 31;
constexpr uint32_t kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
constexpr int64_t kLargestHeadImage = int64_t(256) << 20;

// The SFX file would reach the format's 2 GiB limit; such a file is of no use to anybody.
class SfxLimitError : public BuildError {
 public:
  using BuildError::BuildError;
};

// The folder part of a path, without its last separator (a trail byte is never taken
// for the separator).
std::string ParentFolder(const std::string& path, const Disk& disk) {
  size_t cut = std::string::npos;
  const auto lead = [&](uint8_t c) { return disk.IsPathLeadByte(c); };
  for (size_t i = 0; i < path.size();) {
    const size_t step = CharSizeBy(path.data(), path.size(), i, lead);
    if (step == 1 && path[i] == disk.Separator()) cut = i;
    i += step;
  }
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// ---- compression -----------------------------------------------------------------------

// The memory held by chunks between reading and writing, against a fixed budget.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  bool Fits(uint64_t bytes) const { return used_.load() + bytes <= limit_; }
  bool Idle() const { return used_.load() == 0; }
  void Add(uint64_t bytes) { used_ += bytes; }
  void Remove(uint64_t bytes) { used_ -= bytes; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// The most a chunk of n bytes holds at once: its input beside the largest zlib stream.
uint64_t ChunkCharge(uint32_t n, bool compress) {
  return compress ? uint64_t(n) + ChunkCompressor::Bound(n) : uint64_t(n);
}

// One chunk of file data on its way into the SFX file.
struct ChunkJob {
  ChunkJob() = default;
  ChunkJob(const ChunkJob&) = delete;
  ChunkJob& operator=(const ChunkJob&) = delete;
  ~ChunkJob() { Charge(0); }

  // Counts `bytes` against the budget (if any) in place of the chunk's earlier charge.
  void Charge(uint64_t bytes) {
    if (!budget) return;
    budget->Add(bytes);
    budget->Remove(charge);
    charge = bytes;
  }

  std::vector<uint8_t> input;
  std::vector<uint8_t> output;  // one complete zlib stream
  uint32_t length = 0;          // uncompressed bytes
  uint32_t checksum = 0;
  bool compressionFailed = false;
  bool outOfMemory = false;  // no room for the compressor or the compressed data
  bool done = false;
  bool deflated = false;  // output holds the stream (or, uncompressed, the raw data)
  MemoryBudget* budget = nullptr;
  uint64_t charge = 0;
  // A whole small file read on a worker: its path, and what opening or reading it threw.
  const std::string* path = nullptr;
  std::exception_ptr openError, readError;
};

// Consecutive small files that one worker opens, reads and compresses in one go, so that
// thousands of files cost as many hand-overs between threads as a few chunks do.
struct ReadBatch {
  std::vector<std::shared_ptr<ChunkJob>> files;
};

class Deflater {
 public:
  explicit Deflater(int level) : compressor_(level) {}

  // The whole chunk in one call, into one complete zlib stream.
  void Compress(ChunkJob& job) {
    try {
      CompressInto(job);
    } catch (const std::bad_alloc&) {
      job.outOfMemory = true;
    }
    job.deflated = true;
  }

 private:
  void CompressInto(ChunkJob& job) {
    job.checksum = Checksum(job.input.data(), job.length);
    if (!compressor_.Ready()) {
      job.outOfMemory = true;  // the level is checked long before: only memory can fail
      return;
    }
    if (!compressor_.Compress(job.input.data(), job.length, &job.output)) {
      job.compressionFailed = true;
    }
    std::vector<uint8_t>().swap(job.input);  // the raw data is no longer needed
    if (job.budget) {
      // A chunk read ahead may wait for the writer: only the stream itself stays, and the
      // unused part of the output buffer goes back at once.
      std::vector<uint8_t>(job.output.begin(), job.output.end()).swap(job.output);
      job.Charge(job.output.size());
    }
  }

  ChunkCompressor compressor_;
};

// The raw data of a chunk as it goes into an uncompressed payload.
void KeepRaw(ChunkJob& job) {
  job.checksum = Checksum(job.input.data(), job.length);
  job.output.swap(job.input);
  job.deflated = true;
}

// Opens and reads a small file of a batch whole; false (with the error kept) on failure.
bool ReadWhole(Disk& disk, ChunkJob& job) {
  std::unique_ptr<InputFile> in;
  try {
    in = disk.OpenRead(*job.path);
  } catch (...) {
    job.openError = std::current_exception();
    return false;
  }
  try {
    job.input.resize(job.length);
    in->ReadExact(job.input.data(), job.length);
  } catch (...) {
    job.readError = std::current_exception();
    return false;
  }
  return true;
}

// Compresses chunks, and reads batches of small files, on worker threads. Without
// compressing workers, chunks are compressed on the calling thread (Finish), and the
// workers (if any) only read batches ahead.
class CompressorPool {
 public:
  CompressorPool(int workers, bool compressOnWorkers, int level, bool compress, Disk& disk)
      : level_(level), compress_(compress), onWorkers_(compressOnWorkers && workers > 0),
        disk_(disk) {
    // Only a pool that compresses on the calling thread needs a compressor there.
    if (!onWorkers_) inline_ = std::make_unique<Deflater>(level);
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~CompressorPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool ReadsAhead() const { return !threads_.empty(); }

  void Submit(const std::shared_ptr<ChunkJob>& job) {
    if (!onWorkers_) {
      inline_->Compress(*job);
      job->done = true;
      return;
    }
    Queue(Task{job, nullptr});
  }

  void SubmitBatch(const std::shared_ptr<ReadBatch>& batch) { Queue(Task{nullptr, batch}); }

  // Waits until the job is compressed. Whenever another job finishes first, onFinished
  // (if given) runs without the lock: the memory that job gave back may be read into.
  void Wait(const ChunkJob& job, const std::function<void()>& onFinished = {}) {
    if (threads_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job.done) {
      const uint64_t seen = finishedCount_;
      finished_.wait(lock, [&] { return job.done || finishedCount_ != seen; });
      if (job.done || !onFinished) continue;
      lock.unlock();
      onFinished();
      lock.lock();
    }
  }

  // A chunk that was only read on a worker is compressed here.
  void Finish(ChunkJob& job) {
    if (job.deflated) return;
    if (compress_) {
      inline_->Compress(job);
    } else {
      KeepRaw(job);
    }
  }

 private:
  struct Task {
    std::shared_ptr<ChunkJob> job;
    std::shared_ptr<ReadBatch> batch;
  };

  void Queue(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void Work() {
    std::unique_ptr<Deflater> deflater;
    if (onWorkers_ && compress_) deflater = std::make_unique<Deflater>(level_);
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      if (task.job) {
        deflater->Compress(*task.job);
      } else {
        for (const std::shared_ptr<ChunkJob>& file : task.batch->files) {
          // The build stops at the first file that fails; the rest need not be read.
          if (!ReadWhole(disk_, *file)) break;
          if (!onWorkers_) continue;
          if (compress_) {
            deflater->Compress(*file);
          } else {
            KeepRaw(*file);
          }
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (task.job) task.job->done = true;
        if (task.batch)
          for (const std::shared_ptr<ChunkJob>& file : task.batch->files) file->done = true;
        ++finishedCount_;
      }
      finished_.notify_all();
    }
  }

  const int level_;
  const bool compress_;
  const bool onWorkers_;
  Disk& disk_;
  std::unique_ptr<Deflater> inline_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Task> queue_;
  uint64_t finishedCount_ = 0;
  bool stop_ = false;
};

// ---- reading ahead ---------------------------------------------------------------------

// Files up to this size are read whole on a worker, many to a batch.
constexpr int32_t kSmallFile = int32_t(1) << 20;
constexpr size_t kBatchFiles = 128;
constexpr uint64_t kBatchBytes = uint64_t(1) << 20;
// The slots of a full batch: each file has its opening and its one chunk.
constexpr size_t kBatchSlots = 2 * kBatchFiles;

// What the reader produced for one step of one file: the file opened (or failed to), or
// one chunk read (or failed to be read). A small file read on a worker has both its steps
// in one job, whose errors the writer takes when it gets there.
struct ReadSlot {
  size_t entry = 0;
  bool isOpen = false;
  std::exception_ptr error;
  std::shared_ptr<ChunkJob> job;
};

// Reads the files of the entry list in order, chunk by chunk, ahead of the writer, and
// hands each chunk to the compressor; runs of small files go to the workers in batches,
// which open, read and compress them there. The writer consumes the slots in the same
// order and decides what becomes of them, so the SFX file's bytes, the progress calls and
// the points at which cancellation and errors take effect are those of a plain sequential
// build.
class ReadAhead {
 public:
  // budget == null: nothing is read ahead, each chunk is read when it is taken. With
  // smallOnly, only batches of small files are read ahead.
  ReadAhead(const std::vector<tfile>& files, const std::vector<bool>& stored, Disk& disk,
            CompressorPool& pool, bool compress, size_t maxSlots, MemoryBudget* budget,
            bool smallOnly)
      : files_(files), stored_(stored), disk_(disk), pool_(pool), compress_(compress),
        maxSlots_(maxSlots), budget_(budget), smallOnly_(smallOnly) {}

  // The next slot, which must belong to entry; reads more first when needed.
  ReadSlot Take(size_t entry) {
    Fill();
    while (slots_.empty() && !exhausted_) ReadOne();
    if (slots_.empty() || slots_.front().entry != entry)
      throw SourceShrankError(files_[entry].path);  // cannot happen
    ReadSlot slot = std::move(slots_.front());
    slots_.pop_front();
    Fill();
    return slot;
  }

  // Reads ahead as far as the budget allows now (while the writer waits for a chunk).
  void Refill() { Fill(); }

  // Nothing more will be taken (cancellation or an error): stop reading.
  void Stop() {
    exhausted_ = true;
    slots_.clear();
    input_.reset();
  }

 private:
  // Reads ahead while the next step fits into the budget; the chunk the writer waits for
  // is read in any case (Take), so a build always moves on.
  void Fill() {
    while (budget_ && !exhausted_ && slots_.size() < maxSlots_ && budget_->Fits(NextCharge())) {
      const bool small = NextIsSmall();
      if (smallOnly_ && !small) return;
      // A batch of small files waits until a whole one fits among the slots: taking a file
      // at a time would hand every single file over to a worker and back again.
      if (small && !slots_.empty() && slots_.size() + kBatchSlots > maxSlots_) return;
      ReadOne();
    }
  }

  void SkipUnstored() {
    while (entry_ < files_.size() && !stored_[entry_]) ++entry_;
  }

  bool Small(size_t i) const { return pool_.ReadsAhead() && files_[i].size <= kSmallFile; }

  bool NextIsSmall() {
    if (input_) return false;
    SkipUnstored();
    return entry_ >= files_.size() || Small(entry_);
  }

  uint64_t NextCharge() {
    if (!input_) {
      SkipUnstored();
      if (entry_ < files_.size() && Small(entry_))
        return ChunkCharge(uint32_t(files_[entry_].size), compress_);
      return 0;  // opening the next file holds no data
    }
    const int64_t left = int64_t(files_[entry_].size) - position_;
    return ChunkCharge(uint32_t(std::min<int64_t>(left, kChunkSize)), compress_);
  }

  // A run of small files, as many as one batch takes and the budget allows (the first one
  // in any case).
  void ReadBatchAhead() {
    auto batch = std::make_shared<ReadBatch>();
    uint64_t bytes = 0;
    while (entry_ < files_.size() && Small(entry_) && batch->files.size() < kBatchFiles &&
           bytes < kBatchBytes && (batch->files.empty() || slots_.size() + 2 <= maxSlots_)) {
      const tfile& f = files_[entry_];
      const uint32_t n = uint32_t(std::max<int32_t>(f.size, 0));
      const uint64_t charge = ChunkCharge(n, compress_);
      if (!batch->files.empty() && budget_ && !budget_->Fits(charge)) break;
      auto job = std::make_shared<ChunkJob>();
      job->length = n;
      job->path = &f.path;
      job->budget = budget_;
      job->Charge(charge);
      ReadSlot open;
      open.entry = entry_;
      open.isOpen = true;
      open.job = job;
      slots_.push_back(std::move(open));
      if (n > 0) {
        ReadSlot chunk;
        chunk.entry = entry_;
        chunk.job = job;
        slots_.push_back(std::move(chunk));
      }
      batch->files.push_back(std::move(job));
      bytes += n;
      ++entry_;
      SkipUnstored();
    }
    pool_.SubmitBatch(batch);
  }

  void ReadOne() {
    if (!input_) {
      SkipUnstored();
      if (entry_ >= files_.size()) {
        exhausted_ = true;
        return;
      }
      if (Small(entry_)) {
        ReadBatchAhead();
        return;
      }
      ReadSlot open;
      open.entry = entry_;
      open.isOpen = true;
      try {
        input_ = disk_.OpenRead(files_[entry_].path);
      } catch (...) {
        open.error = std::current_exception();
        exhausted_ = true;  // the build stops at this file
      }
      slots_.push_back(std::move(open));
      position_ = 0;
      if (input_ && files_[entry_].size <= 0) NextEntry();
      return;
    }
    const tfile& f = files_[entry_];
    const uint32_t n = uint32_t(std::min<int64_t>(int64_t(f.size) - position_, kChunkSize));
    ReadSlot slot;
    slot.entry = entry_;
    auto job = std::make_shared<ChunkJob>();
    job->length = n;
    job->budget = budget_;
    job->Charge(ChunkCharge(n, compress_));
    try {
      job->input.resize(n);
      input_->ReadExact(job->input.data(), n);
    } catch (...) {
      slot.error = std::current_exception();
      slots_.push_back(std::move(slot));
      exhausted_ = true;
      input_.reset();
      return;
    }
    if (compress_) {
      pool_.Submit(job);
    } else {
      KeepRaw(*job);
      job->done = true;
    }
    slot.job = std::move(job);
    slots_.push_back(std::move(slot));
    position_ += n;
    if (position_ >= f.size) NextEntry();
  }

  void NextEntry() {
    input_.reset();  // closes the source file
    ++entry_;
  }

  const std::vector<tfile>& files_;
  const std::vector<bool>& stored_;
  Disk& disk_;
  CompressorPool& pool_;
  const bool compress_;
  const size_t maxSlots_;
  MemoryBudget* const budget_;
  const bool smallOnly_;
  std::deque<ReadSlot> slots_;
  std::unique_ptr<InputFile> input_;
  size_t entry_ = 0;
  int64_t position_ = 0;
  bool exhausted_ = false;
};

// ---- writing -----------------------------------------------------------------------------

// The temporary file a build writes: removed on every way out unless it took the target's
// place.
class TemporaryFile {
 public:
  explicit TemporaryFile(Disk& disk) : disk_(disk) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }
  void Own(const std::string& path) { path_ = path; }
  void Release() { path_.clear(); }
  void Remove() {
    if (!path_.empty()) disk_.RemoveTemporary(path_);
    path_.clear();
  }

 private:
  Disk& disk_;
  std::string path_;
};

// The PE checksum of a whole file, summed while it is written: 16-bit little-endian words
// added with end-around carry (the field itself counted as zero), plus the file's length.
class PeFileChecksum {
 public:
  // n bytes at the file offset `at`, where only zero bytes were counted before.
  void Add(uint64_t at, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (n > 0 && (at & 1)) {
      sum_ += uint64_t(*p++) << 8;
      --n;
    }
    uint64_t s = 0;
    for (; n >= 2; p += 2, n -= 2) s += uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    if (n) s += *p;
    sum_ += s;
  }
  uint32_t Finish(uint64_t length) const {
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + length);
  }

 private:
  uint64_t sum_ = 0;
};

// Where the PE CheckSum field of an image lies; 0 when the image has no PE header.
size_t PeChecksumOffset(const std::vector<uint8_t>& image) {
  if (image.size() < 0x40) return 0;
  const uint32_t pe = Get32(image.data() + 0x3C);
  const uint64_t field = uint64_t(pe) + 24 + 64;
  if (field + 4 > image.size() || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) return 0;
  return size_t(field);
}

// The target file being appended to, with the 2 GiB limit of the format. Small writes
// (headers, names, checksums, the streams of small files) are gathered into one buffer and
// reach the file a megabyte at a time; Flush hands over what is left.
// Records written through a writer's Write.
template <class Out>
class RecordWrites {
 public:
  void Write32(uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    static_cast<Out*>(this)->Write(b, 4);
  }
  void WriteHeader(const FileRecordHeader& h) {
    uint8_t b[kRecordHeaderSize];
    EncodeRecordHeader(h, b);
    static_cast<Out*>(this)->Write(b, sizeof b);
  }
};

class SfxWriter : public RecordWrites<SfxWriter> {
 public:
  static constexpr size_t kBufferSize = size_t(1) << 20;

  SfxWriter(OutputFile& out, std::string target, ContentHash* hash, PeFileChecksum* checksum)
      : out_(out), target_(std::move(target)), hash_(hash), checksum_(checksum),
        end_(out.Position()) {
    buffer_.reserve(kBufferSize);
  }

  void Write(const void* data, size_t n) {
    const int64_t at = end_;
    if (end_ + int64_t(n) >= k2GiB) {
      throw SfxLimitError(FormatText(msg::Text(msg::kSfxTooLarge), {target_}), target_);
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (buffer_.size() + n > kBufferSize) Flush();
    if (n >= kBufferSize) {
      out_.Write(p, n);
    } else {
      buffer_.insert(buffer_.end(), p, p + n);
    }
    end_ += int64_t(n);
    if (hash_) hash_->Update(data, n);
    if (checksum_) checksum_->Add(uint64_t(at), data, n);
  }

  void WriteChunk(const ChunkJob& job) {
    if (job.outOfMemory) throw BuildError(SystemMessage(8));
    if (job.compressionFailed) throw BuildError(msg::Text(msg::kCompressionError));
    if (job.output.size() > kMaxCompressedChunk) throw BuildError(SystemMessage(8));
    Write32(job.length);
    Write32(uint32_t(job.output.size()));
    Write(job.output.data(), job.output.size());
  }

  // Everything written so far reaches the file.
  void Flush() {
    if (buffer_.empty()) return;
    out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  OutputFile& out_;
  std::string target_;
  ContentHash* hash_;
  PeFileChecksum* checksum_;
  int64_t end_;  // the file's size once the buffer is written
  std::vector<uint8_t> buffer_;
};

struct JobState {
  int64_t totalBytes = 0;
  int64_t finishedBytes = 0;
};

void WriteSelfDeleteEntry(SfxWriter& w, const Blob& image, bool compression,
                          CompressorPool& pool) {
  FileRecordHeader h;
  h.kind = EntrySelfDeleteHelper;
  h.nameLength = int32_t(kHelperEntryNameLength);
  h.size = int32_t(image.size);
  w.WriteHeader(h);
  w.Write(kHelperEntryName, kHelperEntryNameLength);
  uint32_t sum = Checksum(kHelperEntryName, kHelperEntryNameLength);
  for (size_t pos = 0; pos < image.size;) {
    const uint32_t n = uint32_t(std::min<size_t>(image.size - pos, kChunkSize));
    if (compression) {
      auto job = std::make_shared<ChunkJob>();
      job->length = n;
      job->input.assign(image.data + pos, image.data + pos + n);
      pool.Submit(job);
      pool.Wait(*job);
      w.WriteChunk(*job);
      sum += job->checksum;
    } else {
      w.Write(image.data + pos, n);
      sum += Checksum(image.data + pos, n);
    }
    pos += n;
  }
  w.Write32(sum);
}

// The solid form's entry list, gathered in memory to be compressed as a whole.
class ListWriter : public RecordWrites<ListWriter> {
 public:
  void Write(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  std::vector<uint8_t> bytes;
};

template <class Out>
void WriteFolderEntry(Out& w, const tfile& f) {
  FileRecordHeader h;
  h.kind = EntryOrdinary;
  h.nameLength = int32_t(f.storedName.size());
  h.size = 0;
  h.dosDateTime = f.time;
  h.attributes = f.attributes;
  w.WriteHeader(h);
  w.Write(f.storedName.data(), f.storedName.size());
  w.Write32(Checksum(f.storedName.data(), f.storedName.size()));
}

FileRecordHeader FileHeader(const BuildOptions& options, Disk& disk, const tfile& f) {
  FileRecordHeader h;
  h.kind = options.ExtractionMode == ExtractAndRun && disk.SamePath(f.path, options.ExecutableFile)
               ? EntryExecutable
               : EntryOrdinary;
  h.nameLength = int32_t(f.storedName.size());
  h.size = f.size;
  h.dosDateTime = f.time;
  h.attributes = f.attributes;
  return h;
}

// A file with the contents of the earlier entry number `target`, whose data sum to
// `dataSum`: its header, its name, the reference record and its checksum.
template <class Out>
void WriteReferenceEntry(Out& w, const BuildOptions& options, BuildContext& ctx,
                         JobState& job, const tfile& f, uint32_t target, uint32_t dataSum) {
  if (ctx.progress->Exists()) {
    ctx.progress->SetSourceLine(f.path);
    ctx.progress->Dispatch();
  }
  FileRecordHeader h = FileHeader(options, *ctx.disk, f);
  h.reference = true;
  w.WriteHeader(h);
  w.Write(f.storedName.data(), f.storedName.size());
  uint8_t record[kReferenceRecordSize];
  EncodeReference(target, record);
  w.Write(record, sizeof record);
  w.Write32(Checksum(f.storedName.data(), f.storedName.size()) + dataSum);
  ctx.progress->ReportProgress(f.size, f.size, job.finishedBytes, job.totalBytes);
  job.finishedBytes += f.size;
}

// Returns the checksum of the file's data.
uint32_t WriteFileEntry(SfxWriter& w, const BuildOptions& options, BuildContext& ctx,
                        JobState& job, const tfile& f, size_t index, ReadAhead& reader,
                        CompressorPool& pool) {
  Disk& disk = *ctx.disk;
  if (ctx.progress->Exists()) {
    ctx.progress->SetSourceLine(f.path);
    ctx.progress->Dispatch();
  }
  ReadSlot open = reader.Take(index);
  if (open.error) std::rethrow_exception(open.error);
  if (open.job) {  // a small file, opened on a worker
    pool.Wait(*open.job, [&] { reader.Refill(); });
    if (open.job->openError) std::rethrow_exception(open.job->openError);
  }

  w.WriteHeader(FileHeader(options, disk, f));
  w.Write(f.storedName.data(), f.storedName.size());
  const uint32_t nameSum = Checksum(f.storedName.data(), f.storedName.size());
  uint32_t sum = nameSum;

  int64_t position = 0;
  while (!CancelRequested && position < f.size) {
    ReadSlot slot = reader.Take(index);
    if (slot.error) std::rethrow_exception(slot.error);
    ChunkJob& chunk = *slot.job;
    pool.Wait(chunk, [&] { reader.Refill(); });
    if (chunk.readError) std::rethrow_exception(chunk.readError);
    pool.Finish(chunk);
    if (options.Compression) {
      w.WriteChunk(chunk);
    } else {
      w.Write(chunk.output.data(), chunk.output.size());  // raw data
    }
    ctx.progress->ReportProgress(int32_t(position), f.size, job.finishedBytes, job.totalBytes);
    sum += chunk.checksum;
    position += chunk.length;
  }
  if (position < f.size) reader.Stop();  // cancelled inside the file
  w.Write32(sum);
  ctx.progress->ReportProgress(f.size, f.size, job.finishedBytes, job.totalBytes);
  job.finishedBytes += f.size;
  return sum - nameSum;
}

// ---- the solid form ------------------------------------------------------------------------

// One block of the solid form on its way into the SFX file.
struct BlockJob {
  uint32_t length = 0;  // uncompressed bytes
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;  // one LZMA2 stream
  bool failed = false;
  bool outOfMemory = false;
  bool done = false;
};

// Compresses blocks on worker threads, each with its own encoder; with no workers, on the
// calling thread. The stream of a block depends only on its bytes and the preset. A block
// takes a minute or more at the high levels: while the calling thread waits for one (or
// compresses one itself) it runs pump every few dozen milliseconds, so the progress dialog
// stays responsive, and a cancel, or the pool's end after an error, stops every encoder
// within one LZMA2 chunk.
class BlockPool {
 public:
  BlockPool(int workers, int matchThreads, const SolidPreset& preset, std::function<void()> pump)
      : preset_(preset), matchThreads_(matchThreads), pump_(std::move(pump)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~BlockPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    abandoned_ = true;
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Submit(const std::shared_ptr<BlockJob>& job) {
    if (threads_.empty()) {
      if (!inline_) inline_ = std::make_unique<BlockCompressor>(preset_, matchThreads_);
      Compress(*inline_, *job, [this] {
        pump_();
        return GoOn();
      });
      job->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_one();
  }

  void Wait(const BlockJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_.wait_for(lock, std::chrono::milliseconds(40), [&] { return job.done; })) {
      lock.unlock();
      pump_();
      lock.lock();
    }
  }

 private:
  bool GoOn() const { return !CancelRequested && !abandoned_; }

  static void Compress(BlockCompressor& compressor, BlockJob& job, const std::function<bool()>& goOn) {
    try {
      if (!compressor.Ready()) {
        job.outOfMemory = true;
      } else if (!compressor.Compress(job.input.data(), job.input.size(), &job.output, goOn)) {
        job.failed = true;
      }
    } catch (const std::bad_alloc&) {
      job.outOfMemory = true;
    }
    std::vector<uint8_t>().swap(job.input);
  }

  void Work() {
    BlockCompressor compressor(preset_, matchThreads_);
    for (;;) {
      std::shared_ptr<BlockJob> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Compress(compressor, *job, [this] { return GoOn(); });
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  const SolidPreset preset_;
  const int matchThreads_;
  std::unique_ptr<BlockCompressor> inline_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::shared_ptr<BlockJob>> queue_;
  bool stop_ = false;
  std::atomic<bool> abandoned_{false};
  const std::function<void()> pump_;
};

// How many blocks are compressed at once: one per two threads (an encoder and its match
// finder), as many as the memory budget holds (at least one), never more than there are
// blocks.
int SolidWorkers(int threads, uint64_t budget, const SolidPreset& preset, int64_t dataBytes) {
  const int64_t blocks = (dataBytes + preset.blockSize - 1) / preset.blockSize;
  int64_t n = std::max(1, threads / 2);
  n = std::min<int64_t>(n, std::max<int64_t>(1, int64_t(budget / preset.workerMemory)));
  n = std::min<int64_t>(n, std::max<int64_t>(1, blocks));
  return int(n);
}

// The solid form's entry list: the helper entry, every entry with a data record (or the
// reference record of a file whose data an earlier file has, -r), the end record.
void WriteSolidList(ListWriter& w, const BuildOptions& options, BuildContext& ctx, JobState& job,
                    const std::vector<tfile>& files, const std::vector<bool>& stored,
                    const std::vector<int64_t>& sameAs, const std::vector<uint32_t>& sums,
                    uint32_t helperSum) {
  Disk& disk = *ctx.disk;
  if (options.SelfDeleteMode) {
    FileRecordHeader h;
    h.kind = EntrySelfDeleteHelper;
    h.nameLength = int32_t(kHelperEntryNameLength);
    h.size = int32_t(ctx.selfDelete.size);
    w.WriteHeader(h);
    w.Write(kHelperEntryName, kHelperEntryNameLength);
    w.Write32(kSourceBlocks);
    w.Write32(Checksum(kHelperEntryName, kHelperEntryNameLength) + helperSum);
  }
  // Each entry's place in the list, for the references.
  uint32_t entryNumber = options.SelfDeleteMode ? 1 : 0;
  std::vector<uint32_t> numbers(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const tfile& f = files[i];
    numbers[i] = entryNumber;
    if (f.attributes & kAttributeDirectory) {
      WriteFolderEntry(w, f);
    } else if (!stored[i]) {
      continue;
    } else if (sameAs[i] != kNoDuplicate) {
      const size_t o = size_t(sameAs[i]);
      WriteReferenceEntry(w, options, ctx, job, f, numbers[o], sums[o]);
    } else {
      w.WriteHeader(FileHeader(options, disk, f));
      w.Write(f.storedName.data(), f.storedName.size());
      w.Write32(kSourceBlocks);
      w.Write32(Checksum(f.storedName.data(), f.storedName.size()) + sums[i]);
    }
    ++entryNumber;
  }
  const uint8_t endRecord[kRecordHeaderSize] = {};
  w.Write(endRecord, sizeof endRecord);
}

// The solid payload behind the settings block: the solid header, the blocks, their end,
// and the entry list with a data record for every file (a reference record for a file
// whose data an earlier file has, -r). The helper's data, when asked for, comes first, then
// the data of the files that are read, in the order of the list.
void WriteSolidPayload(SfxWriter& w, const BuildOptions& options, BuildContext& ctx,
                       JobState& job, const std::vector<tfile>& files,
                       const std::vector<bool>& stored, const std::vector<bool>& read,
                       const std::vector<int64_t>& sameAs) {
  Disk& disk = *ctx.disk;
  int64_t dataBytes = options.SelfDeleteMode ? int64_t(ctx.selfDelete.size) : 0;
  for (size_t i = 0; i < files.size(); ++i)
    if (read[i]) dataBytes += files[i].size;
  const SolidPreset preset = SolidPresetForLevel(ctx.level);
  const int workers = SolidWorkers(ctx.threads, ctx.memoryBudget, preset, dataBytes);

  SolidHeader header;
  header.blockSize = preset.blockSize;
  header.dictionaryProperty = preset.dictionaryProperty;
  uint8_t raw[kSolidHeaderSize];
  EncodeSolidHeader(header, raw);
  w.Write(raw, sizeof raw);

  // Each file's checksum over its data, made while the blocks are filled.
  std::vector<uint32_t> sums(files.size(), 0);
  uint32_t helperSum = 0;
  ListWriter list;
  std::vector<uint8_t> listStream;
  {
    // One thread: one encoder that finds its own matches; the bytes are the same.
    BlockPool pool(workers > 1 ? workers : 0, ctx.threads > 1 ? 2 : 1, preset, [&] {
      if (ctx.progress->Exists()) ctx.progress->Dispatch();
    });
    std::deque<std::shared_ptr<BlockJob>> inFlight;
    auto writeFront = [&] {
      std::shared_ptr<BlockJob> b = std::move(inFlight.front());
      inFlight.pop_front();
      pool.Wait(*b);
      if (CancelRequested) return;  // its encoder stopped half-way: nothing more is written
      if (b->outOfMemory) throw BuildError(SystemMessage(8));
      if (b->failed) throw BuildError(msg::Text(msg::kCompressionError));
      job.finishedBytes += b->length;
      w.Write32(b->length);
      w.Write32(uint32_t(b->output.size()));
      w.Write(b->output.data(), b->output.size());
      ctx.progress->ReportProgress(0, 0, job.finishedBytes, job.totalBytes);
    };
    std::shared_ptr<BlockJob> current;
    auto append = [&](const uint8_t* data, size_t n) {
      while (n > 0) {
        if (!current) {
          current = std::make_shared<BlockJob>();
          current->input.reserve(preset.blockSize);
        }
        const size_t room = preset.blockSize - current->input.size();
        const size_t take = std::min(room, n);
        current->input.insert(current->input.end(), data, data + take);
        data += take;
        n -= take;
        if (current->input.size() == preset.blockSize) {
          current->length = uint32_t(current->input.size());
          pool.Submit(current);
          inFlight.push_back(std::move(current));
          current.reset();
          // One block is filled while the workers compress the others.
          while (int(inFlight.size()) > workers) writeFront();
        }
      }
    };
    if (options.SelfDeleteMode) {
      helperSum = Checksum(ctx.selfDelete.data, ctx.selfDelete.size);
      append(ctx.selfDelete.data, ctx.selfDelete.size);
    }
    std::vector<uint8_t> piece;
    for (size_t i = 0; i < files.size() && !CancelRequested; ++i) {
      if (!read[i]) continue;
      const tfile& f = files[i];
      if (ctx.progress->Exists()) {
        ctx.progress->SetSourceLine(f.path);
        ctx.progress->Dispatch();
      }
      std::unique_ptr<InputFile> in = disk.OpenRead(f.path);
      for (int64_t position = 0; position < f.size && !CancelRequested;) {
        const size_t n = size_t(std::min<int64_t>(int64_t(f.size) - position, kChunkSize));
        piece.resize(n);
        in->ReadExact(piece.data(), n);
        sums[i] += Checksum(piece.data(), n);
        append(piece.data(), n);
        position += int64_t(n);
      }
    }
    if (CancelRequested) return;
    if (current && !current->input.empty()) {
      current->length = uint32_t(current->input.size());
      pool.Submit(current);
      inFlight.push_back(std::move(current));
    }
    // The entry list is made and compressed while the workers finish the last blocks.
    WriteSolidList(list, options, ctx, job, files, stored, sameAs, sums, helperSum);
    if (list.bytes.size() > kMaxListLength)
      throw SfxLimitError(FormatText(msg::Text(msg::kSfxTooLarge), {options.Target}),
                          options.Target);
    if (!CompressList(list.bytes.data(), list.bytes.size(), &listStream))
      throw BuildError(msg::Text(msg::kCompressionError));
    while (!inFlight.empty()) {
      if (CancelRequested) return;
      writeFront();
    }
  }
  const uint8_t endOfBlocks[kBlockHeaderSize] = {};
  w.Write(endOfBlocks, sizeof endOfBlocks);
  w.Write32(uint32_t(list.bytes.size()));
  w.Write32(uint32_t(listStream.size()));
  w.Write(listStream.data(), listStream.size());
}

// ---- what a stored name must be ---------------------------------------------------------

constexpr size_t kMaxStoredPath = 256;  // "C:\\" + name + NUL fill the 260 of a Windows path

// The disk whose stored code page the head check reads (names are checked on several
// threads at once).
thread_local const Disk* g_nameDisk = nullptr;
bool StoredLead(uint8_t c) { return g_nameDisk && g_nameDisk->IsStoredLeadByte(c); }

// Device names beyond the ones the head's name check knows: the console and clock
// devices, and COM and LPT with a superscript digit (single-byte code pages).
bool IsFurtherDeviceName(const std::string& component, const Disk& disk) {
  size_t base = 0;
  while (base < component.size() && component[base] != '.' && component[base] != ' ') ++base;
  std::string up = component.substr(0, base);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  if (up == "CONIN$" || up == "CONOUT$" || up == "CLOCK$") return true;
  if (up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
    const unsigned char d = static_cast<unsigned char>(up[3]);
    return !disk.IsStoredLeadByte(d) && (d == 0xB9 || d == 0xB2 || d == 0xB3);
  }
  return false;
}

// Refuses, naming the file, a name the SFX head could not extract as it was listed.
void CheckStoredName(const std::string& path, const std::string& stored,
                     const std::string& component, const Disk& disk) {
  if (stored.size() > kMaxStoredPath) {
    throw BuildError(FormatText(msg::Text(msg::kNameTooLong), {std::to_string(stored.size()), path}), path);
  }
  size_t lastStart = 0;  // where the last character begins
  for (size_t i = 0; i < component.size(); ++i) {
    lastStart = i;
    const unsigned char c = static_cast<unsigned char>(component[i]);
    if (disk.IsStoredLeadByte(c) && i + 1 < component.size()) {
      ++i;
      continue;
    }
    if (c < 32 || std::strchr("\\/:*?\"<>|", c)) {
      throw BuildError(FormatText(msg::Text(msg::kNameInvalidOnWindows), {path}), path);
    }
  }
  // Windows drops dots and blanks at the end of a name: "a." would be extracted as "a".
  const char last = component.empty() ? '\0' : component[lastStart];
  if (lastStart + 1 == component.size() && (last == '.' || last == ' ')) {
    throw BuildError(FormatText(msg::Text(msg::kNameEndsWithDotOrBlank), {path}), path);
  }
  // The head's own check (device names, and names that would leave their folder). The
  // folders above were checked when they were listed, and a name that passes ends with a
  // whole character: beyond its length, the stored path stands or falls with its last
  // component (the head checks the whole path, component by component, in the same way).
  g_nameDisk = &disk;
  const bool componentSafe =
      IsSafeEntryName(component.data(), component.size(), StoredLead);
  const bool safe = componentSafe && stored.size() <= size_t(kMaxEntryName);
  g_nameDisk = nullptr;
  if (!componentSafe || IsFurtherDeviceName(component, disk)) {
    throw BuildError(FormatText(msg::Text(msg::kNameIsDevice), {path}), path);
  }
  if (!safe) throw BuildError(FormatText(msg::Text(msg::kNameInvalidOnWindows), {path}), path);
}

// ---- listing the source tree -------------------------------------------------------------

// One folder of the source tree, listed and checked: its entries in the order they are
// stored, up to the first failure (the folder could not be listed, or a name is refused),
// which the scan reports once it gets there.
struct FolderListing {
  struct Item {
    tfile file;
    bool special = false;   // a pipe, device or socket: only its path, for the warning
    bool isFolder = false;
    std::string identity;   // of a folder, for the loop check
    std::shared_ptr<FolderListing> contents;  // a folder's own listing, once asked for
  };
  std::vector<Item> items;
  std::exception_ptr failure;
  bool done = false;
};

// The folders above a folder, by identity: a link back to one of them would be walked for
// ever.
struct FolderChain {
  std::string identity;
  std::shared_ptr<const FolderChain> above;
  bool Holds(const std::string& id) const {
    for (const FolderChain* c = this; c; c = c->above.get())
      if (c->identity == id) return true;
    return false;
  }
};

void ListAndCheck(const std::string& folder, const std::string& relStored, Disk& disk,
                  FolderListing& out) {
  try {
    std::vector<DirEntry> entries;
    std::string error;
    if (!disk.ListFolder(folder, &entries, &error)) {
      throw BuildError(FormatText(msg::Text(msg::kFolderUnlistable), {folder}) +
                           (error.empty() ? "" : "\r\n\r\n" + error),
                       folder);
    }
    out.items.reserve(entries.size());
    for (DirEntry& e : entries) {
      if (e.attributes & kAttributeVolumeLabel) continue;
      if (e.name == "." || e.name == "..") continue;
      FolderListing::Item item;
      item.file.path = folder + e.name;
      // Pipes, devices and sockets hold no data of their own: never stored, always named.
      if (e.special) {
        item.special = true;
        out.items.push_back(std::move(item));
        continue;
      }
      tfile& f = item.file;
      f.storedName = relStored + e.storedName;
      // What is extracted is a plain file or folder, never a link: a folder reached through
      // one (Wine lists it with the reparse-point bit) is stored without that bit.
      f.attributes = e.attributes & ~kAttributeReparsePoint;
      f.time = e.dosDateTime;
      item.isFolder = (e.attributes & kAttributeDirectory) != 0;
      f.fullSize = item.isFolder ? 0 : e.size;
      f.size = item.isFolder ? 0 : int32_t(uint32_t(e.size));
      CheckStoredName(f.path, f.storedName, e.storedName, disk);
      item.identity = std::move(e.identity);
      out.items.push_back(std::move(item));
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
}

// Lists the folders of a tree on worker threads, each folder's subfolders as soon as the
// folder itself is listed, so that many small folders cost what a few large ones do. The
// walk that stores the entries (ScanSource) still goes through the tree in order, and meets
// every failure where a walk on one thread would have met it. A folder that links back to
// one above it is not listed again: the walk refuses it when it gets there.
class TreeLister {
 public:
  TreeLister(Disk& disk, int threads) : disk_(disk) {
    for (int k = 0; k < threads; ++k) workers_.emplace_back([this] { Work(); });
  }
  ~TreeLister() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  bool Parallel() const { return !workers_.empty(); }

  std::shared_ptr<FolderListing> Submit(std::string folder, std::string relStored,
                                        std::shared_ptr<const FolderChain> chain) {
    auto listing = std::make_shared<FolderListing>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(Task{std::move(folder), std::move(relStored), std::move(chain), listing});
    }
    wake_.notify_one();
    return listing;
  }

  // Waits until the listing is done, running pump every few dozen milliseconds meanwhile;
  // false when pump asks to stop waiting.
  bool Wait(const FolderListing& listing, const std::function<bool()>& pump) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!listing.done) {
      if (!pump) {
        done_.wait(lock);
        continue;
      }
      done_.wait_for(lock, std::chrono::milliseconds(50));
      if (listing.done) break;
      lock.unlock();
      const bool go_on = pump();
      lock.lock();
      if (!go_on) return false;
    }
    return true;
  }

 private:
  struct Task {
    std::string folder, relStored;
    std::shared_ptr<const FolderChain> chain;
    std::shared_ptr<FolderListing> listing;
  };

  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      FolderListing& listing = *task.listing;
      ListAndCheck(task.folder, task.relStored, disk_, listing);
      // A folder not handed on here (no identity, or out of memory) is listed by the walk.
      try {
        for (FolderListing::Item& item : listing.items) {
          if (!item.isFolder || item.identity.empty() || task.chain->Holds(item.identity))
            continue;
          auto chain = std::make_shared<const FolderChain>(FolderChain{item.identity, task.chain});
          item.contents = Submit(item.file.path + disk_.Separator(),
                                 item.file.storedName + "\\", std::move(chain));
        }
      } catch (const std::bad_alloc&) {
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        listing.done = true;
      }
      done_.notify_all();
    }
  }

  Disk& disk_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Task> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// What the scan has found so far, for the progress display.
struct ScanCount {
  const std::function<void(uint64_t, uint64_t)>* onEntry;
  uint64_t folders = 0, files = 0;
};

// Waits for a folder's listing where the lister made one, else lists it here. False when
// the scan was cancelled meanwhile.
bool Listed(std::shared_ptr<FolderListing>& listing, const std::string& folder,
            const std::string& relStored, TreeLister& lister, Disk& disk, const ScanCount& count) {
  if (!listing) {
    listing = std::make_shared<FolderListing>();
    ListAndCheck(folder, relStored, disk, *listing);
    return true;
  }
  if (!*count.onEntry) return lister.Wait(*listing, {});
  return lister.Wait(*listing, [&count] {
    (*count.onEntry)(count.folders, count.files);
    return !CancelRequested;
  });
}

// Stores the entries of one listed folder and, depth first, of the folders in it.
void StoreFolder(FolderListing& listing, TreeLister& lister, Disk& disk,
                 const std::shared_ptr<const FolderChain>& chain, std::vector<tfile>& out,
                 ScanCount& count, std::vector<std::string>* skipped) {
  for (FolderListing::Item& item : listing.items) {
    if (item.special) {
      if (skipped) skipped->push_back(std::move(item.file.path));
      continue;
    }
    out.push_back(std::move(item.file));
    ++(item.isFolder ? count.folders : count.files);
    if (*count.onEntry) {
      (*count.onEntry)(count.folders, count.files);
      if (CancelRequested) return;
    }
    if (!item.isFolder) continue;
    const tfile& folderEntry = out.back();
    // A link back to a folder on the current path would be walked for ever.
    if (!item.identity.empty() && chain->Holds(item.identity)) {
      throw BuildError(FormatText(msg::Text(msg::kFolderLoop), {folderEntry.path}), folderEntry.path);
    }
    std::shared_ptr<FolderListing> contents = std::move(item.contents);
    if (!Listed(contents, folderEntry.path + disk.Separator(), folderEntry.storedName + "\\",
                lister, disk, count))
      return;
    auto below = std::make_shared<const FolderChain>(FolderChain{item.identity, chain});
    StoreFolder(*contents, lister, disk, below, out, count, skipped);
    if (*count.onEntry && CancelRequested) return;
  }
  if (listing.failure) std::rethrow_exception(listing.failure);
}

}  // namespace

std::vector<tfile> ScanSource(const std::string& source, Disk& disk,
                              const std::function<void(uint64_t, uint64_t)>& onEntry,
                              std::vector<std::string>* skipped) {
  std::vector<tfile> files;
  auto chain = std::make_shared<const FolderChain>(FolderChain{disk.FileIdentity(source), nullptr});
  ScanCount count{&onEntry};
  // A disk that lists on several threads lists several folders at once.
  const int threads = disk.ListingThreads();
  TreeLister lister(disk, threads > 1 ? threads : 0);
  std::shared_ptr<FolderListing> root;
  if (lister.Parallel()) root = lister.Submit(source, "", chain);
  if (Listed(root, source, "", lister, disk, count))
    StoreFolder(*root, lister, disk, chain, files, count, skipped);
  return files;
}

// The file name of a path, letters A-Z folded, for a quick look before comparing identities.
std::string FoldedLeaf(const std::string& path, const Disk& disk) {
  std::string leaf = path.substr(ParentFolder(path, disk).size());
  for (char& c : leaf)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return leaf;
}

// Whether the path ends with the folded leaf, letters A-Z folded: a quick test that most
// paths fail without the path being walked character by character.
bool EndsWithFolded(const std::string& path, const std::string& foldedLeaf) {
  if (path.size() < foldedLeaf.size()) return false;
  const size_t at = path.size() - foldedLeaf.size();
  for (size_t k = 0; k < foldedLeaf.size(); ++k) {
    const char c = path[at + k];
    if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != foldedLeaf[k]) return false;
  }
  return true;
}

std::vector<bool> StoredEntries(const std::vector<tfile>& files, const BuildOptions& o,
                                Disk& disk) {
  const std::string target = disk.FileIdentity(o.Target);
  const std::string targetLeaf = FoldedLeaf(o.Target, disk);
  std::vector<bool> stored(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const tfile& f = files[i];
    stored[i] = (f.attributes & kAttributeDirectory) == 0 && !disk.SamePath(f.path, o.Target);
    // The target reached through another path (a linked folder) is still the target.
    if (stored[i] && !target.empty() && EndsWithFolded(f.path, targetLeaf) &&
        FoldedLeaf(f.path, disk) == targetLeaf && disk.FileIdentity(f.path) == target)
      stored[i] = false;
  }
  return stored;
}

size_t CheckSourceEntries(const std::vector<tfile>& files, const std::vector<bool>& stored,
                          const BuildOptions& o, Disk& disk) {
  int64_t data = 0;
  bool executable = false;
  size_t longest = files.size();
  for (size_t i = 0; i < files.size(); ++i) {
    if (stored[i]) {
      data += files[i].size;
      if (o.ExtractionMode == ExtractAndRun && disk.SamePath(files[i].path, o.ExecutableFile))
        executable = true;
    }
    if (longest == files.size() || files[i].storedName.size() > files[longest].storedName.size())
      longest = i;
  }
  // The head refuses a payload without a single byte of data (the helper entry has some).
  if (data == 0 && !o.SelfDeleteMode) {
    throw BuildError(FormatText(msg::Text(msg::kNoDataInSource), {o.Source}), o.Source);
  }
  if (o.ExtractionMode == ExtractAndRun && !executable) {
    throw BuildError(FormatText(msg::Text(msg::kExecutableNotStored), {o.ExecutableFile}), o.ExecutableFile);
  }
  return longest;
}

SourceCheck CheckSource(const BuildOptions& o, Disk& disk) {
  SourceCheck check;
  try {
    auto scanned = std::make_shared<std::vector<tfile>>(ScanSource(o.Source, disk, {}, &check.skipped));
    const std::vector<tfile>& files = *scanned;
    const size_t longest = CheckSourceEntries(files, StoredEntries(files, o, disk), o, disk);
    if (longest < files.size()) {
      check.longestPath = files[longest].path;
      check.longestStoredLength = files[longest].storedName.size();
    }
    check.files = std::move(scanned);
    check.source = o.Source;
  } catch (const BuildError& e) {
    check.ok = false;
    check.error = e.what();
    check.path = e.path();
  }
  return check;
}

void NormalizeBuildPaths(BuildOptions& o, Disk& disk) {
  // Full paths in the file system's own spelling (long names, the letter case found in
  // the tree), so that comparing the texts compares the files.
  o.Source = TrimText(o.Source);
  if (!o.Source.empty()) o.Source = disk.CanonicalPath(disk.FullPath(o.Source));
  o.Source = IncludeTrailingSeparator(o.Source, disk.Separator(), disk, PathLeadByte);
  o.Target = TrimText(o.Target);
  if (!o.Target.empty()) o.Target = disk.CanonicalPath(disk.FullPath(o.Target));
  o.ExecutableFile = TrimText(o.ExecutableFile);
  if (!o.ExecutableFile.empty())
    o.ExecutableFile = disk.CanonicalPath(disk.FullPath(o.ExecutableFile));
  // The custom folder is a Windows path that may hold %VARIABLES%: not expanded here.
  o.CustomFolder = IncludeTrailingSeparator(TrimText(o.CustomFolder), '\\', disk, StoredLeadByte);
  o.CmdParameters = TrimText(o.CmdParameters);
}

std::string IconSource(const BuildOptions& o, const CommandLine* cl, const RunFlags& flags) {
  if (flags.CommandLineBuild && cl && HasSwitch(*cl, "xcmv")) {
    // With -mf the parameter after the executable's parameters, so that one parameter
    // never serves as both.
    const int slot = flags.RequiredParameterCount + (o.ExtractionMode == ExtractAndRun ? 2 : 1);
    return GetPositionalParameter(*cl, slot);
  }
  return o.ExtractionMode == ExtractAndRun ? o.ExecutableFile : std::string();
}

std::string InstanceIdText(uint32_t number) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(10, '0');
  uint64_t v = number;
  for (int i = 9; i >= 0; --i, v >>= 4) text[size_t(i)] = kHex[v & 15];
  return text;
}

void EncodeSettingsBlock(const BuildOptions& o, const std::string& instanceId, const Disk& disk,
                         uint8_t block[kSettingsBlockSize]) {
  SfxSettingsBlock s;
  s.extractionMode = o.ExtractionMode;
  s.extractionFolder = o.ExtractionFolder;
  // Over-long texts are cut at a character boundary, never inside a double-byte character.
  const std::string params = CutToCharBoundary(o.CmdParameters, kCmdParametersField - 1, disk);
  // The custom folder keeps the backslash it ends with, also when it is cut.
  std::string custom = o.CustomFolder;
  if (custom.size() > kCustomFolderField - 1) {
    custom = CutToCharBoundary(custom, kCustomFolderField - 2, disk);
    custom = IncludeTrailingSeparator(custom, '\\', disk, StoredLeadByte);
  }
  SetSettingsText(s.cmdParameters, kCmdParametersField, params.data(), params.size());
  SetSettingsText(s.customFolder, kCustomFolderField, custom.data(), custom.size());
  SetSettingsText(s.instanceId, kInstanceIdField, instanceId.data(), instanceId.size());
  s.openFolder = o.OpenFolder ? 1 : 0;
  s.compression = o.Compression ? 1 : 0;
  s.oneInstance = o.OneInstance ? 1 : 0;
  s.silentMode = o.SilentMode ? 1 : 0;
  s.selfDeleteMode = o.SelfDeleteMode ? 1 : 0;
  s.deleteMode = o.DeleteMode;
  s.workingDirectory = o.WorkingDirectory;
  s.overwriteMode = o.OverwriteMode;
  EncodeSettingsBlock(s, block);
}

std::string ManifestForLevel(const Blob& manifest, uint8_t level) {
  std::string text(reinterpret_cast<const char*>(manifest.data), manifest.size);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (level == UacHighest) {
    const size_t at = text.find("requireAdministrator");
    if (at != std::string::npos) text.replace(at, 20, "highestAvailable");
  }
  return text;
}

// What a worker thread holds besides its compressor (its stack, the system's own
// per-thread data: about 0.4 MiB under Wine), and what the rest of a build holds.
constexpr uint64_t kThreadOverhead = uint64_t(512) << 10;
constexpr uint64_t kBuildReserve = uint64_t(8) << 20;

PipelinePlan PlanPipeline(int threads, int level, bool compression) {
  PipelinePlan plan;
  const uint64_t state = compression ? ChunkCompressor::StateSize(level) : 0;
  uint64_t fixed = SfxWriter::kBufferSize;
  if (threads <= 1) {
    // The calling thread compresses; one helper opens and reads small files ahead, within
    // a small part of the budget.
    plan.workers = 1;
    plan.smallFilesOnly = true;
    plan.chunkBudget = uint64_t(8) << 20;
    return plan;
  }
  // The compressors' tables and the threads themselves take at most half of the budget
  // (at levels 10 to 12 that means fewer threads); the rest is for chunks, but for a
  // reserve for what the build holds besides them (the entry list, the libraries' own).
  const uint64_t perWorker = state + kThreadOverhead;
  plan.workers = std::min(threads, 64);
  while (plan.workers > 2 && uint64_t(plan.workers) * perWorker > kMemoryBudget / 2)
    --plan.workers;
  plan.compressOnWorkers = true;
  fixed += uint64_t(plan.workers) * perWorker + kBuildReserve;
  plan.chunkBudget = kMemoryBudget - fixed;
  return plan;
}

bool BuildSfx(BuildOptions options, BuildContext& ctx) {
  Disk& disk = *ctx.disk;
  BuildProgress& progress = *ctx.progress;

  // 1. Normalised paths. The cancel flag is not cleared here: a Ctrl+C pressed while the
  // source was being checked cancels this build. Whoever starts a build clears it.
  NormalizeBuildPaths(options, disk);

  // 2. Initial progress display.
  if (progress.Exists()) {
    progress.SetSourceLine(msg::Text(msg::kInitializing));
    progress.SetTargetLine(options.Target);
    progress.ReportProgress(0, 0, 0, 0);
  }

  // 3. The entry list and its total.
  // The tree is listed once: a check that ran just before hands over its list.
  std::vector<std::string> skipped;
  std::vector<tfile> files;
  if (ctx.scanned && ctx.scannedSource == options.Source) {
    files = std::move(*ctx.scanned);
    skipped = std::move(ctx.scannedSkipped);
  } else {
    files = ScanSource(
        options.Source, disk,
        [&](uint64_t folders, uint64_t found) { progress.ReportScan(folders, found); }, &skipped);
  }
  ctx.scanned.reset();
  ctx.scannedSource.clear();
  ctx.scannedSkipped.clear();
  if (CancelRequested) {  // cancelled during the scan: nothing written yet, nothing to delete
    ctx.dialogs->ShowWarning(msg::Text(msg::kScanCancelled));
    return false;
  }
  JobState job;
  for (tfile& f : files) {
    // DOS date and time compare as plain numbers: date in the high word, time in the low.
    if (ctx.reproducible && f.time > ctx.latestTime) f.time = ctx.latestTime;
    job.totalBytes += f.size;
    if (f.fullSize >= uint64_t(k2GiB)) {
      throw BuildError(FormatText(msg::Text(msg::kSourceFileTooLarge), {f.path}), f.path);
    }
  }
  const std::vector<bool> stored = StoredEntries(files, options, disk);
  CheckSourceEntries(files, stored, options, disk);
  // Files stored as references to an earlier file's data are not read again.
  std::vector<int64_t> sameAs(files.size(), kNoDuplicate);
  if (ctx.storeIdenticalOnce) sameAs = FindDuplicates(files, stored, disk, ctx.threads);
  std::vector<bool> read = stored;
  for (size_t i = 0; i < files.size(); ++i)
    if (sameAs[i] != kNoDuplicate) read[i] = false;
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& path : skipped) list += (list.empty() ? "" : "\r\n") + path;
    ctx.dialogs->ShowWarning(FormatText(msg::Text(msg::kSpecialFilesSkipped), {list}));
  }

  // 4. The whole SFX file goes into a new file beside the target, which takes the
  //    target's place only once its last byte is written and closed: until then an
  //    existing target is untouched, and a build that does not finish (cancelled, failed,
  //    interrupted) leaves it exactly as it was and no file of its own behind.
  const std::string folder = ParentFolder(options.Target, disk);
  if (!folder.empty()) disk.CreateFolders(folder);
  // Windows refuses to replace a read-only file; so does this builder, before anything is
  // written and also where the file system would let it through.
  if (disk.IsReadOnly(options.Target))
    throw FileError(FileOperation::kWriteTarget, options.Target, SystemMessage(5));
  const bool targetExisted = disk.FileExists(options.Target);
  std::string temp;
  TemporaryFile tempFile(disk);
  // Failures while the temporary file is written name the target: that is the file the
  // user asked for, and the temporary one is gone by the time the message is read.
  try {
    {
      std::unique_ptr<OutputFile> out = disk.CreateBeside(options.Target, &temp);
      tempFile.Own(temp);
      // Each form has its own head: the solid one carries the LZMA2 decoder.
      const Blob& head = ctx.solid ? ctx.solidHead : ctx.sfxHead;
      out->Write(head.data, head.size);
      out->Close();
    }

    // 5. Icon, version information and manifest. A source without an icon or version
    //    information simply keeps the head's; one whose resources cannot be copied is worth
    //    a warning; an elevation asked for but not written fails the build.
    if (ctx.patcher) {
      const std::string iconSource = IconSource(options, ctx.commandLine, ctx.flags);
      if (!iconSource.empty() && !disk.IsRegularFile(iconSource)) {
        ctx.dialogs->ShowWarning(FormatText(msg::Text(msg::kIconSourceNotAFile), {iconSource}));
      } else if (!iconSource.empty()) {
        if (!ctx.patcher->CopyIconGroup(iconSource, temp) &&
            ctx.patcher->HasIconGroup(iconSource)) {
          ctx.dialogs->ShowWarning(
              FormatText(msg::Text(msg::kIconNotCopied), {iconSource, options.Target}));
        }
        if (!ctx.patcher->CopyVersionInfo(iconSource, temp) &&
            ctx.patcher->HasVersionInfo(iconSource)) {
          ctx.dialogs->ShowWarning(
              FormatText(msg::Text(msg::kVersionNotCopied), {iconSource, options.Target}));
        }
      }
      if (options.UACAutoElevation != UacNone &&
          !ctx.patcher->SetManifest(temp, ManifestForLevel(ctx.manifest, options.UACAutoElevation)) &&
          ctx.patcher->Patches()) {
        throw BuildError(FormatText(msg::Text(msg::kManifestNotWritten), {options.Target}),
                         options.Target);
      }
    }

    // 6. Append the payload at the end of the (possibly rewritten) image.
    {
      std::unique_ptr<OutputFile> out = disk.OpenWrite(temp, false);
      const int64_t blockPosition = out->Position();
      // A reproducible build hashes the whole file as it is written, with the ten InstanceId
      // digits and the PE CheckSum field as zero bytes, and puts the number made from the
      // hash in the digits' place at the end.
      ContentHash hash;
      // The image's own CheckSum field becomes that of the whole SFX file, summed as the
      // file is written and put in place at the end.
      // (A head image is some kilobytes; one of hundreds of megabytes is no image of ours.)
      std::vector<uint8_t> image;
      if (ctx.reproducible || blockPosition <= kLargestHeadImage) {
        image.resize(static_cast<size_t>(blockPosition));
        disk.OpenRead(temp)->ReadExact(image.data(), image.size());
      }
      // The hash and the checksum both count the CheckSum field as zero bytes.
      const size_t checksumField = PeChecksumOffset(image);
      if (checksumField) std::memset(image.data() + checksumField, 0, 4);
      if (ctx.reproducible) hash.Update(image.data(), image.size());
      PeFileChecksum checksum;
      if (checksumField) checksum.Add(0, image.data(), image.size());
      std::vector<uint8_t>().swap(image);
      SfxWriter w(*out, options.Target, ctx.reproducible ? &hash : nullptr,
                  checksumField ? &checksum : nullptr);
#if defined(__GLIBC__)
      // glibc raises its threshold for mapping large blocks whenever one is freed, and then
      // keeps freed chunk buffers in each thread's arena: the process would hold far more
      // than the budget counts. A fixed threshold gives every large buffer back when it is
      // freed.
      mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
      const PipelinePlan plan = PlanPipeline(ctx.threads, ctx.level, options.Compression);
      MemoryBudget budget(plan.chunkBudget);  // outlives every chunk, also those of the pool
      CompressorPool pool(plan.workers, plan.compressOnWorkers, ctx.level, options.Compression,
                          disk);
      // 7. Settings block.
      uint8_t block[kSettingsBlockSize];
      EncodeSettingsBlock(options,
                          ctx.reproducible ? "" : InstanceIdText(ctx.nextInstanceNumber()), disk,
                          block);
      if (ctx.solid) block[kOffCompression] = kCompressionSolid;
      w.Write(block, sizeof block);

      if (ctx.solid) {
        // 8-9. The solid form: the blocks of all data, then the entry list.
        WriteSolidPayload(w, options, ctx, job, files, stored, read, sameAs);
      } else {
        // 8. Self-delete helper.
        if (options.SelfDeleteMode)
          WriteSelfDeleteEntry(w, ctx.selfDelete, options.Compression, pool);

        // 9. The entries. Chunks are read ahead (however many small files that takes; the
        //    slot count only guards against runaway bookkeeping) as long as all chunks
        //    between reading and writing, raw data and compressed output alike, stay within
        //    the budget; on one thread only small files are read ahead (by the helper), and
        //    each chunk of a larger file is read when it is written.
        const size_t slots = size_t(std::max(plan.workers, 1)) * 4096;
        ReadAhead reader(files, read, disk, pool, options.Compression, slots, &budget,
                         plan.smallFilesOnly);
        // Each written entry's place in the list and its data's checksum, for the references.
        uint32_t entryNumber = options.SelfDeleteMode ? 1 : 0;
        std::vector<uint32_t> numbers(ctx.storeIdenticalOnce ? files.size() : 0);
        std::vector<uint32_t> dataSums(numbers.size());
        for (size_t i = 0; i < files.size() && !CancelRequested; ++i) {
          const tfile& f = files[i];
          if (!numbers.empty()) numbers[i] = entryNumber;
          if (f.attributes & kAttributeDirectory) {
            WriteFolderEntry(w, f);
          } else if (!stored[i]) {
            continue;
          } else if (sameAs[i] != kNoDuplicate) {
            const size_t o = size_t(sameAs[i]);
            WriteReferenceEntry(w, options, ctx, job, f, numbers[o], dataSums[o]);
          } else {
            const uint32_t dataSum = WriteFileEntry(w, options, ctx, job, f, i, reader, pool);
            if (!dataSums.empty()) dataSums[i] = dataSum;
          }
          ++entryNumber;
        }
        reader.Stop();
      }

      // 10. End record; a cancelled build stops here, and its file goes.
      if (CancelRequested) {
        out.reset();
        tempFile.Remove();
        ctx.dialogs->ShowWarning(targetExisted ? msg::Text(msg::kBuildCancelledTargetKept)
                                               : msg::Text(msg::kBuildCancelled));
        return false;
      }
      // (The solid form's end record closes its compressed list.)
      const uint8_t end[kRecordHeaderSize] = {};
      if (!ctx.solid) w.Write(end, sizeof end);
      w.Flush();
      if (ctx.reproducible) {
        const std::string id = InstanceIdText(InstanceNumberFromHash(hash.Finish()));
        out->WriteAt(blockPosition + kOffInstanceId, id.data(), id.size());
        checksum.Add(uint64_t(blockPosition) + kOffInstanceId, id.data(), id.size());
      }
      if (checksumField) {
        uint8_t field[4];
        Put32(field, checksum.Finish(uint64_t(out->Position())));
        out->WriteAt(int64_t(checksumField), field, sizeof field);
      }
      out->Close();
    }

    // 11. The complete file takes the target's place in one step.
    disk.PutInPlace(temp, options.Target);
    tempFile.Release();
  } catch (const BuildError& e) {
    if (temp.empty() || e.path() != temp) throw;
    std::string text = e.what();
    for (size_t at = text.find(temp); at != std::string::npos;
         at = text.find(temp, at + options.Target.size())) {
      text.replace(at, temp.size(), options.Target);
    }
    throw BuildError(text, options.Target);
  }

  // 12. Success.
  if (ctx.flags.ReportSuccess) ctx.dialogs->ShowInfo(msg::Text(msg::kBuildDone));
  return true;
}

}  // namespace stowkit
