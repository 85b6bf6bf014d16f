// The file system of the Windows builder. Paths are ANSI strings as everywhere in the
// builder; folders are listed with the wide functions, and a name is taken only when the
// code page spells it exactly (no best-fit look-alikes, no default character).
#include "disk_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "long_path_win32.h"
#include "swutils.h"
#include "temp_files.h"
#include "u_messages.h"
#include "u_shared.h"

namespace stowkit {

namespace {

// A failed file operation with the system's description of the error code; writing the
// target without room left on the disk says so.
BuildError SystemError(FileOperation operation, DWORD code, const std::string& path) {
  if (operation == FileOperation::kWriteTarget &&
      (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL))
    operation = FileOperation::kTargetFull;
  return FileError(operation, path, SystemMessage(code));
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
      if (!ReadFile(h_, p, want, &got, nullptr))
        throw SystemError(FileOperation::kReadSource, GetLastError(), path_);
      if (got == 0) throw SourceShrankError(path_);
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
      if (!WriteFile(h_, p, want, &put, nullptr)) throw Failed(GetLastError());
      if (put < want) throw Failed(ERROR_DISK_FULL);  // fewer bytes could be written
      p += put;
      n -= put;
      position_ += put;
    }
  }
  int64_t Position() override { return position_; }
  void WriteAt(int64_t position, const void* data, size_t n) override {
    LARGE_INTEGER at, end;
    at.QuadPart = position;
    end.QuadPart = position_;
    if (!SetFilePointerEx(h_, at, nullptr, FILE_BEGIN)) throw Failed(GetLastError());
    DWORD put = 0;
    if (!WriteFile(h_, data, DWORD(n), &put, nullptr)) throw Failed(GetLastError());
    if (put < n) throw Failed(ERROR_DISK_FULL);
    if (!SetFilePointerEx(h_, end, nullptr, FILE_BEGIN)) throw Failed(GetLastError());
  }
  void Close() override {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    // Everything goes to the disk before the file takes the target's place.
    if (h != INVALID_HANDLE_VALUE && !FlushFileBuffers(h)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      throw Failed(code);
    }
    if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) throw Failed(GetLastError());
  }

 private:
  BuildError Failed(DWORD code) const {
    return SystemError(FileOperation::kWriteTarget, code, path_);
  }

  HANDLE h_;
  int64_t position_;
  std::string path_;
};

int CompareIgnoringCase(const char* a, int na, const char* b, int nb) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, na, b, nb) - 2;
}

// The ANSI bytes of a wide text, only when they give the text back exactly.
bool ExactAnsi(const std::wstring& w, std::string* out) {
  out->clear();
  if (w.empty()) return true;
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  std::string a(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), a.data(), n,
                      nullptr, &usedDefault);
  if (usedDefault || Wide(a) != w) return false;
  *out = std::move(a);
  return true;
}

std::wstring UpperWide(std::wstring w) {
  if (!w.empty()) CharUpperBuffW(w.data(), DWORD(w.size()));
  return w;
}

// DOS date and time of a file time, local; 0 outside the years a DOS date can hold
// (the system's own conversion wraps the year there).
uint32_t DosDateTime(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME st;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  if (st.wYear < 1980 || st.wYear > 2107) return 0;
  if (!FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return (uint32_t(date) << 16) | time;
}

// Whether a path names a file on a disk (not a pipe, device or socket). The open asks for
// no access, so a pipe without a writer does not block it.
bool IsDiskFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK;
}

}  // namespace

bool Win32Disk::IsRegularFile(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring w = LongWide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return IsDiskFile(w);
}

std::string Win32Disk::CanonicalPath(const std::string& path) {
  // The longest part that exists in its long form, the rest as given.
  std::wstring head = Wide(path), tail;
  while (!head.empty() && head.back() != L':') {
    const DWORD n = GetLongPathNameW(head.c_str(), nullptr, 0);
    if (n > 0) {
      std::wstring full(n, L'\0');
      const DWORD m = GetLongPathNameW(head.c_str(), full.data(), n);
      if (m == 0 || m >= n) break;
      full.resize(m);
      std::string ansi;
      return ExactAnsi(full + tail, &ansi) ? ansi : path;
    }
    const size_t cut = head.find_last_of(L"\\/");
    if (cut == std::wstring::npos) break;
    tail = head.substr(cut) + tail;
    head.resize(cut);
  }
  return path;
}

std::string Win32Disk::FileIdentity(const std::string& path) {
  if (path.empty()) return {};
  HANDLE h = CreateFileW(LongWide(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!ok) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

std::string Win32Disk::FullPath(const std::string& path) {
  // Wide, so that a path beyond MAX_PATH is made absolute too.
  const std::wstring w = Wide(path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetFullPathNameW(w.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return path;  // the system cannot make it absolute; the checks report it
    if (n < buffer.size()) {
      buffer.resize(n);
      std::string ansi;
      return ExactAnsi(buffer, &ansi) ? ansi : path;
    }
    buffer.assign(n + 1, L'\0');  // too small: n is the size it needs
  }
  return path;
}

bool Win32Disk::FolderExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesW(LongWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32Disk::FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesW(LongWide(path).c_str());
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
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((LongWide(folder) + L"*.*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
    *error = SystemMessage(code);
    return false;
  }
  std::vector<std::pair<std::wstring, size_t>> keys;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry e;
    if (!ExactAnsi(name, &e.name) || e.name.empty()) {
      FindClose(h);
      // The name as near as the code page gets, to tell the user which file it is.
      std::string shown;
      const int n = WideCharToMultiByte(CP_ACP, 0, name.data(), int(name.size()), nullptr, 0,
                                        nullptr, nullptr);
      shown.resize(size_t(n > 0 ? n : 0));
      if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, name.data(), int(name.size()), shown.data(), n, nullptr,
                            nullptr);
      throw BuildError(FormatText(msg::Text(msg::kNameNotInCodePage),
                                  {std::to_string(GetACP()), folder + shown}),
                       folder + shown);
    }
    e.storedName = e.name;
    e.attributes = fd.dwFileAttributes;
    // A pipe, device or socket lists as an empty file: only opening it tells.
    if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY) && fd.nFileSizeLow == 0 &&
        fd.nFileSizeHigh == 0) {
      e.special = !IsDiskFile(LongWide(folder) + name);
    }
    e.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    e.dosDateTime = DosDateTime(fd.ftLastWriteTime);
    keys.emplace_back(UpperWide(name), entries->size());
    entries->push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  const DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    *error = SystemMessage(code);
    return false;
  }
  // A case-sensitive file system (Wine on Linux) can hold names that collide on Windows.
  std::sort(keys.begin(), keys.end());
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].first == keys[i - 1].first) {
      const std::string a = folder + (*entries)[keys[i - 1].second].name;
      const std::string b = folder + (*entries)[keys[i].second].name;
      throw BuildError(FormatText(msg::Text(msg::kNamesDifferInCase), {a, b}), b);
    }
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
  CreateDirectoryW(LongWide(folder).c_str(), nullptr);
}

std::unique_ptr<InputFile> Win32Disk::OpenRead(const std::string& path) {
  // Shared for deleting: the file may be the build's own temporary file, which a console
  // control handler removes while it is open.
  HANDLE h = CreateFileW(LongWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw SystemError(FileOperation::kOpenSource, GetLastError(), path);
  return std::make_unique<Win32Input>(h, path);
}

std::unique_ptr<OutputFile> Win32Disk::OpenWrite(const std::string& path, bool truncate) {
  // Windows refuses to replace a read-only file; say so also where the file system would
  // let it through (Wine running as root).
  const std::wstring w = LongWide(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    throw SystemError(FileOperation::kWriteTarget, ERROR_ACCESS_DENIED, path);
  }
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw SystemError(FileOperation::kWriteTarget, GetLastError(), path);
  LARGE_INTEGER zero{}, end{};
  if (!truncate && !SetFilePointerEx(h, zero, &end, FILE_END)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    throw SystemError(FileOperation::kWriteTarget, code, path);
  }
  return std::make_unique<Win32Output>(h, truncate ? 0 : int64_t(end.QuadPart), path);
}

void Win32Disk::ForceDeleteFile(const std::string& path) {
  const std::wstring w = LongWide(path);
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(w.c_str());
}

std::unique_ptr<OutputFile> Win32Disk::CreateBeside(const std::string& target,
                                                    std::string* path) {
  size_t start = 0;
  for (size_t i = 0; i < target.size();) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    if (IsDBCSLeadByte(c) && i + 1 < target.size()) {
      i += 2;
      continue;
    }
    ++i;
    if (c == '\\' || c == '/') start = i;
  }
  DWORD code = ERROR_FILE_EXISTS;
  for (int n = 0; n < kTemporaryNameTries; ++n) {
    const std::string candidate = TemporaryNameBeside(target, start, n);
    if (candidate.empty()) break;
    HANDLE h;
    {
      // A console control handler waits until the new file is listed; it may delete the
      // file while it is open.
      temporary_files::Creating creating;
      h = CreateFileW(LongWide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      code = GetLastError();
      if (h != INVALID_HANDLE_VALUE) temporary_files::Add(candidate);
    }
    if (h != INVALID_HANDLE_VALUE) {
      *path = candidate;
      return std::make_unique<Win32Output>(h, 0, candidate);
    }
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  throw SystemError(FileOperation::kCreateBeside, code, start > 0 ? target.substr(0, start) : target);
}

void Win32Disk::PutInPlace(const std::string& from, const std::string& target) {
  if (!MoveFileExW(LongWide(from).c_str(), LongWide(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw SystemError(FileOperation::kReplaceTarget, GetLastError(), target);
  }
  temporary_files::Remove(from);
}

void Win32Disk::RemoveTemporary(const std::string& path) {
  const std::wstring w = LongWide(path);
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(w.c_str());
  temporary_files::Remove(path);
}

bool Win32Disk::IsLink(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesW(LongWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Win32Disk::IsReadOnly(const std::string& path) {
  const DWORD a = GetFileAttributesW(LongWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
         (a & FILE_ATTRIBUTE_READONLY);
}

bool Win32Disk::IsPathLeadByte(unsigned char c) const { return IsDBCSLeadByte(c) != FALSE; }
bool Win32Disk::IsStoredLeadByte(unsigned char c) const { return IsDBCSLeadByte(c) != FALSE; }

namespace {

void DeleteTemporary(const char* path) {
  const std::wstring w = LongWide(path);
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A handle opened without sharing for deleting (briefly, by a reader) is waited for.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (DeleteFileW(w.c_str()) || GetLastError() != ERROR_SHARING_VIOLATION) return;
    Sleep(10);
  }
}

}  // namespace

void RemoveTemporaryFilesNow() { temporary_files::RemoveAllBeforeEnding(DeleteTemporary); }

std::string SystemMessage(uint32_t code) {
  char buffer[512];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace stowkit
