// Prints one registry value as a JSON line (UTF-8), for the end-to-end tests.
//   regread <KEY> <VALUE>     KEY like HKLM\System\CurrentControlSet\...; VALUE "" = default
// {"found":false} or {"found":true,"type":"sz"|"expand_sz"|"dword"|"multi_sz"|"hex","data":...}
// REG_MULTI_SZ data is a list of strings (empty items kept); other types as hex bytes.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Splits the key path at its first backslash into a root and a subkey, reads one value below it
// and prints it in a form chosen by its type. RootOf turns the root's name into a handle, Json and
// Utf8 turn the registry's UTF-16 text into JSON, and Emit writes the finished line. A key or
// value that cannot be read is a normal answer with exit code 0; code 2 is kept for wrong usage.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Works on the UTF-8 bytes, so those of 0x80 and above pass through unchanged and a multi-byte
// character stays whole.
std::string Json(const std::wstring& w) {
  std::string out = "\"";
  for (unsigned char c : Utf8(w)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Goes past stdio, so the newline is not turned into CR LF and nothing waits in a buffer.
void Emit(const std::string& s) {
  std::string line = s + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
            &written, nullptr);
}

HKEY RootOf(const std::wstring& name) {
  struct {
    const wchar_t* name;
    HKEY key;
  } const roots[] = {{L"HKLM", HKEY_LOCAL_MACHINE},   {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                     {L"HKCU", HKEY_CURRENT_USER},    {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                     {L"HKCR", HKEY_CLASSES_ROOT},    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                     {L"HKU", HKEY_USERS},            {L"HKEY_USERS", HKEY_USERS}};
  for (const auto& r : roots) {
    if (_wcsicmp(name.c_str(), r.name) == 0) return r.key;
  }
  return nullptr;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) {
    Emit("{\"found\":false,\"error\":\"usage: regread KEY VALUE\"}");
    return 2;
  }
  std::wstring path = argv[1];
  size_t slash = path.find(L'\\');
  // Without a backslash, slash is npos and substr returns the whole path: "HKCU" gives that root
  // and an empty subkey, which opens the root itself.
  HKEY root = RootOf(path.substr(0, slash));
  std::wstring sub = slash == std::wstring::npos ? L"" : path.substr(slash + 1);
  HKEY key = nullptr;
  if (!root || RegOpenKeyExW(root, sub.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    Emit("{\"found\":false}");
    return 0;
  }
  DWORD type = 0, size = 0;
  // A null buffer asks just for type and size, so a missing value is noticed before memory is
  // allocated.
  if (RegQueryValueExW(key, argv[2], nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    Emit("{\"found\":false}");
    RegCloseKey(key);
    return 0;
  }
  // The 4 extra bytes keep the buffer from being empty when the value has no data. They do not
  // count in size, which limits what is printed.
  std::vector<BYTE> data(size + 4, 0);
  RegQueryValueExW(key, argv[2], nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
  size_t chars = size / sizeof(wchar_t);
  std::string out = "{\"found\":true,";
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring s(text, chars);
    while (!s.empty() && s.back() == 0) s.pop_back();
    out += std::string("\"type\":") + (type == REG_SZ ? "\"sz\"" : "\"expand_sz\"") +
           ",\"data\":" + Json(s);
  } else if (type == REG_DWORD && size >= 4) {
    // A REG_DWORD shorter than 4 bytes does not get here; it falls through to the hex form.
    DWORD v = 0;
    memcpy(&v, data.data(), 4);
    out += "\"type\":\"dword\",\"data\":" + std::to_string(v);
  } else if (type == REG_MULTI_SZ) {
    // Items are split at every NUL, empty ones kept (PendingFileRenameOperations holds
    // pairs whose second item is empty); the list ends with one extra NUL.
    std::wstring all(text, chars);
    // Drops the list's own end mark, which would otherwise print as one more empty item. The units
    // a,0,0,0 become a,0,0 and give "a" and "", while a,0,b,0,0 gives "a" and "b".
    if (all.size() >= 2 && all[all.size() - 1] == 0 && all[all.size() - 2] == 0) all.pop_back();
    out += "\"type\":\"multi_sz\",\"data\":[";
    size_t start = 0;
    bool first = true;
    while (start < all.size()) {
      size_t end = all.find(L'\0', start);
      // A last item without a NUL runs to the end of the data.
      if (end == std::wstring::npos) end = all.size();
      if (!first) out += ",";
      first = false;
      out += Json(all.substr(start, end - start));
      start = end + 1;
    }
    out += "]";
  } else {
    out += "\"type\":\"hex\",\"data\":\"";
    char buf[4];
    for (DWORD b = 0; b < size; ++b) {
      snprintf(buf, sizeof(buf), "%02x", data[b]);
      out += buf;
    }
    out += "\"";
  }
  Emit(out + "}");
  LocalFree(argv);
  return 0;
}
