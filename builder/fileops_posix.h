// The extraction engine's file operations on a Linux folder, for stowkit --extract.
//
// The engine hands over Windows paths: a base and the stored names, with backslashes (or
// slashes) between the levels and the names in the stored code page. Everything below the
// base is placed inside one folder (the root) that is opened once; every level below it is
// opened relative to its parent without following a symbolic link, so nothing is ever
// written outside the root, also not through a link planted inside it. A link where a file
// is written is replaced by the file; a link where a folder is needed is an error.
#ifndef STOWKIT_BUILDER_FILEOPS_POSIX_H
#define STOWKIT_BUILDER_FILEOPS_POSIX_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "sfx_engine.h"

namespace stowkit {

// Stored bytes to UTF-8; false when they are not text of the code page.
using NameDecoder = std::function<bool(const std::string& stored, std::string* utf8)>;

// The levels of a stored relative name, each converted to UTF-8: false (with the reason)
// when a level is empty, ".", "..", holds a "/" or NUL after conversion, or cannot be
// converted. A trail byte of a double-byte character never separates levels.
bool SplitStoredName(const char* name, size_t length, LeadBytePredicate isLead,
                     const NameDecoder& decode, std::vector<std::string>* levels,
                     std::string* error);

// Windows attributes to permission bits: read-only files lose every write bit; folders keep
// theirs (Windows does not make a folder's contents read-only either).
mode_t PermissionsFor(uint32_t attributes, bool folder, mode_t umask);

// A DOS date and time in local time to seconds since 1970; false for a value that is no date.
bool DosDateTimeToUnix(uint32_t dosDateTime, int64_t* seconds);

class PosixFileOps : public sfxengine::FileOps {
 public:
  // Paths that begin with `base` go below `rootFd` (kept open by the caller); paths that
  // begin with `discardBase` are written nowhere (their data still reaches Write).
  PosixFileOps(int rootFd, std::string base, std::string discardBase, LeadBytePredicate isLead,
               NameDecoder decode);

  bool Attributes(const char* path, uint32_t* attributes) override;
  uint32_t CreateFolder(const char* path) override;
  void SetAttributes(const char* path, uint32_t attributes) override;
  uint32_t CreateOutputFile(const char* path, sfxengine::FileRole role,
                            sfxengine::OutputFile** file) override;
  uint32_t Write(sfxengine::OutputFile* file, const void* data, uint32_t n) override;
  void SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) override;
  uint32_t Close(sfxengine::OutputFile* file) override;
  void Remove(const char* path) override;
  // A file written before, read back for an entry with the same data (never through a
  // link; a discarded path has nothing to read).
  uint32_t OpenInputFile(const char* path, sfxengine::InputFile** file) override;
  uint32_t Read(sfxengine::InputFile* file, void* data, uint32_t n) override;
  void CloseInputFile(sfxengine::InputFile* file) override;

  // The Linux path (relative to the root) of an engine path, for messages.
  std::string LinuxPath(const char* path);
  // The reason of the last failure in words ("a symbolic link is in the way", strerror).
  const std::string& lastError() const { return lastError_; }
  // Removes a folder this run created (it must be empty); failures are not reported.
  void RemoveFolder(const char* path);

 private:
  // Opens the folder holding the last level of `path`; -1 and a code on failure. *leaf
  // receives the last level's name.
  int OpenParent(const char* path, std::string* leaf, uint32_t* code);
  uint32_t Fail(int err, const std::string& what);

  int rootFd_;
  std::string base_;
  std::string discardBase_;
  LeadBytePredicate isLead_;
  NameDecoder decode_;
  mode_t umask_;
  std::string lastError_;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_FILEOPS_POSIX_H
