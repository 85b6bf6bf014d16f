// The Windows program: no window, no console, no C runtime start-up. It deletes the file
// named by its first argument once the SFX process that started it has let go of it.
#include <windows.h>

#include "selfdelete_logic.h"

namespace {

class Win32FileOps final : public selfdelete::FileOps {
 public:
  bool FileExists(const char* path) override {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  void ClearAttributes(const char* path) override { SetFileAttributesA(path, 0); }
  bool Delete(const char* path) override { return DeleteFileA(path) != 0; }
  void Pause(unsigned ms) override { Sleep(ms); }
};

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace

// Only reached if a pure virtual were ever called; keeps libsupc++ out of the image.
extern "C" void __cxa_pure_virtual() { ExitProcess(0); }

extern "C" void WinMainCRTStartup() {
  const char* cmdline = GetCommandLineA();
  // No argument is longer than the whole command line.
  size_t size = static_cast<size_t>(lstrlenA(cmdline)) + 1;
  char* target = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (target) {
    Win32FileOps fs;
    selfdelete::RunSelfDelete(cmdline, IsLeadByte, fs, target, size);
  }
  ExitProcess(0);
}
