// Prints, as one JSON line, the folders a program of this prefix is given: the temporary
// folder as GetTempPathA returns it (its bytes, every byte above 0x7F as \u00XX, and the
// count returned), and the desktop and documents folders through the shell (as UTF-8).
//   folderpaths
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "json_bytes.h"

namespace {

std::string Special(int csidl) {
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK) return "null";
  WCHAR wide[MAX_PATH] = {};
  const BOOL ok = SHGetPathFromIDListW(list, wide);
  CoTaskMemFree(list);
  if (!ok) return "null";
  char utf8[MAX_PATH * 4] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
  std::string out = "\"";
  for (const char* p = utf8; *p; ++p) {
    if (*p == '\\' || *p == '"') out += '\\';
    out += *p;
  }
  return out + "\"";
}

}  // namespace

int main() {
  char temp[MAX_PATH * 4] = {};
  const DWORD n = GetTempPathA(sizeof(temp) - 1, temp);
  printf("{\"temp\":%s,\"temp_count\":%lu,\"desktop\":%s,\"documents\":%s}\n",
         JsonBytes(temp).c_str(), n, Special(CSIDL_DESKTOPDIRECTORY).c_str(),
         Special(CSIDL_PERSONAL).c_str());
  return 0;
}
