// Runs a program in a console of its own and sends that console a Ctrl+C once a file has
// grown to a size, as a user at the keyboard would. (Wine 8 refuses to send Ctrl+Break,
// with error 6.)
//   consolectrl <file> <bytes> <command line>
// The program starts without standard handles (nothing redirected), so a windowless
// program writes to the console it finds. Prints the console's text when the program has
// ended, and exits with the program's exit code (255 when it could not be started or did
// not end within two minutes).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

bool Reached(const wchar_t* path, long long bytes) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &d)) return false;
  return (static_cast<long long>(d.nFileSizeHigh) << 32 | d.nFileSizeLow) >= bytes;
}

// The console's visible text, its lines without trailing blanks, as UTF-8.
std::string ConsoleText() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return {};
  std::string text;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, line.data(), info.dwSize.X, COORD{0, y}, &got);
    line.resize(got);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
      WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), bytes.data(), n, nullptr,
                          nullptr);
    text += bytes + "\n";
  }
  CloseHandle(out);
  return text;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 4) {
    fputs("usage: consolectrl <file> <bytes> <command line>\n", stderr);
    return 255;
  }
  const wchar_t* file = argv[1];
  const long long bytes = _wtoi64(argv[2]);
  // A console of its own, whatever this program was started with.
  FreeConsole();
  if (!AllocConsole()) {
    fprintf(stderr, "consolectrl: no console (error %lu)\n", GetLastError());
    return 255;
  }
  SetConsoleCtrlHandler(KeepRunning, TRUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION pi{};
  std::wstring command = argv[3];
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    fprintf(stderr, "consolectrl: cannot start the program (error %lu)\n", GetLastError());
    return 255;
  }
  while (!Reached(file, bytes) && WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) {
  }
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    // To every process of the console, as the keyboard sends it.
    const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!sent) fprintf(stderr, "consolectrl: the event was not sent (error %lu)\n", GetLastError());
  } else {
    fputs("consolectrl: the program ended before the file grew\n", stderr);
  }
  DWORD code = 255;
  if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(pi.hProcess, &code)) {
    TerminateProcess(pi.hProcess, 255);
    code = 255;
  }
  fputs(ConsoleText().c_str(), stdout);
  return static_cast<int>(code);
}
