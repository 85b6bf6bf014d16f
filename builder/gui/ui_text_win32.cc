#include "ui_text.h"

#include "u_messages.h"

namespace stowkit::gui {

std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::wstring MessageText(const std::string& text) {
  // Under code page 936 a message and the paths put into it agree. Elsewhere the English
  // messages are ASCII, so the ANSI code page reads them and the paths alike; the Chinese
  // ones need their own code page.
  if (GetACP() == kMessageCodePage || UseEnglish()) return Widen(text, CP_ACP);
  return Widen(text, kMessageCodePage);
}

bool UseEnglish() { return msg::CurrentLanguage() == msg::Language::English; }

}  // namespace stowkit::gui
