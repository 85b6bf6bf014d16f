// The extraction engine's file operations on a Linux folder, for stowkit --extract.
//
// The engine hands over Windows paths: a base and the stored names, with backslashes (or
// slashes) between the levels and the names in the stored code page. Everything below the
// base is placed inside one folder (the root) that is opened once; every level below it is
// opened relative to its parent without following a symbolic link, so nothing is ever
// written outside the root, also not through a link planted inside it. A link where a folder
// is needed is an error.
//
// Nothing that was there before is changed until the whole extraction has succeeded: a new
// file is created only where nothing is; a file (or link) that is already there is replaced
// by writing a complete new file under a temporary name beside it, which takes the old
// one's name in CommitReplacements. A failure removes what this run created and the
// temporary files (DiscardReplacements), and leaves every old file as it was. Times and
// modes are set on the open descriptor of the file this run wrote, never by name.
#ifndef STOWKIT_BUILDER_FILEOPS_POSIX_H
#define STOWKIT_BUILDER_FILEOPS_POSIX_H

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <set>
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
  ~PosixFileOps();
  PosixFileOps(const PosixFileOps&) = delete;
  PosixFileOps& operator=(const PosixFileOps&) = delete;

  bool Attributes(const char* path, uint32_t* attributes) override;
  uint32_t CreateFolder(const char* path) override;
  void SetAttributes(const char* path, uint32_t attributes) override;
  uint32_t CreateOutputFile(const char* path, sfxengine::FileRole role,
                            sfxengine::OutputFile** file) override;
  uint32_t Write(sfxengine::OutputFile* file, const void* data, uint32_t n) override;
  void SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) override;
  uint32_t Close(sfxengine::OutputFile* file) override;
  void Remove(const char* path) override;
  // A file whose data did not pass: a new one goes, a replacement loses its new file at once
  // (Remove never touches a file that was there before).
  void Discard(sfxengine::OutputFile* file, const char* path, bool created) override;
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

  // While *flag is not 0, every creation and every write fails (the run was interrupted).
  void SetCancelFlag(const volatile sig_atomic_t* flag) { cancel_ = flag; }
  // The extraction succeeded: each new file takes the name of the old one it replaces. The
  // Linux paths (relative to the root) of the replaced files go to *replaced. False, with
  // the reason in lastError(), when one of them cannot; the others are done all the same.
  bool CommitReplacements(std::vector<std::string>* replaced);
  // The extraction failed: the new files of the replacements are removed, the old files stay.
  void DiscardReplacements();

 private:
  struct Replacement {
    std::string path;  // the engine's path of the file being replaced
    std::string temp;  // the new file's name in the same folder
  };
  // The file just closed, still open through a second descriptor until its attributes are set.
  void ForgetLastFile();
  bool Cancelled() const { return cancel_ && *cancel_; }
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
  const volatile sig_atomic_t* cancel_ = nullptr;
  std::vector<Replacement> pending_;
  std::set<std::string> created_;  // engine paths of the files this run created
  int lastFd_ = -1;
  std::string lastPath_;
  unsigned tempCounter_ = 0;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_FILEOPS_POSIX_H
