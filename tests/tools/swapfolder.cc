// Tries to swap a folder while another program writes below it: waits until a file exists,
// then renames the folder away, and writes what happened to a report file.
//   swapfolder <file to wait for> <folder> <new name> <report file> [<timeout ms>]
// The report is "renamed" or "refused <error code>"; "timeout" when the file never came.
// Exit code 0 once the report is written.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 5) {
    fputs("usage: swapfolder <wait-for> <folder> <new name> <report> [<timeout ms>]\n", stderr);
    return 2;
  }
  const DWORD timeout = argc > 5 ? strtoul(argv[5], nullptr, 10) : 60000;
  const DWORD start = GetTickCount();
  char report[64] = "timeout";
  while (GetTickCount() - start < timeout) {
    if (GetFileAttributesA(argv[1]) != INVALID_FILE_ATTRIBUTES) {
      if (MoveFileA(argv[2], argv[3])) snprintf(report, sizeof(report), "renamed");
      else snprintf(report, sizeof(report), "refused %lu", GetLastError());
      break;
    }
    Sleep(1);
  }
  HANDLE f = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD put = 0;
  WriteFile(f, report, DWORD(lstrlenA(report)), &put, nullptr);
  CloseHandle(f);
  return 0;
}
