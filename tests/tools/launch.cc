// Test launcher: starts one program with an exact command line, waits for it and records its
// full 32-bit exit code (wine's own exit status keeps only the low 8 bits).
//
// Controlled by the environment, so that its own command line does not matter:
//   LAUNCH_CMDLINE  the child's complete command line (program first), required
//   LAUNCH_CWD      the child's current directory (optional)
//   LAUNCH_RESULT   file that receives "pid N" once started and "exit N" when it ended,
//                   or "error N" when the child could not be started (required)
//   LAUNCH_KEEP     names separated by ";" (optional): the child gets only these variables
//                   of the environment, and the hidden per-drive ones ("=C:=...")
// The LAUNCH_* variables are removed before the child starts. The child inherits the
// launcher's standard handles.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<wchar_t> Env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::vector<wchar_t> value(n + 1);
  GetEnvironmentVariableW(name, value.data(), n + 1);
  return value;
}

// The environment block with only the variables named in `keep` (and the per-drive ones).
std::vector<wchar_t> KeptEnvironment(const std::wstring& keep) {
  std::vector<std::wstring> names;
  for (size_t start = 0; start <= keep.size();) {
    size_t end = keep.find(L';', start);
    if (end == std::wstring::npos) end = keep.size();
    if (end > start) names.push_back(keep.substr(start, end - start));
    start = end + 1;
  }
  std::vector<wchar_t> block;
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* p = all; p && *p; p += wcslen(p) + 1) {
    const std::wstring line = p;
    const size_t equals = line.find(L'=', 1);
    const std::wstring name = line.substr(0, equals);
    bool wanted = line[0] == L'=';
    for (const std::wstring& n : names) wanted = wanted || _wcsicmp(n.c_str(), name.c_str()) == 0;
    if (wanted) block.insert(block.end(), line.c_str(), line.c_str() + line.size() + 1);
  }
  if (all) FreeEnvironmentStringsW(all);
  block.push_back(L'\0');
  if (block.size() == 1) block.push_back(L'\0');
  return block;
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
  std::vector<wchar_t> keep = Env(L"LAUNCH_KEEP");
  SetEnvironmentVariableW(L"LAUNCH_KEEP", nullptr);
  std::vector<wchar_t> environment;
  if (!keep.empty()) environment = KeptEnvironment(keep.data());

  HANDLE result = CreateFileW(result_path.data(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (result == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "launch: cannot write the result file (error %lu)\n", GetLastError());
    return 2;
  }

  // LAUNCH_DETACHED: started as from Explorer, without standard handles or a console.
  const bool detached = !Env(L"LAUNCH_DETACHED").empty();
  SetEnvironmentVariableW(L"LAUNCH_DETACHED", nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = detached ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = detached ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = detached ? nullptr : GetStdHandle(STD_ERROR_HANDLE);
  if (detached) FreeConsole();
  PROCESS_INFORMATION pi = {};
  char line[64];
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, detached ? FALSE : TRUE,
                      (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT) | (detached ? DETACHED_PROCESS : 0),
                      environment.empty() ? nullptr : environment.data(),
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
