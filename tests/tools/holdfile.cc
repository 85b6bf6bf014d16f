// Opens a file without sharing and holds it for a while, for tests of programs that must
// wait until a file is free.
//   holdfile <path> <milliseconds> [<ready-file>]
// Creates <ready-file> once the file is open (so a test knows the hold has begun). Exit code
// 0 after the hold, 1 when the file could not be opened.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: holdfile <path> <milliseconds> [<ready-file>]\n", stderr);
    return 2;
  }
  HANDLE f = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "holdfile: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  if (argc > 3) {
    HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  Sleep(static_cast<DWORD>(strtoul(argv[2], nullptr, 10)));
  CloseHandle(f);
  return 0;
}
