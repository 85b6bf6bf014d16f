// Copies a program and removes the version information from the copy:
//   dropversion SOURCE.exe COPY.exe
// Prints one JSON line {"ok":true|false,...}; exit code 0 when the copy has no version.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// Copies the program, gathers the name and language of the type 16 resources in the copy, deletes
// them in one update and asks for the version size again as the check. EachName and EachLanguage
// fill one Found through the LONG_PTR argument, so languages[i] belongs to names[i]. The copy is
// unloaded before the update starts, because a file that is still mapped cannot be rewritten.
struct Found {
  std::vector<WORD> languages;
  std::vector<ULONG_PTR> names;
};

BOOL CALLBACK EachLanguage(HMODULE, LPCSTR, LPCSTR name, WORD language, LONG_PTR p) {
  auto* found = reinterpret_cast<Found*>(p);
  found->languages.push_back(language);
  found->names.push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

BOOL CALLBACK EachName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR p) {
  EnumResourceLanguagesA(module, type, name, EachLanguage, p);
  return TRUE;
}

int Report(bool ok, const char* what) {
  std::printf("{\"ok\":%s,\"step\":\"%s\",\"error\":%lu}\n", ok ? "true" : "false", what,
              ok ? 0UL : GetLastError());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Report(false, "usage");
  if (!CopyFileA(argv[1], argv[2], FALSE)) return Report(false, "copy");
  Found found;
  if (HMODULE m = LoadLibraryExA(argv[2], nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    EnumResourceNamesA(m, MAKEINTRESOURCEA(16), EachName, reinterpret_cast<LONG_PTR>(&found));
    FreeLibrary(m);
  }
  if (found.names.empty()) return Report(false, "no version information");
  HANDLE update = BeginUpdateResourceA(argv[2], FALSE);
  if (!update) return Report(false, "begin");
  // Null data of size 0 asks for a deletion. Deletions are only queued here and reach the file in
  // EndUpdateResourceA.
  for (size_t i = 0; i < found.names.size(); ++i) {
    // Names of version resources are numbers (1).
    if (!UpdateResourceA(update, MAKEINTRESOURCEA(16), reinterpret_cast<LPCSTR>(found.names[i]),
                         found.languages[i], nullptr, 0)) {
      // TRUE discards the deletions queued so far, so a failed step does not leave the copy half
      // changed.
      EndUpdateResourceA(update, TRUE);
      return Report(false, "delete");
    }
  }
  if (!EndUpdateResourceA(update, FALSE)) return Report(false, "commit");
  DWORD handle = 0;
  return Report(GetFileVersionInfoSizeA(argv[2], &handle) == 0, "check");
}
