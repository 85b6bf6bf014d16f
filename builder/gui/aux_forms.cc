/*
 * Finds the running program's path and gives forms per-control fonts, Tab handling in multiline
 * edits and anchored resizing. Fonts and anchors both walk the form's layout and look controls up
 * by name, skipping those not found. Anchoring starts from the layout's rectangle each time, so
 * repeated resizes don't add up.
 */
#include "aux_forms.h"

namespace stowkit {

std::string ProgramFilePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off, so the buffer doubles from 260
    // to 520 and onwards until it fits or the limit is reached.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

ControlFonts::~ControlFonts() {
  for (HFONT f : fonts_) DeleteObject(f);
}

void ControlFonts::Apply(const gui::Form& form) {
  const gui::FormLayout& layout = form.Layout();
  for (const gui::ControlLayout& c : layout.controls) {
    HWND h = c.fontHeight > 0 ? form.Control(c.name.c_str()) : nullptr;
    if (!h) continue;
    // A negative height asks for character height, not cell height.
    HFONT f = CreateFontW(-c.fontHeight, 0, 0, 0, c.Has("bold") ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                          FALSE, BYTE(layout.fontCharset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          gui::Widen(layout.fontFace, CP_UTF8).c_str());
    if (!f) continue;
    // Kept before the control gets it, because WM_SETFONT leaves ownership with the caller.
    fonts_.push_back(f);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  }
}

bool TabOutOfMemo(const gui::Form& form, UINT vk) {
  HWND focus = GetFocus();
  if (vk != VK_TAB || !focus || !IsChild(form.Handle(), focus)) return false;
  if (!(GetWindowLongW(focus, GWL_STYLE) & ES_MULTILINE)) return false;
  const bool back = GetKeyState(VK_SHIFT) < 0;
  if (HWND next = GetNextDlgTabItem(form.Handle(), focus, back)) SetFocus(next);
  return true;
}

void ApplyAnchors(const gui::Form& form) {
  const gui::FormLayout& layout = form.Layout();
  RECT client;
  if (!GetClientRect(form.Handle(), &client)) return;
  const int dw = client.right - layout.clientWidth, dh = client.bottom - layout.clientHeight;
  for (const gui::ControlLayout& c : layout.controls) {
    if (!c.parent.empty() || c.anchors.empty()) continue;
    HWND h = form.Control(c.name.c_str());
    if (!h) continue;
    auto has = [&](char side) { return c.anchors.find(side) != std::string::npos; };
    int x = c.x, y = c.y, w = c.width, hgt = c.height;
    // With the client 50 wider, 'l' and 'r' together widen the control by 50, while 'r' alone
    // moves it by 50.
    if (has('r')) (has('l') ? w : x) += dw;
    if (has('b')) (has('t') ? hgt : y) += dh;
    SetWindowPos(h, nullptr, x, y, w, hgt, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace stowkit
