#include "buildjob.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "SWResources.h"
#include "chunk_compressor.h"
#include "swutils.h"
#include "u_messages.h"
#include "u_shared.h"

namespace stowkit {

std::atomic<bool> CancelRequested{false};

bool SwResourcePatcher::CopyIconGroup(const std::string& source, const std::string& target) {
  return stowkit::CopyIconGroup(source, target);
}
bool SwResourcePatcher::CopyVersionInfo(const std::string& source, const std::string& target) {
  return stowkit::CopyVersionInfo(source, target);
}
bool SwResourcePatcher::SetManifest(const std::string& target, const std::string& manifest) {
  return SetFileResource(target, ResName::Id(kRtManifest), ResName::Id(1), manifest.data(),
                         manifest.size());
}

namespace {

constexpr int64_t k2GiB = int64_t(1) << 31;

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

// One chunk of file data on its way into the SFX file.
struct ChunkJob {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;  // one complete zlib stream
  uint32_t length = 0;          // uncompressed bytes
  uint32_t checksum = 0;
  bool compressionFailed = false;
  bool outOfMemory = false;  // no room for the compressor or the compressed data
  bool done = false;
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
  }

  ChunkCompressor compressor_;
};

// Compresses chunks on worker threads; with no workers, on the calling thread at once.
class CompressorPool {
 public:
  CompressorPool(int workers, int level) : level_(level), inline_(level) {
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

  void Submit(const std::shared_ptr<ChunkJob>& job) {
    if (threads_.empty()) {
      inline_.Compress(*job);
      job->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_one();
  }

  void Wait(const ChunkJob& job) {
    if (threads_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return job.done; });
  }

 private:
  void Work() {
    Deflater deflater(level_);
    for (;;) {
      std::shared_ptr<ChunkJob> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      deflater.Compress(*job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
      }
      finished_.notify_all();
    }
  }

  const int level_;
  Deflater inline_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::shared_ptr<ChunkJob>> queue_;
  bool stop_ = false;
};

// ---- reading ahead ---------------------------------------------------------------------

// What the reader produced for one step of one file: the file opened (or failed to), or
// one chunk read (or failed to be read).
struct ReadSlot {
  size_t entry = 0;
  bool isOpen = false;
  std::exception_ptr error;
  std::shared_ptr<ChunkJob> job;
};

// Reads the files of the entry list in order, chunk by chunk, ahead of the writer, and
// hands each chunk to the compressor. The writer consumes the slots in the same order and
// decides what becomes of them, so the SFX file's bytes, the progress calls and the points
// at which cancellation and errors take effect are those of a plain sequential build.
class ReadAhead {
 public:
  ReadAhead(const std::vector<tfile>& files, const std::vector<bool>& stored, Disk& disk,
            CompressorPool& pool, bool compress, size_t maxSlots, uint64_t maxBytes)
      : files_(files), stored_(stored), disk_(disk), pool_(pool), compress_(compress),
        maxSlots_(maxSlots), maxBytes_(maxBytes) {}

  // The next slot, which must belong to entry; reads more first when needed.
  ReadSlot Take(size_t entry) {
    Fill();
    while (slots_.empty() && !exhausted_) ReadOne();
    if (slots_.empty() || slots_.front().entry != entry)
      throw BuildError(msg::kReadBeyondEnd, files_[entry].path);  // cannot happen
    ReadSlot slot = std::move(slots_.front());
    slots_.pop_front();
    if (slot.job) bytesAhead_ -= slot.job->length;
    Fill();
    return slot;
  }

  // Nothing more will be taken (cancellation or an error): stop reading.
  void Stop() {
    exhausted_ = true;
    slots_.clear();
    input_.reset();
  }

 private:
  void Fill() {
    while (!exhausted_ && slots_.size() < maxSlots_ && bytesAhead_ < maxBytes_) ReadOne();
  }

  void ReadOne() {
    if (!input_) {
      while (entry_ < files_.size() && !stored_[entry_]) ++entry_;
      if (entry_ >= files_.size()) {
        exhausted_ = true;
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
      job->checksum = Checksum(job->input.data(), n);
      job->output.swap(job->input);
      job->done = true;
    }
    slot.job = std::move(job);
    bytesAhead_ += n;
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
  const uint64_t maxBytes_;
  std::deque<ReadSlot> slots_;
  std::unique_ptr<InputFile> input_;
  size_t entry_ = 0;
  int64_t position_ = 0;
  uint64_t bytesAhead_ = 0;
  bool exhausted_ = false;
};

// ---- writing -----------------------------------------------------------------------------

// The target file being appended to, with the 2 GiB limit of the format.
class SfxWriter {
 public:
  SfxWriter(OutputFile& out, std::string target) : out_(out), target_(std::move(target)) {}

  void Write(const void* data, size_t n) {
    if (out_.Position() + int64_t(n) >= k2GiB) {
      throw SfxLimitError(FormatText(msg::kSfxTooLarge, {target_}), target_);
    }
    out_.Write(data, n);
  }
  void Write32(uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    Write(b, 4);
  }
  void WriteHeader(const FileRecordHeader& h) {
    uint8_t b[kRecordHeaderSize];
    EncodeRecordHeader(h, b);
    Write(b, sizeof b);
  }

  void WriteChunk(const ChunkJob& job) {
    if (job.outOfMemory) throw BuildError(SystemMessage(8));
    if (job.compressionFailed) throw BuildError(msg::kCompressionError);
    if (job.output.size() > kMaxCompressedChunk) throw BuildError(SystemMessage(8));
    Write32(job.length);
    Write32(uint32_t(job.output.size()));
    Write(job.output.data(), job.output.size());
  }

 private:
  OutputFile& out_;
  std::string target_;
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

void WriteFolderEntry(SfxWriter& w, const tfile& f) {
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

void WriteFileEntry(SfxWriter& w, const BuildOptions& options, BuildContext& ctx, JobState& job,
                    const tfile& f, size_t index, ReadAhead& reader, CompressorPool& pool) {
  Disk& disk = *ctx.disk;
  if (ctx.progress->Exists()) {
    ctx.progress->SetSourceLine(f.path);
    ctx.progress->Dispatch();
  }
  ReadSlot open = reader.Take(index);
  if (open.error) std::rethrow_exception(open.error);

  FileRecordHeader h;
  h.kind = options.ExtractionMode == ExtractAndRun && disk.SamePath(f.path, options.ExecutableFile)
               ? EntryExecutable
               : EntryOrdinary;
  h.nameLength = int32_t(f.storedName.size());
  h.size = f.size;
  h.dosDateTime = f.time;
  h.attributes = f.attributes;
  w.WriteHeader(h);
  w.Write(f.storedName.data(), f.storedName.size());
  uint32_t sum = Checksum(f.storedName.data(), f.storedName.size());

  int64_t position = 0;
  while (!CancelRequested && position < f.size) {
    ReadSlot slot = reader.Take(index);
    if (slot.error) std::rethrow_exception(slot.error);
    ChunkJob& chunk = *slot.job;
    pool.Wait(chunk);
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
}

void ScanFolder(const std::string& source, const std::string& relPath,
                const std::string& relStored, Disk& disk, std::vector<tfile>& out) {
  const std::string folder = source + relPath;
  std::vector<DirEntry> entries;
  std::string error;
  if (!disk.ListFolder(folder, &entries, &error)) {
    throw BuildError(FormatText(msg::kFolderUnlistable, {folder}) +
                         (error.empty() ? "" : "\r\n\r\n" + error),
                     folder);
  }
  for (const DirEntry& e : entries) {
    if (e.attributes & kAttributeVolumeLabel) continue;
    if (e.name == "." || e.name == "..") continue;
    tfile f;
    f.path = folder + e.name;
    f.storedName = relStored + e.storedName;
    f.attributes = e.attributes;
    f.time = e.dosDateTime;
    const bool isFolder = (e.attributes & kAttributeDirectory) != 0;
    f.fullSize = isFolder ? 0 : e.size;
    f.size = isFolder ? 0 : int32_t(uint32_t(e.size));
    out.push_back(f);
    if (isFolder) {
      ScanFolder(source, relPath + e.name + disk.Separator(), relStored + e.storedName + "\\",
                 disk, out);
    }
  }
}

}  // namespace

std::vector<tfile> ScanSource(const std::string& source, Disk& disk) {
  std::vector<tfile> files;
  ScanFolder(source, "", "", disk, files);
  return files;
}

void NormalizeBuildPaths(BuildOptions& o, Disk& disk) {
  o.Source = TrimText(o.Source);
  if (!o.Source.empty()) o.Source = disk.FullPath(o.Source);
  o.Source = IncludeTrailingSeparator(o.Source, disk.Separator(), disk, PathLeadByte);
  o.Target = TrimText(o.Target);
  if (!o.Target.empty()) o.Target = disk.FullPath(o.Target);
  o.ExecutableFile = TrimText(o.ExecutableFile);
  if (!o.ExecutableFile.empty()) o.ExecutableFile = disk.FullPath(o.ExecutableFile);
  // The custom folder is a Windows path that may hold %VARIABLES%: not expanded here.
  o.CustomFolder = IncludeTrailingSeparator(TrimText(o.CustomFolder), '\\', disk, StoredLeadByte);
  o.CmdParameters = TrimText(o.CmdParameters);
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
  const std::string custom = CutToCharBoundary(o.CustomFolder, kCustomFolderField - 1, disk);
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

bool BuildSfx(BuildOptions options, BuildContext& ctx) {
  Disk& disk = *ctx.disk;
  BuildProgress& progress = *ctx.progress;

  // 1. Fresh state and normalised paths.
  CancelRequested = false;
  NormalizeBuildPaths(options, disk);

  // 2. Initial progress display.
  if (progress.Exists()) {
    progress.SetSourceLine(msg::kInitializing);
    progress.SetTargetLine(options.Target);
    progress.ReportProgress(0, 0, 0, 0);
  }

  // 3. The entry list and its total.
  std::vector<tfile> files = ScanSource(options.Source, disk);
  JobState job;
  for (const tfile& f : files) {
    job.totalBytes += f.size;
    if (f.fullSize >= uint64_t(k2GiB)) {
      throw BuildError(FormatText(msg::kSourceFileTooLarge, {f.path}), f.path);
    }
  }
  std::vector<bool> stored(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    stored[i] = (files[i].attributes & kAttributeDirectory) == 0 &&
                !disk.SamePath(files[i].path, options.Target);
  }

  // 4. The head image.
  {
    const std::string folder = ParentFolder(options.Target, disk);
    if (!folder.empty()) disk.CreateFolders(folder);
    std::unique_ptr<OutputFile> out = disk.OpenWrite(options.Target, true);
    out->Write(ctx.sfxHead.data, ctx.sfxHead.size);
    out->Close();
  }

  // 5. Icon, version information and manifest (results ignored: a failed patch leaves
  //    the image as it was).
  if (ctx.patcher) {
    std::string iconSource;
    if (ctx.flags.CommandLineBuild && ctx.commandLine && HasSwitch(*ctx.commandLine, "xcmv")) {
      iconSource = GetPositionalParameter(*ctx.commandLine, ctx.flags.RequiredParameterCount + 1);
    } else if (options.ExtractionMode == ExtractAndRun) {
      iconSource = options.ExecutableFile;
    }
    if (!iconSource.empty()) {
      ctx.patcher->CopyIconGroup(iconSource, options.Target);
      ctx.patcher->CopyVersionInfo(iconSource, options.Target);
    }
    if (options.UACAutoElevation != UacNone) {
      ctx.patcher->SetManifest(options.Target, ManifestForLevel(ctx.manifest, options.UACAutoElevation));
    }
  }

  // 6. Append the payload at the end of the (possibly rewritten) image.
  std::unique_ptr<OutputFile> out = disk.OpenWrite(options.Target, false);
  SfxWriter w(*out, options.Target);
  const int workers = ctx.threads > 1 ? std::min(ctx.threads, 64) : 0;
  CompressorPool pool(workers, ctx.level);
  try {
    // 7. Settings block.
    uint8_t block[kSettingsBlockSize];
    EncodeSettingsBlock(options, InstanceIdText(ctx.nextInstanceNumber()), disk, block);
    w.Write(block, sizeof block);

    // 8. Self-delete helper.
    if (options.SelfDeleteMode) WriteSelfDeleteEntry(w, ctx.selfDelete, options.Compression, pool);

    // 9. The entries. With workers, up to four chunks' worth of data per worker is read
    //    ahead, however many small files that takes (the slot count only guards against
    //    runaway bookkeeping); alone, the job reads each chunk when it writes it, so one
    //    chunk is in memory at a time.
    //    At most 48 chunks (432 MiB) of input are read ahead, with about as much compressed
    //    output beside them, which a 32-bit process can afford on any number of cores.
    const size_t slots = size_t(workers) * 4096;
    const uint64_t bytes = uint64_t(std::min(4 * workers, 48)) * kChunkSize;
    ReadAhead reader(files, stored, disk, pool, options.Compression, slots, bytes);
    for (size_t i = 0; i < files.size() && !CancelRequested; ++i) {
      const tfile& f = files[i];
      if (f.attributes & kAttributeDirectory) {
        WriteFolderEntry(w, f);
      } else if (stored[i]) {
        WriteFileEntry(w, options, ctx, job, f, i, reader, pool);
      }
    }
    reader.Stop();

    // 10. End record, also after a cancellation.
    const uint8_t end[kRecordHeaderSize] = {};
    w.Write(end, sizeof end);
    out->Close();
  } catch (const SfxLimitError&) {
    out.reset();
    disk.ForceDeleteFile(options.Target);
    throw;
  }
  out.reset();

  // 12. Cancellation or success.
  if (CancelRequested) {
    disk.ForceDeleteFile(options.Target);
    ctx.dialogs->ShowWarning(msg::kBuildCancelled);
    return false;
  }
  if (ctx.flags.ReportSuccess) ctx.dialogs->ShowInfo(msg::kBuildDone);
  return true;
}

}  // namespace stowkit
