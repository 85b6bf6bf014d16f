// rescheck FILE: reads the resources of FILE the way Windows does and prints JSON lines.
//
//   {"kind":"load","ok":true}
//   {"kind":"res","type":14,"name":"MAINICON","lang":1033,"size":34,"hex":"0000..."}
//       every resource from EnumResourceTypes/Names/Languages, read with FindResourceEx,
//       LoadResource, LockResource and SizeofResource
//   {"kind":"groupimage","name":"MAINICON","lang":1033,"id":1,"found":true,"hex":"..."}
//       every RT_ICON image a group directory names, found in the group's language
//   {"kind":"manifest","found":true,"hex":"..."}    FindResource(1, RT_MANIFEST)
//   {"kind":"version","size":532,"translations":[[1031,1200]],"product":"..."}
//       GetFileVersionInfoSize/GetFileVersionInfo/VerQueryValue
//   {"kind":"shellicons","count":1}                 ExtractIconEx(FILE, -1)
//   {"kind":"checksum","header":N,"computed":N}     MapFileAndCheckSum (imagehlp)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Maps the file as data, walks its resources and then asks the version, shell and imagehlp
// functions about the same file by name. The walk is nested: OnType starts OnName, which starts
// OnLanguage, which prints one resource and passes icon groups on to PrintGroupImages.
// ReadResource and the lookups use this handle, so main has to set it before the walk and free it
// after the manifest has been read. The later steps do not need it and run even when loading
// failed.
HMODULE g_module = nullptr;

std::string Quote(const char* s) {
  std::string out = "\"";
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x80) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// An id is either a small number stored in the pointer itself or a real string. The test has to
// come first, since reading a number such as 14 as a pointer would crash.
std::string Key(LPCSTR id) {
  if (IS_INTRESOURCE(id)) return std::to_string(reinterpret_cast<ULONG_PTR>(id));
  return Quote(id);
}

// Two digits per byte, high half first: 0x4F gives "4f".
std::string Hex(const void* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size_t(size) * 2);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (DWORD i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The bytes of one resource as the loader hands them out; false when any step fails.
bool ReadResource(HRSRC found, const void** data, DWORD* size) {
  if (!found) return false;
  HGLOBAL loaded = LoadResource(g_module, found);
  if (!loaded) return false;
  *data = LockResource(loaded);
  *size = SizeofResource(g_module, found);
  // The pointer leads into the mapped module, so it is valid just until g_module is freed; there
  // is nothing to release.
  return *data != nullptr;
}

// A group directory has a 6-byte header with the image count in bytes 4 and 5, then 14-byte
// entries with the image's id in bytes 12 and 13, low byte first.
void PrintGroupImages(LPCSTR name, WORD lang, const void* data, DWORD size) {
  const unsigned char* d = static_cast<const unsigned char*>(data);
  if (size < 6) return;
  unsigned count = d[4] | (d[5] << 8);
  // Stops at the end of the data even if the count promises more. With size 34 there is room for 6
  // + 14 * 2, so a count of 3 still yields two entries.
  for (unsigned i = 0; i < count && 6 + 14 * (i + 1) <= size; ++i) {
    const unsigned char* e = d + 6 + 14 * i;
    WORD id = WORD(e[12] | (e[13] << 8));
    const void* img = nullptr;
    DWORD imgSize = 0;
    // Asks for the group's own language, so an image stored under another language can be reported
    // as not found.
    bool ok = ReadResource(FindResourceExA(g_module, MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(id), lang),
                           &img, &imgSize);
    printf("{\"kind\":\"groupimage\",\"name\":%s,\"lang\":%u,\"id\":%u,\"found\":%s,\"hex\":\"%s\"}\n",
           Key(name).c_str(), lang, id, ok ? "true" : "false", ok ? Hex(img, imgSize).c_str() : "");
  }
}

BOOL CALLBACK OnLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD lang, LONG_PTR) {
  const void* data = nullptr;
  DWORD size = 0;
  bool ok = ReadResource(FindResourceExA(g_module, type, name, lang), &data, &size);
  printf("{\"kind\":\"res\",\"type\":%s,\"name\":%s,\"lang\":%u,\"found\":%s,\"size\":%lu,\"hex\":\"%s\"}\n",
         Key(type).c_str(), Key(name).c_str(), lang, ok ? "true" : "false",
         static_cast<unsigned long>(size), ok ? Hex(data, size).c_str() : "");
  // The type has to be known as a number before it is compared; a string type is a real pointer.
  if (ok && IS_INTRESOURCE(type) && reinterpret_cast<ULONG_PTR>(type) == 14)
    PrintGroupImages(name, lang, data, size);
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR) {
  EnumResourceLanguagesA(module, type, name, OnLanguage, 0);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPSTR type, LONG_PTR) {
  EnumResourceNamesA(module, type, OnName, 0);
  return TRUE;
}

void PrintVersion(const char* file) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(file, &handle);
  // At least one byte, so data() can be used even when there is no version block.
  std::vector<char> info(size ? size : 1);
  if (!size || !GetFileVersionInfoA(file, 0, size, info.data())) {
    printf("{\"kind\":\"version\",\"size\":0}\n");
    return;
  }
  std::string pairs = "[";
  void* value = nullptr;
  UINT length = 0;
  WORD firstLang = 0, firstCp = 0;
  // The value is an array of WORD pairs, language then code page, and length counts bytes. Hence
  // the step of 4 and the index i / 2: the second pair starts at i = 4, which is w[2].
  if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length)) {
    const WORD* w = static_cast<const WORD*>(value);
    for (UINT i = 0; i + 4 <= length; i += 4) {
      if (i == 0) {
        firstLang = w[0];
        firstCp = w[1];
      }
      if (i) pairs += ",";
      pairs += "[" + std::to_string(w[i / 2]) + "," + std::to_string(w[i / 2 + 1]) + "]";
    }
  }
  pairs += "]";
  char path[80];
  // String tables are named by language and code page in hex: 1031 and 1200 give "040704b0".
  // Without a translation both parts are 0 and the product normally stays null.
  snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\ProductName", firstLang, firstCp);
  std::string product = "null";
  if (VerQueryValueA(info.data(), path, &value, &length) && length)
    product = Quote(static_cast<const char*>(value));
  printf("{\"kind\":\"version\",\"size\":%lu,\"translations\":%s,\"product\":%s}\n",
         static_cast<unsigned long>(size), pairs.c_str(), product.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: rescheck FILE\n");
    return 2;
  }
  const char* file = argv[1];
  // As a data file the program is mapped without running its code, so one built for another
  // processor can be read too.
  g_module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!g_module) {
    printf("{\"kind\":\"load\",\"ok\":false,\"error\":%lu}\n", GetLastError());
  } else {
    printf("{\"kind\":\"load\",\"ok\":true}\n");
    EnumResourceTypesA(g_module, OnType, 0);
    const void* data = nullptr;
    DWORD size = 0;
    bool ok = ReadResource(FindResourceA(g_module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)),
                           &data, &size);
    printf("{\"kind\":\"manifest\",\"found\":%s,\"hex\":\"%s\"}\n", ok ? "true" : "false",
           ok ? Hex(data, size).c_str() : "");
    FreeLibrary(g_module);
  }
  PrintVersion(file);
  // Index -1 with no output arrays returns the number of icons instead of extracting them.
  printf("{\"kind\":\"shellicons\",\"count\":%u}\n",
         ExtractIconExA(file, -1, nullptr, nullptr, 0));
  // imagehlp is not among the tools' import libraries: bind it at run time.
  using MapAndSum = DWORD(WINAPI*)(PCSTR, PDWORD, PDWORD);
  HMODULE imagehlp = LoadLibraryA("imagehlp.dll");
  auto mapAndSum = imagehlp ? reinterpret_cast<MapAndSum>(
                                  reinterpret_cast<void*>(GetProcAddress(imagehlp, "MapFileAndCheckSumA")))
                            : nullptr;
  // No checksum line is printed when the function cannot be bound or returns an error.
  DWORD header = 0, computed = 0;
  if (mapAndSum && mapAndSum(file, &header, &computed) == 0)
    printf("{\"kind\":\"checksum\",\"header\":%lu,\"computed\":%lu}\n",
           static_cast<unsigned long>(header), static_cast<unsigned long>(computed));
  fflush(stdout);
  return 0;
}
