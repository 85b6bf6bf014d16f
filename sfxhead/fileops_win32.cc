// Files and folders for the engine through the ANSI Win32 calls. Written files allow others
// to read and write them while they are written; the self-delete helper does not: it is
// written with reading shared only, and once closed it is opened again for reading with
// writing and deleting denied to everybody else, and checked against what was written, so
// that the file started later is the one this run wrote.
#include "fileops_win32.h"

#include "links.h"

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

bool IsLead(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

// What a walk over the names of a path saw: the last name asked for and its attributes, and
// the longest one that was a plain folder.
struct WalkSeen {
  size_t lastLength = 0;
  uint32_t lastAttributes = INVALID_FILE_ATTRIBUTES;
  size_t plainFolderLength = 0;
};

uint32_t SystemAttributes(void* context, const char* path) {
  const uint32_t a = GetFileAttributesA(path);
  WalkSeen& seen = *static_cast<WalkSeen*>(context);
  seen.lastLength = TextLength(path);
  seen.lastAttributes = a;
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
      !(a & FILE_ATTRIBUTE_REPARSE_POINT))
    seen.plainFolderLength = seen.lastLength;
  return a;
}

bool IdentityOf(HANDLE file, DWORD* volume, DWORD* high, DWORD* low) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  *volume = info.dwVolumeSerialNumber;
  *high = info.nFileIndexHigh;
  *low = info.nFileIndexLow;
  return true;
}

// Where the system says an existing file or folder really is, without "\\?\"; false when it
// cannot tell (the call is missing before Windows Vista).
bool FinalPath(const char* path, Text* out) {
  typedef DWORD(WINAPI * FinalPathFn)(HANDLE, LPSTR, DWORD, DWORD);
  static FinalPathFn finalPath = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    finalPath = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
  }
  if (!finalPath) return false;
  const HANDLE file = ::CreateFileA(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[MAX_PATH * 2];
  const DWORD n = finalPath(file, buffer, sizeof(buffer), 0);
  CloseHandle(file);
  if (n == 0 || n >= sizeof(buffer)) return false;
  out->Clear();
  const char* s = buffer;
  if (n >= 8 && memcmp(s, "\\\\?\\UNC\\", 8) == 0) {
    out->Append("\\\\");
    s += 8;
  } else if (n >= 4 && memcmp(s, "\\\\?\\", 4) == 0) {
    s += 4;
  }
  return out->Append(s);
}

}  // namespace

void Win32FileOps::SetExtractionFolder(const char* path) {
  base_.Clear();
  base_.Append(path);
  // Where the folder really is (it may itself be a link), to see later whether a name below
  // it leads somewhere else: the system does not mark every link (Wine shows a link to a
  // file as the file).
  baseFinal_.Clear();
  if (FinalPath(path, &baseFinal_)) AddBackslash(&baseFinal_, IsLead);
}

// True when an existing `path` is really somewhere other than in its base folder (the
// extraction folder, or else its own folder) under the same names.
bool Win32FileOps::LeadsElsewhere(const char* path, size_t baseLength, bool below) {
  Text folder, real, expected;
  if (below) {
    if (baseFinal_.empty()) return false;
    expected.Append(baseFinal_.c_str());
  } else {
    folder.Append(path, baseLength);
    if (!FinalPath(folder.c_str(), &expected)) return false;
    AddBackslash(&expected, IsLead);
  }
  if (!FinalPath(path, &real)) return false;
  expected.Append(path + baseLength);
  return lstrcmpiA(real.c_str(), expected.c_str()) != 0;
}

// Length of the first link on the way to `path` (0: none). Below the extraction folder every
// name counts; elsewhere only the last one. While extracting, the folder that the last walk
// found plain is not asked about again (the entries of one folder follow each other); the
// clean-up, after the executable ran, asks about every name. *exists tells whether `path`
// itself was there.
size_t Win32FileOps::LinkLength(const char* path, bool extracting, bool* exists) {
  // The engine builds every path below the extraction folder from that folder's own text.
  const size_t n = base_.size();
  const size_t length = TextLength(path);
  size_t baseLength = FolderPartLength(path, IsLead);
  const bool below = n > 0 && length > n && memcmp(path, base_.c_str(), n) == 0;
  if (below) baseLength = n;
  size_t start = baseLength;
  const size_t known = plainFolder_.size();
  if (below && extracting && known > n && length > known + 1 &&
      memcmp(path, plainFolder_.c_str(), known) == 0 && (path[known] == '\\' || path[known] == '/'))
    start = known + 1;
  WalkSeen seen;
  const size_t link = FirstLinkBelow(path, start, IsLead, SystemAttributes, &seen);
  const bool there = seen.lastLength == length && seen.lastAttributes != INVALID_FILE_ATTRIBUTES;
  if (exists) *exists = start < length ? there : GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  if (link) return link;
  if (below && extracting && seen.plainFolderLength > n) {
    plainFolder_.Clear();
    plainFolder_.Append(path, seen.plainFolderLength);
  }
  return there && baseLength > 0 && LeadsElsewhere(path, baseLength, below) ? length : 0;
}

bool Win32FileOps::LinkOnTheWay(const char* path) { return LinkLength(path, false) != 0; }

uint32_t Win32FileOps::CheckPath(const char* path, Text* link) {
  const size_t n = LinkLength(path, true);
  if (n == 0) return 0;
  link->Clear();
  link->Append(path, n);
  return sfxengine::kErrLinkInTheWay;
}

void Win32FileOps::RecordWritten(const char* path, HANDLE file) {
  if (writtenCount_ == writtenCapacity_) {
    const int capacity = writtenCapacity_ ? writtenCapacity_ * 2 : 64;
    void* grown = realloc(written_, sizeof(Written) * size_t(capacity));
    if (!grown) return;
    written_ = static_cast<Written*>(grown);
    writtenCapacity_ = capacity;
  }
  Text copy(path);
  Written& w = written_[writtenCount_];
  w.path = copy.Release();
  if (!w.path) return;
  w.known = IdentityOf(file, &w.volume, &w.high, &w.low);
  ++writtenCount_;
}

bool Win32FileOps::StillWritten(int index, const char* path) {
  if (LinkOnTheWay(path)) return false;
  // The engine lists the files in the order they were created here.
  const Written* w = nullptr;
  if (index < writtenCount_ && lstrcmpA(written_[index].path, path) == 0) w = &written_[index];
  for (int i = writtenCount_ - 1; !w && i >= 0; --i)
    if (lstrcmpA(written_[i].path, path) == 0) w = &written_[i];
  if (!w || !w->known) return w != nullptr;
  const HANDLE file = ::CreateFileA(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  DWORD volume = 0, high = 0, low = 0;
  const bool same = IdentityOf(file, &volume, &high, &low) && volume == w->volume &&
                    high == w->high && low == w->low;
  CloseHandle(file);
  return same;
}

bool Win32FileOps::Attributes(const char* path, uint32_t* attributes) {
  const DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  *attributes = a;
  return true;
}

uint32_t Win32FileOps::CreateFolder(const char* path) {
  if (LinkLength(path, true)) return sfxengine::kErrLinkInTheWay;
  if (CreateDirectoryA(path, nullptr)) return 0;
  const uint32_t code = LastErrorOr(ERROR_INVALID_FUNCTION);
  // Taken, although nothing seems to be there: a dangling link.
  if (code == ERROR_ALREADY_EXISTS && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
    return sfxengine::kErrLinkInTheWay;
  return code;
}

void Win32FileOps::SetAttributes(const char* path, uint32_t attributes) {
  if (LinkLength(path, true)) return;
  SetFileAttributesA(path, attributes);
}

uint32_t Win32FileOps::CreateOutputFile(const char* path, sfxengine::FileRole role,
                                  sfxengine::OutputFile** file) {
  if (open_.handle) return ERROR_INVALID_FUNCTION;
  bool exists = false;
  if (LinkLength(path, true, &exists)) return sfxengine::kErrLinkInTheWay;
  const bool helper = role == sfxengine::FileRole::Helper;
  const DWORD share = helper ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  // A name that seems free is created only if it still is: a dangling link there is not
  // followed to a file outside.
  const bool fresh = !exists;
  const HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                 fresh ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const uint32_t code = LastErrorOr(ERROR_INVALID_FUNCTION);
    if (fresh && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS))
      return sfxengine::kErrLinkInTheWay;
    return code;
  }
  if (!helper) RecordWritten(path, h);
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
  if (LinkLength(path, true)) return;
  SetFileAttributesA(path, 0);
  DeleteFileA(path);
}

void Win32FileOps::ReleaseHelper() {
  if (helperGuard_) CloseHandle(helperGuard_);
  helperGuard_ = nullptr;
}

uint32_t Win32FileOps::OpenInputFile(const char* path, sfxengine::InputFile** file) {
  if (LinkOnTheWay(path)) return stowkit::kErrLinkInTheWay;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  DWORD volume = 0, high = 0, low = 0;
  if (!IdentityOf(h, &volume, &high, &low)) {
    CloseHandle(h);
    return stowkit::kErrLinkInTheWay;
  }
  *file = reinterpret_cast<sfxengine::InputFile*>(h);
  return 0;
}

uint32_t Win32FileOps::Read(sfxengine::InputFile* file, void* data, uint32_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  uint8_t* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(h, p, n, &got, nullptr)) return LastErrorOr(ERROR_READ_FAULT);
    if (got == 0) return stowkit::kErrHandleEof;
    p += got;
    n -= got;
  }
  return 0;
}

void Win32FileOps::CloseInputFile(sfxengine::InputFile* file) {
  CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace sfxhead
