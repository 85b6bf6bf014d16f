// The SFX head: finds the payload behind its own image, extracts it and does the action
// after extraction. One thread, process-wide state, and one exit path: FinishRun.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "links.h"
#include "progress_window.h"
#include "sfxhead_logic.h"
#include "u_shared.h"
#include "u_translations.h"
#include "zlib.h"

namespace sfxhead {
namespace {

using stowkit::Get32;

// ---- error codes -------------------------------------------------------------------------------
constexpr DWORD kErrInvalidFunction = ERROR_INVALID_FUNCTION;  // 1
constexpr DWORD kErrNotEnoughMemory = ERROR_NOT_ENOUGH_MEMORY;  // 8
constexpr DWORD kErrInvalidData = ERROR_INVALID_DATA;            // 13
constexpr DWORD kErrCrc = ERROR_CRC;                             // 23
constexpr DWORD kErrHandleEof = ERROR_HANDLE_EOF;                // 38
constexpr DWORD kErrFileExists = ERROR_FILE_EXISTS;              // 80
constexpr DWORD kErrInvalidParameter = ERROR_INVALID_PARAMETER;  // 87
constexpr DWORD kErrDiskFull = ERROR_DISK_FULL;                  // 112
constexpr DWORD kErrBadArguments = ERROR_BAD_ARGUMENTS;          // 160
constexpr DWORD kErrSingleInstance = ERROR_SINGLE_INSTANCE_APP;  // 1152
constexpr DWORD kErrLinkBelow = ERROR_CANT_ACCESS_FILE;          // 1920: a link is in the way

constexpr UINT kErrorBoxStyle = MB_OK | MB_ICONERROR | MB_TOPMOST;  // 0x40010
constexpr UINT kQuestionBoxStyle =
    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST;  // 0x40124
constexpr DWORD kFormatFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY;  // 0x3200
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;  // 0x51

// ---- process-wide state --------------------------------------------------------------------------
uint8_t settings[stowkit::kSettingsBlockSize];  // all zero until read
char ownPath[MAX_PATH + 1];
char decimalSeparator[8] = ".";
HANDLE ownFile = INVALID_HANDLE_VALUE;
HANDLE outputFile = INVALID_HANDLE_VALUE;  // the file being written, until it is closed
int64_t ownFileSize = 0;
uint32_t payloadStart = 0;
char* extractionPath = nullptr;
char* executablePath = nullptr;
char* helperPath = nullptr;
HANDLE instanceMutex = nullptr;
DWORD runExitCode = 0;
uint8_t languageIndex = 0;
uint8_t* inputBuffer = nullptr;

// Paths in the order they were added.
struct PathList {
  char** items;
  int count;
  int capacity;
};
PathList extractedFiles;
PathList createdFolders;

uint8_t Setting(uint32_t offset) { return settings[offset]; }
bool Silent() { return Setting(stowkit::kOffSilentMode) != 0; }

bool IsLead(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

// Adds a copy of n bytes (a path, perhaps with more behind its NUL).
void AddEntry(PathList* list, const char* bytes, size_t n) {
  if (list->count == list->capacity) {
    const int capacity = list->capacity ? list->capacity * 2 : 64;
    void* grown = realloc(list->items, sizeof(char*) * size_t(capacity));
    if (!grown) return;
    list->items = static_cast<char**>(grown);
    list->capacity = capacity;
  }
  Text copy;
  if (!copy.Append(bytes, n)) return;
  list->items[list->count++] = copy.Release();
}

void AddPath(PathList* list, const char* path) { AddEntry(list, path, TextLength(path)); }

char* Keep(const Text& text) {
  Text copy(text.c_str());
  return copy.Release();
}

// A code from GetLastError, never 0: a failure must not end as a success.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD code = GetLastError();
  return code ? code : fallback;
}

// The system's text for a code ("" when it has none).
void SystemText(DWORD code, Text* out) {
  char buffer[256];
  const DWORD n = FormatMessageA(kFormatFlags, nullptr, code, 0, buffer, sizeof(buffer), nullptr);
  out->Clear();
  if (n > 0) out->Append(buffer, n < sizeof(buffer) ? n : sizeof(buffer) - 1);
}

// ---- links below the extraction folder ----------------------------------------------------------------

uint32_t SystemAttributes(void*, const char* path) { return GetFileAttributesA(path); }

// Length of the first link on the way from `base` to `path` (which begins with it), the path
// itself included; 0 when there is none.
size_t LinkBelow(const char* base, const char* path) {
  if (!base) return 0;
  return FirstLinkBelow(path, TextLength(base), IsLead, SystemAttributes, nullptr);
}

// What identifies a file the head wrote, so that the clean-up deletes only that very file:
// a name that leads elsewhere by now (a link put in its place) opens another file.
struct FileIdentity {
  DWORD volume;
  DWORD high;
  DWORD low;
};

bool IdentityOfOpenFile(HANDLE file, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  id->volume = info.dwVolumeSerialNumber;
  id->high = info.nFileIndexHigh;
  id->low = info.nFileIndexLow;
  return true;
}

// Extracted files are kept as the path, its NUL, a byte telling whether an identity follows,
// and the identity.
void AddExtractedFile(const char* path, HANDLE file) {
  FileIdentity id;
  const bool known = IdentityOfOpenFile(file, &id);
  Text entry(path);
  entry.Append('\0');
  entry.Append(char(known ? 1 : 0));
  entry.Append(reinterpret_cast<const char*>(&id), sizeof(id));
  AddEntry(&extractedFiles, entry.c_str(), entry.size());
}

// True when `path` still names the file that the head wrote there: no link on the way to it
// or in its place, and, when it can be opened, the same file.
bool StillTheFileWritten(const char* path) {
  if (LinkBelow(extractionPath, path)) return false;
  const char* extra = path + TextLength(path) + 1;
  if (!extra[0]) return true;
  HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  // Held without sharing: the attributes have spoken, and the removal waits for it.
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  FileIdentity now, then;
  memcpy(&then, extra + 1, sizeof(then));
  const bool same = IdentityOfOpenFile(file, &now) && now.volume == then.volume &&
                    now.high == then.high && now.low == then.low;
  CloseHandle(file);
  return same;
}

// ---- clean-up after a run ---------------------------------------------------------------------------

bool IsBlank(const char* s) {
  for (; *s; ++s)
    if (uint8_t(*s) > 32) return false;
  return true;
}

// A removal refused because someone holds the item for a moment (the executable that just
// ended still holding its working folder, a virus scanner reading a fresh file) is tried
// again, for about two seconds in all over the whole clean-up.
constexpr DWORD kRemovalRetryBudgetMs = 2000;
constexpr DWORD kRemovalRetryPauseMs = 20;
DWORD removalRetryWaited = 0;

bool RemoveNow(const char* path, bool folder) {
  for (;;) {
    if (folder ? RemoveDirectoryA(path) : DeleteFileA(path)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
    if (removalRetryWaited >= kRemovalRetryBudgetMs) return false;
    Sleep(kRemovalRetryPauseMs);
    removalRetryWaited += kRemovalRetryPauseMs;
  }
}

void RemoveOrSchedule(const char* path, bool folder) {
  SetFileAttributesA(path, 0);
  if (Setting(stowkit::kOffDeleteMode) == stowkit::DeleteImmediately) {
    RemoveNow(path, folder);
  } else {
    MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

// Removes a folder's subfolders depth-first, then the folder; files are left alone.
void RemoveTree(const Text& folder) {
  Text pattern(folder.c_str());
  pattern.Append("*.*");
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const DWORD skip = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | stowkit::kAttributeVolumeLabel;
      if (data.dwFileAttributes & skip) continue;
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      const char* name = data.cFileName;
      if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0))
        continue;
      // A link (junction, symbolic link) is left as it is, and so is the folder that holds
      // it: removing it could reach what it points at.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      Text sub(folder.c_str());
      sub.Append(name);
      sub.Append('\\');
      RemoveTree(sub);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  Text bare(folder.c_str());
  bare.Truncate(bare.size() - 1);  // without its trailing backslash
  RemoveOrSchedule(bare.c_str(), true);
}

void RemoveFolderTree(const char* folder) {
  if (IsBlank(folder)) return;
  // A folder the head made that has become a link since, or lies below one, is left.
  const DWORD a = GetFileAttributesA(folder);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (LinkBelow(extractionPath, folder)) return;
  Text d(folder);
  AddBackslash(&d, IsLead);
  RemoveTree(d);
}

void DeleteExtracted() {
  for (int i = 0; i < extractedFiles.count; ++i) {
    const char* path = extractedFiles.items[i];
    if (StillTheFileWritten(path)) RemoveOrSchedule(path, false);
  }
  for (int i = createdFolders.count - 1; i >= 0; --i) RemoveFolderTree(createdFolders.items[i]);
}

void StartSelfDelete() {
  Text parameters("\"");
  parameters.Append(ownPath);
  parameters.Append('"');
  ShellExecuteA(nullptr, "open", helperPath, parameters.c_str(), nullptr, SW_HIDE);
  MoveFileExA(helperPath, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// ---- the one exit path -------------------------------------------------------------------------------

[[noreturn]] void FinishRun(const char* text, DWORD code) {
  // A file cut short by a failure is closed, so that the clean-up can delete it.
  if (outputFile != INVALID_HANDLE_VALUE) {
    CloseHandle(outputFile);
    outputFile = INVALID_HANDLE_VALUE;
  }
  if (code != 0 && !Silent()) {
    Text system, report;
    SystemText(code, &system);
    ComposeErrorReport(system.c_str(), text, &report);
    MessageBoxA(nullptr, report.c_str(), nullptr, kErrorBoxStyle);
    DestroyProgressWindow();
  }
  if (Setting(stowkit::kOffExtractionMode) == stowkit::ExtractAndRun &&
      Setting(stowkit::kOffDeleteMode) != stowkit::DoNotDelete)
    DeleteExtracted();
  if (code == 0 && helperPath && *helperPath) StartSelfDelete();
  if (instanceMutex) CloseHandle(instanceMutex);
  ExitProcess(code != 0 ? code : runExitCode);
}

// Ends the run, naming the link, when a name below the base folder on the way to `path` (the
// first `baseLength` bytes), or `path` itself, is a link.
void RefuseLinkBelow(const char* path, size_t baseLength) {
  const size_t n = FirstLinkBelow(path, baseLength, IsLead, SystemAttributes, nullptr);
  if (n == 0) return;
  Text link;
  link.Append(path, n);
  FinishRun(link.c_str(), kErrLinkBelow);
}

// ---- reading the own file ----------------------------------------------------------------------------

// Positioned reads of exact byte counts. A failure is remembered with its code: the
// system's, or ERROR_HANDLE_EOF for a read that came up short.
class OwnFileSource final : public stowkit::ByteSource {
 public:
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    if (pos < 0 || pos + n > ownFileSize) return Fail(kErrHandleEof);
    SetLastError(0);
    if (SetFilePointer(ownFile, LONG(pos), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
      return Fail(LastErrorOr(kErrHandleEof));
    DWORD got = 0;
    if (!ReadFile(ownFile, buffer, n, &got, nullptr)) return Fail(LastErrorOr(kErrHandleEof));
    if (got != n) return Fail(kErrHandleEof);
    return true;
  }
  int64_t Size() override { return ownFileSize; }

  DWORD failure = 0;
  void Reset() { failure = 0; }

 private:
  bool Fail(DWORD code) {
    if (!failure) failure = code;
    return false;
  }
};

OwnFileSource source;

// A read during extraction: any failure ends the run (reading phase).
void ReadOwn(int64_t pos, void* buffer, uint32_t n) {
  if (!source.ReadAt(pos, buffer, n)) FinishRun(ownPath, source.failure);
}

// ---- extraction folder --------------------------------------------------------------------------------

void TempFolder(bool withSubfolder, Text* out) {
  out->Clear();
  const DWORD n = GetTempPathA(0, nullptr);
  if (n == 0) return;
  char* buffer = static_cast<char*>(malloc(n + 1));
  if (!buffer) return;
  buffer[0] = 0;
  if (GetTempPathA(n, buffer) == 0) {
    free(buffer);
    return;
  }
  out->Append(buffer);
  free(buffer);
  AddBackslash(out, IsLead);
  if (withSubfolder) {
    out->Append("~sfx");
    out->Append(reinterpret_cast<const char*>(settings + stowkit::kOffInstanceId),
                FieldLength(settings + stowkit::kOffInstanceId, stowkit::kInstanceIdField));
    out->Append('\\');
  }
}

void SpecialFolder(int csidl, Text* out) {
  out->Clear();
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK) return;
  char buffer[MAX_PATH];
  buffer[0] = 0;
  if (SHGetPathFromIDListA(list, buffer) && buffer[0]) {
    out->Append(buffer);
    AddBackslash(out, IsLead);
  }
  CoTaskMemFree(list);
}

void CurrentFolder(Text* out) {
  out->Clear();
  char buffer[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryA(sizeof(buffer), buffer);
  if (n == 0 || n >= sizeof(buffer)) return;
  out->Append(buffer, n);
  AddBackslash(out, IsLead);
}

void BrowseForFolder(const char* title, UINT flags, Text* out) {
  out->Clear();
  // The new-style dialog needs COM on this thread.
  CoInitialize(nullptr);
  char display[MAX_PATH];
  BROWSEINFOA info{};
  info.hwndOwner = ProgressWindowHandle();
  info.pszDisplayName = display;
  info.lpszTitle = title;
  info.ulFlags = flags | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  if (list) {
    char buffer[MAX_PATH];
    buffer[0] = 0;
    if (SHGetPathFromIDListA(list, buffer)) out->Append(buffer);
    CoTaskMemFree(list);
  }
  if (!out->empty()) AddBackslash(out, IsLead);
}

// The count that ExpandEnvironmentStringsA reports is not a byte count everywhere (Wine gives
// characters, too few for double-byte text, and writes a cut result without its NUL), so
// the result is taken only from a zeroed buffer that it leaves well short of its end.
constexpr DWORD kMaxExpandedBytes = 256 * 1024;
constexpr DWORD kExpandSpare = 8;

void ExpandFolder(const char* text, Text* out) {
  out->Clear();
  const DWORD n = ExpandEnvironmentStringsA(text, nullptr, 0);
  if (n == 0) return;
  for (DWORD size = 2 * n + 2 * kExpandSpare; size <= kMaxExpandedBytes; size *= 2) {
    char* buffer = static_cast<char*>(calloc(size, 1));
    if (!buffer) {
      SetLastError(kErrNotEnoughMemory);
      return;
    }
    const DWORD capacity = size - 1;  // the last byte stays NUL whatever is written
    const DWORD r = ExpandEnvironmentStringsA(text, buffer, capacity);
    const DWORD error = GetLastError();
    const size_t length = TextLength(buffer);
    if (r != 0 && r <= capacity && length + kExpandSpare <= capacity) {
      out->Append(buffer, length);
      AddBackslash(out, IsLead);
    }
    free(buffer);
    if (r == 0 || !out->empty()) {
      SetLastError(error);
      return;
    }
  }
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
}

void ResolveExtractionPath(Text* out) {
  const uint8_t kind = Setting(stowkit::kOffExtractionFolder);
  SetLastError(0);
  switch (kind) {
    case stowkit::FolderDesktop: SpecialFolder(CSIDL_DESKTOPDIRECTORY, out); break;
    case stowkit::FolderDocuments: SpecialFolder(CSIDL_PERSONAL, out); break;
    case stowkit::FolderCurrent: CurrentFolder(out); break;
    case stowkit::FolderSelect: {
      const CountedText& title = MessageText(MsgExtractTo, languageIndex);
      BrowseForFolder(title.bytes, BIF_RETURNONLYFSDIRS, out);
      if (out->empty()) FinishRun("", 0);  // cancelled: nothing was created
      break;
    }
    case stowkit::FolderCustom: {
      Text custom;
      custom.Append(reinterpret_cast<const char*>(settings + stowkit::kOffCustomFolder),
                    FieldLength(settings + stowkit::kOffCustomFolder, stowkit::kCustomFolderField));
      ExpandFolder(custom.c_str(), out);
      break;
    }
    default: TempFolder(true, out); break;
  }
  if (out->empty()) FinishRun(ownPath, LastErrorOr(kErrInvalidFunction));
}

void MakeFullPath(Text* path) {
  char* part = nullptr;
  DWORD n = GetFullPathNameA(path->c_str(), 0, nullptr, &part);
  if (n == 0) FinishRun(path->c_str(), LastErrorOr(kErrInvalidFunction));
  char* buffer = static_cast<char*>(malloc(n + 1));
  if (!buffer) FinishRun(path->c_str(), kErrNotEnoughMemory);
  n = GetFullPathNameA(path->c_str(), n + 1, buffer, &part);
  if (n == 0) FinishRun(path->c_str(), LastErrorOr(kErrInvalidFunction));
  path->Clear();
  path->Append(buffer, n);
  free(buffer);
  AddBackslash(path, IsLead);
}

// ---- extraction -----------------------------------------------------------------------------------------

void CheckFreeSpace() {
  Text root;
  int64_t freeBytes = -1;
  if (VolumeRoot(extractionPath, IsLead, &root)) {
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExA(root.c_str(), &available, nullptr, nullptr))
      freeBytes = int64_t(available.QuadPart);
  } else {
    root.Append(extractionPath);
  }
  if (TotalBytes > freeBytes) {
    Text line;
    FreeSpaceText(root.c_str(), freeBytes, TotalBytes, decimalSeparator, &line);
    FinishRun(line.c_str(), kErrDiskFull);
  }
}

bool FolderExists(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The attributes of an existing file, INVALID_FILE_ATTRIBUTES when there is no file of that
// name (a folder is no file). One call where a directory search would cost much more, and
// it never matches another name the way a search pattern could.
DWORD ExistingFileAttributes(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) ? INVALID_FILE_ATTRIBUTES : a;
}

// Creates a folder with its missing parents; records it when it was created (and asked to).
// Returns why the folder itself could not be made (0 when it exists or was made).
DWORD MakeFolder(const char* path, bool record = true) {
  Text p(path);
  if (EndsWithBackslash(p.c_str(), p.size(), IsLead)) p.Truncate(p.size() - 1);
  if (IsBlank(p.c_str()) || FolderExists(p.c_str())) return 0;
  const char* s = p.c_str();
  // The character before a separator (never a trail byte that looks like one) decides whether
  // a parent ends there: not after a drive's colon, nor right after another separator.
  char previous = 0;
  for (size_t i = 0; i < p.size();) {
    if (IsLead(uint8_t(s[i])) && i + 1 < p.size()) {
      previous = 'x';
      i += 2;
      continue;
    }
    if ((s[i] == '\\' || s[i] == '/') && previous != 0 && previous != ':' && previous != '\\' &&
        previous != '/') {
      Text parent;
      parent.Append(s, i);
      if (!FolderExists(parent.c_str())) CreateDirectoryA(parent.c_str(), nullptr);
    }
    previous = s[i];
    ++i;
  }
  if (!CreateDirectoryA(p.c_str(), nullptr)) return LastErrorOr(kErrInvalidFunction);
  if (record) AddPath(&createdFolders, p.c_str());
  return 0;
}

bool TemporaryFolderMode() {
  const uint8_t kind = Setting(stowkit::kOffExtractionFolder);
  return kind == stowkit::FolderTemp || kind > stowkit::FolderCustom;
}

// Highest counter tried behind the name of the run's own temporary folder.
constexpr uint32_t kMaxTempSuffix = 99999;

void AppendDecimal(Text* text, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) text->Append(digits[--n]);
}

// Every run extracts into a folder of the temporary folder that it made itself:
// "~sfx" + InstanceId, or, when that name is taken in any form (another run of this file, a
// leftover, a link or anything else put there), the same name with "-1", "-2", ... behind it.
// The creation fails for a name that exists, so nothing this run did not make is used.
void MakeOwnTemporaryFolder() {
  Text base(extractionPath);
  if (EndsWithBackslash(base.c_str(), base.size(), IsLead)) base.Truncate(base.size() - 1);
  const size_t parentLength = FolderPartLength(base.c_str(), IsLead);
  if (parentLength > 0) {
    Text parent;
    parent.Append(base.c_str(), parentLength);
    MakeFolder(parent.c_str(), false);  // the temporary folder itself is not the run's
  }
  for (uint32_t n = 0;; ++n) {
    Text candidate(base.c_str());
    if (n > 0) {
      candidate.Append('-');
      AppendDecimal(&candidate, n);
    }
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      AddPath(&createdFolders, candidate.c_str());
      candidate.Append('\\');
      free(extractionPath);
      extractionPath = Keep(candidate);
      return;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || n == kMaxTempSuffix)
      FinishRun(candidate.c_str(), LastErrorOr(kErrInvalidFunction));
  }
}

bool AskOverwrite(const char* path) {
  Text system, question;
  SystemText(kErrFileExists, &system);
  TrimSystemText(&system);
  ComposeOverwriteQuestion(system.c_str(), path, MessageText(MsgOverwriteFile, languageIndex).bytes,
                           &question);
  return MessageBoxA(nullptr, question.c_str(), nullptr, kQuestionBoxStyle) == IDYES;
}

void WriteAll(HANDLE file, const void* data, DWORD n, const char* path) {
  DWORD written = 0;
  if (!WriteFile(file, data, n, &written, nullptr) || written != n)
    FinishRun(path, LastErrorOr(kErrDiskFull));
}

// Inflates one complete zlib stream; the output buffer is sized `expected` and grows as the
// stream needs. Returns the buffer (free it) and its length, or nullptr for a bad stream;
// ends the run when memory runs out.
uint8_t* InflateChunk(const uint8_t* in, uint32_t inLength, uint32_t expected, uint32_t* outLength,
                      uint8_t** toFree) {
  size_t capacity = expected ? expected : 1;
  uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
  if (!out) FinishRun(ownPath, kErrNotEnoughMemory);
  *toFree = out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return nullptr;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = inLength;
  z.next_out = out;
  z.avail_out = uInt(capacity);
  for (;;) {
    const int rc = inflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 0 && capacity < 0x7FFFFFFF / 2) {
      const size_t used = capacity;
      capacity *= 2;
      uint8_t* grown = static_cast<uint8_t*>(realloc(out, capacity));
      if (!grown) {
        inflateEnd(&z);
        FinishRun(ownPath, kErrNotEnoughMemory);
      }
      out = grown;
      *toFree = out;
      z.next_out = out + used;
      z.avail_out = uInt(capacity - used);
      continue;
    }
    inflateEnd(&z);
    return nullptr;
  }
  *outLength = uint32_t(z.total_out);
  inflateEnd(&z);
  return out;
}

void SetWriteTime(HANDLE file, uint32_t dosDateTime) {
  FILETIME local, utc;
  if (DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime & 0xFFFF), &local) &&
      LocalFileTimeToFileTime(&local, &utc))
    SetFileTime(file, nullptr, nullptr, &utc);
}

void ExtractPayload() {
  const bool compression = Setting(stowkit::kOffCompression) != 0;
  const uint8_t overwriteMode = Setting(stowkit::kOffOverwriteMode);
  inputBuffer = static_cast<uint8_t*>(malloc(stowkit::kIoBufferSize));
  if (!inputBuffer) FinishRun(ownPath, kErrNotEnoughMemory);
  Text temp;
  int64_t pos = int64_t(payloadStart) + stowkit::kSettingsBlockSize;
  while (pos < ownFileSize) {
    uint8_t raw[stowkit::kRecordHeaderSize];
    ReadOwn(pos, raw, sizeof(raw));
    pos += sizeof(raw);
    const stowkit::FileRecordHeader h = stowkit::DecodeRecordHeader(raw);
    if (h.IsEndRecord()) return;
    if (h.nameLength <= 0 || h.nameLength > kMaxEntryName || h.size < 0)
      FinishRun(ownPath, kErrInvalidData);

    Text path;
    if (h.kind == stowkit::EntrySelfDeleteHelper) {
      if (temp.empty()) TempFolder(false, &temp);
      if (temp.empty()) FinishRun(ownPath, LastErrorOr(kErrInvalidFunction));
      path.Append(temp.c_str());
    } else {
      path.Append(extractionPath);
    }
    char* name = static_cast<char*>(malloc(size_t(h.nameLength) + 1));
    if (!name) FinishRun(ownPath, kErrNotEnoughMemory);
    ReadOwn(pos, name, uint32_t(h.nameLength));
    pos += h.nameLength;
    if (!IsSafeEntryName(name, size_t(h.nameLength), IsLead)) FinishRun(ownPath, kErrInvalidData);
    const size_t baseLength = path.size();
    path.Append(name, size_t(h.nameLength));
    uint32_t sum = stowkit::Checksum(name, size_t(h.nameLength));
    free(name);
    RefuseLinkBelow(path.c_str(), baseLength);

    uint8_t stored[4];
    if (h.IsFolder()) {
      // The name is taken although nothing seems to be there: a dangling link.
      if (MakeFolder(path.c_str()) == ERROR_ALREADY_EXISTS &&
          GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        FinishRun(path.c_str(), kErrLinkBelow);
      ReadOwn(pos, stored, 4);
      pos += 4;
      if (Get32(stored) != sum) FinishRun(ownPath, kErrCrc);
      SetFileAttributesA(path.c_str(), h.attributes);
      continue;
    }

    // The two files the head starts itself always come from the payload.
    bool mustWrite = false;
    if (h.kind == stowkit::EntryExecutable) {
      free(executablePath);
      executablePath = Keep(path);
      mustWrite = true;
    } else if (h.kind == stowkit::EntrySelfDeleteHelper) {
      free(helperPath);
      helperPath = Keep(path);
      mustWrite = true;
    }
    bool writeThisFile = true;
    const DWORD existing = ExistingFileAttributes(path.c_str());
    if (!mustWrite && existing != INVALID_FILE_ATTRIBUTES) {
      if (overwriteMode == stowkit::OverwriteAll) writeThisFile = true;
      else if (overwriteMode == stowkit::OverwriteSkip) writeThisFile = false;
      else writeThisFile = AskOverwrite(path.c_str());
    }
    HANDLE out = INVALID_HANDLE_VALUE;
    if (writeThisFile) {
      // A read-only, hidden or system file can be replaced once its attributes are cleared.
      if (existing != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path.c_str(), 0);
      // A name that seemed free is created only if it still is: a dangling link there is
      // not followed to a file outside.
      const bool fresh = existing == INVALID_FILE_ATTRIBUTES;
      out = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        fresh ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out == INVALID_HANDLE_VALUE && fresh &&
          (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
        FinishRun(path.c_str(), kErrLinkBelow);
      if (out == INVALID_HANDLE_VALUE) FinishRun(path.c_str(), LastErrorOr(kErrInvalidFunction));
      outputFile = out;
      // Only what the head wrote is deleted later; a kept file is not its own.
      if (h.kind != stowkit::EntrySelfDeleteHelper) AddExtractedFile(path.c_str(), out);
    }

    for (int64_t p = 0; h.size > p;) {
      uint32_t n;
      if (compression) {
        uint8_t chunk[stowkit::kChunkHeaderSize];
        ReadOwn(pos, chunk, sizeof(chunk));
        pos += sizeof(chunk);
        const int32_t u = int32_t(Get32(chunk));
        const int32_t c = int32_t(Get32(chunk + 4));
        if (c < 0 || uint32_t(c) > stowkit::kMaxCompressedChunk) FinishRun(ownPath, kErrNotEnoughMemory);
        if (u < 0) FinishRun(ownPath, kErrInvalidData);
        ReadOwn(pos, inputBuffer, uint32_t(c));
        pos += c;
        uint8_t* toFree = nullptr;
        uint32_t produced = 0;
        uint8_t* data = InflateChunk(inputBuffer, uint32_t(c), uint32_t(u), &produced, &toFree);
        if (!data) {
          free(toFree);
          FinishRun(path.c_str(), kErrBadArguments);
        }
        if (writeThisFile) WriteAll(out, data, produced, path.c_str());
        sum += stowkit::Checksum(data, produced);
        free(toFree);
        n = uint32_t(u);
      } else {
        const int64_t left = int64_t(h.size) - p;
        n = left < int64_t(stowkit::kIoBufferSize) ? uint32_t(left) : stowkit::kIoBufferSize;
        ReadOwn(pos, inputBuffer, n);
        pos += n;
        if (writeThisFile) WriteAll(out, inputBuffer, n, path.c_str());
        sum += stowkit::Checksum(inputBuffer, n);
      }
      p += n;
      DoneBytes += n;
      UpdateProgress();
      PumpMessages();
    }

    ReadOwn(pos, stored, 4);
    pos += 4;
    if (Get32(stored) != sum) FinishRun(ownPath, kErrCrc);
    if (writeThisFile) {
      SetWriteTime(out, h.dosDateTime);
      CloseHandle(out);
      outputFile = INVALID_HANDLE_VALUE;
    }
    // A file just created carries the archive attribute already; anything else is set.
    if (!writeThisFile || h.attributes != FILE_ATTRIBUTE_ARCHIVE) {
      SetFileAttributesA(path.c_str(), h.attributes);
    }
  }
}

// ---- after extraction --------------------------------------------------------------------------------------

void RunExecutable() {
  if (!executablePath || !*executablePath) FinishRun(ownPath, kErrInvalidParameter);
  Text parameters;
  Text cmdParameters;
  cmdParameters.Append(reinterpret_cast<const char*>(settings + stowkit::kOffCmdParameters),
                       FieldLength(settings + stowkit::kOffCmdParameters,
                                   stowkit::kCmdParametersField));
  BuildParameterString(cmdParameters.c_str(), GetCommandLineA(), IsLead, &parameters);

  Text sfxFolder;
  const char* directory = extractionPath;
  switch (Setting(stowkit::kOffWorkingDirectory)) {
    case stowkit::WdSfxFolder:
      sfxFolder.Append(ownPath, FolderPartLength(ownPath, IsLead));
      directory = sfxFolder.c_str();
      break;
    case stowkit::WdInherited: directory = nullptr; break;
    default: break;
  }

  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpFile = executablePath;
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory;
  info.nShow = SW_SHOWNORMAL;
  runExitCode = 0;
  if (!ShellExecuteExA(&info)) FinishRun(executablePath, LastErrorOr(kErrInvalidFunction));
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) runExitCode = code;
    CloseHandle(info.hProcess);
  }
}

bool DefaultLead(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

[[noreturn]] void Main() {
  // Load system DLLs from System32 only, never from the folder of a downloaded file.
  typedef BOOL(WINAPI * SetDllDirectoriesFn)(DWORD);
  const auto setDefault = reinterpret_cast<SetDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault) setDefault(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);

  char separator[8];
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof(separator)) > 0)
    lstrcpynA(decimalSeparator, separator, sizeof(decimalSeparator));

  // 1-2: open the own file.
  const DWORD n = GetModuleFileNameA(nullptr, ownPath, sizeof(ownPath));
  if (n == 0 || n >= sizeof(ownPath)) FinishRun("GetModuleFileNameA", kErrInvalidFunction);
  ownFile = CreateFileA(ownPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ownFile == INVALID_HANDLE_VALUE) FinishRun(ownPath, LastErrorOr(kErrHandleEof));
  const DWORD size = GetFileSize(ownFile, nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    FinishRun(ownPath, LastErrorOr(kErrHandleEof));
  ownFileSize = size > DWORD(stowkit::kMaxSfxFileSize) ? stowkit::kMaxSfxFileSize : size;

  // 3-4: the settings block behind the image.
  payloadStart = stowkit::FindPayloadStart(source);
  source.Reset();
  if (payloadStart == 0 || ownFileSize <= int64_t(payloadStart) + stowkit::kSettingsBlockSize)
    FinishRun(ownPath, kErrHandleEof);
  uint8_t block[stowkit::kSettingsBlockSize];
  ReadOwn(payloadStart, block, sizeof(block));
  for (uint32_t i = 0; i < sizeof(block); ++i) settings[i] = block[i];

  // 5: single instance.
  if (Setting(stowkit::kOffOneInstance)) {
    char id[stowkit::kInstanceIdField + 1];
    const size_t idLength = FieldLength(settings + stowkit::kOffInstanceId, stowkit::kInstanceIdField);
    for (size_t i = 0; i < idLength; ++i) id[i] = char(settings[stowkit::kOffInstanceId + i]);
    id[idLength] = 0;
    instanceMutex = CreateMutexA(nullptr, TRUE, id);
    if (GetLastError() == ERROR_ALREADY_EXISTS) FinishRun(ownPath, kErrSingleInstance);
  }

  // 6-8: language and window.
  languageIndex = ChooseLanguageIndex(GetSystemDefaultLangID(), GetACP());
  CreateProgressWindow(Silent(), languageIndex);
  PumpMessages();

  // 9: validation pass, names included.
  const stowkit::PayloadScan scan = ValidatePayload(
      source, payloadStart, Setting(stowkit::kOffCompression) != 0, DefaultLead, PumpMessages);
  PumpMessages();
  if (!scan.ok && source.failure) FinishRun(ownPath, source.failure);
  TotalBytes = scan.totalBytes;
  if (!scan.ok) FinishRun(ownPath, kErrInvalidData);

  // 10-13: folder, full path, free space, creation.
  Text path;
  ResolveExtractionPath(&path);
  MakeFullPath(&path);
  extractionPath = Keep(path);
  CheckFreeSpace();
  if (TemporaryFolderMode()) MakeOwnTemporaryFolder();
  else MakeFolder(extractionPath);

  // 14-16: extract, close, window gone.
  ExtractPayload();
  CloseHandle(ownFile);
  ownFile = INVALID_HANDLE_VALUE;
  if (!Silent()) DestroyProgressWindow();

  // 17-18: the action after extraction.
  switch (Setting(stowkit::kOffExtractionMode)) {
    case stowkit::ExtractOnly:
      if (Setting(stowkit::kOffOpenFolder))
        ShellExecuteA(nullptr, "explore", extractionPath, nullptr, nullptr, SW_SHOWNORMAL);
      break;
    case stowkit::ExtractAndRun: RunExecutable(); break;
    default: break;
  }
  FinishRun("", 0);
}

}  // namespace
}  // namespace sfxhead

extern "C" void WinMainCRTStartup() { sfxhead::Main(); }
