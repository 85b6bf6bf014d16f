// The file system as the build job sees it. One implementation on Win32 (disk_win32.cc),
// one on POSIX (disk_posix.cc) that shows a Linux tree the way Windows
// (Wine) lists it: same order, attributes, times and code-page names.
#ifndef STOWKIT_BUILDER_DISK_H
#define STOWKIT_BUILDER_DISK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "build_error.h"

namespace stowkit {

// One result of a folder listing.
struct DirEntry {
  std::string name;        // the platform's own spelling, to build paths with
  std::string storedName;  // bytes in the ANSI code page, as they go into the SFX file
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint32_t dosDateTime = 0;  // local time, DOS date in the high word
  std::string identity;      // of a folder, where the listing knows it (see FileIdentity)
  bool special = false;      // a pipe, device or socket: no data of its own, never stored
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads exactly n bytes; throws "Read beyond end of file" when fewer are there.
  virtual void ReadExact(void* buffer, size_t n) = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(const void* data, size_t n) = 0;  // throws "Disk full" on a short write
  virtual int64_t Position() = 0;
  // Overwrites n bytes at an earlier position; the next Write still appends at the end.
  virtual void WriteAt(int64_t position, const void* data, size_t n);
  virtual void Close() = 0;  // throws when the final flush fails
};

class Disk {
 public:
  virtual ~Disk() = default;

  virtual char Separator() const = 0;
  // Absolute path with "." and ".." resolved (GetFullPathNameA); the path need not exist.
  virtual std::string FullPath(const std::string& path) = 0;
  virtual bool FolderExists(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // A file with data of its own: not a folder, device, pipe or socket.
  virtual bool IsRegularFile(const std::string& path) = 0;
  // The full path as the file system spells it: long names for short (8.3) ones on
  // Windows, the letter case found in the tree where the given spelling does not exist
  // natively. Parts that do not exist yet are kept as given.
  virtual std::string CanonicalPath(const std::string& path) = 0;
  // Text that is equal for two paths exactly when they name the same existing file or
  // folder (volume and file number); empty when the path does not exist or cannot be asked.
  virtual std::string FileIdentity(const std::string& path) = 0;
  // Path equality and prefix test as the platform compares paths (ignoring case on Windows).
  virtual bool SamePath(const std::string& a, const std::string& b) = 0;
  virtual bool PathStartsWith(const std::string& path, const std::string& prefix) = 0;

  // How many threads a listing may use to ask about the entries of one folder (the
  // build's thread count); a disk that asks once per folder ignores it.
  virtual void SetListingThreads(int /*threads*/) {}
  // How many folders may be listed at once, each on a thread of its own; 1 for a disk whose
  // listings must come one after the other.
  virtual int ListingThreads() const { return 1; }

  // Lists every entry of a folder but "." and "..", in the order Windows lists them
  // (pipes, devices and sockets marked special).
  // False (with the reason in *error) when the folder cannot be listed.
  virtual bool ListFolder(const std::string& folder, std::vector<DirEntry>* entries,
                          std::string* error) = 0;

  virtual void CreateFolders(const std::string& folder) = 0;  // with missing parents
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // truncate: create or empty the file; otherwise open an existing one and go to its end.
  virtual std::unique_ptr<OutputFile> OpenWrite(const std::string& path, bool truncate) = 0;
  // Clears the attributes and deletes; never fails visibly.
  virtual void ForceDeleteFile(const std::string& path) = 0;

  // A new, empty file in the folder of `target`, under a name that no file has yet (the
  // creation fails rather than open an existing file); its path goes into *path and into
  // the list of temporary files (temp_files.h) until PutInPlace or RemoveTemporary.
  virtual std::unique_ptr<OutputFile> CreateBeside(const std::string& target,
                                                   std::string* path) = 0;
  // Puts the closed file `from` in the place of `target` in one step (rename natively,
  // MoveFileExW with replace-existing on Windows); an existing target keeps its
  // permissions. Throws BuildError naming the target.
  virtual void PutInPlace(const std::string& from, const std::string& target) = 0;
  // Removes a temporary file of CreateBeside; never fails visibly.
  virtual void RemoveTemporary(const std::string& path) = 0;
  // A symbolic link, or on Windows any reparse point (a junction, a mount point).
  virtual bool IsLink(const std::string& path) = 0;
  // An existing file that may not be written (the read-only attribute).
  virtual bool IsReadOnly(const std::string& path) = 0;

  // A double-byte lead byte in the platform's path strings (never one in UTF-8, where no
  // byte of a multi-byte character is ASCII).
  virtual bool IsPathLeadByte(unsigned char c) const = 0;
  // A double-byte lead byte in the code page of the texts stored in the SFX file.
  virtual bool IsStoredLeadByte(unsigned char c) const = 0;
};

// The system's message text for an error code (FormatMessage on Windows).
std::string SystemMessage(uint32_t code);

// A failed file operation of a build, in the builder's words: what was being done, the
// file, and the system's own description of the error (FormatMessage, strerror).
enum class FileOperation {
  kOpenSource,     // opening a source file for reading
  kReadSource,     // reading it
  kWriteTarget,    // creating, writing or closing the SFX file
  kTargetFull,     // writing it, with no room left on its disk
  kCreateBeside,   // creating the temporary file in the target's folder (path: the folder)
  kReplaceTarget,  // putting the finished file in the target's place
};
BuildError FileError(FileOperation operation, const std::string& path,
                     const std::string& description);
// A source file that gives fewer bytes than the scan found.
BuildError SourceShrankError(const std::string& path);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DISK_H
