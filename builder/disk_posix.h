// The native builder's file system (see disk_posix.cc).
#ifndef STOWKIT_BUILDER_DISK_POSIX_H
#define STOWKIT_BUILDER_DISK_POSIX_H

#include <sys/types.h>

#include "disk.h"

namespace stowkit {

class PosixDisk : public Disk {
 public:
  explicit PosixDisk(int codePage);

  char Separator() const override { return '/'; }
  std::string FullPath(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool IsRegularFile(const std::string& path) override;
  std::string CanonicalPath(const std::string& path) override;
  std::string FileIdentity(const std::string& path) override;
  bool SamePath(const std::string& a, const std::string& b) override;
  bool PathStartsWith(const std::string& path, const std::string& prefix) override;
  bool ListFolder(const std::string& folder, std::vector<DirEntry>* entries,
                  std::string* error) override;
  void CreateFolders(const std::string& folder) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<OutputFile> OpenWrite(const std::string& path, bool truncate) override;
  void ForceDeleteFile(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateBeside(const std::string& target, std::string* path) override;
  void PutInPlace(const std::string& from, const std::string& target) override;
  void RemoveTemporary(const std::string& path) override;
  bool IsLink(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool IsPathLeadByte(unsigned char) const override { return false; }
  bool IsStoredLeadByte(unsigned char c) const override;

  // UTF-8 text to and from the stored code page; false when it cannot be represented.
  bool Encode(const std::string& utf8, std::string* stored) const;
  bool Decode(const std::string& stored, std::string* utf8) const;
  bool CodePageAvailable() const;
  // How many threads may describe the entries of one large folder at once.
  void SetListingThreads(int threads) override { listingThreads_ = threads; }
  int ListingThreads() const override { return listingThreads_; }
  int codePage() const { return codePage_; }

 private:
  int codePage_;
  // Whether the code page spells printable ASCII as itself (asked once, when the disk is
  // made): then a name of such characters is its own stored spelling.
  bool asciiIsIdentity_ = false;
  int listingThreads_ = 1;
};

// SIGTERM and SIGHUP (what `timeout`, a cancelled CI job and a closed terminal send) remove
// the build's temporary files and then end the process as the signal would have.
void RemoveTemporaryFilesOnSignals();
// Removes the temporary files at once, for a process about to end; safe in a signal
// handler.
void RemoveTemporaryFilesNow();

// What Windows reports for a file of the Linux disk (exposed for tests).
uint32_t UnixTimeToDosDateTime(int64_t unixSeconds);
uint32_t WindowsAttributes(const std::string& name, mode_t mode);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DISK_POSIX_H
