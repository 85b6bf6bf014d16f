// The About box: built in code each time it is shown (it has no layout resource), modal
// over its owner, closed by its OK button, Enter or Esc.
#include <windows.h>

#include <string>
#include <vector>

#include "about_box_logic.h"
#include "aux_windows.h"
#include "swutils.h"
#include "form.h"
#include "ui_text.h"
#include "u_messages.h"

namespace stowkit {

namespace {

constexpr wchar_t kClassName[] = L"tfabout";
constexpr int kClientWidth = 264, kClientHeight = 208;
constexpr int kMargin = 16;  // kept free to the right of the widest label
constexpr int kLinkGap = 6;  // at least between a label and the link behind it
constexpr int kWebLinkId = 101, kEmailLinkId = 102;
constexpr wchar_t kFontFace[] = L"微软雅黑";
constexpr int kFontHeight = 12;

enum class Look { Normal, Title, Version, Link };

// One element of the box: where it stands and how it looks.
struct Element {
  int x, y;
  Look look;
  std::wstring text;
  int id;
};

// The builder's window font (the credit line is Chinese), and the title's and version's
// larger bold ones in points.
struct Fonts {
  HFONT normal = nullptr, title = nullptr, version = nullptr, link = nullptr;
  explicit Fonts(int dpi) {
    auto make = [](int height, int weight, bool underline) {
      return CreateFontW(height, 0, 0, 0, weight, FALSE, underline, FALSE, GB2312_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, kFontFace);
    };
    normal = make(-gui::ScaleForDpi(kFontHeight, dpi), FW_NORMAL, false);
    link = make(-gui::ScaleForDpi(kFontHeight, dpi), FW_NORMAL, true);
    title = make(-MulDiv(14, dpi, 72), FW_BOLD, false);
    version = make(-MulDiv(10, dpi, 72), FW_BOLD, false);
  }
  ~Fonts() {
    for (HFONT f : {normal, title, version, link})
      if (f) DeleteObject(f);
  }
  HFONT For(Look look) const {
    switch (look) {
      case Look::Title: return title;
      case Look::Version: return version;
      case Look::Link: return link;
      case Look::Normal: break;
    }
    return normal;
  }
};

struct AboutState {
  bool done = false;
  HWND webLink = nullptr, emailLink = nullptr;
  HWND lastFocus = nullptr;  // given back when the box is activated again
};

// The program file's last-write year in local time; the current year when it cannot be read.
int ProgramFileYear(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME local;
  SYSTEMTIME time;
  if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
      FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time))
    return time.wYear;
  GetLocalTime(&time);
  return time.wYear;
}

std::string ProgramPath() {
  char path[MAX_PATH + 1] = "";
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

// A link's text (ASCII addresses) as the shell wants it.
std::string ControlText(HWND control) { return gui::Narrow(gui::GetWideText(control), CP_ACP); }

LRESULT CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<AboutState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      HWND control = reinterpret_cast<HWND>(lParam);
      SetBkMode(dc, TRANSPARENT);
      if (state && (control == state->webLink || control == state->emailLink))
        SetTextColor(dc, RGB(0, 0, 255));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (state && (reinterpret_cast<HWND>(wParam) == state->webLink ||
                    reinterpret_cast<HWND>(wParam) == state->emailLink)) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_COMMAND:
      if (!state) break;
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        state->done = true;
      } else if (LOWORD(wParam) == kWebLinkId && HIWORD(wParam) == STN_CLICKED) {
        // webclick and emailclick: a failure to open is ignored.
        OpenDocument(ControlText(state->webLink));
      } else if (LOWORD(wParam) == kEmailLinkId && HIWORD(wParam) == STN_CLICKED) {
        OpenDocument("mailto:" + ControlText(state->emailLink));
      }
      return 0;
    case WM_CLOSE:
      if (state) state->done = true;
      return 0;
    case WM_ACTIVATE:
      if (!state) break;
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd, focus)) state->lastFocus = focus;
      } else if (state->lastFocus && IsWindow(state->lastFocus)) {
        SetFocus(state->lastFocus);
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool RegisterAboutClass(HINSTANCE instance) {
  WNDCLASSW wc = {};
  if (GetClassInfoW(instance, kClassName, &wc)) return true;
  wc.lpfnWndProc = AboutProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  return RegisterClassW(&wc) != 0;
}

SIZE TextSize(HFONT font, const std::wstring& text) {
  SIZE size = {0, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

}  // namespace

void ShowAboutBox(HWND owner) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterAboutClass(instance)) return;
  auto t = [](int index) { return msg::Text(msg::kDialogTexts[index]); };
  const std::string program = ProgramPath();
  auto text = [](const std::string& bytes) { return gui::MessageText(bytes); };
  // Positions and sizes are given at 96 dots per inch and scaled to the screen's.
  const int dpi = gui::ScreenDpi();
  auto S = [dpi](int v) { return gui::ScaleForDpi(v, dpi); };
  std::vector<Element> placed = {
      {S(64), S(16), Look::Title, L"Stowkit", 0},
      {S(64), S(45), Look::Version, text(AboutVersionLine(GetFileVersionText(program))), 0},
      {S(64), S(72), Look::Normal, text(t(msg::kTextCredit)), 0},
      {S(64), S(96), Look::Normal, text(AboutCopyrightLine(ProgramFileYear(program))), 0},
      {S(64), S(116), Look::Normal, text(std::string(t(msg::kTextWeb)) + ":"), 0},
      {S(104), S(116), Look::Link, text(AboutWebLink(msg::kMakerWebAddress, AboutPageName)), kWebLinkId},
      {S(64), S(136), Look::Normal, text(std::string(t(msg::kTextEmail)) + ":"), 0},
      {S(104), S(136), Look::Link, text(msg::kMakerEmailAddress), kEmailLinkId},
  };
  Fonts fonts(dpi);

  // Labels take the size of their text. A link keeps a gap to the label before it, and the
  // box grows when a line would not fit.
  for (size_t i = 1; i < placed.size(); ++i) {
    const Element& before = placed[i - 1];
    if (placed[i].look != Look::Link || before.y != placed[i].y) continue;
    const int labelRight = before.x + TextSize(fonts.For(before.look), before.text).cx;
    if (placed[i].x < labelRight + S(kLinkGap)) placed[i].x = labelRight + S(kLinkGap);
  }
  const int baseWidth = S(kClientWidth);
  int width = baseWidth;
  for (const Element& e : placed) {
    const int right = e.x + TextSize(fonts.For(e.look), e.text).cx + S(kMargin);
    if (right > width) width = right;
  }
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame = {0, 0, width, S(kClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
  RECT around = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, &around);
  const int x = around.left + (around.right - around.left - frameWidth) / 2;
  const int y = around.top + (around.bottom - around.top - frameHeight) / 2;

  AboutState state;
  HWND box = CreateWindowExW(exStyle, kClassName, text(t(msg::kTextAboutCaption)).c_str(), style, x, y,
                             frameWidth, frameHeight, owner, nullptr, instance, nullptr);
  if (!box) return;
  SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

  HWND icon = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_ICON | SS_REALSIZECONTROL, S(16), S(16),
                              S(32), S(32), box, nullptr, instance, nullptr);
  HICON appIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, S(32), S(32), 0));
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(appIcon ? appIcon : LoadIcon(nullptr, IDI_APPLICATION)), 0);
  for (const Element& e : placed) {
    const SIZE size = TextSize(fonts.For(e.look), e.text);
    DWORD controlStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    if (e.look == Look::Link) controlStyle |= SS_NOTIFY | WS_TABSTOP;
    HWND label = CreateWindowExW(0, L"STATIC", e.text.c_str(), controlStyle, e.x, e.y, size.cx,
                                 size.cy, box, reinterpret_cast<HMENU>(INT_PTR(e.id)), instance, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.For(e.look)), FALSE);
    if (e.look == Look::Link) gui::MakeKeyboardLink(label);
    if (e.id == kWebLinkId) state.webLink = label;
    if (e.id == kEmailLinkId) state.emailLink = label;
  }
  HWND ok = CreateWindowExW(0, L"BUTTON", text(t(msg::kTextOk)).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            S(96) + (width - baseWidth) / 2, S(168), S(75), S(25), box,
                            reinterpret_cast<HMENU>(INT_PTR(IDOK)), instance, nullptr);
  SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.normal), FALSE);

  // Modal: the owner is disabled while the box is up.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(box, SW_SHOW);
  SetFocus(ok);
  MSG m;
  while (!state.done) {
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(int(m.wParam));  // for the loop outside
      break;
    }
    if (got < 0) break;
    const bool inBox = m.hwnd == box || IsChild(box, m.hwnd);
    // Enter and Space on a focused link open it, as a click does.
    if (m.message == WM_KEYDOWN && (m.wParam == VK_RETURN || m.wParam == VK_SPACE) && inBox &&
        (m.hwnd == state.webLink || m.hwnd == state.emailLink)) {
      SendMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m.hwnd), STN_CLICKED), reinterpret_cast<LPARAM>(m.hwnd));
      continue;
    }
    // Enter and Esc press OK from anywhere else in the box.
    if (m.message == WM_KEYDOWN && (m.wParam == VK_RETURN || m.wParam == VK_ESCAPE) && inBox) {
      state.done = true;
      continue;
    }
    if (IsDialogMessageW(box, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (owner) SetActiveWindow(owner);
  SetWindowLongPtrW(box, GWLP_USERDATA, 0);
  DestroyWindow(box);
}

}  // namespace stowkit
