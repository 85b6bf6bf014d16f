/*
 * Builds windows from text layouts stored as resources and runs their message handling. Create
 * parses and scales a layout, makes the window and its controls, and then calls OnCreate; Show and
 * ShowModal display it. FormProc finds the Form object of a window through a shared map and passes
 * messages to Form::Handle, which turns clicks into OnClick with the control's name and offers the
 * messages it does not finish to OnMessage. Every message loop here first calls
 * TranslateFormMessage, which gives forms their dialog-like keys. Control texts for options use
 * the ANSI code page, while layout texts are UTF-8.
 */
#include "form.h"

#include <vector>

namespace stowkit::gui {

namespace {

constexpr wchar_t kPanelClass[] = L"StowkitPanel";
constexpr wchar_t kNameProperty[] = L"StowkitName";
constexpr int kFirstControlId = 1000;
constexpr COLORREF kLinkColour = RGB(0, 0, 255);

// FormProc adds a form on WM_NCCREATE and removes it on WM_NCDESTROY. The map has no lock, so
// forms have to be used from one thread.
std::map<HWND, Form*>& Forms() {
  static std::map<HWND, Form*> forms;
  return forms;
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

bool LoadLayoutText(const std::string& name, std::string* text) {
  HRSRC r = FindResourceA(nullptr, name.c_str(), "FORM");
  if (!r) return false;
  HGLOBAL g = LoadResource(nullptr, r);
  const DWORD size = SizeofResource(nullptr, r);
  const void* p = g ? LockResource(g) : nullptr;
  if (!p || size == 0) return false;
  // Resource data has no terminator, so its size sets the length. The memory belongs to the module
  // and is not freed.
  text->assign(static_cast<const char*>(p), size);
  return true;
}

void EnsureCommonControls() {
  // The flag makes later forms skip the registration.
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  done = true;
}

// Containers (panels and group boxes) pass their children's notifications to the form.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      // Keeps the ControlLayout passed at creation for WM_PAINT, which needs the kind and the
      // caption. The entry must outlive the window.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      // Sent straight to the top-level window, so nested panels work too; the result, such as a
      // background brush, goes back to the control.
      return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wParam, lParam);
    case WM_SETFONT:
      // The font handle lives in the class's extra window bytes. The panel does not own it; the
      // form deletes it.
      SetWindowLongPtrW(hwnd, 0, static_cast<LONG_PTR>(wParam));
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrW(hwnd, 0);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      const auto* c = reinterpret_cast<const ControlLayout*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (c && c->kind == ControlKind::GroupBox) {
        RECT r;
        GetClientRect(hwnd, &r);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, 0)));
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        RECT frame = r;
        // The frame starts at half the text height, so its top edge runs through the middle of the
        // caption.
        frame.top = tm.tmHeight / 2;
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        SIZE extent{};
        const std::wstring caption = Widen(c->caption, CP_UTF8);
        GetTextExtentPoint32W(dc, caption.data(), int(caption.size()), &extent);
        // Clears the frame behind the caption with 2 pixels to spare on each side: a caption 50
        // wide covers 8 to 58, the cleared strip 6 to 60.
        RECT back{6, 0, 10 + extent.cx, tm.tmHeight};
        FillRect(dc, &back, GetSysColorBrush(COLOR_BTNFACE));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        TextOutW(dc, 8, 0, caption.data(), int(caption.size()));
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterPanelClass() {
  WNDCLASSEXW wc{};
  // Every form calls this, but the class can be registered just once per process.
  if (GetClassInfoExW(Instance(), kPanelClass, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PanelProc;
  // Room for the one font handle that PanelProc keeps at offset 0.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system colour serves as a class brush when given as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
}

// Link labels take the focus by Tab and show it with a focus rectangle.
LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Repaints so that the focus rectangle appears or goes away.
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_PAINT: {
      // The label draws itself first; the rectangle goes on top and would otherwise be painted
      // over. It is left out while Windows hides focus cues.
      const LRESULT r = DefSubclassProc(hwnd, msg, wParam, lParam);
      if (GetFocus() == hwnd && !(SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        HDC dc = GetDC(hwnd);
        RECT rc;
        GetClientRect(hwnd, &rc);
        DrawFocusRect(dc, &rc);
        ReleaseDC(hwnd, dc);
      }
      return r;
    }
    default:
      break;
  }
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

void DrawEndClippedLabel(const DRAWITEMSTRUCT* d) {
  const std::wstring text = GetWideText(d->hwndItem);
  RECT r = d->rcItem;
  FillRect(d->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(d->hDC, TRANSPARENT);
  SetTextColor(d->hDC, GetSysColor(IsWindowEnabled(d->hwndItem) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  // The font belongs to the form, so the old object is put back into the DC at the end.
  HGDIOBJ old = SelectObject(d->hDC, reinterpret_cast<HFONT>(SendMessageW(d->hwndItem, WM_GETFONT, 0, 0)));
  // Right-aligned on one line: a text wider than the label keeps its end.
  DrawTextW(d->hDC, text.data(), int(text.size()), &r, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX | DT_TOP);
  SelectObject(d->hDC, old);
}

}  // namespace

// Links a window to its Form: the object arrives as the creation parameter, and hwnd_ is set
// before CreateWindowExW returns. Messages sent before WM_NCCREATE find no form and get the
// default handling. WM_NCDESTROY is the last message, so the handle and both control maps are
// dropped there, and a null hwnd_ then means that no window exists.
LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Form* form = nullptr;
  if (msg == WM_NCCREATE) {
    form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->hwnd_ = hwnd;
    Forms()[hwnd] = form;
  } else {
    form = Form::FromHandle(hwnd);
  }
  if (!form) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    Forms().erase(hwnd);
    form->hwnd_ = nullptr;
    form->controls_.clear();
    form->byHandle_.clear();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  return form->Handle(msg, wParam, lParam);
}

Form::Form(const char* layoutName) : resourceName_(layoutName) {}

Form::~Form() {
  // The window goes before the fonts because its controls still use them.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  for (HFONT f : {font_, boldFont_, linkFont_}) {
    if (f) DeleteObject(f);
  }
}

Form* Form::FromHandle(HWND hwnd) {
  auto it = Forms().find(hwnd);
  return it == Forms().end() ? nullptr : it->second;
}

bool Form::Create(HWND owner) {
  // A second call keeps the existing window, which lets a caller create the form, fill its
  // controls and then call ShowModal.
  if (hwnd_) return true;
  std::string text, error;
  if (!LoadLayoutText(resourceName_, &text) || !ParseLayout(text, &layout_, &error)) return false;
  // Captions and scale have to be settled before any window is made, since the sizes and texts
  // below come straight from the layout.
  if (UseEnglish()) layout_.UseEnglishCaptions();
  layout_.Scale(ScreenDpi());
  EnsureCommonControls();
  RegisterPanelClass();

  WNDCLASSEXW wc{};
  const std::wstring className = Widen(layout_.className, CP_UTF8);
  // Forms with the same class name share one registration.
  if (!GetClassInfoExW(Instance(), className.c_str(), &wc)) {
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(Instance(), L"MAINICON");
    if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className.c_str();
    if (!RegisterClassExW(&wc)) return false;
  }

  // The sign matters: CreateFontW takes a negative height as the character height and a positive
  // one as the cell height.
  const int height = -layout_.fontHeight;
  const std::wstring face = Widen(layout_.fontFace, CP_UTF8);
  const BYTE charset = BYTE(layout_.fontCharset);
  auto makeFont = [&](int weight, BOOL underline) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, underline, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       face.c_str());
  };
  font_ = makeFont(FW_NORMAL, FALSE);
  boldFont_ = makeFont(FW_BOLD, FALSE);
  linkFont_ = makeFont(FW_NORMAL, TRUE);

  const bool dialog = layout_.Has("dialog");
  const DWORD style = dialog ? (WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN | (layout_.Has("close") ? WS_SYSMENU : 0))
                             : (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
  const DWORD exStyle = WS_EX_CONTROLPARENT | (dialog ? WS_EX_DLGMODALFRAME : 0);
  RECT r{0, 0, layout_.clientWidth, layout_.clientHeight};
  // The layout gives the client size; this adds the border and title bar, so that r becomes the
  // outer size.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT area;
  if (layout_.Has("owner") && owner) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  // Centres the window in the owner or the work area: 400 wide in an area from 0 to 1920 gives x =
  // 760.
  const int x = area.left + ((area.right - area.left) - w) / 2;
  const int y = area.top + ((area.bottom - area.top) - h) / 2;
  if (!CreateWindowExW(exStyle, className.c_str(), Widen(layout_.caption, CP_UTF8).c_str(), style, x, y, w, h, owner,
                       nullptr, Instance(), this))
    return false;
  // The name is kept as a global atom in a window property, where ControlName can read it.
  // WM_DESTROY releases the atom again.
  SetPropW(hwnd_, kNameProperty, reinterpret_cast<HANDLE>(UINT_PTR(GlobalAddAtomW(Widen(layout_.name, CP_UTF8).c_str()))));
  CreateControls();
  // Called after the controls exist, so an override can already read and fill them.
  OnCreate();
  return true;
}

void Form::CreateControls() {
  // Ids from 1000 up stay clear of IDOK and IDCANCEL, which the dialog keys use.
  int id = kFirstControlId;
  for (const ControlLayout& c : layout_.controls) {
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD;
    DWORD ex = 0;
    void* param = nullptr;
    switch (c.kind) {
      case ControlKind::Label:
        // endclip wins over right: such a label is drawn by the form in answer to WM_DRAWITEM.
        style |= SS_NOPREFIX | (c.Has("endclip") ? SS_OWNERDRAW : c.Has("right") ? SS_RIGHT : SS_LEFT);
        break;
      case ControlKind::Link:
        // SS_NOTIFY makes a static control report clicks; without it a link would be dead.
        style |= (c.Has("notab") ? 0 : WS_TABSTOP) | SS_NOPREFIX | SS_NOTIFY | SS_LEFT;
        break;
      case ControlKind::Button:
        cls = L"BUTTON";
        style |= WS_TABSTOP | (c.Has("default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
      case ControlKind::Edit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL | (c.Has("readonly") ? ES_READONLY : 0);
        ex = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::Memo:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | (c.Has("readonly") ? ES_READONLY : 0) |
                 (c.Has("vscroll") ? WS_VSCROLL : 0);
        ex = WS_EX_CLIENTEDGE;
        break;
      case ControlKind::Radio:
        cls = L"BUTTON";
        // Not an automatic radio button: ClickRadio moves the check mark, so a group is defined by
        // its parent and not by the control order.
        style |= WS_TABSTOP | BS_RADIOBUTTON | BS_MULTILINE;
        break;
      case ControlKind::Check:
        cls = L"BUTTON";
        // An automatic check box toggles before it reports the click, so OnClick sees the new
        // state.
        style |= WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE;
        break;
      case ControlKind::Panel:
      case ControlKind::GroupBox:
        cls = kPanelClass;
        style |= WS_CLIPSIBLINGS;
        ex = WS_EX_CONTROLPARENT;
        // The panel keeps this address, and byHandle_ holds such addresses too, so
        // layout_.controls must not change while the window exists.
        param = const_cast<ControlLayout*>(&c);
        break;
      case ControlKind::Progress:
        cls = PROGRESS_CLASSW;
        break;
      case ControlKind::ListView:
        cls = WC_LISTVIEWW;
        style |= WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
        ex = WS_EX_CLIENTEDGE;
        break;
    }
    if (!c.Has("hidden")) style |= WS_VISIBLE;
    if (c.Has("disabled")) style |= WS_DISABLED;
    // A container has to come before its children in the layout. Otherwise the parent is null, and
    // a child window cannot be created without one.
    HWND parent = c.parent.empty() ? hwnd_ : controls_[c.parent];
    HWND h = CreateWindowExW(ex, cls, Widen(c.caption, CP_UTF8).c_str(), style, c.x, c.y, c.width, c.height, parent,
                             reinterpret_cast<HMENU>(INT_PTR(id)), Instance(), param);
    // A control that could not be made is left out of both maps, so Control returns null for its
    // name.
    if (!h) continue;
    HFONT f = c.kind == ControlKind::Link ? linkFont_ : c.Has("bold") ? boldFont_ : font_;
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
    if (c.Has("default")) defaultId_ = id;
    if (c.Has("checked")) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
    if (c.maxLength > 0) SendMessageW(h, EM_LIMITTEXT, WPARAM(c.maxLength), 0);
    // A layout without a maximum gives the range 0 to 100.
    if (c.kind == ControlKind::Progress) SendMessageW(h, PBM_SETRANGE32, 0, c.maximum > 0 ? c.maximum : 100);
    if (c.kind == ControlKind::Link) MakeKeyboardLink(h);
    if (c.kind == ControlKind::ListView)
      SendMessageW(h, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    SetPropW(h, kNameProperty, reinterpret_cast<HANDLE>(UINT_PTR(GlobalAddAtomW(Widen(c.name, CP_UTF8).c_str()))));
    controls_[c.name] = h;
    byHandle_[h] = &c;
    ++id;
  }
}

void Form::Show() {
  UpdateRadioTabStops();
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  // The default control gets the focus before OnShow, so an override can still move it elsewhere.
  if (defaultId_) SetFocus(GetDlgItem(hwnd_, defaultId_));
  OnShow();
}

// Runs its own message loop until a modal result is set or the window is gone. It returns 0 when
// the form could not be created or the loop ended without a result. The window is hidden, not
// destroyed, so its controls can still be read.
int Form::ShowModal(HWND owner) {
  if (!hwnd_ && !Create(owner)) return 0;
  modalResult_ = 0;
  inModal_ = true;
  if (owner) EnableWindow(owner, FALSE);
  Show();
  while (modalResult_ == 0 && hwnd_) {
    MSG m;
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT was meant for the outer loop too, so it is posted again with its exit code.
      PostQuitMessage(int(m.wParam));
      break;
    }
    if (!TranslateFormMessage(&m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // The owner is enabled before this window is hidden; otherwise Windows would find it disabled
  // and activate some other window.
  if (owner) EnableWindow(owner, TRUE);
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
  if (owner) SetActiveWindow(owner);
  inModal_ = false;
  return modalResult_;
}

HWND Form::Control(const char* name) const {
  auto it = controls_.find(name);
  // The text and check helpers below accept this null: they read it as empty or unchecked and skip
  // writes.
  return it == controls_.end() ? nullptr : it->second;
}

std::wstring Form::Caption() const { return GetWideText(hwnd_); }
void Form::SetCaption(const std::wstring& text) { SetWideText(hwnd_, text); }

const ControlLayout* Form::LayoutOf(HWND control) const {
  auto it = byHandle_.find(control);
  return it == byHandle_.end() ? nullptr : it->second;
}

// Only the checked radio button of each group is a tab stop (the first when none is), as in
// a dialog: tabbing onto an unchecked one would check it.
void Form::UpdateRadioTabStops() {
  std::map<std::string, std::vector<HWND>> groups;
  // Walks the layout and not byHandle_, so that front() is the first button in layout order.
  for (const ControlLayout& c : layout_.controls) {
    if (c.kind == ControlKind::Radio) groups[c.parent].push_back(controls_[c.name]);
  }
  for (const auto& [parent, radios] : groups) {
    HWND stop = radios.front();
    for (HWND h : radios) {
      if (IsChecked(h)) stop = h;
    }
    for (HWND h : radios) {
      const LONG style = GetWindowLongW(h, GWL_STYLE);
      const LONG wanted = h == stop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
      // The style is written just for buttons whose tab stop changes.
      if (wanted != style) SetWindowLongW(h, GWL_STYLE, wanted);
    }
  }
}

void Form::ClickRadio(HWND radio) {
  const ControlLayout* mine = LayoutOf(radio);
  for (const auto& [h, c] : byHandle_) {
    // Radio buttons with the same parent form one group, so two groups need separate containers.
    // The caller has already found the layout of this button.
    if (c->kind == ControlKind::Radio && c->parent == mine->parent) SetChecked(h, h == radio);
  }
}

// Deals with the messages common to all forms. A case that breaks goes on to OnMessage and then to
// DefWindowProcW, while a case that returns keeps the message from both.
LRESULT Form::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND: {
      HWND control = reinterpret_cast<HWND>(lParam);
      const ControlLayout* c = control ? LayoutOf(control) : nullptr;
      // STN_CLICKED of a static label has the same value as BN_CLICKED, 0, so this test catches
      // links as well as buttons. A null lParam means that no control sent the command.
      if (c && HIWORD(wParam) == BN_CLICKED && IsWindowEnabled(control)) {
        switch (c->kind) {
          case ControlKind::Radio:
            ClickRadio(control);
            [[fallthrough]];
          case ControlKind::Button:
          case ControlKind::Check:
          case ControlKind::Link:
            OnClick(c->name);
            // The click may have destroyed the window, as a finished build does with the main
            // window; hwnd_ is then null.
            if (hwnd_) UpdateRadioTabStops();
            return 0;
          default:
            break;
        }
      }
      break;
    }
    case WM_ACTIVATE:
      // Like a dialog, the form gives the focus back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Remembered so that the same control gets the focus when the window is activated again.
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
      } else {
        // A control that was destroyed or disabled meanwhile is passed over in favour of the
        // default one.
        HWND focus = lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_) ? lastFocus_
                     : defaultId_ ? GetDlgItem(hwnd_, defaultId_) : nullptr;
        if (focus) {
          SetFocus(focus);
          // Returns early because DefWindowProcW would set the focus to the form itself.
          return 0;
        }
      }
      break;
    case WM_SETFOCUS: {
      // The form itself never keeps the focus: like a dialog, it hands it to a control.
      HWND focus = lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_) ? lastFocus_
                   : defaultId_ ? GetDlgItem(hwnd_, defaultId_) : nullptr;
      if (focus) SetFocus(focus);
      return 0;
    }
    // With a non-zero lParam, wParam is the control to focus; otherwise a non-zero wParam asks for
    // the previous tab stop and zero for the next.
    case WM_NEXTDLGCTL: {
      // Tab and the arrow keys of the dialog keys: the next control, or the one given.
      HWND next = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hwnd_, GetFocus(), wParam != 0);
      if (next) SetFocus(next);
      return 0;
    }
    case DM_GETDEFID:
      // IsDialogMessageW asks for this when Enter is pressed, to find the button to push.
      return defaultId_ ? MAKELRESULT(defaultId_, DC_HASDEFID) : 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (const ControlLayout* c = LayoutOf(header->hwndFrom)) return OnNotify(c->name, header);
      break;
    }
    case WM_CTLCOLORSTATIC: {
      const ControlLayout* c = LayoutOf(reinterpret_cast<HWND>(lParam));
      if (c && c->kind == ControlKind::Link) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kLinkColour);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_SETCURSOR: {
      const ControlLayout* c = LayoutOf(reinterpret_cast<HWND>(wParam));
      if (c && c->kind == ControlKind::Link) {
        SetCursor(LoadCursorA(nullptr, IDC_HAND));
        // TRUE ends the cursor handling; otherwise the class cursor, an arrow, would replace the
        // hand.
        return TRUE;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      const ControlLayout* c = LayoutOf(d->hwndItem);
      if (c && c->Has("endclip")) {
        DrawEndClippedLabel(d);
        return TRUE;
      }
      break;
    }
    case WM_CLOSE:
      // When OnClose returns false the request is dropped, and the progress dialog stays open this
      // way. A modal form just gets IDCANCEL as its result and lets ShowModal finish.
      if (OnClose()) {
        if (inModal_) {
          SetModalResult(IDCANCEL);
        } else {
          DestroyWindow(hwnd_);
        }
      }
      return 0;
    case WM_DESTROY:
      // The children still exist during the parent's WM_DESTROY, so their name properties can be
      // read here. Each removal matches one GlobalAddAtomW.
      for (const auto& [h, c] : byHandle_) {
        GlobalDeleteAtom(ATOM(UINT_PTR(RemovePropW(h, kNameProperty))));
      }
      GlobalDeleteAtom(ATOM(UINT_PTR(RemovePropW(hwnd_, kNameProperty))));
      // Closing an unowned window outside a modal loop ends the program's message loop.
      if (!GetWindow(hwnd_, GW_OWNER) && !inModal_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  bool handled = false;
  const LRESULT r = OnMessage(msg, wParam, lParam, &handled);
  return handled ? r : DefWindowProcW(hwnd_, msg, wParam, lParam);
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  // 96 dots per inch, the unscaled value, stands in when the screen gives no usable answer.
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

HWND ControlByName(HWND form, const char* name) {
  // A window with a Form is looked up in its map; for other handles all descendants are searched
  // by the name property.
  if (Form* f = Form::FromHandle(form)) return f->Control(name);
  struct Search {
    const char* name;
    HWND found;
  } search{name, nullptr};
  struct Each {
    static BOOL CALLBACK Test(HWND h, LPARAM p) {
      auto* s = reinterpret_cast<Search*>(p);
      if (ControlName(h) != s->name) return TRUE;
      s->found = h;
      // FALSE stops the enumeration at the first match.
      return FALSE;
    }
  };
  EnumChildWindows(form, Each::Test, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string ControlName(HWND control) {
  const ATOM atom = ATOM(UINT_PTR(GetPropW(control, kNameProperty)));
  // Windows without the property have an empty name.
  if (!atom) return {};
  wchar_t buf[256] = L"";
  const UINT n = GlobalGetAtomNameW(atom, buf, 256);
  return Narrow(std::wstring(buf, n), CP_UTF8);
}

void MakeKeyboardLink(HWND link) { SetWindowSubclass(link, LinkProc, 1, 0); }

// Returns true when the message is used up and must not be dispatched. The form's OnKeyDown comes
// first, then Tab, then links, and the standard dialog keys last, so an earlier step can override
// a later one.
bool TranslateFormMessage(MSG* msg) {
  if (!msg->hwnd) return false;
  HWND root = GetAncestor(msg->hwnd, GA_ROOT);
  Form* form = Form::FromHandle(root);
  if (!form) return false;
  if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && form->OnKeyDown(UINT(msg->wParam)))
    return true;
  // Tab and Shift+Tab move to the next or previous tab stop of the form; with only one, the
  // focus stays where it is.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    HWND focus = GetFocus();
    // The search starts at the beginning when the focus lies outside this form; a held Shift turns
    // it backwards.
    HWND next = GetNextDlgTabItem(root, focus && IsChild(root, focus) ? focus : nullptr, GetKeyState(VK_SHIFT) < 0);
    if (next && next != root && IsChild(root, next)) SetFocus(next);
    return true;
  }
  // Enter and Space on a focused link label open it, like a click.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_SPACE)) {
    // Handled ahead of IsDialogMessageW, which would take Enter as a press of the default button.
    const ControlLayout* c = form->LayoutOf(msg->hwnd);
    if (c && c->kind == ControlKind::Link && IsWindowEnabled(msg->hwnd)) {
      form->OnClick(c->name);
      return true;
    }
  }
  return IsDialogMessageW(root, msg) != FALSE;
}

namespace {

// One pending message of the range, dispatched; false when there is none or WM_QUIT came.
bool DispatchOne(UINT first, UINT last) {
  MSG m;
  if (!PeekMessageW(&m, nullptr, first, last, PM_REMOVE)) return false;
  if (m.message == WM_QUIT) {
    // PeekMessageW delivers WM_QUIT whatever the range. It is posted again so that the loop
    // further out ends as well, and false stops the pumping.
    PostQuitMessage(int(m.wParam));
    return false;
  }
  if (!TranslateFormMessage(&m)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

}  // namespace

void PumpMessages() {
  // The range 0, 0 means no filter, so paint messages are included.
  while (DispatchOne(0, 0)) {
  }
}

void PumpMessagesButPaint() {
  // Two ranges around WM_PAINT: the system makes paint messages only for a range that
  // holds it.
  while (DispatchOne(0, WM_PAINT - 1) || DispatchOne(WM_PAINT + 1, 0xFFFFFFFF)) {
  }
}

int RunMessageLoop() {
  MSG m;
  // Zero for WM_QUIT and -1 for an error both end the loop.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (!TranslateFormMessage(&m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return int(m.wParam);
}

std::wstring GetWideText(HWND control) {
  if (!control) return {};
  const int n = GetWindowTextLengthW(control);
  // One more than the length, for the terminator: 5 characters need 6 places. The text is then cut
  // to the count really copied.
  std::wstring text(size_t(n > 0 ? n : 0) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), n + 1);
  text.resize(size_t(got > 0 ? got : 0));
  return text;
}

void SetWideText(HWND control, const std::wstring& text) {
  if (control) SetWindowTextW(control, text.c_str());
}

// Option texts and paths pass through the ANSI code page here, matching the ANSI file functions of
// the main window.
std::string GetText(HWND control) { return Narrow(GetWideText(control), CP_ACP); }
void SetText(HWND control, const std::string& text) { SetWideText(control, Widen(text, CP_ACP)); }

bool IsChecked(HWND control) { return control && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void SetChecked(HWND control, bool checked) {
  if (control) SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace stowkit::gui
