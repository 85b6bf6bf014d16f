// Test launcher: starts one program with an exact command line, waits for it and records its
// full 32-bit exit code (wine's own exit status keeps only the low 8 bits).
//
// Controlled by the environment, so that its own command line does not matter:
//   LAUNCH_CMDLINE  the child's complete command line (program first), required
//   LAUNCH_CWD      the child's current directory (optional)
//   LAUNCH_RESULT   file that receives "pid N" once started and "exit N" when it ended,
//                   or "error N" when the child could not be started (required)
// The LAUNCH_* variables are removed before the child starts. The child inherits the
// launcher's standard handles.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

std::vector<wchar_t> Env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::vector<wchar_t> value(n + 1);
  GetEnvironmentVariableW(name, value.data(), n + 1);
  return value;
}

void Append(HANDLE file, const char* text) {
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  FlushFileBuffers(file);
}

}  // namespace

int main() {
  std::vector<wchar_t> cmdline = Env(L"LAUNCH_CMDLINE");
  std::vector<wchar_t> cwd = Env(L"LAUNCH_CWD");
  std::vector<wchar_t> result_path = Env(L"LAUNCH_RESULT");
  if (cmdline.empty() || result_path.empty()) {
    fputs("launch: LAUNCH_CMDLINE and LAUNCH_RESULT must be set\n", stderr);
    return 2;
  }
  SetEnvironmentVariableW(L"LAUNCH_CMDLINE", nullptr);
  SetEnvironmentVariableW(L"LAUNCH_CWD", nullptr);
  SetEnvironmentVariableW(L"LAUNCH_RESULT", nullptr);

  HANDLE result = CreateFileW(result_path.data(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (result == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "launch: cannot write the result file (error %lu)\n", GetLastError());
    return 2;
  }

  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  char line[64];
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.data(), &si, &pi)) {
    snprintf(line, sizeof(line), "error %lu\n", GetLastError());
    Append(result, line);
    CloseHandle(result);
    return 3;
  }
  snprintf(line, sizeof(line), "pid %lu\n", pi.dwProcessId);
  Append(result, line);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0xFFFFFFFF;
  snprintf(line, sizeof(line), "exit %lu\n", code);
  Append(result, line);
  CloseHandle(result);
  CloseHandle(pi.hProcess);
  return 0;
}
