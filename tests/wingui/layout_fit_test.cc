// Every caption of every form fits its control in both languages, measured with the real
// font of the control at the screen's dots per inch: nothing clipped, no word wider than its
// control, no wrapped text taller than its control.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "form.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

// The room a check box or radio button leaves for its text beside the glyph, and the room a
// push button keeps around its text, at 96 dots per inch.
constexpr int kGlyphRoom96 = 18;
constexpr int kButtonMargin96 = 8;

SIZE Measure(HWND control, const std::wstring& text, int width, bool wrap) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {r.right - r.left, r.bottom - r.top};
}

void CheckForm(const char* resource, msg::Language language) {
  msg::SetLanguage(language);
  gui::Form form(resource);
  ASSERT_TRUE(form.Create(nullptr)) << resource;
  const char* lang = language == msg::Language::English ? "English" : "Chinese";
  const int glyphRoom = gui::ScaleForDpi(kGlyphRoom96, gui::ScreenDpi());
  const int buttonMargin = gui::ScaleForDpi(kButtonMargin96, gui::ScreenDpi());
  for (const gui::ControlLayout& c : form.Layout().controls) {
    if (c.caption.empty() || c.Has("endclip")) continue;
    HWND h = form.Control(c.name.c_str());
    ASSERT_NE(h, nullptr) << c.name;
    const std::wstring text = gui::Widen(c.caption, CP_UTF8);
    const std::string where = std::string(resource) + "." + c.name + " (" + lang + "): " + c.caption;
    switch (c.kind) {
      case gui::ControlKind::Label:
      case gui::ControlKind::Link: {
        const SIZE s = Measure(h, text, c.width, true);
        EXPECT_LE(s.cx, c.width) << where;
        EXPECT_LE(s.cy, c.height) << where;
        break;
      }
      case gui::ControlKind::Radio:
      case gui::ControlKind::Check: {
        const SIZE s = Measure(h, text, c.width - glyphRoom, true);
        EXPECT_LE(s.cx, c.width - glyphRoom) << where;
        EXPECT_LE(s.cy, c.height) << where;
        break;
      }
      case gui::ControlKind::Button: {
        const SIZE s = Measure(h, text, c.width, false);
        EXPECT_LE(s.cx + 2 * buttonMargin, c.width) << where;
        EXPECT_LE(s.cy, c.height) << where;
        break;
      }
      case gui::ControlKind::GroupBox: {
        const SIZE s = Measure(h, text, c.width, false);
        EXPECT_LE(s.cx + 2 * buttonMargin, c.width) << where;
        break;
      }
      default:
        break;
    }
  }
  msg::SetLanguage(msg::Language::Chinese);
}

class LayoutFit : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(LayoutFit, ChineseCaptionsFit) { CheckForm(GetParam(), msg::Language::Chinese); }
TEST_P(LayoutFit, EnglishCaptionsFit) { CheckForm(GetParam(), msg::Language::English); }

// The English layouts give an English caption for every control that has a Chinese one.
TEST_P(LayoutFit, EveryCaptionHasItsEnglishForm) {
  msg::SetLanguage(msg::Language::English);
  gui::Form form(GetParam());
  ASSERT_TRUE(form.Create(nullptr));
  for (const gui::ControlLayout& c : form.Layout().controls) {
    for (unsigned char ch : c.caption) EXPECT_LT(ch, 0x80) << GetParam() << "." << c.name << ": " << c.caption;
  }
  for (unsigned char ch : form.Layout().caption) EXPECT_LT(ch, 0x80) << GetParam();
  msg::SetLanguage(msg::Language::Chinese);
}

INSTANTIATE_TEST_SUITE_P(Forms, LayoutFit,
                         ::testing::Values("FSTOWKIT", "FPROGRESS", "FCMDLINE", "FCMDLINEGEN", "FENVVARS"));
