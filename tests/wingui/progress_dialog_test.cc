// The progress dialog with the real build job: what it shows at each report.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_win32.h"
#include "f_progress.h"
#include "form.h"
#include "u_messages.h"

using namespace stowkit;

namespace {

struct Shown {
  int fileBar, totalBar;
  std::string size, source, target;
};

// Passes every call on to the dialog and notes what the dialog shows afterwards.
class Recorder : public BuildProgress {
 public:
  explicit Recorder(Tfprogress& d) : d_(d) {}
  bool Exists() const override { return true; }
  void SetSourceLine(const std::string& t) override { d_.SetSourceLine(t); }
  void SetTargetLine(const std::string& t) override { d_.SetTargetLine(t); }
  void ReportProgress(int32_t done, int32_t size, int64_t finished, int64_t total) override {
    d_.ReportProgress(done, size, finished, total);
    states.push_back({Pos("pbfile"), Pos("pbtotal"), gui::GetText(d_.Control("lsize")),
                      gui::GetText(d_.Control("lsource")), gui::GetText(d_.Control("ltarget"))});
    if (onReport) onReport();
  }
  void Dispatch() override { d_.Dispatch(); }
  int Pos(const char* name) { return int(SendMessageA(d_.Control(name), PBM_GETPOS, 0, 0)); }

  std::vector<Shown> states;
  std::function<void()> onReport;

 private:
  Tfprogress& d_;
};

class QuietDialogs : public Dialogs {
 public:
  void ShowError(const std::string& t) override { shown.push_back("error " + t); }
  void ShowInfo(const std::string& t) override { shown.push_back("info " + t); }
  void ShowWarning(const std::string& t) override { shown.push_back("warning " + t); }
  bool AskConfirmation(const std::string&, bool) override { return true; }
  void ShowBuildError(const BuildError& e) override { shown.push_back(std::string("build error ") + e.what()); }
  std::vector<std::string> shown;
};

uint32_t FixedInstance() { return 7; }

std::string Folder(const char* name) {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  std::string f = std::string(base) + "stowkit-gui-" + std::to_string(GetCurrentProcessId()) + "-" + name + "\\";
  CreateDirectoryA(f.c_str(), nullptr);
  return f;
}

void WriteFile(const std::string& path, size_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = char((i * 2654435761u) >> 13);
  DWORD put = 0;
  if (size) ::WriteFile(h, data.data(), DWORD(size), &put, nullptr);
  CloseHandle(h);
}

struct BuildRun {
  int result = 0;
  std::vector<Shown> states;
  std::vector<std::string> boxes;
};

// One build through a real progress dialog, as the main window runs it.
BuildRun BuildThroughDialog(const std::string& source, const std::string& target,
                       const std::function<void(Tfprogress&)>& onReport = {},
                       bool selfDelete = false) {
  static const uint8_t head[512] = {'M', 'Z'};
  static const uint8_t helper[64] = {'M', 'Z'};
  Win32Disk disk;
  QuietDialogs dialogs;
  NoResourcePatcher patcher;
  BuildRun run;
  Tfprogress* dialogPtr = nullptr;
  Tfprogress dialog(nullptr, [&](BuildProgress& p) {
    Recorder rec(static_cast<Tfprogress&>(p));
    if (onReport) rec.onReport = [&] { onReport(*dialogPtr); };
    BuildContext ctx;
    ctx.disk = &disk;
    ctx.dialogs = &dialogs;
    ctx.progress = &rec;
    ctx.patcher = &patcher;
    ctx.sfxHead = {head, sizeof head};
    ctx.selfDelete = {helper, sizeof helper};
    ctx.nextInstanceNumber = FixedInstance;
    ctx.threads = 2;
    BuildOptions o;
    o.Source = source;
    o.Target = target;
    o.SelfDeleteMode = selfDelete;
    const bool ok = BuildSfx(o, ctx);
    run.states = rec.states;
    return ok;
  });
  dialogPtr = &dialog;
  EXPECT_TRUE(dialog.Create(nullptr));
  for (const char* label : {"lsize", "lsource", "ltarget"}) gui::SetText(dialog.Control(label), "");
  run.result = dialog.ShowModal(nullptr);
  run.boxes = dialogs.shown;
  return run;
}

}  // namespace

TEST(ProgressDialog, FirstStateAndTheBarsOfA20MiBFile) {
  const std::string src = Folder("big");
  WriteFile(src + "big.bin", 20u << 20);
  const std::string target = Folder("out") + "big.exe";
  const BuildRun run = BuildThroughDialog(src, target);
  EXPECT_EQ(run.result, 1);
  ASSERT_EQ(run.states.size(), 5u);
  // Before the scan: the file bar full, the total bar empty, no size text yet.
  EXPECT_EQ(run.states[0].fileBar, 1000);
  EXPECT_EQ(run.states[0].totalBar, 0);
  EXPECT_EQ(run.states[0].source, msg::Text(msg::kInitializing));
  EXPECT_EQ(run.states[0].target, target);
  EXPECT_EQ(run.states[0].size, "");
  const int file[] = {1000, 0, 450, 900, 1000};
  const int total[] = {0, 0, 450, 900, 1000};
  const char* const size[] = {"", "0 B / 20.00 MB   (0%)", "9.00 MB / 20.00 MB   (45%)",
                              "18.00 MB / 20.00 MB   (90%)", "20.00 MB / 20.00 MB   (100%)"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(run.states[i].fileBar, file[i]) << i;
    EXPECT_EQ(run.states[i].totalBar, total[i]) << i;
    EXPECT_EQ(run.states[i].size, size[i]) << i;
  }
  EXPECT_EQ(run.states[1].source, src + "big.bin");
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0], std::string("info ") + msg::Text(msg::kBuildDone));
}

TEST(ProgressDialog, OnlyEmptyFilesLeaveTheSizeTextEmpty) {
  const std::string src = Folder("empty");
  CreateDirectoryA((src + "sub").c_str(), nullptr);
  WriteFile(src + "a.txt", 0);
  WriteFile(src + "sub\\b.txt", 0);
  // A payload without any data is refused, so the self-delete helper gives the file its
  // data; the helper entry is never reported.
  const BuildRun run = BuildThroughDialog(src, Folder("out2") + "empty.exe", {}, true);
  EXPECT_EQ(run.result, 1);
  ASSERT_EQ(run.states.size(), 3u);  // before the scan, then once per file
  for (const Shown& s : run.states) {
    EXPECT_EQ(s.size, "");
    EXPECT_EQ(s.totalBar, 0);
    EXPECT_EQ(s.fileBar, 1000);
  }
}

TEST(ProgressDialog, CancelTwiceIsCancelOnce) {
  const std::string src = Folder("cancel");
  WriteFile(src + "a.bin", 30u << 20);
  WriteFile(src + "b.bin", 1000);
  const std::string target = Folder("out3") + "cancel.exe";
  int reports = 0;
  const BuildRun run = BuildThroughDialog(src, target, [&](Tfprogress& d) {
    if (++reports == 2) {  // during the first file: two clicks on the cancel button
      PostMessageA(d.Control("bcancel"), BM_CLICK, 0, 0);
      PostMessageA(d.Control("bcancel"), BM_CLICK, 0, 0);
    }
  });
  EXPECT_EQ(run.result, 2);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0], std::string("warning ") + msg::Text(msg::kBuildCancelled));
  EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
  // The clicks were handled in the report after them; the job stopped before the next chunk.
  EXPECT_LE(run.states.size(), 4u);
}

TEST(ProgressDialog, StartMessageWithOtherParametersIsIgnored) {
  int builds = 0;
  Tfprogress dialog(nullptr, [&](BuildProgress&) {
    ++builds;
    return true;
  });
  ASSERT_TRUE(dialog.Create(nullptr));
  EXPECT_EQ(SendMessageA(dialog.Handle(), StartMessage, 1, StartMessage), 0);
  EXPECT_EQ(SendMessageA(dialog.Handle(), StartMessage, StartMessage, 0), 0);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(dialog.ShowModal(nullptr), 1);  // showing posts the real one
  EXPECT_EQ(builds, 1);
  // No system menu, no close box; a close request does not end it.
  EXPECT_EQ(GetWindowLongA(dialog.Handle(), GWL_STYLE) & WS_SYSMENU, 0);
  EXPECT_EQ(gui::ControlByName(dialog.Handle(), "bcancel"), dialog.Control("bcancel"));
  EXPECT_EQ(gui::ControlName(dialog.Control("pbtotal")), "pbtotal");
}

namespace {

// A key press as the keyboard delivers it: down and up to the control with the focus.
void PressKey(WORD vk) {
  HWND focus = GetFocus();
  const LPARAM scan = LPARAM(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(focus, WM_KEYDOWN, vk, 1 | scan);
  PostMessageW(focus, WM_KEYUP, vk, 1 | scan | (LPARAM(3) << 30));
}

}  // namespace

// By keyboard: the cancel button has the focus, Tab keeps it there (the only tab stop), and
// Esc or Space cancel like a click (the end-to-end keyboard test presses them for real). The "build" pumps the dialog's messages until it is
// cancelled, as the build job does between chunks.
TEST(ProgressDialog, TabKeepsTheCancelButtonAndEscOrSpaceCancel) {
  for (WORD cancelKey : {WORD(VK_ESCAPE), WORD(VK_SPACE)}) {
    std::vector<std::string> seen;
    Tfprogress* dialogPtr = nullptr;
    Tfprogress dialog(nullptr, [&](BuildProgress& p) {
      CancelRequested = false;
      HWND cancel = dialogPtr->Control("bcancel");
      auto pumpFor = [&](DWORD ms) {
        const DWORD end = GetTickCount() + ms;
        while (!CancelRequested && GetTickCount() < end) {
          p.Dispatch();
          Sleep(10);
        }
      };
      SetForegroundWindow(dialogPtr->Handle());
      pumpFor(300);
      seen.push_back(GetForegroundWindow() == dialogPtr->Handle() ? "in front" : "behind");
      seen.push_back(GetFocus() == cancel ? "focus" : "no focus");
      PressKey(VK_TAB);
      pumpFor(300);
      seen.push_back(GetFocus() == cancel ? "focus" : "no focus");
      PressKey(cancelKey);
      pumpFor(5000);
      seen.push_back(CancelRequested ? "cancelled" : "running");
      return !CancelRequested;
    });
    dialogPtr = &dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_EQ(dialog.ShowModal(nullptr), 2) << cancelKey;
    EXPECT_EQ(seen, (std::vector<std::string>{"in front", "focus", "focus", "cancelled"})) << cancelKey;
  }
  CancelRequested = false;
}

// Between two repaints the dialog answers every other message, the cancel button's
// included; the paint messages wait for the next full pump.
TEST(ProgressDialog, PaintWaitsForTheFullPumpClicksDoNot) {
  Tfprogress dialog(nullptr, [](BuildProgress&) { return true; });
  ASSERT_TRUE(dialog.Create(nullptr));
  ShowWindow(dialog.Handle(), SW_SHOWNA);
  HWND label = dialog.Control("lsource");
  MSG m;
  // The quit message an earlier modal loop put back comes whatever the range asked for.
  while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  CancelRequested = false;
  gui::SetText(label, "C:\\src\\a.txt");
  PostMessageA(dialog.Control("bcancel"), BM_CLICK, 0, 0);
  gui::PumpMessagesButPaint();
  EXPECT_TRUE(CancelRequested) << "the click is handled";
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, WM_PAINT - 1, PM_NOREMOVE)) << "nothing else left: " << m.message;
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "a repaint waits";
  EXPECT_EQ(gui::GetText(label), "C:\\src\\a.txt");
  gui::PumpMessages();
  EXPECT_FALSE(GetUpdateRect(label, nullptr, FALSE)) << "painted by the full pump";
  CancelRequested = false;
  ShowWindow(dialog.Handle(), SW_HIDE);
}
