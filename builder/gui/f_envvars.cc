// The environment variable browser: the builder's own environment as a two-column grid;
// a picked row gives the variable's name in percent signs to the main window.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "aux_forms.h"
#include "aux_logic.h"
#include "aux_windows.h"
#include "f_envvars_logic.h"
#include "form.h"

namespace stowkit {

namespace {

// The process's environment block, each line converted from the OEM to the ANSI character
// set; the block is freed whatever happens.
std::vector<EnvironmentRow> ReadEnvironment() {
  char* block = GetEnvironmentStringsA();
  if (!block) return {};
  struct Release {
    char* block;
    ~Release() { FreeEnvironmentStringsA(block); }
  } release{block};
  return EnvironmentRows(block, [](const std::string& line) {
    std::string converted = line;
    OemToCharA(converted.data(), converted.data());  // in place, same length
    return converted;
  });
}

class Tfenvvars : public gui::Form {
 public:
  explicit Tfenvvars(HWND owner) : Form("FENVVARS"), owner_(owner) {}

  // The key of the grid's current row; false when there is none.
  bool CurrentKey(std::string* key) const {
    const int row = int(SendMessageW(Control("vleenvvars"), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (row < 0 || size_t(row) >= rows_.size()) return false;
    *key = rows_[size_t(row)].key;
    return true;
  }

 protected:
  // FormCreate: the caption behind the main window's, the grid filled afresh.
  void OnCreate() override {
    fonts_.Apply(*this);
    SetCaption(gui::GetWideText(owner_) + L" - " + Caption());
    HWND grid = Control("vleenvvars");
    gui::SetText(grid, "");  // its layout caption holds the column titles
    const gui::ControlLayout* layout = Layout().Find("vleenvvars");
    SendMessageW(grid, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP, LVS_EX_LABELTIP);
    // The title row and the column widths come from the layout.
    const std::vector<std::string> titles = SplitColumns(layout ? layout->caption : "");
    for (size_t i = 0; i < 2; ++i) {
      std::wstring title = i < titles.size() ? gui::Widen(titles[i], CP_UTF8) : std::wstring();
      LVCOLUMNW col = {};
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      col.pszText = title.data();
      col.cx = layout && i < layout->columnWidths.size() ? layout->columnWidths[i] : 100;
      col.iSubItem = int(i);
      SendMessageW(grid, LVM_INSERTCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&col));
    }
    rows_ = ReadEnvironment();
    for (size_t i = 0; i < rows_.size(); ++i) {
      // Environment lines are ANSI text.
      std::wstring key = gui::Widen(rows_[i].key, CP_ACP), value = gui::Widen(rows_[i].value, CP_ACP);
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = int(i);
      item.pszText = key.data();
      const int at = int(SendMessageW(grid, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      item.iItem = at;
      item.iSubItem = 1;
      item.pszText = value.data();
      SendMessageW(grid, LVM_SETITEMTEXTW, WPARAM(at), reinterpret_cast<LPARAM>(&item));
    }
    if (!rows_.empty()) {  // the first data row is the current one, as in a grid
      LVITEMW state = {};
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(grid, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
  }
  void OnShow() override { SetFocus(Control("vleenvvars")); }

  // A double click counts on a data row, in either column; the click has selected it.
  LRESULT OnNotify(const std::string& name, NMHDR* header) override {
    if (name == "vleenvvars" && header->code == NM_DBLCLK) {
      const auto* activate = reinterpret_cast<NMITEMACTIVATE*>(header);
      LVHITTESTINFO hit = {};
      hit.pt = activate->ptAction;
      const int row = int(SendMessageW(header->hwndFrom, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      if (row >= 0 && (hit.flags & LVHT_ONITEM)) SetModalResult(IDOK);
    }
    return 0;
  }
  void OnClick(const std::string& name) override {
    if (name == "bclose") SetModalResult(IDCANCEL);
  }
  // Enter in the grid picks its current row; Esc cancels from anywhere.
  bool OnKeyDown(UINT vk) override {
    if (vk == VK_ESCAPE) {
      SetModalResult(IDCANCEL);
      return true;
    }
    if (vk == VK_RETURN && GetFocus() == Control("vleenvvars")) {
      SetModalResult(IDOK);
      return true;
    }
    return false;
  }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override {
    if (msg == WM_SIZE) {
      ApplyAnchors(*this);
    } else if (msg == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == Control("ltip")) {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, gui::ReadableColour(GetSysColor(COLOR_HOTLIGHT), GetSysColor(COLOR_BTNFACE)));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      *handled = true;
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return 0;
  }

 private:
  static std::vector<std::string> SplitColumns(const std::string& caption) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t bar = caption.find('|', start);
      parts.push_back(caption.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) return parts;
      start = bar + 1;
    }
  }

  HWND owner_;
  ControlFonts fonts_;
  std::vector<EnvironmentRow> rows_;
};

}  // namespace

bool PickEnvironmentVariable(HWND owner, std::string* name) {
  Tfenvvars form(owner);
  if (form.ShowModal(owner) != IDOK) return false;
  return form.CurrentKey(name);
}

}  // namespace stowkit
