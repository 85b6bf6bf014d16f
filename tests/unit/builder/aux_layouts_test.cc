// The layouts of the auxiliary windows, and the layout words they use.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "layout.h"

using namespace stowkit::gui;

namespace {

// Compares the .form files of three auxiliary windows with expected geometry, texts, anchors and
// fonts, and tries the parser on good and bad words. ParseFile loads a form from the source tree;
// ExpectDialog then checks the window itself and ExpectControls its complete control list, while
// LayoutParser hands text straight to ParseLayout. A parse failure is recorded but does not stop
// the test: the layout is returned as far as it was filled, and the later checks run on it.
FormLayout ParseFile(const char* name) {
  std::ifstream in(std::string(STOWKIT_SOURCE_DIR) + "/resources/forms/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  FormLayout layout;
  std::string error;
  EXPECT_TRUE(ParseLayout(s.str(), &layout, &error)) << name << ": " << error;
  return layout;
}

// One row per control. A fontHeight of 0 is what the parser leaves when the control has no font
// word of its own.
struct Expected {
  const char* name;
  int x, y, width, height;
  const char* caption;
  const char* anchors;
  int fontHeight;
};

// The counts are compared first, so with distinct expected names a control added to the form fails
// here until it gets a row. An ASSERT that fails leaves only this helper; the calling test goes
// on.
void ExpectControls(const FormLayout& f, std::initializer_list<Expected> controls) {
  ASSERT_EQ(f.controls.size(), controls.size()) << f.name;
  for (const Expected& e : controls) {
    const ControlLayout* c = f.Find(e.name);
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->x, e.x) << e.name;
    EXPECT_EQ(c->y, e.y) << e.name;
    EXPECT_EQ(c->width, e.width) << e.name;
    EXPECT_EQ(c->height, e.height) << e.name;
    EXPECT_EQ(c->caption, e.caption) << e.name;
    EXPECT_EQ(c->anchors, e.anchors) << e.name;
    EXPECT_EQ(c->fontHeight, e.fontHeight) << e.name;
    // Inside the client area, clear of the others.
    EXPECT_LE(c->x + c->width, f.clientWidth) << e.name;
    EXPECT_LE(c->y + c->height, f.clientHeight) << e.name;
    for (const ControlLayout& d : f.controls) {
      // The control itself is recognised by address, so this relies on Find returning a pointer
      // into f.controls rather than to a copy.
      if (&d == c) continue;
      // Two rectangles are apart when one ends at or before the start of the other on either axis,
      // so touching edges pass. In the generator form mcmdline ends at y = 8 + 81 = 89 and bcopy
      // starts at 96, which is enough although their x ranges overlap.
      const bool apart = c->x + c->width <= d.x || d.x + d.width <= c->x ||
                         c->y + c->height <= d.y || d.y + d.height <= c->y;
      EXPECT_TRUE(apart) << e.name << " and " << d.name;
    }
  }
}

void ExpectDialog(const FormLayout& f, const char* cls, int width, int height, const char* caption) {
  EXPECT_EQ(f.className, cls);
  EXPECT_EQ(f.clientWidth, width);
  EXPECT_EQ(f.clientHeight, height);
  EXPECT_EQ(f.caption, caption);
  EXPECT_TRUE(f.Has("dialog") && f.Has("close") && f.Has("owner")) << cls;
  EXPECT_EQ(f.fontFace, "微软雅黑");
  EXPECT_EQ(f.fontHeight, 12);
  EXPECT_EQ(f.fontCharset, 134);  // GB2312
}

}  // namespace

TEST(LayoutParser, FontHeightsAnchorsAndColumns) {
  FormLayout f;
  std::string error;
  ASSERT_TRUE(ParseLayout("form f T 100 100 dialog close \"c\"\n"
                          "memo m - 0 0 10 10 font=13 anchors=ltrb\n"
                          "listview v - 0 20 10 10 columns=200,571 anchors=rb \"A|B\"\n",
                          &f, &error))
      << error;
  EXPECT_TRUE(f.Has("close"));
  EXPECT_EQ(f.controls[0].fontHeight, 13);
  EXPECT_EQ(f.controls[0].anchors, "ltrb");
  EXPECT_EQ(f.controls[1].columnWidths, (std::vector<int>{200, 571}));
  EXPECT_EQ(f.controls[1].anchors, "rb");
  EXPECT_EQ(f.controls[1].fontHeight, 0);
  // Each word is put at the end of the same label line: a zero or non-numeric font, empty lists,
  // an unknown anchor letter, a gap between commas and a negative width must all be refused with
  // an error text.
  for (const char* bad : {"font=0", "font=x", "anchors=", "anchors=lx", "columns=", "columns=1,,2",
                          "columns=-5"}) {
    const std::string text = std::string("form f T 1 1 \"c\"\nlabel l - 0 0 1 1 ") + bad + "\n";
    EXPECT_FALSE(ParseLayout(text, &f, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(FormLayouts, CommandLineGeneratorAsDesigned) {
  const FormLayout f = ParseFile("fcmdlinegen.form");
  // The command prompt's line as before, the batch file's below it, the close button at the
  // bottom right.
  ExpectDialog(f, "Tfcmdlinegen", 784, 232, "从当前 UI 选项生成命令行参数");
  // The close button ends at x = 704 + 73 = 777, the right edge of both memos (8 + 769), and at y
  // = 199 + 25 = 224, 8 above the bottom of the window.
  ExpectControls(f, {{"mcmdline", 8, 8, 769, 81, "", "", 13},
                     {"bcopy", 8, 96, 121, 25, "复制到剪贴板", "", 0},
                     {"lbatch", 8, 132, 769, 16, "用于批处理文件 (.bat) 的命令行, 每个 % 都写成 %%:", "", 0},
                     {"mbatch", 8, 150, 769, 41, "", "", 13},
                     {"bcopybatch", 8, 199, 121, 25, "复制到剪贴板", "", 0},
                     {"bclose", 704, 199, 73, 25, "关闭", "", 0}});
  for (const char* memo : {"mcmdline", "mbatch"}) {
    EXPECT_TRUE(f.Find(memo)->Has("readonly") && f.Find(memo)->Has("vscroll")) << memo;
    EXPECT_EQ(f.Find(memo)->kind, ControlKind::Memo) << memo;
  }
  EXPECT_TRUE(f.Find("bclose")->Has("default"));
}

TEST(FormLayouts, EnvironmentBrowserAsDesigned) {
  const FormLayout f = ParseFile("fenvvars.form");
  ExpectDialog(f, "Tfenvvars", 792, 552, "此计算机上的环境变量");
  // The tip and the button share a row (y 524 to 540 and 520 to 545), so only their x ranges keep
  // them apart: the tip ends at 8 + 680 = 688, before 712. A longer tip has 24 pixels to grow.
  ExpectControls(f, {{"vleenvvars", 8, 8, 777, 505, "变量|当前值", "ltrb", 0},
                     {"ltip", 8, 524, 680, 16,
                      "提示: 使用双击或按回车键, 将变量名称复制到自定义文件夹编辑行.", "lb", 0},
                     {"bclose", 712, 520, 73, 25, "关闭", "rb", 0}});
  EXPECT_EQ(f.Find("vleenvvars")->kind, ControlKind::ListView);
  // The columns add up to 771, 6 less than the list's width of 777.
  EXPECT_EQ(f.Find("vleenvvars")->columnWidths, (std::vector<int>{200, 571}));
  EXPECT_FALSE(f.Find("bclose")->Has("default"));  // Enter in the grid picks a row
}

TEST(FormLayouts, CommandLineHelpAsDesigned) {
  const FormLayout f = ParseFile("fcmdline.form");
  ExpectDialog(f, "Tfcmdline", 792, 552, "Stowkit 命令行参数说明");
  ExpectControls(f, {{"mcmdline", 8, 8, 777, 505, "", "ltrb", 13},
                     {"bclose", 712, 520, 73, 25, "关闭", "rb", 0}});
  EXPECT_TRUE(f.Find("mcmdline")->Has("readonly") && f.Find("mcmdline")->Has("vscroll"));
  EXPECT_TRUE(f.Find("bclose")->Has("default"));
}
