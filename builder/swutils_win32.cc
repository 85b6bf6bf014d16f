// The Windows-only helpers of swutils: version resources and the shell.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "swutils.h"

namespace stowkit {

std::string GetFileVersionText(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return {};
  // VerQueryValueA points info into data, so data has to live until the numbers are read.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info) return {};
  char text[64];
  // Each DWORD packs two 16-bit parts, high word first: MS 0x00020007 and LS 0x000F012D give
  // 2.7.15.301.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(info->dwFileVersionMS)),
                unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
                unsigned(LOWORD(info->dwFileVersionLS)));
  return text;
}

intptr_t ShellOpen(const std::string& text) {
  return reinterpret_cast<intptr_t>(
      ShellExecuteA(nullptr, "open", text.c_str(), "", "", SW_SHOWNORMAL));
}

bool OpenDocument(const std::string& text) {
  if (TrimText(text).empty()) return false;
  // ShellExecuteA reports success with a value above 32 and failure with a code up to 32. Trimming
  // only decides emptiness; the shell receives the text as passed.
  return ShellOpen(text) > 32;
}

}  // namespace stowkit
