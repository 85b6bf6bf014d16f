// Window robot for the end-to-end tests: finds the windows of other processes in the same
// Wine prefix and display, prints what it sees as JSON lines (UTF-8) and acts on them.
//
//   robot list   [filters] [--all]             one line per top-level window, with children
//   robot wait   [filters] [--timeout MS] [--gone]
//                 waits until a matching visible window exists (prints it) or, with --gone,
//                 until none exists; exit code 1 on time-out. --brief prints only the
//                 handle (a window busy with work answers text requests late)
//   robot click  HWND ID [--class CLS]          posts BM_CLICK to the child with that id
//   robot close  HWND                           posts WM_CLOSE
//   robot sysclose HWND                         posts WM_SYSCOMMAND SC_CLOSE
//   robot key    HWND KEY...                    posts key presses to the window's focus
//                 KEY: enter esc tab space alt+f4 left right up down, or a number (VK code)
//   robot settext HWND ID TEXT                  sends WM_SETTEXT to a child
//   robot browse HWND PATH                      selects PATH in a "Browse for Folder" box
//   robot command HWND ID                       posts WM_COMMAND(ID, BN_CLICKED) to HWND
// Controls of the builder's forms also carry a name (printed as "name"):
//   robot clickname HWND NAME                   posts a click to the named control (a
//                                                BM_CLICK, or STN_CLICKED for a link label)
//   robot settextname HWND NAME TEXT            sends WM_SETTEXT to the named control
//   robot mouse HWND NAME                       real mouse click (SendInput) on its centre
//   robot type HWND KEY...                      real key presses (SendInput) to HWND in front
//   robot drop HWND PATH...                     posts WM_DROPFILES with those paths, the
//                                                file list built in the target's memory
//   robot watch HWND NAME... [--timeout MS]     prints the named controls' texts (progress
//                                                bars: positions) at each change, until
//                                                HWND is gone
//   robot clipboard                             prints the clipboard's text
//   robot edit HWND                             the lines, selection and styles of an edit
//   robot select HWND START END                 sends EM_SETSEL to an edit
//   robot listview HWND                         columns, rows, selection and item rectangles
//   robot lvshow HWND INDEX                     scrolls a list view until that row is seen
//   robot resize HWND WIDTH HEIGHT              gives a window that outer size
//   robot foreground HWND                       brings the window to the front
//   robot pointer HWND click|dblclick X Y       real mouse input at screen coordinates,
//                                                with the window HWND brought to the front
//   robot sendkeys KEY...                       real key input to the foreground window;
//                 KEY as for "key", with any of ctrl+ shift+ alt+ in front
// filters: --class CLS  --title TEXT  --title-contains TEXT  --pid WINPID
// Every action prints one JSON line {"ok":true|false,...}; exit code 0 when ok.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Turns one command line into one query or action on windows of other processes. Run has ParseArgs
// sort the words into options and positional arguments, handles the commands that need no window,
// then checks the handle in the first positional argument before it picks the action. Texts are
// requested with a time limit; actions are posted, sent with a limit, or played as real input
// after the window was brought to the front. Messages whose pointers are not carried across
// processes get their data through memory allocated in the target. Result and Fail print the
// closing line and supply the exit code.
constexpr UINT kTextTimeoutMs = 2000;
constexpr UINT kBffmSetSelectionW = WM_USER + 103;
constexpr int kBrowseTreeId = 14145;

// ---- output ----------------------------------------------------------------------------

std::string Utf8(const std::wstring& w) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
  if (w.empty()) return {};
  // The first call measures, the second converts. As the length is passed explicitly, no closing
  // NUL is counted and the string has exactly n bytes.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string JsonString(const std::wstring& w) {
  std::string s = Utf8(w), out = "\"";
  // The bytes have to be unsigned: as signed char, the parts of a multi-byte UTF-8 character would
  // be negative, fall below 0x20 and be escaped one by one.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void Emit(const std::string& line) {
  // Text and newline go out in one write, without CR LF translation and without a stdio buffer, so
  // a reader sees a line as soon as it is reported.
  std::string l = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), l.data(), static_cast<DWORD>(l.size()), &written,
            nullptr);
}

std::string Num(unsigned long long v) { return std::to_string(v); }
std::string Bool(bool b) { return b ? "true" : "false"; }
// Printed as a decimal number, which ParseHwnd accepts, so a handle from one call can be passed to
// the next.
std::string Hwnd(HWND h) { return Num(reinterpret_cast<UINT_PTR>(h)); }
std::string Rect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// ---- reading windows ---------------------------------------------------------------------

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = L"";
  GetClassNameW(h, buf, 256);
  return buf;
}

// Text through WM_GETTEXT, which is marshalled across processes; never hangs on a busy one.
std::wstring TextOf(HWND h) {
  // Stays 0 if the window does not answer. A caller cannot tell an unanswered request from empty
  // text; ShownValue has its ok flag for that.
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &len))
    return {};
  // Room for the closing NUL and one more character. The text may change between the two messages:
  // after a length of 5 the buffer has 7 units, so longer new text is cut to 6 characters.
  std::vector<wchar_t> buf(len + 2);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                           SMTO_ABORTIFHUNG, kTextTimeoutMs, &got))
    return {};
  // The count comes from the other process and is limited to the buffer before it is used.
  return std::wstring(buf.data(), got < buf.size() ? got : buf.size() - 1);
}

DWORD PidOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

// Conditions for a top-level window, which have to hold together. An empty string or a pid of 0
// means that the condition is not set.
struct Filter {
  std::wstring cls, title, title_contains;
  DWORD pid = 0;
  bool all = false;  // include invisible windows
  // The text comes last because it needs an answer from the window, which can take seconds if it
  // is busy; windows ruled out by the earlier tests are not asked. Class and title are compared
  // with case, unlike the class in FindChild.
  bool Matches(HWND h) const {
    if (!all && !IsWindowVisible(h)) return false;
    if (pid && PidOf(h) != pid) return false;
    if (!cls.empty() && ClassOf(h) != cls) return false;
    if (!title.empty() || !title_contains.empty()) {
      std::wstring t = TextOf(h);
      if (!title.empty() && t != title) return false;
      if (!title_contains.empty() && t.find(title_contains) == std::wstring::npos) return false;
    }
    return true;
  }
};

std::vector<HWND> TopLevel(const Filter& f) {
  struct Ctx {
    const Filter* f;
    std::vector<HWND> found;
  } ctx{&f, {}};
  // EnumWindows takes a plain function pointer, so the callback is a static member and gets its
  // context through the LPARAM. The call returns when the walk is over, which is why ctx can live
  // on the stack.
  struct Cb {
    static BOOL CALLBACK Each(HWND h, LPARAM p) {
      auto* c = reinterpret_cast<Ctx*>(p);
      if (c->f->Matches(h)) c->found.push_back(h);
      return TRUE;
    }
  };
  EnumWindows(Cb::Each, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

// EnumChildWindows also goes into the children of children. The list is therefore flat, and
// FindChild and FindNamed reach controls nested in panels; the "parent" printed by DescribeChild
// restores the tree.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  struct Cb {
    static BOOL CALLBACK Each(HWND h, LPARAM p) {
      reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
      return TRUE;
    }
  };
  EnumChildWindows(parent, Cb::Each, reinterpret_cast<LPARAM>(&found));
  return found;
}

// GetFocus would see just the robot's own thread, so the focus is read from the state of the
// thread that owns the window. The result is null if that fails or nothing has the focus, and it
// may belong to another window of the same thread.
HWND FocusOf(HWND top) {
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof(gti);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &gti)) return nullptr;
  return gti.hwndFocus;
}

// The layout name of a builder control: a global atom in the "StowkitName" property.
std::wstring NameOf(HWND h) {
  ATOM atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(h, L"StowkitName")));
  // A missing property reads as 0, which is not a valid atom, so controls without a name give an
  // empty string.
  if (!atom) return {};
  wchar_t buf[256] = L"";
  UINT n = GlobalGetAtomNameW(atom, buf, 256);
  return std::wstring(buf, n);
}

// What a control shows: its text, or a progress bar's position. The target answers only
// when it handles messages; *ok tells whether it did within `wait_ms`.
std::wstring ShownValue(HWND h, bool* ok = nullptr, UINT wait_ms = kTextTimeoutMs) {
  bool answered = false;
  std::wstring value;
  if (_wcsicmp(ClassOf(h).c_str(), L"msctls_progress32") == 0) {
    DWORD_PTR pos = 0;
    answered = SendMessageTimeoutW(h, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, wait_ms, &pos) != 0;
    // Without an answer this is "0", which looks like a real position; the caller has to look at
    // ok to tell them apart.
    value = std::to_wstring(pos);
  } else {
    // One request with room to spare: a length asked for first may belong to an older text.
    std::vector<wchar_t> buf(32768);
    DWORD_PTR got = 0;
    answered = SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                                   SMTO_ABORTIFHUNG, wait_ms, &got) != 0;
    if (answered) value.assign(buf.data(), got < buf.size() ? got : buf.size() - 1);
  }
  if (ok) *ok = answered;
  return value;
}

std::string DescribeChild(HWND h, HWND focus) {
  std::wstring cls = ClassOf(h);
  LONG style = GetWindowLongW(h, GWL_STYLE);
  RECT r = {};
  GetWindowRect(h, &r);
  // The class, parent, style and rectangle come from the window manager, but the text has to be
  // answered by the control. With a busy window each control can cost the full time limit.
  std::string s = "{\"hwnd\":" + Hwnd(h) + ",\"parent\":" + Hwnd(GetParent(h)) +
                  ",\"class\":" + JsonString(cls) + ",\"name\":" + JsonString(NameOf(h)) +
                  ",\"id\":" + std::to_string(GetDlgCtrlID(h)) +
                  ",\"text\":" + JsonString(TextOf(h)) + ",\"style\":" + Num(DWORD(style)) +
                  ",\"exstyle\":" + Num(DWORD(GetWindowLongW(h, GWL_EXSTYLE))) +
                  ",\"visible\":" + Bool(IsWindowVisible(h)) +
                  ",\"enabled\":" + Bool(IsWindowEnabled(h)) + ",\"focused\":" +
                  Bool(h == focus) + ",\"rect\":" + Rect(r);
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    DWORD_PTR check = 0;
    SendMessageTimeoutW(h, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &check);
    // The button kinds are numbers in the low bits, not flags. BS_AUTOCHECKBOX is 3 and so
    // contains the 1 of BS_DEFPUSHBUTTON; without the mask and the comparison, a check box could
    // pass for a default button.
    LONG kind = style & BS_TYPEMASK;
    s += ",\"checked\":" + Num(check) + ",\"default\":" + Bool(kind == BS_DEFPUSHBUTTON);
  }
  if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) {
    DWORD_PTR count = 0;
    SendMessageTimeoutW(h, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &count);
    s += ",\"count\":" + Num(count);
  }
  if (_wcsicmp(cls.c_str(), L"msctls_progress32") == 0) {
    DWORD_PTR lo = 0, hi = 0;
    // TRUE asks for the lower limit and FALSE for the upper one.
    SendMessageTimeoutW(h, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &lo);
    SendMessageTimeoutW(h, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &hi);
    // The position goes in without quotes, as ShownValue returns plain digits for this class.
    s += ",\"pos\":" + Utf8(ShownValue(h)) + ",\"min\":" + Num(lo) + ",\"max\":" + Num(hi);
  }
  return s + "}";
}

std::string DescribeWindow(HWND h) {
  RECT r = {}, c = {};
  GetWindowRect(h, &r);
  GetClientRect(h, &c);
  POINT origin = {0, 0};
  ClientToScreen(h, &origin);
  // GetClientRect starts at 0,0, so its right and bottom are the width and height. A client area
  // of 400 by 300 whose corner is at 110,140 on the screen becomes [110,140,510,440].
  RECT client = {origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(h, &pid);
  // Read once and passed to the children, so "focus" and the "focused" marks in one line agree
  // even if the focus moves meanwhile.
  HWND focus = FocusOf(h);
  std::string s = "{\"hwnd\":" + Hwnd(h) + ",\"class\":" + JsonString(ClassOf(h)) +
                  ",\"title\":" + JsonString(TextOf(h)) + ",\"pid\":" + Num(pid) +
                  ",\"tid\":" + Num(tid) + ",\"rect\":" + Rect(r) + ",\"client\":" +
                  Rect(client) + ",\"style\":" + Num(DWORD(GetWindowLongW(h, GWL_STYLE))) +
                  ",\"exstyle\":" + Num(DWORD(GetWindowLongW(h, GWL_EXSTYLE))) +
                  ",\"visible\":" + Bool(IsWindowVisible(h)) +
                  ",\"enabled\":" + Bool(IsWindowEnabled(h)) +
                  ",\"owner\":" + Hwnd(GetWindow(h, GW_OWNER)) +
                  ",\"foreground\":" + Bool(GetForegroundWindow() == h) +
                  ",\"focus\":" + Hwnd(focus) + ",\"children\":[";
  bool first = true;
  for (HWND child : Children(h)) {
    if (!first) s += ",";
    first = false;
    s += DescribeChild(child, focus);
  }
  return s + "]}";
}

// ---- actions -----------------------------------------------------------------------------

HWND ParseHwnd(const wchar_t* s) {
  // Base 0 accepts decimal and 0x forms. Text that is not a number gives a null handle, which Run
  // then refuses as "no such window".
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(wcstoull(s, nullptr, 0)));
}

// Returns the first match in enumeration order. Ids may repeat within a window, labels often share
// one, so the class can narrow the choice; an empty class accepts any.
HWND FindChild(HWND parent, int id, const std::wstring& cls) {
  for (HWND h : Children(parent)) {
    if (GetDlgCtrlID(h) != id) continue;
    if (!cls.empty() && _wcsicmp(ClassOf(h).c_str(), cls.c_str()) != 0) continue;
    return h;
  }
  return nullptr;
}

// The extra text is a piece of JSON that is already escaped and starts with its own comma, such as
// ,"timeout":true. Empty text leaves just the ok field.
int Result(bool ok, const std::string& extra = {}) {
  Emit("{\"ok\":" + Bool(ok) + extra + "}");
  return ok ? 0 : 1;
}

int Fail(const std::string& why) {
  // Widens the message char by char, which is right for ASCII, the form of the messages passed
  // here. Text from outside would have to be converted properly first.
  return Result(false, ",\"error\":" + JsonString(std::wstring(why.begin(), why.end())));
}

// Tries the names first, then a single letter or digit, then a number, and leaves *vk unset when
// it returns false. The order matters for digits: "5" is the digit key, and the key with code 5
// has to be written "0x5", while "13" is read as a code and means Enter.
bool KeyFromName(const std::wstring& name, UINT* vk, bool* alt) {
  *alt = false;
  std::wstring k = name;
  for (auto& ch : k) ch = towlower(ch);
  // rfind with position 0 looks at the start of the string alone, so this is a prefix test.
  if (k.rfind(L"alt+", 0) == 0) {
    *alt = true;
    k = k.substr(4);
  }
  struct {
    const wchar_t* name;
    UINT vk;
  } const keys[] = {{L"enter", VK_RETURN}, {L"return", VK_RETURN}, {L"esc", VK_ESCAPE},
                    {L"escape", VK_ESCAPE}, {L"tab", VK_TAB},      {L"space", VK_SPACE},
                    {L"f1", VK_F1},        {L"f4", VK_F4},         {L"left", VK_LEFT},
                    {L"right", VK_RIGHT},  {L"up", VK_UP},         {L"down", VK_DOWN}};
  for (const auto& key : keys) {
    if (k == key.name) {
      *vk = key.vk;
      return true;
    }
  }
  // For A to Z and 0 to 9 the virtual key code equals the upper-case character, so no table is
  // needed.
  if (k.size() == 1 && iswalnum(k[0])) {
    *vk = towupper(k[0]);
    return true;
  }
  wchar_t* end = nullptr;
  unsigned long v = wcstoul(k.c_str(), &end, 0);
  // The whole text has to be a number, so "12x" is refused. Empty text also ends at a NUL but
  // yields 0, which the lower limit rejects.
  if (end && *end == 0 && v > 0 && v < 256) {
    *vk = v;
    return true;
  }
  return false;
}

// Posts a key press as the keyboard would deliver it: to the focused window of the target
// thread, WM_SYSKEYDOWN with the context bit when Alt is held.
void PostKey(HWND target, UINT vk, bool alt) {
  UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  // The low word is the repeat count, the next byte the scan code. Enter has scan code 0x1C, so
  // its press carries 0x001C0001.
  LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
  // A release has two more bits set, for "was down before" and "is being released"; for Enter that
  // gives 0xC01C0001.
  LPARAM up = down | (1u << 30) | (1u << 31);
  if (alt) {
    // Bit 29 says that Alt is held. The release value was derived before this bit was set, so both
    // need it.
    down |= 1 << 29;
    up |= 1 << 29;
    PostMessageW(target, WM_SYSKEYDOWN, vk, down);
    PostMessageW(target, WM_SYSKEYUP, vk, up);
  } else {
    PostMessageW(target, WM_KEYDOWN, vk, down);
    if (vk == VK_SPACE) PostMessageW(target, WM_CHAR, L' ', down);
    PostMessageW(target, WM_KEYUP, vk, up);
  }
}

int Browse(HWND dialog, const std::wstring& path) {
  if (!IsWindow(dialog)) return Fail("no such window");
  DWORD pid = PidOf(dialog);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, pid);
  if (!process) return Fail("OpenProcess failed");
  // Counted with the closing NUL, because the dialog reads the string up to it: a path of 4
  // characters takes 10 bytes.
  SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remote =
      VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) {
    CloseHandle(process);
    return Fail("VirtualAllocEx failed");
  }
  SIZE_T written = 0;
  bool ok =
      WriteProcessMemory(process, remote, path.c_str(), bytes, &written) && written == bytes;
  DWORD_PTR unused = 0;
  if (ok) {
    // The system does not carry the pointer of a WM_USER message across processes, so the address
    // has to be one in the dialog's own memory. TRUE says that it points to a path and not to an
    // item id list. The message is sent rather than posted, as the memory is released right after.
    ok = SendMessageTimeoutW(dialog, kBffmSetSelectionW, TRUE, reinterpret_cast<LPARAM>(remote),
                             SMTO_ABORTIFHUNG, 5000, &unused) != 0;
  }
  // Needs the process handle, so it comes before CloseHandle.
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  if (!ok) return Fail("BFFM_SETSELECTIONW failed");
  // An answer shows that the message was handled, not that the folder was accepted. The state of
  // the OK button and the presence of the tree are reported so that the caller can judge.
  HWND okButton = FindChild(dialog, IDOK, L"Button");
  HWND tree = FindChild(dialog, kBrowseTreeId, L"SysTreeView32");
  return Result(true, ",\"ok_enabled\":" + Bool(okButton && IsWindowEnabled(okButton)) +
                          ",\"tree\":" + Bool(tree != nullptr));
}

HWND FindNamed(HWND parent, const std::wstring& name) {
  for (HWND h : Children(parent)) {
    if (NameOf(h) == name) return h;
  }
  return nullptr;
}

// Windows may refuse a change of foreground window or carry it out late, so the request is
// repeated 20 times at 50 ms, about one second. Real input goes to whatever is in front, hence
// callers stop when this returns false.
bool BringToFront(HWND top) {
  for (int i = 0; i < 20; ++i) {
    SetForegroundWindow(top);
    if (GetForegroundWindow() == top) return true;
    Sleep(50);
  }
  return false;
}

int MouseClick(HWND top, HWND control) {
  if (!BringToFront(top)) return Fail("the window does not come to the front");
  RECT r = {};
  GetWindowRect(control, &r);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  SetCursorPos(x, y);
  Sleep(50);
  INPUT in[3] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    // Absolute mouse positions run from 0 to 65535 across the primary screen, not in pixels. On a
    // screen 1024 wide, x = 512 becomes 32799 and the last pixel, 1023, becomes 65535; that is why
    // the width is reduced by 1. The LL makes the product 64 bits wide.
    i.mi.dx = static_cast<LONG>(x * 65535LL / (GetSystemMetrics(SM_CXSCREEN) - 1));
    i.mi.dy = static_cast<LONG>(y * 65535LL / (GetSystemMetrics(SM_CYSCREEN) - 1));
  }
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  for (INPUT& i : in) {
    // Sent one at a time with pauses, so the target can handle the move before the press and the
    // press before the release.
    SendInput(1, &i, sizeof i);
    Sleep(60);
  }
  POINT at = {};
  GetCursorPos(&at);
  // The answer is ok even if something covered the control. A caller that needs to know compares
  // "under" with "target".
  HWND under = WindowFromPoint(at);
  return Result(true, ",\"at\":[" + std::to_string(at.x) + "," + std::to_string(at.y) + "],\"under\":" +
                          Hwnd(under) + ",\"target\":" + Hwnd(control));
}

int TypeKeys(HWND top, const std::vector<std::wstring>& keys) {
  if (!BringToFront(top)) return Fail("the window does not come to the front");
  for (const std::wstring& k : keys) {
    UINT vk = 0;
    bool alt = false;
    // Keys are checked as they come up, so those before an unknown key have already been typed.
    if (!KeyFromName(k, &vk, &alt)) return Fail("unknown key");
    std::vector<INPUT> in;
    auto key = [&](UINT code, bool up) {
      INPUT i = {};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = static_cast<WORD>(code);
      i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
      i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      in.push_back(i);
    };
    if (alt) key(VK_MENU, false);
    key(vk, false);
    key(vk, true);
    if (alt) key(VK_MENU, true);
    // Press and release go in as one batch, so no other input can land between them. With Alt the
    // order is Alt down, key down, key up, Alt up, which makes it a system key for the target.
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    Sleep(80);
  }
  return Result(true);
}

// WM_DROPFILES carries a handle of the receiving process: the DROPFILES block (wide
// names) is written into the target's memory and its address passed as the handle.
int DropFiles(HWND target, const std::vector<std::wstring>& paths) {
  std::vector<char> block(sizeof(DROPFILES));
  auto* df = reinterpret_cast<DROPFILES*>(block.data());
  // The header is filled in before the paths are appended, because insert may move the block and
  // leave df dangling. pFiles is the distance from the start of the block to the first name.
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  for (const std::wstring& p : paths) {
    const char* b = reinterpret_cast<const char*>(p.c_str());
    block.insert(block.end(), b, b + (p.size() + 1) * sizeof(wchar_t));
  }
  // One more NUL ends the list, after the one that ends the last path. Two paths of 4 characters
  // give 20 + 10 + 10 + 2 = 42 bytes.
  block.insert(block.end(), sizeof(wchar_t), '\0');
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, PidOf(target));
  if (!process) return Fail("OpenProcess failed");
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  SIZE_T written = 0;
  const bool ok = remote && WriteProcessMemory(process, remote, block.data(), block.size(), &written) &&
                  written == block.size();
  CloseHandle(process);
  if (!ok) return Fail("cannot write the file list into the target");
  // Posted, so the target reads the block some time after this returns. The memory is therefore
  // left allocated in the target, unlike in Browse, where the message has been answered first.
  return Result(PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0) != 0);
}

int Watch(HWND top, const std::vector<std::wstring>& names, DWORD timeout_ms) {
  std::vector<HWND> controls;
  for (const std::wstring& n : names) {
    HWND h = FindNamed(top, n);
    // The controls are looked up once, before the clock starts; a single missing name ends the
    // command without any output line for the others.
    if (!h) return Fail("no control with that name");
    controls.push_back(h);
  }
  const DWORD start = GetTickCount();
  std::vector<std::wstring> last(controls.size());
  bool first = true;
  // The difference of unsigned tick counts stays right when the counter wraps: from 0xFFFFFF00 to
  // 0x100 is 512 ms.
  while (IsWindow(top) && GetTickCount() - start < timeout_ms) {
    std::vector<std::wstring> now;
    bool answered = true;
    for (HWND h : controls) {
      bool ok = false;
      // A window at work may answer late, so the wait is much longer than for other requests. The
      // overall time limit is checked between rounds, so one slow round can overrun it.
      now.push_back(ShownValue(h, &ok, 30000));
      answered = answered && ok;
    }
    // If the window vanished during the round, the texts may be empty because the controls are
    // gone; such a round is not printed as a change.
    if (!IsWindow(top)) break;
    // A control that did not answer has no known value. Comparing the round would report a change
    // that did not happen, so it is dropped and asked again.
    if (!answered) continue;
    // The first complete round is printed even if it equals the initial empty strings, so a reader
    // gets a starting state.
    if (first || now != last) {
      std::string line = "{\"t\":" + Num(GetTickCount() - start);
      for (size_t i = 0; i < names.size(); ++i) line += "," + JsonString(names[i]) + ":" + JsonString(now[i]);
      Emit(line + "}");
      last = now;
      first = false;
    }
  }
  // Running out of time is not a failure here; "gone" tells which of the two ended the loop.
  return Result(true, ",\"gone\":" + Bool(!IsWindow(top)));
}

// ---- controls of other processes ---------------------------------------------------------

int Clipboard() {
  if (!OpenClipboard(nullptr)) return Fail("OpenClipboard failed");
  std::wstring text;
  bool found = false;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      // Copied while the memory is locked, since the pointer belongs to the clipboard and must not
      // be used after unlocking and closing.
      text = p;
      found = true;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  // "found" separates a clipboard without text from one that holds an empty text.
  return Result(true, ",\"found\":" + Bool(found) + ",\"text\":" + JsonString(text));
}

int Edit(HWND edit) {
  // Messages without pointers, or with the ones Wine carries across processes (EM_GETLINE
  // of a multi-line edit); a single-line edit is its text.
  DWORD_PTR count = 0, selection = 0;
  SendMessageTimeoutW(edit, EM_GETLINECOUNT, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &count);
  // The two pointer arguments are 0 because they would point into the robot's memory. The result
  // carries the selection in 16 bits each, start in the low word: 0x00050002 is printed as [2,5].
  SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &selection);
  const LONG style = GetWindowLongW(edit, GWL_STYLE);
  const std::wstring text = TextOf(edit);
  std::string lines = "[";
  if (!(style & ES_MULTILINE)) {
    lines += JsonString(text);
  } else {
    for (DWORD_PTR i = 0; i < count; ++i) {
      // EM_GETLINE: the buffer's first word holds its size in characters.
      std::vector<wchar_t> buf(4096, 0);
      buf[0] = static_cast<wchar_t>(buf.size() - 1);
      DWORD_PTR got = 0;
      SendMessageTimeoutW(edit, EM_GETLINE, i, reinterpret_cast<LPARAM>(buf.data()),
                          SMTO_ABORTIFHUNG, kTextTimeoutMs, &got);
      if (i) lines += ",";
      // EM_GETLINE adds no closing NUL, so the returned count alone says where the line ends. With
      // no answer the count is 0 and the line is empty, and the size stored in the first unit does
      // not appear as text.
      lines += JsonString(std::wstring(buf.data(), got < buf.size() ? got : 0));
    }
  }
  lines += "]";
  return Result(true, ",\"count\":" + Num(count) + ",\"lines\":" + lines +
                          ",\"selection\":[" + Num(LOWORD(selection)) + "," + Num(HIWORD(selection)) + "]" +
                          ",\"text\":" + JsonString(text) +
                          ",\"readonly\":" + Bool(style & ES_READONLY));
}

// Memory inside another process, for messages whose pointers Wine does not carry across.
class RemoteMemory {
 public:
  // Opens the process that owns the window and reserves the memory there. The object owns both
  // until it goes out of scope, so it has to outlive any message that carries an address from
  // at(). If either step fails the address stays null; callers test ok() before using the other
  // methods.
  RemoteMemory(HWND window, SIZE_T size) : size_(size) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE,
                           PidOf(window));
    if (process_)
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteMemory() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return address_ != nullptr; }
  // The result is an address in the other process: good for messages, Write and Read, but not to
  // be dereferenced here.
  void* at(SIZE_T offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(SIZE_T offset, const void* data, SIZE_T n) {
    SIZE_T done = 0;
    // A partial transfer counts as a failure.
    return WriteProcessMemory(process_, at(offset), data, n, &done) && done == n;
  }
  bool Read(SIZE_T offset, void* data, SIZE_T n) {
    SIZE_T done = 0;
    return ReadProcessMemory(process_, at(offset), data, n, &done) && done == n;
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  SIZE_T size_;
};

int ListView(HWND list) {
  // The block has two parts: the structure of the current request at offset 0, and from byte 512 a
  // text buffer of 2048 characters. Both are reused for each request, so a text has to be fetched
  // before the next message is sent.
  constexpr SIZE_T kTextOffset = 512, kChars = 2048;
  RemoteMemory remote(list, kTextOffset + kChars * sizeof(wchar_t));
  if (!remote.ok()) return Fail("no memory in the list's process");
  // A request without an answer yields 0, the same as an empty list or a missing header.
  auto send = [&](UINT msg, WPARAM w, LPARAM l) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(list, msg, w, l, SMTO_ABORTIFHUNG, kTextTimeoutMs, &r);
    return r;
  };
  auto remoteText = [&]() {
    std::vector<wchar_t> buf(kChars, 0);
    remote.Read(kTextOffset, buf.data(), kChars * sizeof(wchar_t));
    // Ends the text within the buffer even if the other side filled it completely, as the string
    // is built up to the first NUL.
    buf.back() = 0;
    return std::wstring(buf.data());
  };
  std::string columns = "[";
  HWND header = reinterpret_cast<HWND>(send(LVM_GETHEADER, 0, 0));
  DWORD_PTR headerItems = 0;
  if (header)
    SendMessageTimeoutW(header, HDM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &headerItems);
  const int columnCount = static_cast<int>(headerItems);
  for (int c = 0; c < columnCount; ++c) {
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    // The list writes the text through this pointer, so it has to be an address in the list's
    // process.
    col.pszText = static_cast<wchar_t*>(remote.at(kTextOffset));
    col.cchTextMax = kChars;
    remote.Write(0, &col, sizeof col);
    send(LVM_GETCOLUMNW, c, reinterpret_cast<LPARAM>(remote.at(0)));
    // The width comes back in the structure itself, while the text lands in the separate buffer
    // that remoteText reads.
    remote.Read(0, &col, sizeof col);
    if (c) columns += ",";
    columns += "{\"text\":" + JsonString(remoteText()) + ",\"width\":" + std::to_string(col.cx) + "}";
  }
  columns += "]";
  const int count = static_cast<int>(send(LVM_GETITEMCOUNT, 0, 0));
  std::string rows = "[";
  for (int i = 0; i < count; ++i) {
    if (i) rows += ",";
    rows += "{\"cells\":[";
    // A list without header items has no columns to count but still shows one text per row, so
    // column 0 is read at least.
    for (int c = 0; c < (columnCount ? columnCount : 1); ++c) {
      LVITEMW item = {};
      item.iSubItem = c;
      item.pszText = static_cast<wchar_t*>(remote.at(kTextOffset));
      item.cchTextMax = kChars;
      remote.Write(0, &item, sizeof item);
      // The row travels in wParam and the column in iSubItem.
      send(LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote.at(0)));
      if (c) rows += ",";
      rows += JsonString(remoteText());
    }
    RECT r = {};
    // The message takes its question and its answer in the same RECT: left says which rectangle is
    // wanted and is then overwritten by the result.
    r.left = LVIR_BOUNDS;
    remote.Write(0, &r, sizeof r);
    send(LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(remote.at(0)));
    remote.Read(0, &r, sizeof r);
    // The list answers in its own client coordinates. Mapping both corners to the screen gives
    // numbers that fit the other rectangles and the pointer command.
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
    const UINT state = static_cast<UINT>(send(LVM_GETITEMSTATE, i, LVIS_SELECTED | LVIS_FOCUSED));
    rows += "],\"rect\":" + Rect(r) + ",\"selected\":" + Bool(state & LVIS_SELECTED) +
            ",\"focused\":" + Bool(state & LVIS_FOCUSED) + "}";
  }
  rows += "]";
  RECT headerRect = {};
  if (header) {
    GetWindowRect(header, &headerRect);
  }
  // "selected" is the first selected row, searched from -1, the place before row 0. It is -1 when
  // nothing is selected, which is why the result is cast to a signed int.
  return Result(true, ",\"columns\":" + columns + ",\"rows\":" + rows +
                          ",\"header\":" + Rect(headerRect) +
                          ",\"style\":" + Num(DWORD(GetWindowLongW(list, GWL_STYLE))) +
                          ",\"lvstyle\":" + Num(DWORD(send(LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0))) +
                          ",\"selected\":" + std::to_string(static_cast<int>(
                              send(LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED))));
}

// ---- real input --------------------------------------------------------------------------

void SendMouse(DWORD flags, LONG x = 0, LONG y = 0) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = x;
  in.mi.dy = y;
  in.mi.dwFlags = flags;
  SendInput(1, &in, sizeof in);
}

// Brings a top-level window to the front, as a user's click would.
bool ToFront(HWND top) {
  for (int i = 0; i < 20; ++i) {
    SetForegroundWindow(top);
    if (GetForegroundWindow() == top) return true;
    Sleep(50);
  }
  return false;
}

int Pointer(HWND top, const std::wstring& action, int x, int y) {
  if (!ToFront(top)) return Fail("the window does not come to the front");
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // The same 0 to 65535 scale as in MouseClick; here x and y are already screen pixels.
  const LONG ax = static_cast<LONG>(x * 65535LL / (w - 1)), ay = static_cast<LONG>(y * 65535LL / (h - 1));
  SetCursorPos(x, y);
  Sleep(50);
  SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, ax, ay);
  Sleep(60);
  // Anything other than "dblclick" is a single click. The two clicks of a double click hit the
  // same point with pauses of 40 ms, well inside the usual double-click time.
  const int clicks = action == L"dblclick" ? 2 : 1;
  for (int i = 0; i < clicks; ++i) {
    SendMouse(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE, ax, ay);
    Sleep(40);
    SendMouse(MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE, ax, ay);
    Sleep(40);
  }
  POINT at = {};
  GetCursorPos(&at);
  return Result(true, ",\"at\":[" + std::to_string(at.x) + "," + std::to_string(at.y) +
                          "],\"under\":" + Hwnd(WindowFromPoint(at)));
}

void SendKey(UINT vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

int SendKeys(const std::vector<std::wstring>& keys) {
  for (const std::wstring& named : keys) {
    std::wstring k = named;
    for (auto& ch : k) ch = towlower(ch);
    std::vector<UINT> modifiers;
    // Takes prefixes off the front until none is left: "ctrl+shift+s" gives control and shift, and
    // "s" remains as the key.
    for (;;) {
      if (k.rfind(L"ctrl+", 0) == 0) { modifiers.push_back(VK_CONTROL); k = k.substr(5); }
      else if (k.rfind(L"shift+", 0) == 0) { modifiers.push_back(VK_SHIFT); k = k.substr(6); }
      else if (k.rfind(L"alt+", 0) == 0) { modifiers.push_back(VK_MENU); k = k.substr(4); }
      else break;
    }
    UINT vk = 0;
    bool alt = false;
    // The loop has already taken off any "alt+", so the alt result stays false. An unknown key
    // returns before a modifier is pressed, so none is left held down.
    if (!KeyFromName(k, &vk, &alt)) return Fail("unknown key");
    for (UINT m : modifiers) SendKey(m, false);
    SendKey(vk, false);
    SendKey(vk, true);
    // Released in reverse order, as fingers would, so the key is up before the modifiers that give
    // it its meaning.
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) SendKey(*m, true);
    Sleep(30);
  }
  // No window is brought forward for this command; the handle printed shows what is in front once
  // the keys are sent.
  return Result(true, ",\"foreground\":" + Hwnd(GetForegroundWindow()));
}

struct Args {
  std::vector<std::wstring> positional;
  Filter filter;
  std::wstring cls;
  DWORD timeout_ms = 20000;
  bool gone = false;
  bool brief = false;  // wait: print the handle only, without asking the window anything
};

// Options may stand before, between or after the positional words, which keep their order. The
// result is false just when an option that needs a value is the last word.
bool ParseArgs(int argc, wchar_t** argv, int start, Args* a) {
  for (int i = start; i < argc; ++i) {
    std::wstring arg = argv[i];
    // Takes the next word and moves the loop's own index forward, so the value is not read again
    // as an argument.
    auto value = [&](std::wstring* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::wstring v;
    if (arg == L"--class") {
      if (!value(&v)) return false;
      // Kept twice for two uses: the filter picks top-level windows for list and wait, and cls
      // picks the child for click and settext.
      a->filter.cls = v;
      a->cls = v;
    } else if (arg == L"--title") {
      if (!value(&a->filter.title)) return false;
    } else if (arg == L"--title-contains") {
      if (!value(&a->filter.title_contains)) return false;
    } else if (arg == L"--pid") {
      if (!value(&v)) return false;
      a->filter.pid = wcstoul(v.c_str(), nullptr, 0);
    } else if (arg == L"--timeout") {
      if (!value(&v)) return false;
      a->timeout_ms = wcstoul(v.c_str(), nullptr, 0);
    } else if (arg == L"--all") {
      a->filter.all = true;
    } else if (arg == L"--brief") {
      a->brief = true;
    } else if (arg == L"--gone") {
      a->gone = true;
    } else {
      // Unknown options end up here as well, and so do negative numbers, which lets "select HWND 0
      // -1" work.
      a->positional.push_back(arg);
    }
  }
  return true;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return Fail("usage: robot list|wait|click|close|sysclose|key|settext|browse ...");
  std::wstring cmd = argv[1];
  Args a;
  if (!ParseArgs(argc, argv, 2, &a)) return Fail("missing value after an option");
  const auto& pos = a.positional;

  if (cmd == L"list") {
    for (HWND h : TopLevel(a.filter)) Emit(DescribeWindow(h));
    return 0;
  }
  if (cmd == L"wait") {
    DWORD start = GetTickCount();
    for (;;) {
      // The search comes before the time check, so a time limit of 0 still makes one full attempt.
      std::vector<HWND> found = TopLevel(a.filter);
      if (a.gone && found.empty()) return Result(true);
      if (!a.gone && !found.empty()) {
        RECT r = {};
        GetWindowRect(found.front(), &r);
        // The brief form uses what the window manager knows and does not wait for the window. A
        // title filter, though, has already asked for its text.
        Emit(a.brief ? "{\"hwnd\":" + Hwnd(found.front()) + ",\"rect\":" + Rect(r) + "}"
                     : DescribeWindow(found.front()));
        return 0;
      }
      if (GetTickCount() - start >= a.timeout_ms) return Result(false, ",\"timeout\":true");
      Sleep(50);
    }
  }
  // These two need no window and have to be handled before the checks on the handle.
  if (cmd == L"clipboard") return Clipboard();
  if (cmd == L"sendkeys") return SendKeys(pos);
  if (pos.empty()) return Fail("window handle missing");
  HWND target = ParseHwnd(pos[0].c_str());
  if (!IsWindow(target)) return Fail("no such window");

  if (cmd == L"click" || cmd == L"command" || cmd == L"settext") {
    if (pos.size() < 2) return Fail("control id missing");
    int id = static_cast<int>(wcstol(pos[1].c_str(), nullptr, 0));
    if (cmd == L"command") {
      // Goes straight to the window without looking for a control with that id, and with no
      // control handle in lParam, as a menu choice would.
      return Result(PostMessageW(target, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) != 0);
    }
    HWND control = FindChild(target, id, a.cls);
    if (!control) return Fail("no control with that id");
    if (cmd == L"click") {
      // Posted, never sent: a click that opens a modal box would otherwise block the robot.
      bool enabled = IsWindowEnabled(control);
      // The enabled state is read before posting, since the click itself may change it. ok says
      // that the message was queued, not that the button reacted.
      return Result(PostMessageW(control, BM_CLICK, 0, 0) != 0, ",\"enabled\":" + Bool(enabled));
    }
    std::wstring text = pos.size() > 2 ? pos[2] : L"";
    DWORD_PTR r = 0;
    // WM_SETTEXT is one of the messages whose text the system carries to the other process, so a
    // pointer to the robot's own string will do. A missing TEXT clears the control.
    bool ok = SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                  SMTO_ABORTIFHUNG, 5000, &r) != 0;
    return Result(ok);
  }
  if (cmd == L"close") return Result(PostMessageW(target, WM_CLOSE, 0, 0) != 0);
  if (cmd == L"sysclose") return Result(PostMessageW(target, WM_SYSCOMMAND, SC_CLOSE, 0) != 0);
  if (cmd == L"key") {
    for (size_t i = 1; i < pos.size(); ++i) {
      UINT vk = 0;
      bool alt = false;
      if (!KeyFromName(pos[i], &vk, &alt)) return Fail("unknown key");
      // Read again for each key, because a key such as Tab may have moved the focus; the pause
      // after each key gives the target time to do so.
      HWND focus = FocusOf(target);
      // The focus belongs to the thread and may be in another of its windows. In that case, or
      // with no focus at all, the key goes to the named window itself.
      HWND to = focus && (focus == target || IsChild(target, focus)) ? focus : target;
      PostKey(to, vk, alt);
      Sleep(30);
    }
    return Result(true);
  }
  if (cmd == L"clickname" || cmd == L"settextname" || cmd == L"mouse") {
    if (pos.size() < 2) return Fail("control name missing");
    HWND control = FindNamed(target, pos[1]);
    if (!control) return Fail("no control with that name");
    if (cmd == L"mouse") return MouseClick(target, control);
    if (cmd == L"settextname") {
      std::wstring text = pos.size() > 2 ? pos[2] : L"";
      DWORD_PTR r = 0;
      return Result(SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                        SMTO_ABORTIFHUNG, 5000, &r) != 0);
    }
    bool enabled = IsWindowEnabled(control);
    bool ok;
    // A label does not act on BM_CLICK. Its parent gets the notice a real click would cause, with
    // the label's id and handle, so the parent's handler runs.
    if (_wcsicmp(ClassOf(control).c_str(), L"Static") == 0) {
      ok = PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), STN_CLICKED),
                        reinterpret_cast<LPARAM>(control)) != 0;
    } else {
      ok = PostMessageW(control, BM_CLICK, 0, 0) != 0;
    }
    return Result(ok, ",\"enabled\":" + Bool(enabled));
  }
  // The first positional word is the handle, known to be there by now, so the rest starts at index
  // 1 and may be empty.
  if (cmd == L"type") return TypeKeys(target, std::vector<std::wstring>(pos.begin() + 1, pos.end()));
  if (cmd == L"drop") return DropFiles(target, std::vector<std::wstring>(pos.begin() + 1, pos.end()));
  if (cmd == L"watch") {
    return Watch(target, std::vector<std::wstring>(pos.begin() + 1, pos.end()), a.timeout_ms);
  }
  if (cmd == L"pointer") {
    if (pos.size() < 4) return Fail("usage: pointer HWND click|dblclick X Y");
    return Pointer(target, pos[1], static_cast<int>(wcstol(pos[2].c_str(), nullptr, 0)),
                   static_cast<int>(wcstol(pos[3].c_str(), nullptr, 0)));
  }
  if (cmd == L"edit") return Edit(target);
  if (cmd == L"listview") return ListView(target);
  if (cmd == L"resize") {
    if (pos.size() < 3) return Fail("usage: resize HWND WIDTH HEIGHT");
    // The position 0,0 is ignored because of SWP_NOMOVE. The other flags keep the window's place
    // in the stack and do not activate it.
    return Result(SetWindowPos(target, nullptr, 0, 0, static_cast<int>(wcstol(pos[1].c_str(), nullptr, 0)),
                               static_cast<int>(wcstol(pos[2].c_str(), nullptr, 0)),
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != 0);
  }
  if (cmd == L"lvshow") {
    if (pos.size() < 2) return Fail("usage: lvshow HWND INDEX");
    DWORD_PTR r = 0;
    // FALSE asks for the whole row to be in view, not just part of it.
    SendMessageTimeoutW(target, LVM_ENSUREVISIBLE, wcstoul(pos[1].c_str(), nullptr, 0), FALSE,
                        SMTO_ABORTIFHUNG, kTextTimeoutMs, &r);
    return Result(r != 0);
  }
  if (cmd == L"select") {
    if (pos.size() < 3) return Fail("usage: select HWND START END");
    DWORD_PTR r = 0;
    // Read as signed numbers: 0 and -1 select the whole text, and a start of -1 removes the
    // selection.
    bool ok = SendMessageTimeoutW(target, EM_SETSEL, wcstol(pos[1].c_str(), nullptr, 0),
                                  wcstol(pos[2].c_str(), nullptr, 0), SMTO_ABORTIFHUNG,
                                  kTextTimeoutMs, &r) != 0;
    return Result(ok);
  }
  if (cmd == L"foreground") {
    // One request and one look after 100 ms, without the retries of BringToFront; ok is false if
    // Windows refused.
    SetForegroundWindow(target);
    Sleep(100);
    return Result(GetForegroundWindow() == target);
  }
  if (cmd == L"browse") {
    if (pos.size() < 2) return Fail("path missing");
    return Browse(target, pos[1]);
  }
  // Reached with a valid window handle alone; an unknown command without one is reported as a
  // missing handle instead.
  return Fail("unknown command");
}

}  // namespace

int main() {
  int argc = 0;
  // The wide command line keeps titles and paths that the code page of a plain argv could not
  // hold. The array is one block, freed after Run has copied what it needs.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return Fail("cannot read the command line");
  int code = Run(argc, argv);
  LocalFree(argv);
  return code;
}
