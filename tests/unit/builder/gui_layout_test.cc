// The layout data of the builder's forms: the parser and the real layouts in resources/forms.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "layout.h"

using namespace stowkit::gui;

namespace {

// A file that cannot be opened gives an empty text, which the parser refuses, so a missing layout
// shows up as a parse error.
std::string ReadLayout(const char* name) {
  std::ifstream in(std::string(STOWKIT_SOURCE_DIR) + "/resources/forms/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A parse error is reported with the parser's message, but the test goes on with whatever was
// filled in.
FormLayout Parse(const char* name) {
  FormLayout layout;
  std::string error;
  EXPECT_TRUE(ParseLayout(ReadLayout(name), &layout, &error)) << name << ": " << error;
  return layout;
}

// Right and bottom are the first coordinates outside the box: x 8 with width 481 ends at 489.
struct Box {
  int left, top, right, bottom;
};

// Positions in a layout are relative to the parent; this brings them to the form's coordinates so
// that boxes can be compared.
Box AbsoluteBox(const FormLayout& f, const ControlLayout& c) {
  int x = 0, y = 0;
  f.AbsolutePosition(c, &x, &y);
  return {x, y, x + c.width, y + c.height};
}

// The comparisons are strict, so boxes that only touch do not overlap: 0 to 10 and 10 to 20 share
// no pixel.
bool Overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

TEST(LayoutParser, ReadsFormFontAndControls) {
  // Mixes what the parser must take: a comment line, one line ending in CR LF among plain ones, a
  // backslash and inner quotes within captions, and flags with and without a number.
  const std::string text =
      "# comment\n"
      "form fx Tfx 200 100 dialog owner \"Cap \\ tion\"\r\n"
      "font 12 134 \"Face\"\n"
      "groupbox g - 8 8 100 50 \"Group \"quoted\" text\"\n"
      "edit e g 4 20 80 23 maxlen=127 readonly\n"
      "progress p - 0 0 10 10 max=1000\n"
      "link l - 1 2 3 4 \"\"\n";
  FormLayout f;
  std::string error;
  ASSERT_TRUE(ParseLayout(text, &f, &error)) << error;
  EXPECT_EQ(f.name, "fx");
  EXPECT_EQ(f.className, "Tfx");
  EXPECT_EQ(f.clientWidth, 200);
  EXPECT_EQ(f.caption, "Cap \\ tion");
  EXPECT_TRUE(f.Has("dialog"));
  EXPECT_TRUE(f.Has("owner"));
  EXPECT_EQ(f.fontFace, "Face");
  EXPECT_EQ(f.fontHeight, 12);
  EXPECT_EQ(f.fontCharset, 134);
  // Only the control lines count; the comment, form and font lines add nothing here.
  ASSERT_EQ(f.controls.size(), 4u);
  // A caption runs from the first quote of its line to the last, so quotes in between belong to
  // the text and need no escaping.
  EXPECT_EQ(f.controls[0].caption, "Group \"quoted\" text");
  EXPECT_EQ(f.controls[1].parent, "g");
  EXPECT_EQ(f.controls[1].maxLength, 127);
  EXPECT_TRUE(f.controls[1].Has("readonly"));
  EXPECT_EQ(f.controls[2].maximum, 1000);
  EXPECT_EQ(f.controls[3].caption, "");
  int x = 0, y = 0;
  f.AbsolutePosition(f.controls[1], &x, &y);
  // The parent's offset is added to the control's own: 8 + 4 = 12 across and 8 + 20 = 28 down.
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 28);
}

TEST(LayoutParser, RefusesMalformedLines) {
  // Apart from the first, the last and the bad form flag, each text opens with a valid form line,
  // so the refusal must come from what follows it. A parent has to be defined before its children
  // and has to be a kind that can hold controls.
  const char* const bad[] = {
      "label l - 0 0 1 1\n",                                     // no form line first
      "form f T 1 1 \"c\"\nwidget w - 0 0 1 1\n",                // unknown kind
      "form f T 1 1 \"c\"\nlabel l - 0 0 1\n",                   // too few numbers
      "form f T 1 1 \"c\"\nlabel l - 0 0 1 x\n",                 // not a number
      "form f T 1 1 \"c\"\nlabel l - 0 0 1 1 shiny\n",           // unknown flag
      "form f T 1 1 \"c\"\nlabel l - 0 0 1 1\nlabel l - 0 0 1 1\n",  // duplicate name
      "form f T 1 1 \"c\"\nlabel a - 0 0 1 1\nlabel b a 0 0 1 1\n",  // parent is no container
      "form f T 1 1 \"c\"\nlabel b p 0 0 1 1\npanel p - 0 0 1 1\n",  // parent defined later
      "form f T 1 1 \"c\"\nlabel l - 0 0 1 1 \"open\n",          // one quote only
      "form f T 1 1 \"c\"\nlabel l - 0 0 -1 1\n",                // negative size
      "form f T 1 1 \"c\"\nedit e - 0 0 1 1 maxlen=x\n",         // bad number flag
      "form f T 1 1 spin \"c\"\n",                               // unknown form flag
      "",                                                        // nothing at all
  };
  for (const char* text : bad) {
    FormLayout f;
    std::string error;
    EXPECT_FALSE(ParseLayout(text, &f, &error)) << text;
    // Each refusal must also say why.
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Every control lies inside its parent, and no two controls of the same parent overlap
// (the web link of the main window lies beyond the right edge by design).
TEST(FormLayouts, ControlsFitTheirParentsAndDoNotOverlap) {
  for (const char* name : {"fstowkit.form", "fprogress.form"}) {
    const FormLayout f = Parse(name);
    for (const ControlLayout& c : f.controls) {
      // The link starts exactly at the right edge of the client area and would fail the width
      // check; it is left out below as a neighbour too.
      if (c.name == "lweb") continue;
      // No control is found for the parent of a top-level control, and the form's client area then
      // sets the limits.
      const ControlLayout* p = f.Find(c.parent);
      const int width = p ? p->width : f.clientWidth, height = p ? p->height : f.clientHeight;
      EXPECT_GE(c.x, 0) << name << " " << c.name;
      EXPECT_GE(c.y, 0) << name << " " << c.name;
      // Ending exactly on the parent's edge is allowed.
      EXPECT_LE(c.x + c.width, width) << name << " " << c.name;
      EXPECT_LE(c.y + c.height, height) << name << " " << c.name;
      for (const ControlLayout& d : f.controls) {
        // Only siblings are compared, since a child always lies on top of its own group. Identity
        // is tested by address, and each pair comes up twice, once from either side.
        if (&d == &c || d.parent != c.parent || d.name == "lweb") continue;
        EXPECT_FALSE(Overlap(AbsoluteBox(f, c), AbsoluteBox(f, d))) << name << ": " << c.name << " and " << d.name;
      }
    }
  }
}

TEST(FormLayouts, MainWindowAsDesigned) {
  const FormLayout f = Parse("fstowkit.form");
  EXPECT_EQ(f.className, "Tfstowkit");
  EXPECT_EQ(f.clientWidth, 792);
  EXPECT_EQ(f.clientHeight, 552);
  EXPECT_EQ(f.fontFace, "微软雅黑");
  EXPECT_EQ(f.fontHeight, 12);
  EXPECT_EQ(f.fontCharset, 134);  // GB2312
  // Pins kind, position, size and caption together, so moving a group in the layout file means
  // changing its row here. The columns follow from the numbers: the left groups end at 8 + 481 =
  // 489, the right ones start at 496 and end at 785, as the button does with 672 + 113.
  struct Expected {
    const char* name;
    ControlKind kind;
    int x, y, w, h;
    const char* caption;
  };
  const Expected groups[] = {
      {"gbsource", ControlKind::GroupBox, 8, 8, 481, 153, "源文件夹和目标文件:"},
      {"gbmode", ControlKind::GroupBox, 8, 168, 481, 337, "解压模式:"},
      {"gbfolder", ControlKind::GroupBox, 496, 8, 289, 217, "选择解压文件夹:"},
      {"gbadvanced", ControlKind::GroupBox, 496, 232, 289, 273, "高级选项:"},
      {"bmake", ControlKind::Button, 672, 512, 113, 33, "创建自解压文件"},
  };
  for (const Expected& e : groups) {
    const ControlLayout* c = f.Find(e.name);
    // Stops the test here, because the lines below use the pointer.
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->kind, e.kind) << e.name;
    EXPECT_EQ(c->x, e.x) << e.name;
    EXPECT_EQ(c->y, e.y) << e.name;
    EXPECT_EQ(c->width, e.w) << e.name;
    EXPECT_EQ(c->height, e.h) << e.name;
    EXPECT_EQ(c->caption, e.caption) << e.name;
  }
  EXPECT_TRUE(f.Find("bmake")->Has("bold"));
  EXPECT_TRUE(f.Find("bmake")->Has("default"));
  EXPECT_EQ(f.Find("ecmdparameters")->maxLength, 127);
  EXPECT_EQ(f.Find("ecustomdir")->maxLength, 259);
  for (const char* link : {"labout", "ldonate", "lcmdline", "lcmdlinegen", "lweb"}) {
    ASSERT_NE(f.Find(link), nullptr) << link;
    EXPECT_EQ(f.Find(link)->kind, ControlKind::Link) << link;
    // All five links stand in one row below the groups, the lowest of which ends at 232 + 273 =
    // 505.
    EXPECT_EQ(f.Find(link)->y, 528) << link;
  }
  // Equal to the client width, so the link begins just outside the visible area.
  EXPECT_EQ(f.Find("lweb")->x, 792);
  // The design defaults.
  for (const char* on : {"rbopenfolder", "cbopenfolder", "rbwdextraction", "rbdmimmediately", "rbtemp",
                         "rbuacnone", "rbomprompt"})
    EXPECT_TRUE(f.Find(on)->Has("checked")) << on;
  // The other half of the defaults: a second checked button in a group of choices would contradict
  // the first.
  for (const char* off : {"rbexecutefile", "cboneinstance", "cbsilent", "cbselfdelete", "rbcustom",
                          "rbdmonreboot"})
    EXPECT_FALSE(f.Find(off)->Has("checked")) << off;
  // The extraction folder's buttons stand in order, the custom folder's controls below.
  int last = -1;
  for (const char* rb : {"rbtemp", "rbdesktop", "rbdocuments", "rbcurrent", "rbselect", "rbcustom",
                         "ecustomdir", "lcustom", "benvvars"}) {
    EXPECT_EQ(f.Find(rb)->parent, "gbfolder") << rb;
    // The positions can be compared directly because all of them are relative to the same group.
    // The comparison is strict: two of these controls in one row would fail.
    EXPECT_GT(f.Find(rb)->y, last) << rb;
    last = f.Find(rb)->y;
  }
}

TEST(FormLayouts, ProgressDialogAsDesigned) {
  const FormLayout f = Parse("fprogress.form");
  EXPECT_EQ(f.className, "Tfprogress");
  EXPECT_EQ(f.clientWidth, 632);
  EXPECT_EQ(f.clientHeight, 152);
  EXPECT_TRUE(f.Has("dialog"));
  EXPECT_TRUE(f.Has("owner"));
  // Both bars end at 1000 whatever the amount of data, so positions are shares of 1000: half done
  // is 500.
  EXPECT_EQ(f.Find("pbfile")->maximum, 1000);
  EXPECT_EQ(f.Find("pbtotal")->maximum, 1000);
  EXPECT_EQ(f.Find("pbfile")->width, 601);
  EXPECT_EQ(f.Find("lsource")->width, 513);
  EXPECT_TRUE(f.Find("lsource")->Has("endclip"));
  EXPECT_TRUE(f.Find("ltarget")->Has("endclip"));
  EXPECT_EQ(f.Find("lfile")->caption, "文件进度:");
  EXPECT_EQ(f.Find("ltotal")->caption, "总进度:");
  EXPECT_EQ(f.Find("llsize")->caption, "处理字节:");
  EXPECT_EQ(f.Find("bcancel")->caption, "取消");
  // Leaves 632 - 544 = 88 pixels for the button up to the right edge and 152 - 112 = 40 down to
  // the bottom; the fit itself is checked by the test over both forms.
  EXPECT_EQ(f.Find("bcancel")->x, 544);
  EXPECT_EQ(f.Find("bcancel")->y, 112);
}
