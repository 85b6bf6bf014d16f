// The main window's controls as the layer makes them: fonts, link labels, typing limits.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "disk_win32.h"
#include "f_stowkit.h"
#include "dialogs_make.h"

using namespace stowkit;

namespace {

// Every test gets its own fixture object, and with it a newly created main window.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context must hold the disk and the dialogs before the window is constructed from it.
    app.build.disk = &disk;
    app.build.dialogs = dialogs.get();
    window = std::make_unique<Tfstowkit>(app);
    ASSERT_TRUE(window->Create(nullptr));
  }
  HWND Control(const char* name) { return gui::ControlByName(window->Handle(), name); }
  // A control without a font of its own answers WM_GETFONT with null. The structure then stays
  // zeroed and the comparisons fail.
  LOGFONTA FontOf(const char* name) {
    LOGFONTA lf{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(Control(name), WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return lf;
  }

  // Members are destroyed in reverse order, so the window goes first, while the context, dialogs
  // and disk it was set up with still exist.
  Win32Disk disk;
  std::unique_ptr<Dialogs> dialogs = MakeDialogs();
  MainWindowContext app;
  std::unique_ptr<Tfstowkit> window;
};

// Used by the font test and the link test, so a label listed here must be underlined, blue and
// shown with the hand cursor.
constexpr const char* kLinks[] = {"labout", "ldonate", "lcmdline", "lcmdlinegen", "lweb"};

}  // namespace

TEST_F(MainWindowTest, FontsAsDesigned) {
  for (const char* name : {"esource", "lsource", "rbtemp", "cbsilent", "gbmode", "bsource"}) {
    const LOGFONTA lf = FontOf(name);
    EXPECT_STREQ(lf.lfFaceName, "微软雅黑") << name;
    // A negative height is the character height in pixels; 9 points at 96 dots per inch give 9 *
    // 96 / 72 = 12.
    EXPECT_EQ(lf.lfHeight, -12) << name;
    EXPECT_EQ(lf.lfCharSet, GB2312_CHARSET) << name;
    EXPECT_EQ(lf.lfWeight, FW_NORMAL) << name;
    EXPECT_FALSE(lf.lfUnderline) << name;
  }
  EXPECT_EQ(FontOf("bmake").lfWeight, FW_BOLD);
  for (const char* link : kLinks) EXPECT_TRUE(FontOf(link).lfUnderline) << link;
}

TEST_F(MainWindowTest, LinksAreBlueWithTheHandCursor) {
  HDC dc = GetDC(window->Handle());
  for (const char* link : kLinks) {
    // Reset for each link, or the hand left by the previous one would let a link without it pass.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(SendMessageA(window->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(Control(link)),
                           MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE)
        << link;
    // System cursors are shared, so loading one again gives the same handle and comparing handles
    // is enough.
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND)) << link;
    SetTextColor(dc, RGB(0, 0, 0));
    // A static control asks for its colours through this message, and the handler answers by
    // changing the device context. Black is set beforehand so that blue can only come from this
    // call.
    SendMessageA(window->Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(Control(link)));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 255)) << link;
  }
  // An ordinary label keeps the arrow and the text colour.
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  SendMessageA(window->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(Control("lsource")),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_NE(GetCursor(), LoadCursorA(nullptr, IDC_HAND));
  SetTextColor(dc, RGB(0, 0, 0));
  SendMessageA(window->Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(Control("lsource")));
  EXPECT_NE(GetTextColor(dc), RGB(0, 0, 255));
  ReleaseDC(window->Handle(), dc);
}

TEST_F(MainWindowTest, TypingLimitsOnlyForTyping) {
  // 127 is also the length at which the settings block cuts this text.
  EXPECT_EQ(SendMessageA(Control("ecmdparameters"), EM_GETLIMITTEXT, 0, 0), 127);
  EXPECT_EQ(SendMessageA(Control("ecustomdir"), EM_GETLIMITTEXT, 0, 0), 259);
  const std::string long_text(400, 'x');
  // An edit control's limit holds for typing and pasting, not for text set by the program, so 400
  // characters pass a limit of 259.
  gui::SetText(Control("ecustomdir"), long_text);
  EXPECT_EQ(gui::GetText(Control("ecustomdir")), long_text);
}

TEST_F(MainWindowTest, ControlsFoundByNameWithTheirKinds) {
  struct Kind {
    const char* name;
    const char* cls;
  };
  // Group boxes and panels share one window class of their own instead of the system's Button
  // class.
  for (const Kind& k : {Kind{"esource", "Edit"}, Kind{"bmake", "Button"}, Kind{"rbtemp", "Button"},
                        Kind{"lsource", "Static"}, Kind{"gbsource", "StowkitPanel"}, Kind{"pworkingdir", "StowkitPanel"}}) {
    HWND h = Control(k.name);
    ASSERT_NE(h, nullptr) << k.name;
    char cls[64] = "";
    GetClassNameA(h, cls, sizeof cls);
    EXPECT_STREQ(cls, k.cls) << k.name;
    // The lookup must also work backwards, from handle to name.
    EXPECT_EQ(gui::ControlName(h), k.name);
  }
  EXPECT_EQ(Control("nosuchcontrol"), nullptr);
  char cls[64] = "";
  GetClassNameA(window->Handle(), cls, sizeof cls);
  EXPECT_STREQ(cls, "Tfstowkit");
  // The radio buttons of a panel are its children: rbwdsource lies in pworkingdir.
  EXPECT_EQ(GetParent(Control("rbwdsource")), Control("pworkingdir"));
  // Radio buttons exclude each other only among siblings, so a panel of their own keeps this group
  // independent of others in gbmode.
  EXPECT_EQ(GetParent(Control("pworkingdir")), Control("gbmode"));
}
