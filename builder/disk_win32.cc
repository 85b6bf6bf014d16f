// The file system of the Windows builder, on the Win32 "A" functions.
#include "disk_win32.h"

#include <windows.h>

#include <cstring>

#include "swutils.h"
#include "u_messages.h"
#include "u_shared.h"

namespace stowkit {

namespace {

BuildError SystemError(DWORD code, const std::string& path) {
  if (code == ERROR_FILE_NOT_FOUND) return BuildError(msg::kFileNotFound, path);
  if (code == ERROR_ACCESS_DENIED) return BuildError(msg::kFileAccessDenied, path);
  return BuildError(FormatText(msg::kIoError, {std::to_string(code)}), path);
}

class Win32Input : public InputFile {
 public:
  Win32Input(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~Win32Input() override { CloseHandle(h_); }
  void ReadExact(void* buffer, size_t n) override {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      const DWORD want = n > 0x1000000 ? 0x1000000 : DWORD(n);
      DWORD got = 0;
      if (!ReadFile(h_, p, want, &got, nullptr)) throw SystemError(GetLastError(), path_);
      if (got == 0) throw BuildError(msg::kReadBeyondEnd, path_);
      p += got;
      n -= got;
    }
  }

 private:
  HANDLE h_;
  std::string path_;
};

class Win32Output : public OutputFile {
 public:
  Win32Output(HANDLE h, int64_t position, std::string path)
      : h_(h), position_(position), path_(std::move(path)) {}
  ~Win32Output() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  void Write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const DWORD want = n > 0x1000000 ? 0x1000000 : DWORD(n);
      DWORD put = 0;
      if (!WriteFile(h_, p, want, &put, nullptr)) throw SystemError(GetLastError(), path_);
      if (put < want) throw BuildError(msg::kDiskFull, path_);  // fewer bytes could be written
      p += put;
      n -= put;
      position_ += put;
    }
  }
  int64_t Position() override { return position_; }
  void Close() override {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) throw SystemError(GetLastError(), path_);
  }

 private:
  HANDLE h_;
  int64_t position_;
  std::string path_;
};

int CompareIgnoringCase(const char* a, int na, const char* b, int nb) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, na, b, nb) - 2;
}

}  // namespace

std::string Win32Disk::FullPath(const std::string& path) {
  std::string buffer(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetFullPathNameA(path.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return path;  // the system cannot make it absolute; the checks report it
    if (n < buffer.size()) return buffer.substr(0, n);
    buffer.assign(n + 1, '\0');  // too small: n is the size it needs
  }
  return path;
}

bool Win32Disk::FolderExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32Disk::FileExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32Disk::SamePath(const std::string& a, const std::string& b) {
  return CompareIgnoringCase(a.data(), int(a.size()), b.data(), int(b.size())) == 0;
}

bool Win32Disk::PathStartsWith(const std::string& path, const std::string& prefix) {
  if (path.size() < prefix.size()) return false;
  return CompareIgnoringCase(path.data(), int(prefix.size()), prefix.data(), int(prefix.size())) == 0;
}

bool Win32Disk::ListFolder(const std::string& folder, std::vector<DirEntry>* entries,
                           std::string* error) {
  entries->clear();
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*.*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
    *error = SystemMessage(code);
    return false;
  }
  do {
    if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
    DirEntry e;
    e.name = fd.cFileName;
    e.storedName = fd.cFileName;
    e.attributes = fd.dwFileAttributes;
    e.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&fd.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time)) {
      e.dosDateTime = (uint32_t(date) << 16) | time;
    }
    entries->push_back(std::move(e));
  } while (FindNextFileA(h, &fd));
  const DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    *error = SystemMessage(code);
    return false;
  }
  return true;
}

void Win32Disk::CreateFolders(const std::string& folder) {
  if (folder.empty() || FolderExists(folder)) return;
  // Parents first; a trail byte of a double-byte character is never a separator.
  size_t cut = std::string::npos;
  const auto lead = [](uint8_t c) { return IsDBCSLeadByte(c) != FALSE; };
  for (size_t i = 0; i < folder.size();) {
    const size_t step = CharSizeBy(folder.data(), folder.size(), i, lead);
    const char c = folder[i];
    if (step == 1 && (c == '\\' || c == '/') && i + 1 < folder.size()) cut = i;
    i += step;
  }
  if (cut != std::string::npos && cut > 0 && folder[cut - 1] != ':') {
    CreateFolders(folder.substr(0, cut));
  }
  CreateDirectoryA(folder.c_str(), nullptr);
}

std::unique_ptr<InputFile> Win32Disk::OpenRead(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw SystemError(GetLastError(), path);
  return std::make_unique<Win32Input>(h, path);
}

std::unique_ptr<OutputFile> Win32Disk::OpenWrite(const std::string& path, bool truncate) {
  // Windows refuses to replace a read-only file; say so also where the file system would
  // let it through (Wine running as root).
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    throw BuildError(msg::kFileAccessDenied, path);
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw SystemError(GetLastError(), path);
  LARGE_INTEGER zero{}, end{};
  if (!truncate && !SetFilePointerEx(h, zero, &end, FILE_END)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    throw SystemError(code, path);
  }
  return std::make_unique<Win32Output>(h, truncate ? 0 : int64_t(end.QuadPart), path);
}

void Win32Disk::ForceDeleteFile(const std::string& path) {
  SetFileAttributesA(path.c_str(), 0);
  DeleteFileA(path.c_str());
}

bool Win32Disk::IsPathLeadByte(unsigned char c) const { return IsDBCSLeadByte(c) != FALSE; }
bool Win32Disk::IsStoredLeadByte(unsigned char c) const { return IsDBCSLeadByte(c) != FALSE; }

std::string SystemMessage(uint32_t code) {
  char buffer[512];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace stowkit
