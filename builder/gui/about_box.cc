// The About box: built in code each time it is shown (it has no layout resource), modal
// over its owner, closed by its OK button, Enter or Esc.
#include <windows.h>

#include <string>
#include <vector>

#include "about_box_logic.h"
#include "aux_windows.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

namespace {

constexpr char kClassName[] = "tfabout";
constexpr int kClientWidth = 264, kClientHeight = 208;
constexpr int kMargin = 16;  // kept free to the right of the widest label
constexpr int kLinkGap = 6;  // at least between a label and the link behind it
constexpr int kWebLinkId = 101, kEmailLinkId = 102;
constexpr char kFontFace[] = "微软雅黑";
constexpr int kFontHeight = 12;

enum class Look { Normal, Title, Version, Link };

// One element of the box: where it stands and how it looks.
struct Element {
  int x, y;
  Look look;
  std::string text;
  int id;
};

// The builder's window font (the credit line is Chinese), and the title's and version's
// larger bold ones in points.
struct Fonts {
  HFONT normal = nullptr, title = nullptr, version = nullptr, link = nullptr;
  Fonts() {
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    auto make = [](int height, int weight, bool underline) {
      return CreateFontA(height, 0, 0, 0, weight, FALSE, underline, FALSE, GB2312_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, kFontFace);
    };
    normal = make(-kFontHeight, FW_NORMAL, false);
    link = make(-kFontHeight, FW_NORMAL, true);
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

std::string ControlText(HWND control) {
  const int n = GetWindowTextLengthA(control);
  std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
  text.resize(size_t(GetWindowTextA(control, text.data(), n + 1)));
  return text;
}

LRESULT CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<AboutState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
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
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool RegisterAboutClass(HINSTANCE instance) {
  WNDCLASSA wc = {};
  if (GetClassInfoA(instance, kClassName, &wc)) return true;
  wc.lpfnWndProc = AboutProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

SIZE TextSize(HFONT font, const std::string& text) {
  SIZE size = {0, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

}  // namespace

void ShowAboutBox(HWND owner) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterAboutClass(instance)) return;
  auto t = [](int index) { return msg::Text(msg::kDialogTexts[index]); };
  const std::string program = ProgramPath();
  std::vector<Element> placed = {
      {64, 16, Look::Title, "Stowkit", 0},
      {64, 45, Look::Version, AboutVersionLine(GetFileVersionText(program)), 0},
      {64, 72, Look::Normal, t(msg::kTextCredit), 0},
      {64, 96, Look::Normal, AboutCopyrightLine(ProgramFileYear(program)), 0},
      {64, 116, Look::Normal, std::string(t(msg::kTextWeb)) + ":", 0},
      {104, 116, Look::Link, AboutWebLink(msg::kMakerWebAddress, AboutPageName), kWebLinkId},
      {64, 136, Look::Normal, std::string(t(msg::kTextEmail)) + ":", 0},
      {104, 136, Look::Link, msg::kMakerEmailAddress, kEmailLinkId},
  };
  Fonts fonts;

  // Labels take the size of their text. A link keeps a gap to the label before it, and the
  // box grows when a line would not fit.
  for (size_t i = 1; i < placed.size(); ++i) {
    const Element& before = placed[i - 1];
    if (placed[i].look != Look::Link || before.y != placed[i].y) continue;
    const int labelRight = before.x + TextSize(fonts.For(before.look), before.text).cx;
    if (placed[i].x < labelRight + kLinkGap) placed[i].x = labelRight + kLinkGap;
  }
  int width = kClientWidth;
  for (const Element& e : placed) {
    const int right = e.x + TextSize(fonts.For(e.look), e.text).cx + kMargin;
    if (right > width) width = right;
  }
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame = {0, 0, width, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
  RECT around = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, &around);
  const int x = around.left + (around.right - around.left - frameWidth) / 2;
  const int y = around.top + (around.bottom - around.top - frameHeight) / 2;

  AboutState state;
  HWND box = CreateWindowExA(exStyle, kClassName, t(msg::kTextAboutCaption), style, x, y,
                             frameWidth, frameHeight, owner, nullptr, instance, nullptr);
  if (!box) return;
  SetWindowLongPtrA(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

  HWND icon = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ICON, 16, 16, 32, 32, box,
                              nullptr, instance, nullptr);
  HICON appIcon = LoadIconA(instance, "MAINICON");
  SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(appIcon ? appIcon : LoadIcon(nullptr, IDI_APPLICATION)), 0);
  for (const Element& e : placed) {
    const SIZE size = TextSize(fonts.For(e.look), e.text);
    DWORD controlStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    if (e.look == Look::Link) controlStyle |= SS_NOTIFY;
    HWND label = CreateWindowExA(0, "STATIC", e.text.c_str(), controlStyle, e.x, e.y, size.cx,
                                 size.cy, box, reinterpret_cast<HMENU>(INT_PTR(e.id)), instance, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.For(e.look)), FALSE);
    if (e.id == kWebLinkId) state.webLink = label;
    if (e.id == kEmailLinkId) state.emailLink = label;
  }
  HWND ok = CreateWindowExA(0, "BUTTON", t(msg::kTextOk), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            96 + (width - kClientWidth) / 2, 168, 75, 25, box,
                            reinterpret_cast<HMENU>(INT_PTR(IDOK)), instance, nullptr);
  SendMessageA(ok, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.normal), FALSE);

  // Modal: the owner is disabled while the box is up.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(box, SW_SHOW);
  SetFocus(ok);
  MSG m;
  while (!state.done) {
    const BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(int(m.wParam));  // for the loop outside
      break;
    }
    if (got < 0) break;
    // Enter and Esc press OK from anywhere in the box.
    if (m.message == WM_KEYDOWN && (m.wParam == VK_RETURN || m.wParam == VK_ESCAPE) &&
        (m.hwnd == box || IsChild(box, m.hwnd))) {
      state.done = true;
      continue;
    }
    if (IsDialogMessageA(box, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (owner) SetActiveWindow(owner);
  SetWindowLongPtrA(box, GWLP_USERDATA, 0);
  DestroyWindow(box);
}

}  // namespace stowkit
