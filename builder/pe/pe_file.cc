// Files behind the PE resource editor: random-access reading, and the update transaction
// that writes a rebuilt image beside the original and then replaces it in one step.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pe_image.h"

#include "temp_files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "long_path_win32.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace stowkit::pe {
namespace {

int Seek(FILE* f, uint64_t pos, int whence) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(pos), whence);
#else
  return fseeko(f, off_t(pos), whence);
#endif
}

int64_t Tell(FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

// The resource images we edit are SFX heads and small programs; a larger file is not one.
constexpr uint64_t kMaxEditableImage = 256u << 20;

// Where the file name of a path begins (a trail byte of a double-byte character never
// counts as a separator).
size_t NameStart(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
#ifdef _WIN32
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    const bool separator = path[i] == '\\' || path[i] == '/';
#else
    const bool separator = path[i] == '/';
#endif
    ++i;
    if (separator) start = i;
  }
  return start;
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  DeleteFileW(LongWide(path).c_str());
#else
  unlink(path.c_str());
#endif
}

FILE* StreamOf(int fd) {
#ifdef _WIN32
  return _fdopen(fd, "wb");
#else
  return fdopen(fd, "wb");
#endif
}

// Creates a file that does not exist yet and lists it among the temporary files, in one
// step as a handler that removes them sees it; -1 when it cannot, *taken telling whether
// the name was taken.
int CreateListed(const std::string& temp, bool* taken) {
  *taken = false;
#ifdef _WIN32
  temporary_files::Creating creating;
  // Shared for deleting, so that a console control handler can remove it while it is open.
  HANDLE h = CreateFileW(LongWide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return -1;
  }
  const int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    RemoveFile(temp);
    return -1;
  }
  temporary_files::Add(temp);
  return fd;
#else
  int fd, err;
  {
    temporary_files::Creating creating;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = errno;
    if (fd >= 0) temporary_files::Add(temp);
  }
  *taken = fd < 0 && err == EEXIST;
  return fd;
#endif
}

// A new file beside the target under a name no file has yet (the creation fails rather
// than open an existing file), listed among the temporary files until it is renamed or
// removed.
FILE* CreateBeside(const std::string& path, std::string* temp) {
  const size_t start = NameStart(path);
  for (int n = 0; n < kTemporaryNameTries; ++n) {
    *temp = TemporaryNameBeside(path, start, n);
    if (temp->empty()) break;
    bool taken = false;
    const int fd = CreateListed(*temp, &taken);
    if (fd < 0) {
      if (taken) continue;
      return nullptr;
    }
    FILE* f = StreamOf(fd);
    if (!f) {
#ifdef _WIN32
      _close(fd);
#else
      close(fd);
#endif
      RemoveFile(*temp);
      temporary_files::Remove(*temp);
    }
    return f;
  }
  return nullptr;
}

}  // namespace

FileReader::~FileReader() {
  if (file_) fclose(file_);
}

bool FileReader::Open(const std::string& path) {
#ifdef _WIN32
  // Shared for deleting: the file may be one of the build's temporary files.
  HANDLE h = CreateFileW(LongWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return false;
  }
  file_ = _fdopen(fd, "rb");
  if (!file_) {
    _close(fd);
    return false;
  }
#else
  file_ = fopen(path.c_str(), "rb");
#endif
  if (!file_ || Seek(file_, 0, SEEK_END) != 0) return false;
  int64_t end = Tell(file_);
  if (end < 0) return false;
  size_ = uint64_t(end);
  return true;
}

bool FileReader::ReadAt(uint64_t pos, void* buffer, size_t n) {
  if (!file_ || pos > size_ || n > size_ - pos) return false;
  if (n == 0) return true;
  if (Seek(file_, pos, SEEK_SET) != 0) return false;
  return fread(buffer, 1, n, file_) == n;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t limit) {
  FileReader f;
  if (!f.Open(path) || f.Size() > limit) return false;
  out->assign(size_t(f.Size()), 0);
  return f.ReadAt(0, out->data(), out->size());
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(LongWide(from).c_str(), LongWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  struct stat st;
  if (stat(to.c_str(), &st) == 0) chmod(from.c_str(), st.st_mode & 07777);
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool ResourceUpdate::Begin(const std::string& path) {
  path_ = path;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, kMaxEditableImage)) return false;
  std::string err;
  begun_ = image_.Parse(std::make_shared<MemoryReader>(std::move(bytes)), &err);
  return begun_;
}

bool ResourceUpdate::Commit() {
  if (!begun_) return false;
  begun_ = false;
  std::vector<uint8_t> bytes;
  std::string err;
  if (!image_.Rebuild(&bytes, &err)) return false;
  // Written beside the target under a name no file has yet, so nothing of the user's is
  // overwritten or removed on the way; removed again on every way out.
  std::string temp;
  FILE* f = CreateBeside(path_, &temp);
  if (!f) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  written = (fclose(f) == 0) && written;
  const bool replaced = written && ReplaceFileWith(temp, path_);
  if (!replaced) RemoveFile(temp);
  temporary_files::Remove(temp);
  return replaced;
}

}  // namespace stowkit::pe
