// The build job: scans the source folder and writes one SFX file.
#ifndef STOWKIT_BUILDER_BUILDJOB_H
#define STOWKIT_BUILDER_BUILDJOB_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CmdLineHelper.h"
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
};

// The resource-patching step. The real one edits PE resources (SWResources); systems
// outside the NT family and tests pass one that does nothing.
class ResourcePatcher {
 public:
  virtual ~ResourcePatcher() = default;
  virtual bool CopyIconGroup(const std::string& source, const std::string& target) = 0;
  virtual bool CopyVersionInfo(const std::string& source, const std::string& target) = 0;
  virtual bool SetManifest(const std::string& target, const std::string& manifest) = 0;
};

class NoResourcePatcher : public ResourcePatcher {
 public:
  bool CopyIconGroup(const std::string&, const std::string&) override { return false; }
  bool CopyVersionInfo(const std::string&, const std::string&) override { return false; }
  bool SetManifest(const std::string&, const std::string&) override { return false; }
};

// Patches through SWResources.
class SwResourcePatcher : public ResourcePatcher {
 public:
  bool CopyIconGroup(const std::string& source, const std::string& target) override;
  bool CopyVersionInfo(const std::string& source, const std::string& target) override;
  bool SetManifest(const std::string& target, const std::string& manifest) override;
};

// A byte range of the builder's own image (an embedded resource).
struct Blob {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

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

// Writes the SFX file. True when the build ran to its end, false when it was cancelled;
// input/output and compression failures leave as BuildError.
bool BuildSfx(BuildOptions options, BuildContext& context);

// Exposed for tests.
std::vector<tfile> ScanSource(const std::string& source, Disk& disk);
void EncodeSettingsBlock(const BuildOptions& options, const std::string& instanceId,
                         const Disk& disk, uint8_t block[kSettingsBlockSize]);
std::string InstanceIdText(uint32_t number);
std::string ManifestForLevel(const Blob& manifest, uint8_t level);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_BUILDJOB_H
