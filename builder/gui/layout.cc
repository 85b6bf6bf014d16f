/*
 * Reads layout text into a FormLayout and adapts that record in place. ParseLayout sends each line
 * through SplitLine, which parts the words from the quoted caption, and the first word then picks
 * the branch. Parents and English captions refer by name to controls already read, so the order of
 * lines matters. UseEnglishCaptions and Scale overwrite what the parser stored, so getting the
 * first captions or sizes back takes a fresh parse.
 */
#include "layout.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace stowkit::gui {

namespace {

struct KindName {
  const char* word;
  ControlKind kind;
};
constexpr KindName kKinds[] = {
    {"label", ControlKind::Label},     {"link", ControlKind::Link},
    {"button", ControlKind::Button},   {"edit", ControlKind::Edit},
    {"memo", ControlKind::Memo},       {"radio", ControlKind::Radio},
    {"check", ControlKind::Check},     {"panel", ControlKind::Panel},
    {"groupbox", ControlKind::GroupBox}, {"progress", ControlKind::Progress},
    {"listview", ControlKind::ListView},
};

// Options that carry a value, such as maxlen=5, are not listed here: ParseLayout stores them in
// fields of their own, so Has does not find them.
constexpr const char* kControlFlags[] = {"bold", "default", "checked", "disabled", "hidden",
                                         "right", "endclip", "readonly", "vscroll", "notab"};
constexpr const char* kFormFlags[] = {"dialog", "owner", "close"};

// Splits off the caption (first to last double quote) and the words before it.
bool SplitLine(const std::string& line, std::vector<std::string>* words, std::string* caption,
               bool* hasCaption) {
  const size_t open = line.find('"');
  std::string head = line;
  *hasCaption = false;
  if (open != std::string::npos) {
    const size_t close = line.rfind('"');
    // A lone quote is both the first and the last one, so the caption has no end.
    if (close == open) return false;
    *caption = line.substr(open + 1, close - open - 1);
    *hasCaption = true;
    head = line.substr(0, open);
    // Only blanks may follow the caption, so a flag written after it is refused rather than lost.
    for (size_t i = close + 1; i < line.size(); ++i) {
      if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return false;
    }
  }
  std::istringstream in(head);
  std::string w;
  while (in >> w) words->push_back(w);
  return true;
}

// Accepts a whole decimal word from -100000 to 100000. "12px" fails because strtol stops at the p,
// and a number too big for long fails because strtol clamps it to a limit outside the range.
bool ToInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < -100000 || v > 100000) return false;
  *out = int(v);
  return true;
}

template <size_t N>
bool Known(const std::string& flag, const char* const (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* f) { return flag == f; });
}

}  // namespace

bool ControlLayout::Has(const char* flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

bool FormLayout::Has(const char* flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The pointer goes into the controls vector, so adding a control can leave it dangling.
const ControlLayout* FormLayout::Find(const std::string& controlName) const {
  for (const ControlLayout& c : controls) {
    if (c.name == controlName) return &c;
  }
  return nullptr;
}

void FormLayout::UseEnglishCaptions() {
  if (!captionEn.empty()) caption = captionEn;
  for (ControlLayout& c : controls) {
    if (!c.captionEn.empty()) c.caption = c.captionEn;
  }
}

int ScaleForDpi(int value, int dpi) {
  // Works in 192nds, where adding 96 is adding half a pixel: 10 at 120 dpi is 12.5, computed as
  // (2400 + 96) / 192 = 13. Division truncates toward zero, so negative values subtract the half
  // instead, and -10 gives -13.
  const long long scaled = (static_cast<long long>(value) * dpi * 2 + (value < 0 ? -96 : 96)) / (96 * 2);
  return static_cast<int>(scaled);
}

// Each call multiplies the current values, so a second call would scale them again. A control's
// font height of 0 stays 0 and still means the form's font.
void FormLayout::Scale(int dpi) {
  if (dpi <= 0 || dpi == 96) return;
  auto s = [dpi](int& v) { v = ScaleForDpi(v, dpi); };
  s(clientWidth);
  s(clientHeight);
  s(fontHeight);
  for (ControlLayout& c : controls) {
    s(c.x);
    s(c.y);
    s(c.width);
    s(c.height);
    s(c.fontHeight);
    for (int& w : c.columnWidths) s(w);
  }
}

void FormLayout::AbsolutePosition(const ControlLayout& c, int* x, int* y) const {
  *x = c.x;
  *y = c.y;
  // Adds the offset of each container outward: a control at 5,6 in a panel at 10,20 ends at 15,26.
  // The walk stops when Find has no match for the empty parent of an outermost control, and cannot
  // loop on parsed layouts because a parent always comes earlier.
  for (const ControlLayout* p = Find(c.parent); p; p = Find(p->parent)) {
    *x += p->x;
    *y += p->y;
  }
}

// Clears the layout first; a failure leaves in it whatever was read before the bad line. The error
// text is written only on failure.
bool ParseLayout(const std::string& text, FormLayout* layout, std::string* error) {
  *layout = FormLayout();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool haveForm = false;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // getline splits at the line feed only, so text with CRLF endings leaves a carriage return
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<std::string> w;
    std::string caption;
    bool hasCaption = false;
    if (!SplitLine(line, &w, &caption, &hasCaption)) return fail("unbalanced caption quotes");
    if (w.empty()) return fail("caption without a control");

    if (w[0] == "form") {
      if (haveForm) return fail("a second form line");
      if (w.size() < 5 || !hasCaption) return fail("form NAME CLASS WIDTH HEIGHT \"CAPTION\" expected");
      layout->name = w[1];
      layout->className = w[2];
      if (!ToInt(w[3], &layout->clientWidth) || !ToInt(w[4], &layout->clientHeight))
        return fail("bad form size");
      for (size_t i = 5; i < w.size(); ++i) {
        if (!Known(w[i], kFormFlags)) return fail("unknown form flag " + w[i]);
        layout->flags.push_back(w[i]);
      }
      layout->caption = caption;
      haveForm = true;
      continue;
    }
    // The name checks below compare with the form's name, so it has to be known by now.
    if (!haveForm) return fail("the form line must come first");
    if (w[0] == "font") {
      if (w.size() != 3 || !hasCaption) return fail("font HEIGHT CHARSET \"FACE\" expected");
      layout->fontFace = caption;
      if (!ToInt(w[1], &layout->fontHeight) || !ToInt(w[2], &layout->fontCharset))
        return fail("bad font numbers");
      continue;
    }

    if (w[0] == "en") {
      if (w.size() != 2 || !hasCaption || caption.empty()) return fail("en NAME \"CAPTION\" expected");
      if (w[1] == layout->name) {
        layout->captionEn = caption;
        continue;
      }
      // Searches by hand because Find returns a const pointer, through which the caption could not
      // be set.
      for (ControlLayout& c : layout->controls) {
        if (c.name == w[1]) {
          c.captionEn = caption;
          break;
        }
      }
      const ControlLayout* named = layout->Find(w[1]);
      if (!named || named->captionEn != caption) return fail("en for " + w[1] + ", which is no earlier control");
      continue;
    }

    const KindName* kind = nullptr;
    for (const KindName& k : kKinds) {
      if (w[0] == k.word) kind = &k;
    }
    if (!kind) return fail("unknown kind " + w[0]);
    if (w.size() < 7) return fail("KIND NAME PARENT X Y WIDTH HEIGHT expected");
    ControlLayout c;
    c.kind = kind->kind;
    c.name = w[1];
    // Controls share one set of names with the form, since an "en" line picks its target by name
    // alone.
    if (layout->Find(c.name) || c.name == layout->name) return fail("duplicate name " + c.name);
    if (w[2] != "-") {
      const ControlLayout* parent = layout->Find(w[2]);
      if (!parent || !parent->IsContainer()) return fail("parent " + w[2] + " is not an earlier container");
      c.parent = w[2];
    }
    // Positions may be negative, sizes may not.
    if (!ToInt(w[3], &c.x) || !ToInt(w[4], &c.y) || !ToInt(w[5], &c.width) || !ToInt(w[6], &c.height) ||
        c.width < 0 || c.height < 0)
      return fail("bad position or size");
    for (size_t i = 7; i < w.size(); ++i) {
      const std::string& f = w[i];
      // rfind with position 0 tests for a prefix. "max=" does not match "maxlen=5", as the fourth
      // character differs.
      if (f.rfind("maxlen=", 0) == 0) {
        if (!ToInt(f.substr(7), &c.maxLength) || c.maxLength < 0) return fail("bad " + f);
      } else if (f.rfind("max=", 0) == 0) {
        if (!ToInt(f.substr(4), &c.maximum) || c.maximum < 0) return fail("bad " + f);
      } else if (f.rfind("font=", 0) == 0) {
        if (!ToInt(f.substr(5), &c.fontHeight) || c.fontHeight <= 0) return fail("bad " + f);
      } else if (f.rfind("anchors=", 0) == 0) {
        c.anchors = f.substr(8);
        if (c.anchors.empty() || c.anchors.find_first_not_of("ltrb") != std::string::npos)
          return fail("bad " + f);
      } else if (f.rfind("columns=", 0) == 0) {
        std::istringstream list(f.substr(8));
        std::string item;
        int width = 0;
        // An empty item between commas, as in "10,,20", fails in ToInt; an empty list yields no
        // item and is caught after the loop.
        while (std::getline(list, item, ',')) {
          if (!ToInt(item, &width) || width < 0) return fail("bad " + f);
          c.columnWidths.push_back(width);
        }
        if (c.columnWidths.empty()) return fail("bad " + f);
      } else if (Known(f, kControlFlags)) {
        c.flags.push_back(f);
      } else {
        return fail("unknown flag " + f);
      }
    }
    c.caption = caption;
    layout->controls.push_back(c);
  }
  if (!haveForm) {
    number = 0;
    return fail("no form line");
  }
  return true;
}

}  // namespace stowkit::gui
