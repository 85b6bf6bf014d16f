// The program that tests package as an SFX file's executable. It appends one JSON line to
// the file named by TESTPROG_LOG with its raw command line (GetCommandLineA), its argv as the
// C runtime split it, its current directory, its own module path and the ANSI code page, then
// waits TESTPROG_WAIT_MS milliseconds (or until the file named by TESTPROG_UNTIL exists) and
// ends with exit code TESTPROG_EXIT (default 0).
// Texts are written as the code page's bytes with every byte above 0x7F escaped as \u00XX,
// so the test sees exactly the bytes the program received.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_bytes.h"

namespace {

std::string EnvA(const char* name) {
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
  return n > 0 && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string log = EnvA("TESTPROG_LOG");
  if (!log.empty()) {
    char cwd[MAX_PATH * 2] = "";
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    char self[MAX_PATH * 2] = "";
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string line = "{\"cmdline\":" + JsonBytes(GetCommandLineA()) + ",\"argv\":[";
    for (int i = 0; i < argc; ++i) {
      if (i) line += ',';
      line += JsonBytes(argv[i]);
    }
    line += "],\"cwd\":" + JsonBytes(cwd) + ",\"module\":" + JsonBytes(self) +
            ",\"pid\":" + std::to_string(GetCurrentProcessId()) +
            ",\"acp\":" + std::to_string(GetACP()) + "}\n";
    HANDLE f = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(f);
    }
  }
  std::string wait = EnvA("TESTPROG_WAIT_MS");
  std::string until = EnvA("TESTPROG_UNTIL");
  if (!until.empty()) {
    // Ends as soon as the file named by TESTPROG_UNTIL exists, at the latest after
    // TESTPROG_WAIT_MS (default one minute).
    DWORD limit = wait.empty() ? 60000 : static_cast<DWORD>(strtoul(wait.c_str(), nullptr, 10));
    for (DWORD waited = 0; waited < limit; waited += 20) {
      if (GetFileAttributesA(until.c_str()) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(20);
    }
  } else if (!wait.empty()) {
    Sleep(static_cast<DWORD>(strtoul(wait.c_str(), nullptr, 10)));
  }
  std::string code = EnvA("TESTPROG_EXIT");
  return code.empty() ? 0 : static_cast<int>(strtoul(code.c_str(), nullptr, 0));
}
