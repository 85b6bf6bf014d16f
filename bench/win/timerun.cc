// timerun.exe: starts one program, waits for it and prints its wall time and exit code.
//
//   timerun.exe PROGRAM [ARGS...]   prints "ms=<elapsed> exit=<code>"
//   timerun.exe --sleep SECONDS      just waits (keeps the prefix's wineserver warm)
//
// The clock starts right before CreateProcessA and stops when the process has ended, so
// the figure holds the child's start-up and its whole run but not Wine's own start.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "--sleep") == 0) {
    Sleep(DWORD(atoi(argv[2])) * 1000);
    return 0;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: timerun.exe PROGRAM [ARGS...]\n");
    return 2;
  }
  // Arguments with blanks are quoted; an NSIS "/D=" argument must stay unquoted, and the
  // benchmark never passes one with blanks.
  std::string cmd;
  for (int i = 1; i < argc; i++) {
    if (i > 1) cmd += ' ';
    bool quote = argv[i][0] == 0 || strpbrk(argv[i], " \t") != nullptr;
    if (quote) cmd += '"';
    cmd += argv[i];
    if (quote) cmd += '"';
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    printf("ms=0 exit=-1 error=%lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  QueryPerformanceCounter(&t1);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  printf("ms=%.1f exit=%lu\n", double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(freq.QuadPart),
         code);
  return 0;
}
