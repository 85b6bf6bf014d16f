// The texts of the Windows builder's windows and boxes. The windows are Unicode; every
// text is converted once from the form it is kept in: the layouts are UTF-8, the builder's
// messages (u_messages.h) are code page 936 bytes, and paths and what the user types reach
// the build in the ANSI code page, as before.
#ifndef STOWKIT_BUILDER_GUI_UI_TEXT_H
#define STOWKIT_BUILDER_GUI_UI_TEXT_H

#include <windows.h>

#include <string>

namespace stowkit::gui {

inline constexpr UINT kMessageCodePage = 936;

std::wstring Widen(const std::string& text, UINT codePage);
std::string Narrow(const std::wstring& text, UINT codePage);

// A message of the builder, possibly with paths (ANSI) put into it.
std::wstring MessageText(const std::string& text);

// The English texts are chosen (the user's UI language is not Chinese).
bool UseEnglish();

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_UI_TEXT_H
