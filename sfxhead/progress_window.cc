/*
 * Shows extraction progress in a small popup on the thread that does the extracting, so nothing
 * moves unless that thread calls in. A paint draws from the byte counters and the language index
 * kept here, whether it comes from a WM_PAINT dispatched by PumpMessages or directly from
 * UpdateProgress. CreateProgressWindow has to come first; before it, and after
 * DestroyProgressWindow, the null window handle turns pumping and updating into no-ops.
 */
#include "progress_window.h"

#include "sfxhead_logic.h"
#include "sfxhead_res.h"
#include "u_translations.h"

namespace sfxhead {

int64_t TotalBytes = 0;
int64_t DoneBytes = 0;

namespace {

const char kClassName[] = "stowkitwindowclass";
const char kFontFace[] = "MS Sans Serif";

HWND window = nullptr;
HFONT textFont = nullptr;
HFONT smallFont = nullptr;
uint8_t language = 0;

HFONT MakeFont(int height) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                     0, kFontFace);
}

void DrawTextAt(HDC dc, int x, int y, const char* s, int n) { TextOutA(dc, x, y, s, n); }

// Paints the whole window; outside a paint message only the invalid bar changes.
LRESULT PaintProgressWindow(HWND hwnd) {
  PAINTSTRUCT ps;
  // Clips to the invalid area and marks it valid, so a direct call from UpdateProgress leaves no
  // WM_PAINT behind for the same bar.
  HDC dc = BeginPaint(hwnd, &ps);

  // The maker's web address, small and grey in the top right corner.
  char address[128];
  int addressLength = LoadStringA(GetModuleHandleA(nullptr), kWebAddressString, address,
                                  sizeof(address));
  if (addressLength > 0) {
    SIZE extent{};
    SelectObject(dc, smallFont);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    GetTextExtentPoint32A(dc, address, addressLength, &extent);
    // Right-aligned with an 8 pixel margin: in the 320 pixel window an address 100 pixels wide
    // starts at 212.
    DrawTextAt(dc, kWindowWidth - extent.cx - 8, 4, address, addressLength);
  }

  // The two lines in the chosen language.
  SelectObject(dc, textFont);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  const CountedText& line1 = MessageText(MsgInitialization, language);
  DrawTextAt(dc, 16, 12, line1.bytes, line1.length);
  const CountedText& line2 = MessageText(MsgPleaseWait, language);
  // Holds a text of up to 257 bytes plus the three dots; the length is passed on, so no terminator
  // is added.
  char waitLine[260];
  int n = 0;
  for (; n < line2.length; ++n) waitLine[n] = line2.bytes[n];
  waitLine[n++] = '.';
  waitLine[n++] = '.';
  waitLine[n++] = '.';
  DrawTextAt(dc, 16, 32, waitLine, n);

  const ProgressFigures figures = ComputeProgress(DoneBytes, TotalBytes);
  const int textLength = int(TextLength(figures.text));
  SIZE extent{};
  GetTextExtentPoint32A(dc, figures.text, textLength, &extent);
  const int textX = ProgressTextX(extent.cx);

  RECT outer{0, 0, kWindowWidth, kWindowHeight};
  DrawEdge(dc, &outer, EDGE_RAISED, BF_RECT);
  // The sunken edge is two pixels thick and lies just outside the bar, so repainting the bar
  // leaves it alone.
  RECT frame{kBarLeft - 2, kBarTop - 2, kBarRight + 2, kBarBottom + 2};
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);

  // The same percentage twice, each half clipped to its own part of the bar.
  RECT filled{kBarLeft, kBarTop, figures.fillEnd, kBarBottom};
  SetBkColor(dc, GetSysColor(COLOR_ACTIVECAPTION));
  SetTextColor(dc, GetSysColor(COLOR_WINDOW));
  // ETO_OPAQUE fills the rectangle with the background colour, so this call draws the bar as well
  // as its text.
  ExtTextOutA(dc, textX, kPercentTop, ETO_OPAQUE | ETO_CLIPPED, &filled, figures.text,
              UINT(textLength), nullptr);
  RECT empty{figures.fillEnd, kBarTop, kBarRight, kBarBottom};
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_ACTIVECAPTION));
  ExtTextOutA(dc, textX, kPercentTop, ETO_OPAQUE | ETO_CLIPPED, &empty, figures.text,
              UINT(textLength), nullptr);

  EndPaint(hwnd, &ps);
  return 0;
}

LRESULT CALLBACK ProgressWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:  // all drawing is ours
      return PaintProgressWindow(hwnd);
    case WM_CLOSE:  // the extraction cannot be stopped from here (also not with Alt+F4)
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void CreateProgressWindow(bool silent, uint8_t languageIndex) {
  if (silent) return;
  language = languageIndex;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ProgressWindowProc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExA(&wc);
  int x, y;
  CenteredWindowPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), &x, &y);
  window = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, nullptr, WS_POPUP | WS_VISIBLE, x, y,
                           kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
  // The window is already visible, but its WM_PAINT waits until messages are pumped, so the fonts
  // are there in time.
  textFont = MakeFont(16);
  smallFont = MakeFont(10);
}

void PumpMessages() {
  if (!window) return;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

void UpdateProgress() {
  if (!window) return;
  RECT bar{kBarLeft, kBarTop, kBarRight, kBarBottom};
  // FALSE skips erasing: both halves are painted over in full, and clearing them first could
  // flicker.
  InvalidateRect(window, &bar, FALSE);
  PaintProgressWindow(window);
}

void DestroyProgressWindow() {
  if (window) DestroyWindow(window);
  if (textFont) DeleteObject(textFont);
  if (smallFont) DeleteObject(smallFont);
  // Nulling the handles makes a second call harmless, as when a run fails after its window has
  // gone.
  window = nullptr;
  textFont = smallFont = nullptr;
}

HWND ProgressWindowHandle() { return window; }

}  // namespace sfxhead
