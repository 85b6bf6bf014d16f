/*
 * Turns the engine's file calls into calls on folder descriptors below one root. Paths are split
 * and decoded by SplitStoredName, and OpenParent walks to the parent folder for the methods that
 * create, look up, rename or remove by name. A written file goes through CreateOutputFile, Write,
 * SetWriteTime and Close, and then SetAttributes, which works on a second descriptor that Close
 * leaves in lastFd_. created_ holds the new files and pending_ the temporary files of
 * replacements; both decide what Remove may delete. At the end the caller must run either
 * CommitReplacements or DiscardReplacements, because the destructor leaves temporary files on
 * disk.
 */
#include "fileops_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sfxtool.h"

namespace stowkit {

namespace {

// Windows system codes for the failures of the file operations.
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kGeneralFailure = 31;

// Several errno values share one code, and those not listed here, such as EINTR, EINVAL and
// EISDIR, become the general failure 31. The exact reason survives only as text in lastError_,
// when Fail made the code.
uint32_t WindowsCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case ELOOP: return kAccessDenied;
    case EROFS: return kWriteProtect;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EEXIST: return kAlreadyExists;
    default: return kGeneralFailure;
  }
}

// The record behind the engine's opaque OutputFile and InputFile pointers. It is allocated when a
// file is opened and freed by Close or CloseInputFile, so the pointer must not be used after
// either.
struct PosixOutput {
  int fd = -1;  // -1: written nowhere
  std::string path;
};

PosixOutput* Cast(sfxengine::OutputFile* f) { return reinterpret_cast<PosixOutput*>(f); }

// An empty prefix matches nothing, so an empty discardBase_ discards no path; strncmp over zero
// bytes would otherwise match them all. The comparison is byte for byte and case-sensitive.
bool HasPrefix(const char* path, const std::string& prefix) {
  return !prefix.empty() && std::strncmp(path, prefix.c_str(), prefix.size()) == 0;
}

// umask can only be read by setting it, so the process-wide mask is 022 for a moment before the
// old value returns.
mode_t CurrentUmask() {
  const mode_t m = umask(022);
  umask(m);
  return m;
}

}  // namespace

// Cuts at separators while the bytes are still in the code page, then decodes each level on its
// own. For example, docs\a.txt gives "docs" and "a.txt". On failure *levels may already hold the
// levels before the bad one.
bool SplitStoredName(const char* name, size_t length, LeadBytePredicate isLead,
                     const NameDecoder& decode, std::vector<std::string>* levels,
                     std::string* error) {
  levels->clear();
  std::string level;
  auto finish = [&]() {
    std::string utf8;
    if (!decode(level, &utf8)) {
      *error = "a name that is not text of the code page";
      return false;
    }
    // Checked after decoding, because these are the bytes the system calls will see: ".." would
    // climb out of the root, a "/" would add a level, and a NUL would cut the name short.
    if (utf8.empty() || utf8 == "." || utf8 == ".." || utf8.find('/') != std::string::npos ||
        utf8.find('\0') != std::string::npos) {
      *error = "a name that cannot be a file name here";
      return false;
    }
    levels->push_back(utf8);
    level.clear();
    return true;
  };
  for (size_t i = 0; i < length;) {
    // A whole character is taken at a time. In Shift-JIS the bytes 95 5C are one character, so
    // with n = 2 the 5C is copied as part of the name and not taken for a backslash.
    const size_t n = CharSize(name, length, i, isLead);
    if (n == 1 && (name[i] == '\\' || name[i] == '/')) {
      if (!finish()) return false;
    } else {
      level.append(name + i, n);
    }
    i += n;
  }
  // The last level has no separator behind it and is finished here. A trailing separator therefore
  // leaves an empty level.
  return finish();
}

// With a mask of 022, a read-only file gets 0444, another file 0644 and a folder 0755.
mode_t PermissionsFor(uint32_t attributes, bool folder, mode_t mask) {
  if (folder) return 0777 & ~mask;
  const mode_t base = (attributes & 0x01) ? 0444 : 0666;
  return base & ~mask;
}

// The high word holds the date, the low word the time. For 0x58216C45 the date 0x5821 gives year
// 80 + 44 = 124 (2024), month 1 and day 1; the time 0x6C45 gives 13:34 and 5 * 2 = 10 seconds.
bool DosDateTimeToUnix(uint32_t v, int64_t* seconds) {
  if (!IsDosDateTime(v)) return false;  // mktime would turn 30 February into 2 March
  const uint32_t date = v >> 16, time = v & 0xFFFF;
  struct tm t {};
  t.tm_year = int(80 + (date >> 9));
  t.tm_mon = int((date >> 5) & 15) - 1;
  t.tm_mday = int(date & 31);
  t.tm_hour = int(time >> 11);
  t.tm_min = int((time >> 5) & 63);
  t.tm_sec = int((time & 31) * 2);
  // mktime normalizes fields out of range instead of failing, so they are refused first. A seconds
  // field of 30, for example, would give 60.
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 59)
    return false;
  // -1 lets mktime work out whether daylight saving time applied on that date.
  t.tm_isdst = -1;
  const time_t s = mktime(&t);
  if (s == time_t(-1)) return false;
  *seconds = int64_t(s);
  return true;
}

// The mask is read once and kept because fchmod, unlike openat and mkdirat, does not apply it;
// SetAttributes has to.
PosixFileOps::PosixFileOps(int rootFd, std::string base, std::string discardBase,
                           LeadBytePredicate isLead, NameDecoder decode)
    : rootFd_(rootFd), base_(std::move(base)), discardBase_(std::move(discardBase)),
      isLead_(isLead), decode_(std::move(decode)), umask_(CurrentUmask()) {}

PosixFileOps::~PosixFileOps() { ForgetLastFile(); }

void PosixFileOps::ForgetLastFile() {
  if (lastFd_ >= 0) close(lastFd_);
  lastFd_ = -1;
  lastPath_.clear();
}

// Pass errno in as err before other calls can change it. An empty `what` stores the system's own
// text for err.
uint32_t PosixFileOps::Fail(int err, const std::string& what) {
  lastError_ = what.empty() ? std::strerror(err) : what;
  return WindowsCode(err);
}

// Returns a descriptor that the caller must close. For a\b\c.txt below the base it opens a, then b
// inside a, and returns b with "c.txt" in *leaf; the leaf itself is not looked at, so it need not
// exist.
int PosixFileOps::OpenParent(const char* path, std::string* leaf, uint32_t* code) {
  if (!HasPrefix(path, base_)) {
    *code = Fail(EACCES, "a path outside the extraction folder");
    return -1;
  }
  const char* rel = path + base_.size();
  std::vector<std::string> levels;
  std::string error;
  if (!SplitStoredName(rel, std::strlen(rel), isLead_, decode_, &levels, &error)) {
    *code = Fail(EINVAL, error);
    return -1;
  }
  // The walk closes each folder once the next is open. Starting from a duplicate keeps rootFd_
  // open, and a path of one level returns that duplicate.
  int fd = dup(rootFd_);
  if (fd < 0) {
    *code = Fail(errno, "");
    return -1;
  }
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    const int next = openat(fd, levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved before fstatat and close, which may overwrite errno. The entry is then looked at
      // itself, since the error of openat alone does not tell a link from a plain file reliably.
      const int err = errno;
      struct stat st;
      const bool link = fstatat(fd, levels[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      close(fd);
      std::string linkPath;
      for (size_t k = 0; k <= i; ++k) linkPath += (k ? "/" : "") + levels[k];
      *code = link ? Fail(ELOOP, "a symbolic link is in the way: " + linkPath) : Fail(err, "");
      return -1;
    }
    close(fd);
    fd = next;
  }
  *leaf = levels.back();
  return fd;
}

// For messages only: a path outside the base comes back unchanged, and one that cannot be split
// comes back as its stored bytes without the base.
std::string PosixFileOps::LinuxPath(const char* path) {
  if (!HasPrefix(path, base_)) return path;
  const char* rel = path + base_.size();
  std::vector<std::string> levels;
  std::string error;
  if (!SplitStoredName(rel, std::strlen(rel), isLead_, decode_, &levels, &error)) return rel;
  std::string out;
  for (const std::string& l : levels) out += (out.empty() ? "" : "/") + l;
  return out;
}

// False stands for "nothing there" as well as for a path that cannot be reached. Discarded paths
// always count as absent.
bool PosixFileOps::Attributes(const char* path, uint32_t* attributes) {
  if (HasPrefix(path, discardBase_)) return false;
  std::string leaf;
  uint32_t code = 0;
  const int dir = OpenParent(path, &leaf, &code);
  if (dir < 0) return false;
  struct stat st;
  const int r = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  close(dir);
  if (r != 0) return false;
  // A link counts as a file: it is replaced, never followed.
  *attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  // Read-only means that no write bit is set for owner, group or others; a mode of 0444 gives
  // 0x21.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && !(st.st_mode & 0222)) *attributes |= 0x01;
  return true;
}

// A folder that already exists is not a success here: EEXIST comes back as code 183, and the
// caller decides what that means.
uint32_t PosixFileOps::CreateFolder(const char* path) {
  if (Cancelled()) return Fail(EINTR, "interrupted");
  std::string leaf;
  uint32_t code = 0;
  const int dir = OpenParent(path, &leaf, &code);
  if (dir < 0) return code;
  const int r = mkdirat(dir, leaf.c_str(), 0777);
  const int err = errno;
  close(dir);
  return r == 0 ? 0 : Fail(err, "");
}

void PosixFileOps::SetAttributes(const char* path, uint32_t attributes) {
  // Only the read-only attribute has a meaning here, and only for the file this run has just
  // written: a folder this run made has its mode already, and a file or folder that was
  // there before is the user's and stays as it is (clearing the attributes of a file about
  // to be replaced is not needed either: the new file is written beside it).
  if (lastFd_ < 0 || lastPath_ != path) return;
  // Works only between the Close of this file and the next real CreateOutputFile, which drops
  // lastFd_.
  fchmod(lastFd_, PermissionsFor(attributes, false, umask_));
}

// On success the caller owns *file until Close or Discard; on failure the record is freed and
// *file is not set.
uint32_t PosixFileOps::CreateOutputFile(const char* path, sfxengine::FileRole role,
                                        sfxengine::OutputFile** file) {
  auto* out = new PosixOutput;
  out->path = path;
  // Helper files and discarded paths get a record with fd -1, for which Write and Close report
  // success without touching the disk.
  if (role == sfxengine::FileRole::Helper || HasPrefix(path, discardBase_)) {
    *file = reinterpret_cast<sfxengine::OutputFile*>(out);
    return 0;
  }
  ForgetLastFile();
  if (Cancelled()) {
    delete out;
    return Fail(EINTR, "interrupted");
  }
  std::string leaf;
  uint32_t code = 0;
  const int dir = OpenParent(path, &leaf, &code);
  if (dir < 0) {
    delete out;
    return code;
  }
  // Where nothing is, the file is created (and never anything that appeared meanwhile
  // truncated). Where a file or a link is, the new file is written under a temporary name
  // and replaces it only once everything is extracted; a link is never followed.
  struct stat st;
  const bool exists = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // O_EXCL makes openat fail if the name has come into being since fstatat, even as a dangling
  // link.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int err = 0;
  if (!exists) {
    out->fd = openat(dir, leaf.c_str(), flags, 0666);
    err = errno;
    if (out->fd >= 0) created_.insert(path);
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else {
    // A temporary name already taken, perhaps left by an earlier process with the same id, gives
    // EEXIST and the next counter value is tried. Other errors end the loop at once, as a new name
    // would not help.
    for (int attempt = 0; attempt < 100 && out->fd < 0; ++attempt) {
      char temp[40];
      std::snprintf(temp, sizeof temp, ".stowkit-%ld-%u.tmp", long(getpid()), tempCounter_++);
      out->fd = openat(dir, temp, flags, 0666);
      err = errno;
      if (out->fd >= 0) pending_.push_back({path, temp});
      else if (err != EEXIST) break;
    }
  }
  close(dir);
  if (out->fd < 0) {
    delete out;
    return Fail(err, "");
  }
  *file = reinterpret_cast<sfxengine::OutputFile*>(out);
  return 0;
}

// write may take fewer bytes than asked, so the loop goes on with the rest. The cancel flag is
// looked at once per call.
uint32_t PosixFileOps::Write(sfxengine::OutputFile* file, const void* data, uint32_t n) {
  PosixOutput* out = Cast(file);
  if (out->fd < 0) return 0;
  if (Cancelled()) return Fail(EINTR, "interrupted");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t r = write(out->fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail(errno, "");
    // A write that makes no progress counts as a full disk; trying again could loop forever.
    if (r == 0) return Fail(ENOSPC, "");
    p += r;
    n -= uint32_t(r);
  }
  return 0;
}

void PosixFileOps::SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) {
  PosixOutput* out = Cast(file);
  int64_t seconds = 0;
  if (out->fd < 0 || !DosDateTimeToUnix(dosDateTime, &seconds)) return;
  // The access time is left as it is; only the modification time is set.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
  futimens(out->fd, times);
}

uint32_t PosixFileOps::Close(sfxengine::OutputFile* file) {
  PosixOutput* out = Cast(file);
  const int fd = out->fd;
  const std::string path = out->path;
  delete out;
  if (fd < 0) return 0;
  // A second descriptor keeps the file at hand for its attributes, which come after Close.
  ForgetLastFile();
  // If dup fails, the file merely keeps its default mode; Close still succeeds.
  lastFd_ = dup(fd);
  if (lastFd_ >= 0) lastPath_ = path;
  // Some file systems report a failed write only at close, so this result counts as a failure of
  // the file.
  if (close(fd) != 0) {
    const int err = errno;
    ForgetLastFile();
    return Fail(err, "");
  }
  return 0;
}

void PosixFileOps::Remove(const char* path) {
  if (HasPrefix(path, discardBase_)) return;
  if (lastPath_ == path) ForgetLastFile();
  std::string leaf;
  uint32_t code = 0;
  const int dir = OpenParent(path, &leaf, &code);
  if (dir < 0) return;
  // A replacement loses its new file; the old one stays. Only a file this run created goes.
  bool replacement = false;
  // Newest first: a path written twice has two entries, and the later one is the one to take back.
  for (size_t i = pending_.size(); i-- > 0;) {
    if (pending_[i].path != path) continue;
    unlinkat(dir, pending_[i].temp.c_str(), 0);
    pending_.erase(pending_.begin() + long(i));
    replacement = true;
    break;
  }
  // erase returns 0 for a path this run did not create, which protects files that were there
  // before. It also forgets the path, so a second Remove deletes nothing.
  if (!replacement && created_.erase(path)) unlinkat(dir, leaf.c_str(), 0);
  close(dir);
}

// Closing comes first, since it frees the record and sets lastFd_, which Remove then drops. The
// last argument is not needed: created_ and pending_ tell a new file from a replacement.
void PosixFileOps::Discard(sfxengine::OutputFile* file, const char* path, bool) {
  Close(file);
  Remove(path);
}

// Entries are renamed in the order they were written, so the last version of a path wins, and
// `named` lists that path once.
bool PosixFileOps::CommitReplacements(std::vector<std::string>* replaced) {
  ForgetLastFile();
  bool ok = true;
  std::set<std::string> named;
  for (const Replacement& r : pending_) {
    std::string leaf;
    uint32_t code = 0;
    const int dir = OpenParent(r.path.c_str(), &leaf, &code);
    if (dir < 0) {
      ok = false;
      continue;
    }
    // Both names are in one folder, so the rename swaps the file in a single step. If the old
    // entry is a link, the link itself is replaced and not its target.
    if (renameat(dir, r.temp.c_str(), dir, leaf.c_str()) != 0) {
      Fail(errno, LinuxPath(r.path.c_str()) + ": " + std::strerror(errno));
      unlinkat(dir, r.temp.c_str(), 0);
      ok = false;
    } else if (named.insert(r.path).second) {
      replaced->push_back(LinuxPath(r.path.c_str()));
    }
    close(dir);
  }
  pending_.clear();
  return ok;
}

// Handles only the temporary files; new files recorded in created_ go through Remove.
void PosixFileOps::DiscardReplacements() {
  ForgetLastFile();
  for (const Replacement& r : pending_) {
    std::string leaf;
    uint32_t code = 0;
    const int dir = OpenParent(r.path.c_str(), &leaf, &code);
    if (dir < 0) continue;
    unlinkat(dir, r.temp.c_str(), 0);
    close(dir);
  }
  pending_.clear();
}

void PosixFileOps::RemoveFolder(const char* path) {
  std::string leaf;
  uint32_t code = 0;
  const int dir = OpenParent(path, &leaf, &code);
  if (dir < 0) return;
  // AT_REMOVEDIR makes this an rmdir, which refuses a folder that still holds something.
  unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
  close(dir);
}

// Reading back must look in pending_ first, newest entry first: until the commit, the real name
// still holds the old contents.
uint32_t PosixFileOps::OpenInputFile(const char* path, sfxengine::InputFile** file) {
  if (HasPrefix(path, discardBase_)) return WindowsCode(ENOENT);
  std::string leaf;
  uint32_t code = 0;
  const int dir = OpenParent(path, &leaf, &code);
  if (dir < 0) return code;
  // A file this run is replacing has its new data under the temporary name.
  for (size_t i = pending_.size(); i-- > 0;) {
    if (pending_[i].path != path) continue;
    leaf = pending_[i].temp;
    break;
  }
  const int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int err = errno;
  close(dir);
  if (fd < 0) return WindowsCode(err);
  auto* in = new PosixOutput;  // the same record: a descriptor and a path
  in->fd = fd;
  in->path = path;
  *file = reinterpret_cast<sfxengine::InputFile*>(in);
  return 0;
}

// All n bytes or an error: if the file ends early, the end-of-file code is returned although part
// of `data` may already be filled.
uint32_t PosixFileOps::Read(sfxengine::InputFile* file, void* data, uint32_t n) {
  const int fd = reinterpret_cast<PosixOutput*>(file)->fd;
  uint8_t* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return WindowsCode(errno);
    if (r == 0) return sfxengine::kErrHandleEof;
    p += r;
    n -= uint32_t(r);
  }
  return 0;
}

void PosixFileOps::CloseInputFile(sfxengine::InputFile* file) {
  PosixOutput* in = reinterpret_cast<PosixOutput*>(file);
  close(in->fd);
  delete in;
}

}  // namespace stowkit
