#include "f_progress.h"

#include "f_progress_logic.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

Tfprogress::Tfprogress(HWND mainWindow, std::function<bool(BuildProgress&)> runBuild)
    : Form("FPROGRESS"), main_(mainWindow), runBuild_(std::move(runBuild)) {}

void Tfprogress::OnCreate() {
  if (main_) SetCaption(gui::GetWideText(main_));
}

// The cancel button has the focus, so Space presses it too.
void Tfprogress::OnShow() {
  SetFocus(Control("bcancel"));
  PostMessageW(Handle(), StartMessage, StartMessage, StartMessage);
}

void Tfprogress::OnClick(const std::string& name) {
  if (name == "bcancel") CancelRequested = true;
}

// Esc cancels like a click on the button.
bool Tfprogress::OnKeyDown(UINT vk) {
  if (vk != VK_ESCAPE) return false;
  if (IsWindowEnabled(Control("bcancel"))) CancelRequested = true;
  return true;
}

LRESULT Tfprogress::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (msg == StartMessage) {
    *handled = true;
    if (wParam == StartMessage && lParam == StartMessage) RunBuild();
  }
  return 0;
}

void Tfprogress::RunBuild() {
  int result = IDCANCEL;
  try {
    result = runBuild_(*this) ? IDOK : IDCANCEL;
  } catch (const std::exception& e) {
    // The standard error box, titled with the application's title.
    MessageBoxW(Handle(), gui::MessageText(e.what()).c_str(), L"Stowkit", MB_OK | MB_ICONERROR | MB_APPLMODAL);
  }
  SetModalResult(result);
}

// The source line shows a path, or the build job's word before the scan.
void Tfprogress::SetSourceLine(const std::string& text) {
  if (text == msg::Text(msg::kInitializing)) {
    gui::SetWideText(Control("lsource"), gui::MessageText(text));
  } else {
    gui::SetText(Control("lsource"), text);
  }
}
void Tfprogress::SetTargetLine(const std::string& text) { gui::SetText(Control("ltarget"), text); }

void Tfprogress::ReportProgress(int32_t doneInEntry, int32_t entrySize, int64_t finishedBytes,
                                int64_t totalBytes) {
  if (!Handle()) return;
  const gui::ProgressView v = gui::ComputeProgress(doneInEntry, entrySize, finishedBytes, totalBytes);
  // A bar or text that stays as it is is not set again (a run of empty files changes
  // neither).
  if (v.fileBar != fileBar_) SendMessageW(Control("pbfile"), PBM_SETPOS, WPARAM(fileBar_ = v.fileBar), 0);
  if (v.totalBar != totalBar_) SendMessageW(Control("pbtotal"), PBM_SETPOS, WPARAM(totalBar_ = v.totalBar), 0);
  if (v.setSize && v.sizeText != sizeText_) gui::SetText(Control("lsize"), sizeText_ = v.sizeText);
  Pump();
}

void Tfprogress::Dispatch() { Pump(); }

// Every pending message, the cancel button's included, at each report; the windows are
// repainted a few dozen times a second, not once per file of a tree of small files.
void Tfprogress::Pump() {
  constexpr ULONGLONG kPaintIntervalMs = 40;
  const ULONGLONG now = GetTickCount64();
  if (now - lastPaint_ >= kPaintIntervalMs) {
    lastPaint_ = now;
    gui::PumpMessages();
  } else {
    gui::PumpMessagesButPaint();
  }
}

// The counts a few times a second, not per entry: a large tree would spend its time
// repainting.
void Tfprogress::ReportScan(uint64_t folders, uint64_t files) {
  constexpr ULONGLONG kIntervalMs = 200;
  const ULONGLONG now = GetTickCount64();
  if (now - lastScanReport_ < kIntervalMs) return;
  lastScanReport_ = now;
  if (!Handle()) return;
  gui::SetWideText(Control("lsource"), gui::MessageText(FormatText(msg::Text(msg::kScanning),
                                                                   {std::to_string(folders), std::to_string(files)})));
  gui::PumpMessages();
}

}  // namespace stowkit
