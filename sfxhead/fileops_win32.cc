// Files and folders for the engine through the ANSI Win32 calls. Written files allow others
// to read and write them while they are written; the self-delete helper does not: it is
// written with reading shared only, and once closed it is opened again for reading with
// writing and deleting denied to everybody else, and checked against what was written, so
// that the file started later is the one this run wrote.
#include "fileops_win32.h"

namespace sfxhead {

namespace {

uint32_t LastErrorOr(DWORD fallback) {
  const DWORD code = GetLastError();
  return code ? code : fallback;
}

Win32FileOps::Open* AsOpen(sfxengine::OutputFile* file) {
  return reinterpret_cast<Win32FileOps::Open*>(file);
}

// Reads the file to its end and compares its size and byte sum.
bool HoldsExactly(HANDLE file, uint32_t size, uint32_t sum) {
  uint8_t piece[4096];
  uint32_t total = 0, got_sum = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece, sizeof(piece), &got, nullptr)) return false;
    if (got == 0) break;
    total += got;
    got_sum += stowkit::Checksum(piece, got);
  }
  return total == size && got_sum == sum;
}

}  // namespace

bool Win32FileOps::Attributes(const char* path, uint32_t* attributes) {
  const DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  *attributes = a;
  return true;
}

uint32_t Win32FileOps::CreateFolder(const char* path) {
  return CreateDirectoryA(path, nullptr) ? 0 : LastErrorOr(ERROR_INVALID_FUNCTION);
}

void Win32FileOps::SetAttributes(const char* path, uint32_t attributes) {
  SetFileAttributesA(path, attributes);
}

uint32_t Win32FileOps::CreateOutputFile(const char* path, sfxengine::FileRole role,
                                  sfxengine::OutputFile** file) {
  if (open_.handle) return ERROR_INVALID_FUNCTION;
  const bool helper = role == sfxengine::FileRole::Helper;
  const DWORD share = helper ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_INVALID_FUNCTION);
  open_.handle = h;
  open_.helper = helper;
  open_.sum = 0;
  open_.size = 0;
  open_.path.Clear();
  if (helper && !open_.path.Append(path)) {
    CloseHandle(h);
    open_.handle = nullptr;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *file = reinterpret_cast<sfxengine::OutputFile*>(&open_);
  return 0;
}

uint32_t Win32FileOps::Write(sfxengine::OutputFile* file, const void* data, uint32_t n) {
  Open* f = AsOpen(file);
  DWORD written = 0;
  if (!WriteFile(f->handle, data, n, &written, nullptr) || written != n)
    return LastErrorOr(ERROR_DISK_FULL);
  if (f->helper) {
    f->sum += stowkit::Checksum(data, n);
    f->size += n;
  }
  return 0;
}

void Win32FileOps::SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) {
  FILETIME local, utc;
  if (DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime & 0xFFFF), &local) &&
      LocalFileTimeToFileTime(&local, &utc))
    SetFileTime(AsOpen(file)->handle, nullptr, nullptr, &utc);
}

uint32_t Win32FileOps::Close(sfxengine::OutputFile* file) {
  Open* f = AsOpen(file);
  const BOOL closed = CloseHandle(f->handle);
  f->handle = nullptr;
  if (!closed) return LastErrorOr(ERROR_INVALID_FUNCTION);
  if (!f->helper) return 0;
  ReleaseHelper();
  const HANDLE guard = ::CreateFileA(f->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (guard == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_INVALID_FUNCTION);
  if (!HoldsExactly(guard, f->size, f->sum)) {
    CloseHandle(guard);
    return ERROR_INVALID_DATA;
  }
  helperGuard_ = guard;
  return 0;
}

void Win32FileOps::Remove(const char* path) {
  SetFileAttributesA(path, 0);
  DeleteFileA(path);
}

void Win32FileOps::ReleaseHelper() {
  if (helperGuard_) CloseHandle(helperGuard_);
  helperGuard_ = nullptr;
}

}  // namespace sfxhead
