// The SFX head: finds the payload behind its own image, extracts it and does the action
// after extraction. One thread, process-wide state, and one exit path: FinishRun.
#include <windows.h>
#include <libdeflate.h>
#include <shellapi.h>
#include <shlobj.h>

#include "fileops_win32.h"
#include "links.h"
#include "progress_window.h"
#include "sfx_engine.h"
#include "sfxhead_logic.h"
#include "u_shared.h"
#include "u_translations.h"

namespace sfxhead {
namespace {

// ---- error codes -------------------------------------------------------------------------------
constexpr DWORD kErrInvalidFunction = ERROR_INVALID_FUNCTION;  // 1
constexpr DWORD kErrNotEnoughMemory = ERROR_NOT_ENOUGH_MEMORY;  // 8
constexpr DWORD kErrHandleEof = ERROR_HANDLE_EOF;                // 38
constexpr DWORD kErrFileExists = ERROR_FILE_EXISTS;              // 80
constexpr DWORD kErrInvalidParameter = ERROR_INVALID_PARAMETER;  // 87
constexpr DWORD kErrDiskFull = ERROR_DISK_FULL;                  // 112
constexpr DWORD kErrSingleInstance = ERROR_SINGLE_INSTANCE_APP;  // 1152

constexpr UINT kErrorBoxStyle = MB_OK | MB_ICONERROR | MB_TOPMOST;  // 0x40010
constexpr UINT kQuestionBoxStyle =
    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST;  // 0x40124
constexpr DWORD kFormatFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY;  // 0x3200
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;  // 0x51

// ---- process-wide state --------------------------------------------------------------------------
sfxengine::Payload payload;  // the settings count as all zero until read
const stowkit::SfxSettingsBlock& settings = payload.settings;
// A path of MAX_PATH - 1 characters, each of two bytes in a double-byte code page, and its
// terminator: the size of every path buffer of the head. A result that does not fit is a
// cut result and ends the run with ERROR_FILENAME_EXCED_RANGE.
constexpr DWORD kPathBytes = 2 * MAX_PATH;
char ownPath[kPathBytes];
char decimalSeparator[8] = ".";
HANDLE ownFile = INVALID_HANDLE_VALUE;
int64_t ownFileSize = 0;
char* extractionPath = nullptr;
HANDLE instanceMutex = nullptr;
DWORD runExitCode = 0;
uint8_t languageIndex = 0;
Win32FileOps fileOps;
sfxengine::Extraction extraction;  // what was written, where the executable and helper are

bool Silent() { return settings.silentMode != 0; }

bool IsLead(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

// One character as CharUpperBuffA upper-cases it, kept only when that is again one
// character of the same size (not the '?' of a form the code page lacks).
void UpperCharacter(char* c, size_t size) {
  char b[2] = {c[0], size == 2 ? c[1] : '\0'};
  if (CharUpperBuffA(b, DWORD(size)) != size || b[0] == '?' || IsLead(uint8_t(b[0])) != (size == 2))
    return;
  c[0] = b[0];
  if (size == 2) c[1] = b[1];
}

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

sfxengine::PathList scheduledFolders;  // for the removal at the next start, each once

void RemoveOrSchedule(const char* path, bool folder) {
  SetFileAttributesA(path, 0);
  if (settings.deleteMode == stowkit::DeleteImmediately) {
    RemoveNow(path, folder);
    return;
  }
  if (folder) {
    // A folder made by this run is reached again from the folder above it.
    for (int i = 0; i < scheduledFolders.count(); ++i)
      if (lstrcmpiA(scheduledFolders[i], path) == 0) return;
    scheduledFolders.Add(path);
  }
  MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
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
  if (fileOps.LinkOnTheWay(folder)) return;
  Text d(folder);
  AddBackslash(&d, IsLead);
  RemoveTree(d);
}

void DeleteExtracted() {
  // Only a file that is still the one this run wrote: not one behind a link, nor a link or
  // anything else put in its place.
  for (int i = 0; i < extraction.extractedFiles.count(); ++i) {
    const char* path = extraction.extractedFiles[i];
    if (fileOps.StillWritten(i, path)) RemoveOrSchedule(path, false);
  }
  for (int i = extraction.createdFolders.count() - 1; i >= 0; --i)
    RemoveFolderTree(extraction.createdFolders[i]);
}

void StartSelfDelete() {
  Text parameters("\"");
  parameters.Append(ownPath);
  parameters.Append('"');
  const char* helper = extraction.helperPath.c_str();
  ShellExecuteA(nullptr, "open", helper, parameters.c_str(), nullptr, SW_HIDE);
  fileOps.ReleaseHelper();
  MoveFileExA(helper, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// ---- the one exit path -------------------------------------------------------------------------------

[[noreturn]] void FinishRun(const char* text, DWORD code) {
  fileOps.ReleaseFolders();
  if (code != 0 && !Silent()) {
    Text system, report;
    SystemText(code, &system);
    ComposeErrorReport(system.c_str(), text, &report);
    MessageBoxA(nullptr, report.c_str(), nullptr, kErrorBoxStyle);
    DestroyProgressWindow();
  }
  if (settings.extractionMode == stowkit::ExtractAndRun &&
      settings.deleteMode != stowkit::DoNotDelete)
    DeleteExtracted();
  if (!extraction.helperPath.empty()) {
    if (code == 0) {
      StartSelfDelete();
    } else {
      // A failed run starts no helper: its file goes with the run.
      fileOps.ReleaseHelper();
      DeleteFileA(extraction.helperPath.c_str());
    }
  }
  if (instanceMutex) CloseHandle(instanceMutex);
  ExitProcess(code != 0 ? code : runExitCode);
}

// ---- reading the own file ----------------------------------------------------------------------------

// Positioned reads of exact byte counts. A failure is remembered with its code: the
// system's, or ERROR_HANDLE_EOF for a read that came up short.
// Small reads (headers, names, checksums, the chunks of small files) come from one window
// of the file read ahead, so that an entry costs no system call of its own.
constexpr uint32_t kWindowSize = 64 * 1024;
uint8_t* readWindow = nullptr;  // from the heap on first use (it would be image data)

class OwnFileSource final : public stowkit::ByteSource {
 public:
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    if (pos < 0 || pos + n > ownFileSize) return Fail(kErrHandleEof);
    if (!readWindow) readWindow = static_cast<uint8_t*>(malloc(kWindowSize));
    if (n > kWindowSize / 2 || !readWindow) return ReadDirect(pos, buffer, n);
    if (pos < windowPos || pos + n > windowPos + windowLength) {
      const int64_t left = ownFileSize - pos;
      const uint32_t want = left < int64_t(kWindowSize) ? uint32_t(left) : kWindowSize;
      windowLength = 0;
      if (!ReadDirect(pos, readWindow, want)) return false;
      windowPos = pos;
      windowLength = want;
    }
    memcpy(buffer, readWindow + (pos - windowPos), n);
    return true;
  }

  bool ReadDirect(int64_t pos, void* buffer, uint32_t n) {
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
  uint32_t ReadFailureCode() override { return failure ? failure : kErrHandleEof; }

  DWORD failure = 0;
  void Reset() { failure = 0; }

 private:
  int64_t windowPos = 0;
  uint32_t windowLength = 0;

  bool Fail(DWORD code) {
    if (!failure) failure = code;
    return false;
  }
};

OwnFileSource source;

// ---- extraction folder --------------------------------------------------------------------------------

// Takes a path that a call left in `buffer` (zeroed before, its last byte never written),
// unless the call failed or the result may have been cut.
bool TakePath(DWORD result, const char* buffer, Text* out) {
  if (result == 0) return false;
  const size_t n = TextLength(buffer);
  if (result >= kPathBytes - 1 || n + 1 >= kPathBytes - 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  out->Append(buffer, n);
  AddBackslash(out, IsLead);
  return true;
}

// The path of a shell item in the ANSI code page, through the wide call: the ANSI one
// stops at MAX_PATH bytes.
bool PathOfItem(LPITEMIDLIST list, Text* out) {
  WCHAR wide[MAX_PATH];
  char buffer[kPathBytes] = {};
  if (!SHGetPathFromIDListW(list, wide) || !wide[0]) return false;
  return TakePath(DWORD(WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, kPathBytes - 1, nullptr,
                                            nullptr)) ? 1 : 0,
                  buffer, out);
}

void TempFolder(bool withSubfolder, Text* out) {
  out->Clear();
  char buffer[kPathBytes] = {};
  if (!TakePath(GetTempPathA(kPathBytes - 1, buffer), buffer, out)) return;
  if (withSubfolder) {
    out->Append("~sfx");
    out->Append(settings.instanceId);
    out->Append('\\');
  }
}

void SpecialFolder(int csidl, Text* out) {
  out->Clear();
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK) return;
  PathOfItem(list, out);
  CoTaskMemFree(list);
}

void CurrentFolder(Text* out) {
  out->Clear();
  char buffer[kPathBytes] = {};
  TakePath(GetCurrentDirectoryA(kPathBytes - 1, buffer), buffer, out);
}

void BrowseForFolder(const char* title, UINT flags, Text* out) {
  out->Clear();
  // The new-style dialog needs COM on this thread.
  CoInitialize(nullptr);
  char display[kPathBytes];
  BROWSEINFOA info{};
  info.hwndOwner = ProgressWindowHandle();
  info.pszDisplayName = display;
  info.lpszTitle = title;
  info.ulFlags = flags | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  if (list) {
    PathOfItem(list, out);
    CoTaskMemFree(list);
  }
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
  const uint8_t kind = settings.extractionFolder;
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
      ExpandFolder(settings.customFolder, out);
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

bool AskOverwrite(const char* path) {
  Text system, question;
  SystemText(kErrFileExists, &system);
  TrimSystemText(&system);
  ComposeOverwriteQuestion(system.c_str(), path, MessageText(MsgOverwriteFile, languageIndex).bytes,
                           &question);
  return MessageBoxA(nullptr, question.c_str(), nullptr, kQuestionBoxStyle) == IDYES;
}

// The engine's view of the head: the overwrite question, the helper's folder, the window.
class HeadHost final : public sfxengine::Host {
 public:
  bool AskOverwrite(const char* path) override { return sfxhead::AskOverwrite(path); }
  uint32_t HelperFolder(Text* folder) override {
    TempFolder(false, folder);
    return folder->empty() ? LastErrorOr(kErrInvalidFunction) : 0;
  }
  void EntryChecked() override {
    if (Due()) PumpMessages();
  }
  void DataDone(uint32_t n) override {
    DoneBytes += n;
    if (!Due()) return;
    UpdateProgress();
    PumpMessages();
  }

 private:
  // The window is drawn and its messages handled every 30 ms at most, never in silent mode
  // (there is no window).
  bool Due() {
    if (Silent()) return false;
    const DWORD now = GetTickCount();
    if (now - lastPump < 30) return false;
    lastPump = now;
    return true;
  }
  DWORD lastPump = 0;
};

HeadHost host;

// Ends the run on an engine failure: the file it concerns, or else the SFX file.
void CheckEngine(uint32_t code) {
  if (code == 0) return;
  FinishRun(extraction.failedPath.empty() ? ownPath : extraction.failedPath.c_str(), code);
}

bool TemporaryFolderMode() {
  const uint8_t kind = settings.extractionFolder;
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

// A run that runs the executable (and cleans up after it) extracts into a folder of the
// temporary folder that it made itself: "~sfx" + InstanceId, or, when that name is taken in
// any form (another run of this file, a leftover, a link or anything else put there), the
// same name with "-1", "-2", ... behind it. The creation fails for a name that exists, so
// nothing this run did not make is used. An extract-only run (no clean-up, nothing started)
// uses "~sfx" + InstanceId as it is, existing files under the overwrite policy, but never a
// link in its place.
void MakeOwnTemporaryFolder(bool reuse) {
  Text base(extractionPath);
  if (EndsWithBackslash(base.c_str(), base.size(), IsLead)) base.Truncate(base.size() - 1);
  const size_t parentLength = FolderPartLength(base.c_str(), IsLead);
  if (parentLength > 0) {
    // The temporary folder itself, should it be missing, is not the run's own.
    Text parent;
    parent.Append(base.c_str(), parentLength);
    sfxengine::Extraction notRecorded;
    CheckEngine(sfxengine::MakeFolder(fileOps, parent.c_str(), IsLead, &notRecorded));
  }
  for (uint32_t n = 0;; ++n) {
    Text candidate(base.c_str());
    if (n > 0) {
      candidate.Append('-');
      AppendDecimal(&candidate, n);
    }
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      if (!extraction.createdFolders.Add(candidate.c_str())) FinishRun(ownPath, kErrNotEnoughMemory);
      candidate.Append('\\');
      free(extractionPath);
      extractionPath = Keep(candidate);
      return;
    }
    const DWORD error = GetLastError();
    if (reuse) {
      const DWORD a = GetFileAttributesA(candidate.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
        FinishRun(candidate.c_str(), sfxengine::kErrLinkInTheWay);
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        FinishRun(candidate.c_str(), a == INVALID_FILE_ATTRIBUTES ? sfxengine::kErrLinkInTheWay
                                                                  : LastErrorOr(error));
      candidate.Append('\\');
      free(extractionPath);
      extractionPath = Keep(candidate);
      return;
    }
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || n == kMaxTempSuffix)
      FinishRun(candidate.c_str(), LastErrorOr(kErrInvalidFunction));
  }
}

// ---- after extraction --------------------------------------------------------------------------------------

void RunExecutable() {
  const char* executablePath = extraction.executablePath.c_str();
  if (!*executablePath) FinishRun(ownPath, kErrInvalidParameter);
  Text parameters;
  BuildParameterString(settings.cmdParameters, GetCommandLineA(), IsLead, &parameters);

  Text sfxFolder;
  const char* directory = extractionPath;
  switch (settings.workingDirectory) {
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

[[noreturn]] void Main() {
  // Load system DLLs from System32 only, never from the folder of a downloaded file.
  typedef BOOL(WINAPI * SetDllDirectoriesFn)(DWORD);
  const auto setDefault = reinterpret_cast<SetDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault) setDefault(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);

  // The decompressor's tables come from the head's own heap functions: its build of
  // libdeflate has no C library and so no allocator of its own.
  libdeflate_set_memory_allocator(malloc, free);

  char separator[8];
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof(separator)) > 0)
    lstrcpynA(decimalSeparator, separator, sizeof(decimalSeparator));

  // 1-2: open the own file.
  const DWORD n = GetModuleFileNameA(nullptr, ownPath, sizeof(ownPath) - 1);
  if (n == 0 || n >= sizeof(ownPath) - 2 || TextLength(ownPath) + 2 >= sizeof(ownPath))
    FinishRun("GetModuleFileNameA", n ? ERROR_FILENAME_EXCED_RANGE : kErrInvalidFunction);
  ownFile = CreateFileA(ownPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ownFile == INVALID_HANDLE_VALUE) FinishRun(ownPath, LastErrorOr(kErrHandleEof));
  const DWORD size = GetFileSize(ownFile, nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
    FinishRun(ownPath, LastErrorOr(kErrHandleEof));
  ownFileSize = size > DWORD(stowkit::kMaxSfxFileSize) ? stowkit::kMaxSfxFileSize : size;

  // 3-4: the settings block behind the image.
  CheckEngine(sfxengine::OpenPayload(source, IsLead, &payload, UpperCharacter));

  // 5: single instance.
  if (settings.oneInstance) {
    instanceMutex = CreateMutexA(nullptr, TRUE, settings.instanceId);
    if (GetLastError() == ERROR_ALREADY_EXISTS) FinishRun(ownPath, kErrSingleInstance);
  }

  // 6-8: language and window.
  languageIndex = ChooseLanguageIndex(GetSystemDefaultLangID(), GetACP());
  CreateProgressWindow(Silent(), languageIndex);
  PumpMessages();

  // 9: validation pass, names included.
  sfxengine::Summary summary;
  const uint32_t valid = sfxengine::ValidatePayload(payload, &host, &summary);
  PumpMessages();
  CheckEngine(valid);
  TotalBytes = summary.totalBytes;

  // 10-13: folder, full path, free space, creation.
  Text path;
  ResolveExtractionPath(&path);
  MakeFullPath(&path);
  extractionPath = Keep(path);
  CheckFreeSpace();
  const bool run = settings.extractionMode == stowkit::ExtractAndRun;
  if (TemporaryFolderMode()) MakeOwnTemporaryFolder(!run);
  else CheckEngine(sfxengine::MakeFolder(fileOps, extractionPath, IsLead, &extraction));
  // What each written file is matters only to the clean-up after the executable.
  fileOps.SetExtractionFolder(extractionPath, run && settings.deleteMode != stowkit::DoNotDelete);

  // 14-16: extract, close, window gone.
  const uint32_t extracted = sfxengine::ExtractPayload(payload, extractionPath, fileOps, host,
                                                       sfxengine::DefaultAllocator(), &extraction);
  fileOps.ReleaseFolders();
  CheckEngine(extracted);
  CloseHandle(ownFile);
  ownFile = INVALID_HANDLE_VALUE;
  if (!Silent()) DestroyProgressWindow();

  // 17-18: the action after extraction.
  switch (settings.extractionMode) {
    case stowkit::ExtractOnly:
      if (settings.openFolder)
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
