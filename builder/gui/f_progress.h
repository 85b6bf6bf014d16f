// The progress dialog: a modal window that runs one build once it is on screen and shows
// its progress; its modal result is 1 when the build ended normally, 2 after a cancel or an
// error.
#ifndef STOWKIT_BUILDER_GUI_F_PROGRESS_H
#define STOWKIT_BUILDER_GUI_F_PROGRESS_H

#include <functional>

#include "buildjob.h"
#include "form.h"

namespace stowkit {

// The private message a form posts to itself when shown, with wParam = lParam = 0x0D00.
inline constexpr UINT StartMessage = 0x0D00;

class Tfprogress : public gui::Form, public BuildProgress {
 public:
  // runBuild reads the options from the main window and runs BuildSfx with this dialog.
  Tfprogress(HWND mainWindow, std::function<bool(BuildProgress&)> runBuild);

  // BuildProgress
  bool Exists() const override { return true; }
  void SetSourceLine(const std::string& text) override;
  void SetTargetLine(const std::string& text) override;
  void ReportProgress(int32_t doneInEntry, int32_t entrySize, int64_t finishedBytes,
                      int64_t totalBytes) override;
  void Dispatch() override;
  void ReportScan(uint64_t folders, uint64_t files) override;

 protected:
  void OnCreate() override;
  void OnShow() override;
  void OnClick(const std::string& name) override;
  bool OnKeyDown(UINT vk) override;
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) override;
  bool OnClose() override { return false; }

 private:
  void RunBuild();
  void Pump();
  HWND main_;
  std::function<bool(BuildProgress&)> runBuild_;
  ULONGLONG lastScanReport_ = 0;
  ULONGLONG lastPaint_ = 0;
  // What the bars and the size text show (the bars start at 0, the text empty).
  int fileBar_ = 0, totalBar_ = 0;
  std::string sizeText_;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_F_PROGRESS_H
