// Creates a volatile registry key below HKEY_CURRENT_USER and keeps the prefix's
// wineserver (and with it the key) alive for a while. A volatile key cannot hold
// non-volatile subkeys, so programs that create one below it are refused.
//   regvolatile SUBKEY MILLISECONDS
// Prints {"ok":true} once the key exists.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HKEY key = nullptr;
  const LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, argv[1], 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
  std::printf("{\"ok\":%s,\"error\":%ld}\n", r == ERROR_SUCCESS ? "true" : "false", r);
  std::fflush(stdout);
  if (r != ERROR_SUCCESS) return 1;
  Sleep(DWORD(std::strtoul(argv[2], nullptr, 10)));
  RegCloseKey(key);
  return 0;
}
