// The file system of the native builder. A Linux tree is shown to the build job the way
// Wine shows it to the Windows builder: entries sorted like NTFS (ordinal order of the
// upper-cased UTF-16 names), attributes from the permission bits and the leading dot,
// last-write times converted to local time with the current offset, names in the stored
// ANSI code page.
#include "disk_posix.h"

#include <dirent.h>
#include <signal.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <cstring>
#include <cwctype>

#include "swutils.h"
#include "temp_files.h"
#include "u_messages.h"
#include "u_shared.h"

namespace stowkit {

namespace {

// A failed file operation with the system's description of errno; writing the target
// without room left on the disk says so.
BuildError ErrnoError(FileOperation operation, int err, const std::string& path) {
  if (operation == FileOperation::kWriteTarget && (err == ENOSPC || err == EDQUOT))
    operation = FileOperation::kTargetFull;
  return FileError(operation, path, std::strerror(err));
}

bool HasWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

class PosixInput : public InputFile {
 public:
  PosixInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInput() override { close(fd_); }
  void ReadExact(void* buffer, size_t n) override {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      const ssize_t r = read(fd_, p, n);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw ErrnoError(FileOperation::kReadSource, errno, path_);
      }
      if (r == 0) throw SourceShrankError(path_);
      p += r;
      n -= size_t(r);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixOutput : public OutputFile {
 public:
  PosixOutput(int fd, int64_t position, std::string path)
      : fd_(fd), position_(position), path_(std::move(path)) {}
  ~PosixOutput() override {
    if (fd_ >= 0) close(fd_);
  }
  void Write(const void* data, size_t n) override {
    WriteFully(data, n, [&](const uint8_t* p, size_t k) { return write(fd_, p, k); });
    position_ += int64_t(n);
  }
  int64_t Position() override { return position_; }
  void WriteAt(int64_t position, const void* data, size_t n) override {
    WriteFully(data, n, [&](const uint8_t* p, size_t k) {
      const ssize_t r = pwrite(fd_, p, k, off_t(position));
      if (r > 0) position += r;
      return r;
    });
  }
  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && close(fd) != 0) throw ErrnoError(FileOperation::kWriteTarget, errno, path_);
  }

 private:
  // Hands the bytes to `call` (write or pwrite) until all are written: an interrupted call
  // is repeated, an error names the file, and a call that writes nothing means a full disk.
  template <typename Call>
  void WriteFully(const void* data, size_t n, Call call) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const ssize_t r = call(p, n);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw ErrnoError(FileOperation::kWriteTarget, errno, path_);
      }
      // A call that writes nothing means a full disk.
      if (r == 0) throw ErrnoError(FileOperation::kWriteTarget, ENOSPC, path_);
      p += r;
      n -= size_t(r);
    }
  }

  int fd_;
  int64_t position_;
  std::string path_;
};

// UTF-8 to UTF-16 code units; false for malformed input.
bool Utf8ToUtf16(const std::string& s, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t >> 6) != 2) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += n;
  }
  return true;
}

std::u16string UpperKey(const std::string& name) {
  std::u16string u;
  if (!Utf8ToUtf16(name, &u)) {
    for (unsigned char c : name) u.push_back(char16_t(c));  // sorted by bytes instead
  }
  for (char16_t& c : u) {
    if (c < 0xD800 || c > 0xDFFF) c = char16_t(std::towupper(wint_t(c)));
  }
  return u;
}

// Characters that a Windows file name cannot hold.
bool IsValidWindowsName(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 32 || std::strchr("\\/:*?\"<>|", c)) return false;
  }
  return true;
}

}  // namespace

uint32_t UnixTimeToDosDateTime(int64_t unixSeconds) {
  // Like FileTimeToLocalFileTime: today's offset from UTC, whatever the date.
  const time_t now = time(nullptr);
  struct tm nowLocal;
  localtime_r(&now, &nowLocal);
  const time_t local = time_t(unixSeconds + nowLocal.tm_gmtoff);
  struct tm t;
  if (!gmtime_r(&local, &t)) return 0;
  const int year = t.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;  // outside the DOS date range
  const uint32_t date = uint32_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  const uint32_t tod = uint32_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return (date << 16) | tod;
}

uint32_t WindowsAttributes(const std::string& name, mode_t mode) {
  uint32_t attributes = S_ISDIR(mode) ? kAttributeDirectory : 0x20;
  if (!HasWriteBit(mode)) attributes |= 0x01;
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= 0x02;
  return attributes;
}

PosixDisk::PosixDisk(int codePage) : codePage_(codePage) {
  std::string all, stored;
  for (int c = 0x20; c <= 0x7E; ++c) all.push_back(char(c));
  asciiIsIdentity_ = Encode(all, &stored) && stored == all;
}

namespace {

bool IsPrintableAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

bool PosixDisk::Encode(const std::string& utf8, std::string* stored) const {
  if (asciiIsIdentity_ && IsPrintableAscii(utf8)) {
    *stored = utf8;
    return true;
  }
  const std::string charset = "CP" + std::to_string(codePage_);
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == iconv_t(-1)) return false;
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1) || inLeft != 0) return false;
  // iconv may transliterate silently (r > 0 counts irreversible conversions).
  if (r != 0) return false;
  out.resize(out.size() - outLeft);
  // Even a conversion that iconv calls exact may drop characters (tag characters under
  // 936) or map two to one ("\u00A5" and "\\" under 932): only bytes that give the text
  // back unchanged are a faithful spelling of it.
  std::string back;
  if (!Decode(out, &back) || back != utf8) return false;
  *stored = out;
  return true;
}

bool PosixDisk::Decode(const std::string& stored, std::string* utf8) const {
  const std::string charset = "CP" + std::to_string(codePage_);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == iconv_t(-1)) return false;
  std::string out(stored.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(stored.data());
  size_t inLeft = stored.size();
  char* o = out.data();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1) || inLeft != 0) return false;
  out.resize(out.size() - outLeft);
  *utf8 = out;
  return true;
}

bool PosixDisk::CodePageAvailable() const {
  const std::string charset = "CP" + std::to_string(codePage_);
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == iconv_t(-1)) return false;
  iconv_close(cd);
  return true;
}

std::string PosixDisk::FullPath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    full = std::string(cwd) + "/" + full;
  }
  const bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    const size_t j = full.find('/', i);
    const std::string part = full.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out.push_back('/');
  if (trailing && out.back() != '/') out += '/';
  return out;
}

bool PosixDisk::FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixDisk::FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixDisk::IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::string IdentityOf(const struct stat& st) {
  return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

// The one entry of a folder whose name equals `name` ignoring letter case; empty when
// there is none (the first in listing order when several match).
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return {};
  const std::u16string key = UpperKey(name);
  std::string best;
  std::u16string bestKey;
  while (struct dirent* d = readdir(dir)) {
    const std::string candidate = d->d_name;
    if (candidate == "." || candidate == ".." || UpperKey(candidate) != key) continue;
    if (best.empty() || candidate < best) best = candidate;
  }
  closedir(dir);
  return best;
}

}  // namespace

std::string PosixDisk::CanonicalPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  // Windows finds "Setup.EXE" when asked for "setup.exe"; so does this builder, and it
  // goes on with the spelling found in the tree.
  std::string out;
  bool missing = false;
  size_t i = 1;
  while (i <= path.size()) {
    const size_t j = path.find('/', i);
    const std::string part = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!part.empty()) {
      std::string spelled = part;
      struct stat st;
      if (!missing && lstat((out + "/" + part).c_str(), &st) != 0) {
        spelled = FindIgnoringCase(out, part);
        if (spelled.empty()) {
          spelled = part;
          missing = true;
        }
      }
      out += "/" + spelled;
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (out.empty()) out = "/";
  if (path.size() > 1 && path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::string PosixDisk::FileIdentity(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return IdentityOf(st);
}

bool PosixDisk::SamePath(const std::string& a, const std::string& b) { return a == b; }

bool PosixDisk::PathStartsWith(const std::string& path, const std::string& prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool PosixDisk::ListFolder(const std::string& folder, std::vector<DirEntry>* entries,
                           std::string* error) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *error = std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;  // readdir reports an error only through errno
    struct dirent* d = readdir(dir);
    if (!d) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name);
  }
  const int readError = errno;
  struct Listed {
    DirEntry entry;
    std::u16string key;
    bool kept = false;
    bool special = false;  // a pipe, device or socket
    int unenterable = 0;   // why the entry could not be asked about
    std::exception_ptr error;
  };
  std::vector<Listed> all(names.size());
  // One question per entry, relative to the open folder (a link is followed); a large
  // folder's entries are asked on several threads at once.
  const int fd = dirfd(dir);
  const auto describe = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const std::string& name = names[i];
      Listed& l = all[i];
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, 0) != 0) {
        // A dangling link holds nothing to store; any other failure (a folder that can be
        // listed but not entered) would lose what the entry holds.
        if (errno != ENOENT && errno != ELOOP) l.unenterable = errno;
        continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {  // sockets, devices, pipes
        l.entry.name = name;
        l.entry.special = true;
        l.special = true;
        continue;
      }
      try {
        const std::string path = folder + name;
        if (!IsValidWindowsName(name)) {
          throw BuildError(FormatText(msg::Text(msg::kNameInvalidOnWindows), {path}), path);
        }
        if (!Encode(name, &l.entry.storedName)) {
          throw BuildError(
              FormatText(msg::Text(msg::kNameNotInCodePage), {std::to_string(codePage_), path}), path);
        }
        l.entry.name = name;
        l.entry.attributes = WindowsAttributes(name, st.st_mode);
        l.entry.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
        l.entry.dosDateTime = UnixTimeToDosDateTime(int64_t(st.st_mtime));
        if (S_ISDIR(st.st_mode)) l.entry.identity = IdentityOf(st);
        l.key = UpperKey(name);
        l.kept = true;
      } catch (...) {
        l.error = std::current_exception();
      }
    }
  };
  constexpr size_t kEntriesPerThread = 1024;
  const size_t helpers = std::min<size_t>(size_t(std::max(listingThreads_, 1)) - 1,
                                          names.size() / kEntriesPerThread);
  if (helpers == 0) {
    describe(0, names.size());
  } else {
    std::vector<std::thread> threads;
    const size_t share = (names.size() + helpers) / (helpers + 1);
    for (size_t k = 1; k <= helpers; ++k)
      threads.emplace_back(describe, std::min(names.size(), k * share),
                           std::min(names.size(), (k + 1) * share));
    describe(0, std::min(names.size(), share));
    for (std::thread& t : threads) t.join();
  }
  closedir(dir);
  // The first failure in listing order is the one reported, whatever thread found it.
  std::vector<size_t> listed;  // the entries kept, by their place in `all`
  std::vector<DirEntry> specials;
  listed.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    Listed& l = all[i];
    if (l.error) std::rethrow_exception(l.error);
    if (l.unenterable) {
      *error = folder + names[i] + ": " + std::strerror(l.unenterable);
      return false;
    }
    if (l.kept) listed.push_back(i);
    if (l.special) specials.push_back(std::move(l.entry));
  }
  if (readError != 0) {
    *error = std::strerror(readError);
    return false;
  }
  // Sorting the places rather than the entries moves no names around.
  std::stable_sort(listed.begin(), listed.end(),
                   [&](size_t a, size_t b) { return all[a].key < all[b].key; });
  for (size_t i = 1; i < listed.size(); ++i) {
    const Listed& before = all[listed[i - 1]];
    const Listed& here = all[listed[i]];
    if (here.key == before.key) {
      throw BuildError(FormatText(msg::Text(msg::kNamesDifferInCase), {folder + before.entry.name,
                                                            folder + here.entry.name}),
                       folder + here.entry.name);
    }
  }
  entries->reserve(listed.size() + specials.size());
  for (size_t i : listed) entries->push_back(std::move(all[i].entry));
  std::sort(specials.begin(), specials.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (DirEntry& e : specials) entries->push_back(std::move(e));
  return true;
}

void PosixDisk::CreateFolders(const std::string& folder) {
  std::string partial;
  size_t i = 0;
  while (i <= folder.size()) {
    const size_t j = folder.find('/', i);
    partial = folder.substr(0, j == std::string::npos ? folder.size() : j);
    if (!partial.empty()) mkdir(partial.c_str(), 0777);
    if (j == std::string::npos) break;
    i = j + 1;
  }
}

std::unique_ptr<InputFile> PosixDisk::OpenRead(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ErrnoError(FileOperation::kOpenSource, errno, path);
  return std::make_unique<PosixInput>(fd, path);
}

std::unique_ptr<OutputFile> PosixDisk::OpenWrite(const std::string& path, bool truncate) {
  // A file without write permission carries the read-only attribute: Windows refuses to
  // open it for writing, and so does this builder, also when it runs as root.
  struct stat st;
  if (truncate && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !HasWriteBit(st.st_mode)) {
    throw ErrnoError(FileOperation::kWriteTarget, EACCES, path);
  }
  const int flags = O_WRONLY | O_CLOEXEC | (truncate ? (O_CREAT | O_TRUNC) : 0);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) throw ErrnoError(FileOperation::kWriteTarget, errno, path);
  const off_t end = truncate ? 0 : lseek(fd, 0, SEEK_END);
  if (end < 0) {
    const int err = errno;
    close(fd);
    throw ErrnoError(FileOperation::kWriteTarget, err, path);
  }
  return std::make_unique<PosixOutput>(fd, int64_t(end), path);
}

void PosixDisk::ForceDeleteFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode | S_IWUSR);
  unlink(path.c_str());
}

std::unique_ptr<OutputFile> PosixDisk::CreateBeside(const std::string& target,
                                                    std::string* path) {
  const size_t slash = target.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = start > 0 ? target.substr(0, start) : std::string("./");
  int err = EEXIST;
  for (int n = 0; n < kTemporaryNameTries; ++n) {
    const std::string candidate = TemporaryNameBeside(target, start, n);
    if (candidate.empty()) break;
    int fd;
    {
      // A signal handled meanwhile waits until the new file is listed.
      temporary_files::Creating creating;
      fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      err = errno;
      if (fd >= 0) temporary_files::Add(candidate);
    }
    if (fd >= 0) {
      *path = candidate;
      return std::make_unique<PosixOutput>(fd, 0, candidate);
    }
    if (err != EEXIST) break;
  }
  throw ErrnoError(FileOperation::kCreateBeside, err, folder);
}

void PosixDisk::PutInPlace(const std::string& from, const std::string& target) {
  // The replaced file's permissions stay; a new one has those that creating it gave.
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) chmod(from.c_str(), st.st_mode & 07777);
  // Its bytes on the disk first, so that the rename never makes a file of what a crash
  // would lose.
  const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    throw ErrnoError(FileOperation::kWriteTarget, err, target);
  }
  close(fd);
  sigset_t block, old;
  sigfillset(&block);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const int r = rename(from.c_str(), target.c_str());
  const int err = errno;
  if (r == 0) temporary_files::Remove(from);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r != 0) throw ErrnoError(FileOperation::kReplaceTarget, err, target);
}

void PosixDisk::RemoveTemporary(const std::string& path) {
  unlink(path.c_str());
  temporary_files::Remove(path);
}

bool PosixDisk::IsLink(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool PosixDisk::IsReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !HasWriteBit(st.st_mode);
}

namespace {

void UnlinkPath(const char* path) { unlink(path); }

void OnEndingSignal(int sig) {
  RemoveTemporaryFilesNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void RemoveTemporaryFilesNow() { temporary_files::RemoveAllBeforeEnding(UnlinkPath); }

void RemoveTemporaryFilesOnSignals() {
  for (int sig : {SIGTERM, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

bool PosixDisk::IsStoredLeadByte(unsigned char c) const {
  switch (codePage_) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    default: return false;
  }
}

std::string SystemMessage(uint32_t code) {
  if (code == 8) return "Not enough memory resources are available to process this command.";
  if (code == 5) return std::strerror(EACCES);   // ERROR_ACCESS_DENIED
  if (code == 112) return std::strerror(ENOSPC);  // ERROR_DISK_FULL
  return "Error " + std::to_string(code);
}

}  // namespace stowkit
