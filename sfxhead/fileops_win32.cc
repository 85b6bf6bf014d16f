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

// Characters of a name in the ANSI code page, a double-byte character counted once: the
// length limit of a path counts characters.
size_t CharacterCount(const char* name) {
  const size_t length = TextLength(name);
  size_t count = 0;
  for (size_t i = 0; i < length; i += stowkit::CharSize(name, length, i, IsLead)) ++count;
  return count;
}

// Characters of a replacement's usual temporary name, "~sfx" + 8 digits + ".tmp".
constexpr size_t kLongTemporaryName = 16;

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

// Share modes bind only handles that may read, write or delete: an attributes-only handle
// would not keep anybody from renaming the folder.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

void Win32FileOps::SetExtractionFolder(const char* path, bool identities) {
  ReleaseFolders();
  identities_ = identities;
  base_.Clear();
  base_.Append(path);
  // Where the folder really is (it may itself be a link), to see later whether a name below
  // it leads somewhere else: the system does not mark every link (Wine shows a link to a
  // file as the file).
  baseFinal_.Clear();
  if (FinalPath(path, &baseFinal_)) AddBackslash(&baseFinal_, IsLead);
  // The extraction folder itself may be a link: it is held where it leads.
  heldPath_.Clear();
  heldPath_.Append(path);
  if (EndsWithBackslash(heldPath_.c_str(), heldPath_.size(), IsLead))
    heldPath_.Truncate(heldPath_.size() - 1);
  const HANDLE h = ::CreateFileA(heldPath_.c_str(), kHoldAccess,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    heldPath_.Clear();
    return;
  }
  held_[0] = h;
  heldLength_[0] = heldPath_.size();
  heldCount_ = 1;
}

void Win32FileOps::ReleaseFolders() {
  while (heldCount_ > 0) CloseHandle(held_[--heldCount_]);
  while (keptCount_ > 0) CloseHandle(kept_[--keptCount_]);
  heldPath_.Clear();
}

// Opens one folder as itself (not where a link leads) and keeps it, after checking that it
// is a plain folder: by its handle, and by its name, since Wine opens a Linux link as what
// it points at but reports the name as a reparse point.
uint32_t Win32FileOps::Hold(const char* path, size_t length, Text* link) {
  Text folder;
  if (heldCount_ == kMaxHeld || !folder.Append(path, length)) return ERROR_NOT_ENOUGH_MEMORY;
  const HANDLE h = ::CreateFileA(folder.c_str(), kHoldAccess,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD a = GetFileAttributesA(folder.c_str());
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
          FILE_ATTRIBUTE_DIRECTORY ||
      a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    if (link) {
      link->Clear();
      link->Append(folder.c_str());
    }
    return sfxengine::kErrLinkInTheWay;
  }
  held_[heldCount_] = h;
  heldLength_[heldCount_++] = length;
  return 0;
}

uint32_t Win32FileOps::HoldFolders(const char* path, bool whole, Text* link) {
  const size_t length = TextLength(path);
  const size_t n = base_.size();
  // Outside the extraction folder (the helper's folder) nothing is held.
  if (n == 0 || length <= n || memcmp(path, base_.c_str(), n) != 0) return 0;
  if (heldCount_ == 0) return ERROR_PATH_NOT_FOUND;
  // The folder part of `path` (all of it with whole), without its last separator.
  size_t end = whole ? length : 0;
  if (!whole) {
    end = FolderPartLength(path, IsLead);
    if (end > 0) --end;
  }
  if (end < n - 1) end = n - 1;
  // Already held: the usual case, the entries of one folder one after the other.
  if (end == heldPath_.size() && memcmp(path, heldPath_.c_str(), end) == 0) return 0;
  // Keep the held folders that lie on the way, let go of the others.
  int keep = 1;
  while (keep < heldCount_) {
    const size_t l = heldLength_[keep];
    if (l > end || memcmp(path, heldPath_.c_str(), l) != 0 ||
        (l < end && path[l] != '\\' && path[l] != '/'))
      break;
    ++keep;
  }
  // A folder left stays held: a later entry may still lie below it (and one swapped once
  // nothing holds it would be refused when entered again).
  while (heldCount_ > keep) {
    const HANDLE h = held_[--heldCount_];
    if (keptCount_ == keptCapacity_ && keptCapacity_ < kMaxKept) {
      void* grown = realloc(kept_, sizeof(HANDLE) * size_t(keptCapacity_ + 256));
      if (grown) {
        kept_ = static_cast<HANDLE*>(grown);
        keptCapacity_ += 256;
      }
    }
    if (keptCount_ < keptCapacity_) kept_[keptCount_++] = h;
    else CloseHandle(h);
  }
  heldPath_.Truncate(heldLength_[heldCount_ - 1]);
  for (size_t i = heldPath_.size() + 1; i <= end;) {
    size_t j = i;
    while (j < end && path[j] != '\\' && path[j] != '/') j += stowkit::CharSize(path, end, j, IsLead);
    const uint32_t code = Hold(path, j, link);
    if (code) return code;
    heldPath_.Clear();
    heldPath_.Append(path, j);
    i = j + 1;
  }
  return 0;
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

// Length of the first link on the way to `path` (0: none), for the clean-up, when nothing
// is held: below the extraction folder every name counts, elsewhere only the last one.
size_t Win32FileOps::LinkLength(const char* path) {
  const size_t n = base_.size();
  const size_t length = TextLength(path);
  size_t baseLength = FolderPartLength(path, IsLead);
  const bool below = n > 0 && length > n && memcmp(path, base_.c_str(), n) == 0;
  if (below) baseLength = n;
  WalkSeen seen;
  const size_t link = FirstLinkBelow(path, baseLength, IsLead, SystemAttributes, &seen);
  const bool there = seen.lastLength == length && seen.lastAttributes != INVALID_FILE_ATTRIBUTES;
  if (link) return link;
  return there && baseLength > 0 && LeadsElsewhere(path, baseLength, below) ? length : 0;
}

bool Win32FileOps::LinkOnTheWay(const char* path) { return LinkLength(path) != 0; }

uint32_t Win32FileOps::CheckPath(const char* path, Text* link) {
  const uint32_t code = HoldFolders(path, false, link);
  return code == sfxengine::kErrLinkInTheWay ? code : 0;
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
  const uint32_t held = HoldFolders(path, false, nullptr);
  if (held) return held;
  if (CreateDirectoryA(path, nullptr)) return 0;
  const uint32_t code = LastErrorOr(ERROR_INVALID_FUNCTION);
  // Taken, although nothing seems to be there: a dangling link.
  if (code == ERROR_ALREADY_EXISTS && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
    return sfxengine::kErrLinkInTheWay;
  return code;
}

void Win32FileOps::SetAttributes(const char* path, uint32_t attributes) {
  // Below a held folder only the name itself can be a link; the helper's is its own.
  if (HoldFolders(path, false, nullptr)) return;
  const DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  SetFileAttributesA(path, attributes);
}

uint32_t Win32FileOps::OpenNew(const char* path, DWORD share, sfxengine::OutputFile** file) {
  if (open_.handle) return ERROR_INVALID_FUNCTION;
  const HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_INVALID_FUNCTION);
  open_.handle = h;
  open_.helper = false;
  open_.sum = 0;
  open_.size = 0;
  open_.path.Clear();
  open_.temporary.Clear();
  *file = reinterpret_cast<sfxengine::OutputFile*>(&open_);
  return 0;
}

uint32_t Win32FileOps::CreateNewFile(const char* path, sfxengine::OutputFile** file) {
  const uint32_t held = HoldFolders(path, false, nullptr);
  if (held) return held;
  uint32_t code = OpenNew(path, FILE_SHARE_READ | FILE_SHARE_WRITE, file);
  if (code == 0) {
    if (identities_) RecordWritten(path, open_.handle);
    return 0;
  }
  if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return code;
  // The name is taken: by a file (the overwrite policy decides), a folder, or a link.
  const HANDLE h = ::CreateFileA(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    // Taken, although nothing can be opened there: a dangling link.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? sfxengine::kErrLinkInTheWay
               : LastErrorOr(ERROR_ACCESS_DENIED);
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  const DWORD a = GetFileAttributesA(path);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return sfxengine::kErrLinkInTheWay;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  // A link that the system shows as the file it points at (Wine does) leads elsewhere.
  if (LeadsElsewhere(path, base_.size(), true)) return sfxengine::kErrLinkInTheWay;
  return sfxengine::kErrFileExists;
}

uint32_t Win32FileOps::CreateReplacement(const char* path, sfxengine::OutputFile** file) {
  const uint32_t held = HoldFolders(path, false, nullptr);
  if (held) return held;
  // A name of its own in the same folder, for the time until the data has passed:
  // "~sfx" + 8 digits + ".tmp", or, where that would make the path too long, a name of as
  // many characters as the file's own ("~" and digits), so that a file whose path fits can
  // always be replaced.
  const size_t folder = FolderPartLength(path, IsLead);
  const size_t nameCharacters = CharacterCount(path + folder);
  bool shortName = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Text temporary;
    temporary.Append(path, folder);
    uint32_t v = GetCurrentProcessId() * 131u + ++serial_;
    char digits[9];
    for (int k = 7; k >= 0; --k, v >>= 4) digits[k] = "0123456789abcdef"[v & 15];
    if (!shortName) {
      temporary.Append("~sfx");
      temporary.Append(digits, 8);
      temporary.Append(".tmp");
    } else {
      // One digit for a name of one character, else "~" and one digit fewer than it has.
      const size_t n = nameCharacters < 2 ? 1 : nameCharacters - 1;
      if (nameCharacters >= 2) temporary.Append('~');
      temporary.Append(digits + 8 - n, n);
    }
    const uint32_t code = OpenNew(temporary.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE, file);
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    if (code == ERROR_FILENAME_EXCED_RANGE && !shortName && nameCharacters < kLongTemporaryName) {
      shortName = true;
      continue;
    }
    if (code) return code;
    if (!open_.temporary.Append(temporary.c_str()) || !open_.path.Append(path)) {
      Discard(*file, path, false);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (identities_) RecordWritten(path, open_.handle);
    return 0;
  }
  return ERROR_FILE_EXISTS;
}

void Win32FileOps::Discard(sfxengine::OutputFile* file, const char* path, bool created) {
  Open* f = AsOpen(file);
  if (f->handle) CloseHandle(f->handle);
  f->handle = nullptr;
  const char* name = f->temporary.empty() ? (created ? path : nullptr) : f->temporary.c_str();
  if (f->helper) ReleaseHelper();
  if (name) {
    SetFileAttributesA(name, 0);
    DeleteFileA(name);
  }
  f->temporary.Clear();
}

uint32_t Win32FileOps::CreateOutputFile(const char* path, sfxengine::FileRole role,
                                  sfxengine::OutputFile** file) {
  if (open_.handle) return ERROR_INVALID_FUNCTION;
  bool exists = false;
  if (LinkLength(path)) return sfxengine::kErrLinkInTheWay;
  exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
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
  if (!helper && identities_) RecordWritten(path, h);
  open_.handle = h;
  open_.helper = helper;
  open_.sum = 0;
  open_.size = 0;
  open_.path.Clear();
  open_.temporary.Clear();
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
  if (!closed) {
    const uint32_t code = LastErrorOr(ERROR_INVALID_FUNCTION);
    Discard(file, nullptr, false);
    return code;
  }
  if (!f->temporary.empty()) {
    // The replacement takes the old file's place; a read-only file once it is made writable.
    const char* from = f->temporary.c_str();
    const char* to = f->path.c_str();
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) {
      const DWORD a = GetFileAttributesA(to);
      if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) ||
          !SetFileAttributesA(to, 0) || !MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) {
        const uint32_t code = LastErrorOr(ERROR_ACCESS_DENIED);
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
          SetFileAttributesA(to, a);
        Discard(file, nullptr, false);
        return code;
      }
    }
    f->temporary.Clear();
    return 0;
  }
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
  if (HoldFolders(path, false, nullptr)) return;
  const DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return;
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
