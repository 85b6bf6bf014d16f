// The build job: scans the source folder and writes one SFX file.
#ifndef STOWKIT_BUILDER_BUILDJOB_H
#define STOWKIT_BUILDER_BUILDJOB_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "chunk_compressor.h"
#include "dialogs.h"
#include "disk.h"
#include "options.h"

namespace stowkit {

// Set by the progress dialog's cancel button (or Ctrl+C in the native builder); polled by
// the job between chunks and between entries. Cleared at the start of each build.
extern std::atomic<bool> CancelRequested;

// Where the job reports progress. The windowless build passes NoProgress, whose calls do
// nothing. All calls come from the thread that runs BuildSfx.
class BuildProgress {
 public:
  virtual ~BuildProgress() = default;
  virtual bool Exists() const { return false; }
  virtual void SetSourceLine(const std::string& /*text*/) {}
  virtual void SetTargetLine(const std::string& /*text*/) {}
  // Bytes done in the current entry and its size, with the job's counters of finished and
  // total bytes. Dispatches pending window messages.
  virtual void ReportProgress(int32_t /*doneInEntry*/, int32_t /*entrySize*/,
                              int64_t /*finishedBytes*/, int64_t /*totalBytes*/) {}
  // Dispatches pending window messages (after the source line changed).
  virtual void Dispatch() {}
  // Called for every entry the scan finds, with the folders and files found so far, and
  // again with the same counts every few dozen milliseconds while the scan waits for a
  // folder to be listed; shows them now and then and dispatches pending window messages
  // (the cancel button).
  virtual void ReportScan(uint64_t /*folders*/, uint64_t /*files*/) {}
};

// The resource-patching step. The real one edits PE resources (SWResources); systems
// outside the NT family and tests pass one that does nothing.
class ResourcePatcher {
 public:
  virtual ~ResourcePatcher() = default;
  virtual bool CopyIconGroup(const std::string& source, const std::string& target) = 0;
  virtual bool CopyVersionInfo(const std::string& source, const std::string& target) = 0;
  virtual bool SetManifest(const std::string& target, const std::string& manifest) = 0;
  // Whether a source has anything to copy: a copy that fails although it has is worth a
  // warning, one without anything to copy is not.
  virtual bool HasIconGroup(const std::string& /*source*/) { return false; }
  virtual bool HasVersionInfo(const std::string& /*source*/) { return false; }
  // False when the patcher does nothing at all (then a missing manifest is no failure).
  virtual bool Patches() const { return true; }
};

class NoResourcePatcher : public ResourcePatcher {
 public:
  bool CopyIconGroup(const std::string&, const std::string&) override { return false; }
  bool CopyVersionInfo(const std::string&, const std::string&) override { return false; }
  bool SetManifest(const std::string&, const std::string&) override { return false; }
  bool Patches() const override { return false; }
};

// Patches through SWResources.
class SwResourcePatcher : public ResourcePatcher {
 public:
  bool CopyIconGroup(const std::string& source, const std::string& target) override;
  bool CopyVersionInfo(const std::string& source, const std::string& target) override;
  bool SetManifest(const std::string& target, const std::string& manifest) override;
  bool HasIconGroup(const std::string& source) override;
  bool HasVersionInfo(const std::string& source) override;
};

// A byte range of the builder's own image (an embedded resource).
struct Blob {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct tfile;

// The solid form's default budget for its encoders (the -bN switch sets another).
constexpr uint64_t kDefaultMemoryBudget = uint64_t(1) << 30;

// Everything a build needs besides its options.
struct BuildContext {
  Disk* disk = nullptr;
  Dialogs* dialogs = nullptr;
  BuildProgress* progress = nullptr;
  ResourcePatcher* patcher = nullptr;
  const CommandLine* commandLine = nullptr;
  RunFlags flags;
  Blob sfxHead, selfDelete, manifest;
  uint32_t (*nextInstanceNumber)() = nullptr;  // 0 .. 2,147,483,646
  int threads = 1;                              // compression workers
  int level = kDefaultCompressionLevel;         // compression level, 1 to 12
  // The solid LZMA2 form (-zs) in place of the zlib chunks; its head is solidHead.
  bool solid = false;
  Blob solidHead;
  // The memory the solid form's encoders may hold at once; fewer of them run when the
  // level's preset needs more.
  uint64_t memoryBudget = kDefaultMemoryBudget;
  bool warnLongPaths = false;  // the terminal warns about stored paths near the limit
  // A file whose contents equal an earlier file's is stored as a reference to that entry's
  // data (switch -r).
  bool storeIdenticalOnce = false;
  // Reproducible build (SOURCE_DATE_EPOCH): InstanceId from the content, and no stored
  // last-write time later than latestTime (DOS local time, as the listings give it).
  bool reproducible = false;
  uint32_t latestTime = 0;
  // The entry list of the source folder when a check just made it (see SourceCheck); the
  // build takes it instead of listing the tree again, and clears it.
  std::shared_ptr<std::vector<tfile>> scanned;
  std::string scannedSource;
  std::vector<std::string> scannedSkipped;
};

// One listed entry of the source tree.
struct tfile {
  std::string path;        // full path on the disk
  std::string storedName;  // relative name in the stored code page, backslash-separated
  int32_t size = 0;
  uint32_t time = 0;
  uint32_t attributes = 0;
  uint64_t fullSize = 0;
};

void NormalizeBuildPaths(BuildOptions& options, Disk& disk);

// The source tree as a build would store it, checked before anything is written: every
// name extractable on Windows, no folder loop, some data to extract, and in run mode the
// executable among the stored files.
struct SourceCheck {
  bool ok = true;
  std::string error;  // the message, naming the file or folder
  std::string path;
  std::string longestPath;  // the entry with the longest stored name, and its length
  size_t longestStoredLength = 0;
  // The entry list it checked, and the folder it lists, for the build to take over.
  std::shared_ptr<std::vector<tfile>> files;
  std::string source;
  std::vector<std::string> skipped;  // pipes, devices and sockets left out
};
SourceCheck CheckSource(const BuildOptions& normalizedOptions, Disk& disk);

// The icon source of a build: the parameter after the executable's parameters with -xcmv
// (after the positional parameters without -mf), else in run mode the executable.
std::string IconSource(const BuildOptions& options, const CommandLine* commandLine,
                       const RunFlags& flags);

// Memory that a build's pipeline may hold, whatever the number of threads and the level:
// the output buffer, every compressor's tables, and every chunk between reading and
// writing (its raw data, the room its stream may need, the stream waiting to be written).
constexpr uint64_t kMemoryBudget = uint64_t(256) << 20;

// How a build spreads its work within that budget.
struct PipelinePlan {
  int workers = 0;               // threads that compress (and read small files)
  bool compressOnWorkers = false;  // false: the calling thread compresses, one helper reads
  uint64_t chunkBudget = 0;      // what chunks in flight may hold
  bool smallFilesOnly = false;   // only small files are read ahead (a one-thread build)
};
PipelinePlan PlanPipeline(int threads, int level, bool compression);

// Writes the SFX file. True when the build ran to its end, false when it was cancelled;
// input/output and compression failures leave as BuildError.
bool BuildSfx(BuildOptions options, BuildContext& context);

// Exposed for tests.
// `onEntry` (may be empty) runs after every entry found, and with unchanged counts while a
// folder listed on another thread is awaited; with it the scan stops early once
// CancelRequested is set. A disk with several listing threads lists several folders at once;
// the entries, their order and the failure reported are the same as with one. Pipes, devices and sockets are left out, their paths in *skipped
// (if given).
std::vector<tfile> ScanSource(const std::string& source, Disk& disk,
                              const std::function<void(uint64_t folders, uint64_t files)>& onEntry = {},
                              std::vector<std::string>* skipped = nullptr);
void EncodeSettingsBlock(const BuildOptions& options, const std::string& instanceId,
                         const Disk& disk, uint8_t block[kSettingsBlockSize]);
std::string InstanceIdText(uint32_t number);
std::string ManifestForLevel(const Blob& manifest, uint8_t level);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_BUILDJOB_H
