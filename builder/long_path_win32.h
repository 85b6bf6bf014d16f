// Paths for the wide file functions of the Windows builder: ANSI text in the code page
// made wide, and full paths given the "\\?\" prefix that lifts the MAX_PATH limit (a
// source folder plus a stored path of 256 bytes, or a deep target folder, can exceed it).
#ifndef STOWKIT_BUILDER_LONG_PATH_WIN32_H
#define STOWKIT_BUILDER_LONG_PATH_WIN32_H

#include <windows.h>

#include <string>

namespace stowkit {

inline std::wstring Wide(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), w.data(), n);
  return w;
}

// Only full paths take the prefix (after which the system no longer turns "/" into "\"
// or resolves "." and ".."); anything else goes as it is.
inline std::wstring LongWide(const std::string& ansi) {
  std::wstring w = Wide(ansi);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
  if (w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?' && w[2] != L'.')
    return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_LONG_PATH_WIN32_H
