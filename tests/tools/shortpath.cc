// Prints the short (8.3) form of each path given, one a line, as GetShortPathNameA
// returns it; "error <code>" for a path the system cannot shorten.
//   shortpath <path>...
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    char buffer[MAX_PATH * 2];
    const DWORD n = GetShortPathNameA(argv[i], buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) {
      printf("error %lu\n", GetLastError());
      failed = 1;
    } else {
      printf("%s\n", buffer);
    }
  }
  return failed;
}
