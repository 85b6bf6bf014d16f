// The Windows builder's file system (see disk_win32.cc).
#ifndef STOWKIT_BUILDER_DISK_WIN32_H
#define STOWKIT_BUILDER_DISK_WIN32_H

#include "disk.h"

namespace stowkit {

class Win32Disk : public Disk {
 public:
  char Separator() const override { return '\\'; }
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
  bool IsPathLeadByte(unsigned char c) const override;
  bool IsStoredLeadByte(unsigned char c) const override;
};

// Removes the build's temporary files (the SFX file being written, the resource editor's)
// for a process about to end: a console control handler calls it, on its own thread.
void RemoveTemporaryFilesNow();

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DISK_WIN32_H
