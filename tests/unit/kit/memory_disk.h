// The build job's file system in memory, with hooks that make it fail on purpose: a read
// error part-way through a file, a full disk, a folder that cannot be listed, a file that
// lists larger than it is, output positions shifted towards the format's 2 GiB limit.
//
// Paths are POSIX-like ("/src/a.txt", separator "/", relative paths start at "/"); names
// are stored as they are spelt. Folders list like PosixDisk: every entry but "." and "..",
// sorted by the upper-cased name. Safe for the build job's reader and writer threads.
#ifndef STOWKIT_TESTS_KIT_MEMORY_DISK_H
#define STOWKIT_TESTS_KIT_MEMORY_DISK_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "disk.h"
#include "u_shared.h"

namespace testkit {

class MemoryDisk : public stowkit::Disk {
 public:
  // The time of every entry unless given: 2020-05-17 13:45:30.
  static constexpr uint32_t kDefaultTime = 0x50B16DAF;

  // Stored names use the lead bytes of code page 936, as PosixDisk(936) does.
  MemoryDisk() = default;

  // ---- the tree ----
  void AddFolder(const std::string& path, uint32_t attributes = stowkit::kAttributeDirectory);
  // Adds a file (and its missing folders), or replaces one.
  void AddFile(const std::string& path, std::string data, uint32_t attributes = 0x20,
               uint32_t dosDateTime = kDefaultTime);
  // The bytes of a file; throws when there is none.
  std::vector<uint8_t> Bytes(const std::string& path) const;

  // ---- fault hooks ----
  // Reading more than `bytes` bytes of the file at path throws BuildError(text).
  void FailReadAfter(const std::string& path, uint64_t bytes, const std::string& text);
  // The listing reports this size for the file at path, whatever it holds.
  void ReportSize(const std::string& path, uint64_t size);
  // Listing this folder fails with the reason given.
  void RefuseListing(const std::string& folder, const std::string& reason);
  // Every file opened for appending reports its position this many bytes further on.
  void ShiftAppendPositions(int64_t bytes) { appendShift_ = bytes; }
  // After this many more bytes written in all, a write stores what still fits and throws
  // the full-disk error (FileOperation::kTargetFull, "No space left on device").
  void LimitFreeSpace(uint64_t bytes);

  // ---- stowkit::Disk ----
  char Separator() const override { return '/'; }
  std::string FullPath(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool IsRegularFile(const std::string& path) override { return FileExists(path); }
  std::string CanonicalPath(const std::string& path) override { return FullPath(path); }
  std::string FileIdentity(const std::string& path) override {
    return FileExists(path) || FolderExists(path) ? FullPath(path) : std::string();
  }
  bool SamePath(const std::string& a, const std::string& b) override { return a == b; }
  bool PathStartsWith(const std::string& path, const std::string& prefix) override;
  bool ListFolder(const std::string& folder, std::vector<stowkit::DirEntry>* entries,
                  std::string* error) override;
  void CreateFolders(const std::string& folder) override;
  std::unique_ptr<stowkit::InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<stowkit::OutputFile> OpenWrite(const std::string& path, bool truncate) override;
  void ForceDeleteFile(const std::string& path) override;
  std::unique_ptr<stowkit::OutputFile> CreateBeside(const std::string& target,
                                                    std::string* path) override;
  void PutInPlace(const std::string& from, const std::string& target) override;
  void RemoveTemporary(const std::string& path) override { ForceDeleteFile(path); }
  bool IsLink(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  // Paths listed as links (a link to nothing: the file need not exist).
  void AddLink(const std::string& path);
  // Every file of the disk, "/"-separated paths.
  std::vector<std::string> FilePaths() const;
  bool IsPathLeadByte(unsigned char) const override { return false; }
  bool IsStoredLeadByte(unsigned char c) const override { return c >= 0x81 && c <= 0xFE; }

 private:
  struct File {
    std::string data;
    uint32_t attributes = 0x20;
    uint32_t dosDateTime = kDefaultTime;
  };
  struct ReadFault {
    uint64_t after;
    std::string text;
  };
  friend class MemoryInput;
  friend class MemoryOutput;

  // The path without "." and "..", without a trailing separator ("/" for the root).
  static std::string Key(const std::string& path);
  void AddFolderLocked(const std::string& key, uint32_t attributes);
  // Appends to a file's bytes, within the free space; false when it ran out.
  bool Append(const std::string& key, const void* data, size_t n);
  // Replaces bytes inside a file; false when there is no such file or range.
  bool Overwrite(const std::string& key, uint64_t at, const void* data, size_t n);

  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> folders_{{"/", stowkit::kAttributeDirectory}};
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<std::string, ReadFault> readFaults_;
  std::map<std::string, uint64_t> reportedSizes_;
  std::map<std::string, std::string> refusedListings_;
  std::set<std::string> links_;
  int64_t appendShift_ = 0;
  bool limited_ = false;
  uint64_t freeSpace_ = 0;
};

}  // namespace testkit

#endif  // STOWKIT_TESTS_KIT_MEMORY_DISK_H
