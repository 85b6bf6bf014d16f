/*
 * Drives the builder's main window: control states are read into a MainValues snapshot, the rules
 * of f_stowkit_logic change that snapshot, and the results are written back to the controls.
 * Creation fills the controls from the command line or the saved settings, and showing the window
 * applies the enabling rules. A click on bmake, or the start message of a command-line build,
 * leads to bmakeClick, which checks the options and runs the build inside a modal progress dialog.
 * While that dialog runs, building_ blocks a second build and keeps the window from closing.
 */
#include "f_stowkit.h"

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "aux_windows.h"
#include "f_progress.h"
#include "settings.h"
#include "stowkit.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

namespace {

// The folder part of a path (up to its last backslash, colon included) and the name part;
// double-byte characters are stepped over whole.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  // For "C:\dir\a.exe" the last hit is the backslash at index 6, so cut is 7: folder "C:\dir\",
  // name "a.exe". Without a separator the folder is empty.
  size_t cut = 0;
  for (const char* p = path.c_str(); *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == ':') cut = size_t(p - path.c_str()) + 1;
  }
  *folder = path.substr(0, cut);
  *name = path.substr(cut);
}

// The selection can be set once the dialog exists, hence the wait for BFFM_INITIALIZED. data is
// the lParam of BROWSEINFOA, here an ANSI path or 0; TRUE tells the dialog it is a path and not an
// item list.
int CALLBACK BrowseCallback(HWND dialog, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED && data) SendMessageW(dialog, BFFM_SETSELECTIONA, TRUE, data);
  return 0;
}

// Runs an open or save dialog; true with the chosen path.
bool FileDialog(HWND owner, bool save, const char* filter, const std::string& folder,
                const std::string& file, std::string* chosen) {
  // The buffer carries the suggested name in and the chosen path out. It starts zeroed and at most
  // 32767 characters are copied, so a terminator remains.
  std::vector<char> buffer(32768, '\0');
  file.copy(buffer.data(), std::min(file.size(), buffer.size() - 1));
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = DWORD(buffer.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = "exe";
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  const BOOL ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  // A cancel or an error leaves *chosen as it was.
  if (!ok) return false;
  *chosen = buffer.data();
  return true;
}

}  // namespace

Tfstowkit::Tfstowkit(MainWindowContext& app) : Form("FSTOWKIT"), app_(app) {}

// The snapshot covers the edits, the checkable controls and the controls under the rules; the
// Write methods below copy its three parts back separately.
gui::MainValues Tfstowkit::ReadValues() const {
  gui::MainValues v;
  for (const std::string& name : gui::kOptionEdits) v.text[name] = gui::GetText(Control(name.c_str()));
  for (const std::string& name : gui::CheckableControls()) v.checked[name] = gui::IsChecked(Control(name.c_str()));
  for (const std::string& name : gui::RuleControls()) v.enabled[name] = IsWindowEnabled(Control(name.c_str())) != FALSE;
  return v;
}

void Tfstowkit::WriteTexts(const gui::MainValues& v) {
  for (const auto& [name, text] : v.text) {
    // Equal texts are skipped, so an edit that already shows the value keeps its caret and
    // selection.
    if (gui::GetText(Control(name.c_str())) != text) gui::SetText(Control(name.c_str()), text);
  }
}

void Tfstowkit::WriteChecks(const gui::MainValues& v) {
  // BM_SETCHECK raises no click notification, so writing the checks does not run the rules again.
  for (const auto& [name, checked] : v.checked) gui::SetChecked(Control(name.c_str()), checked);
}

void Tfstowkit::WriteEnabled(const gui::MainValues& v) {
  for (const auto& [name, enabled] : v.enabled) {
    HWND h = Control(name.c_str());
    if (h && (IsWindowEnabled(h) != FALSE) != enabled) EnableWindow(h, enabled);
  }
}

void Tfstowkit::OnCreate() {
  char caption[512];
  std::snprintf(caption, sizeof caption, "%s %s", Layout().caption.c_str(),
                ShortVersion(GetFileVersionText(app_.ownPath)).c_str());
  SetCaption(gui::Widen(caption, CP_UTF8));
  gui::SetText(Control("lweb"), msg::kMakerWebAddress);
  // The controls are read first, so a value the loader does not fill keeps the state the layout
  // gave it. Enabled states are left to OnShow.
  gui::MainValues v = ReadValues();
  if (app_.flags.CommandLineBuild) {
    gui::ControlsFromOptions(app_.commandLineOptions, app_.build.solid, &v);
  } else {
    gui::LoadSettings(&v);
  }
  WriteTexts(v);
  WriteChecks(v);
  DragAcceptFiles(Handle(), TRUE);
}

void Tfstowkit::OnShow() {
  rbextractionmodeClick();
  rbextractionfolderClick(false);
  SetFocus(Control("bmake"));
  // Posted and not called directly, so a command-line build starts from the message loop after
  // Show has returned.
  PostMessageW(Handle(), StartMessage, StartMessage, StartMessage);
}

// For a radio button, Form::Handle has already moved the check mark, so the rules called here read
// the new choice. Check boxes need no branch, as their state is read when a build starts.
void Tfstowkit::OnClick(const std::string& name) {
  if (name == "rbopenfolder" || name == "rbexecutefile") {
    rbextractionmodeClick();
  } else if (name == "rbtemp" || name == "rbdesktop" || name == "rbdocuments" || name == "rbcurrent" ||
             name == "rbselect" || name == "rbcustom") {
    rbextractionfolderClick(true);
  } else if (name == "rbuacnone" || name == "rbuachighest" || name == "rbuacadministrator") {
    rbuacautoelevationClick();
  } else if (name == "bsource") {
    bsourceClick();
  } else if (name == "btarget") {
    btargetClick();
  } else if (name == "bexecutablefile") {
    bexecutablefileClick();
  } else if (name == "benvvars") {
    benvvarsClick();
  } else if (name == "bmake") {
    bmakeClick();
  } else if (name == "labout") {
    ShowAboutBox(Handle());
  } else if (name == "lweb") {
    OpenDocument(gui::GetText(Control("lweb")));
  } else if (name == "ldonate") {
    OpenDocument(msg::kTranslatorPage);
  } else if (name == "lcmdline") {
    ShowCommandLineHelp(Handle(), reinterpret_cast<const char*>(app_.helpText.data), app_.helpText.size);
  } else if (name == "lcmdlinegen") {
    ShowCommandLineGenerator(Handle());
  }
}

bool Tfstowkit::OnKeyDown(UINT vk) {
  if (vk != VK_F1) return false;
  ShowAboutBox(Handle());
  return true;
}

LRESULT Tfstowkit::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (msg == StartMessage) {
    *handled = true;
    if (wParam == StartMessage && lParam == StartMessage && app_.flags.CommandLineBuild) bmakeClick();
  } else if (msg == WM_DROPFILES) {
    *handled = true;
    FormDropFiles(reinterpret_cast<HDROP>(wParam));
  }
  return 0;
}

void Tfstowkit::rbextractionmodeClick() {
  gui::MainValues v = ReadValues();
  gui::ApplyExtractionModeRule(v);
  WriteEnabled(v);
  // The checks are written as well because the mode rule runs the UAC rule, which may move the
  // delete choice.
  WriteChecks(v);
}

void Tfstowkit::rbextractionfolderClick(bool byClick) {
  gui::MainValues v = ReadValues();
  const bool focus = gui::ApplyExtractionFolderRule(v, byClick, IsWindowVisible(Handle()) != FALSE);
  WriteEnabled(v);
  // This must follow WriteEnabled: a disabled edit cannot take the focus.
  if (focus) SetFocus(Control("ecustomdir"));
}

void Tfstowkit::rbuacautoelevationClick() {
  gui::MainValues v = ReadValues();
  gui::ApplyUacRule(v);
  WriteEnabled(v);
  WriteChecks(v);
}

void Tfstowkit::bsourceClick() {
  const std::string current = gui::GetText(Control("esource"));
  const bool preselect = !current.empty() && app_.build.disk->FolderExists(current);
  char display[MAX_PATH] = "";
  BROWSEINFOA bi{};
  bi.hwndOwner = Handle();
  bi.pszDisplayName = display;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  bi.lpfn = BrowseCallback;
  // The dialog gets a pointer into current, so that string has to outlive the call.
  bi.lParam = preselect ? reinterpret_cast<LPARAM>(current.c_str()) : 0;
  LPITEMIDLIST pidl = SHBrowseForFolderA(&bi);
  if (!pidl) return;
  char path[MAX_PATH] = "";
  // An item without a file system path leaves the edit unchanged.
  if (SHGetPathFromIDListA(pidl, path) && path[0]) gui::SetText(Control("esource"), path);
  // The item list belongs to the caller and is freed with the COM allocator.
  CoTaskMemFree(pidl);
}

void Tfstowkit::btargetClick() {
  std::string folder, name, chosen;
  SplitPath(gui::GetText(Control("etarget")), &folder, &name);
  // The literal ends in one written zero; its own terminator is the second one that closes the
  // filter list.
  if (FileDialog(Handle(), true, "Executable files (*.exe)\0*.exe\0", folder, name, &chosen))
    gui::SetText(Control("etarget"), chosen);
}

void Tfstowkit::bexecutablefileClick() {
  std::string chosen;
  if (FileDialog(Handle(), false,
                 "Executable files (*.exe)\0*.exe\0Batch files (*.bat)\0*.bat\0All files (*.*)\0*.*\0",
                 gui::GetText(Control("esource")), gui::GetText(Control("eexecutablefile")), &chosen))
    gui::SetText(Control("eexecutablefile"), chosen);
}

void Tfstowkit::benvvarsClick() {
  std::string name;
  HWND edit = Control("ecustomdir");
  if (PickEnvironmentVariable(Handle(), &name)) {
    const std::wstring wide = gui::Widen(name, CP_ACP);
    // Replaces the selection or inserts at the caret, so the rest of the folder text stays; TRUE
    // lets the user undo it.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SetFocus(edit);
}

void Tfstowkit::bmakeClick() {
  // The modal loop keeps dispatching messages, so a second call could arrive during a build.
  if (building_) return;
  CancelRequested = false;  // a Cancel of the build before does not carry over
  const gui::MainValues values = ReadValues();
  BuildOptions options = gui::OptionsFromControls(values);
  const bool solid = gui::SolidFromControls(values);
  std::function<void(const BuildOptions&)> save;
  // For a command-line build save stays empty, so its options do not replace the user's saved
  // settings.
  if (!app_.flags.CommandLineBuild) save = [solid](const BuildOptions& o) { gui::SaveSettings(o, solid); };
  // The tree is listed once, by the build in the progress dialog, which shows the counts
  // and can be cancelled while it lists.
  if (PrepareBuild(options, app_.flags, *app_.build.disk, *app_.build.dialogs, save, nullptr,
                   TreeCheck::InBuild) != PrepareResult::Ready)
    return;
  int result = 0;
  {
    // The build takes the controls as they stand when it starts; the level, the threads
    // and the memory budget come from the command line.
    Tfprogress progress(Handle(), [this](BuildProgress& p) {
      const gui::MainValues now = ReadValues();
      // A copy, so the pointer to this dialog's progress does not stay behind in app_.build.
      BuildContext ctx = app_.build;
      ctx.progress = &p;
      ctx.solid = gui::SolidFromControls(now);
      return BuildSfx(gui::OptionsFromControls(now), ctx);
    });
    // Created ahead of ShowModal so that the labels exist and can be cleared; ShowModal then uses
    // the existing window.
    if (!progress.Create(Handle())) return;
    for (const char* label : {"lsize", "lsource", "ltarget"}) gui::SetText(progress.Control(label), "");
    building_ = true;
    result = progress.ShowModal(Handle());
    building_ = false;
  }
  // IDOK is 1, the result of a build that ended normally. After a cancel or an error the window
  // stays open with its values.
  if (result == IDOK) DestroyWindow(Handle());
}

void Tfstowkit::FormDropFiles(HDROP drop) {
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // n leaves out the terminator: a path of 10 characters needs 11 bytes, and the resize then
    // drops the zero. If several items of one kind are dropped, the last one wins.
    const UINT n = DragQueryFileA(drop, i, nullptr, 0);
    std::string path(size_t(n) + 1, '\0');
    DragQueryFileA(drop, i, path.data(), n + 1);
    path.resize(n);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass for a folder without the first
    // test.
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    switch (gui::ClassifyDrop(path, folder)) {
      case gui::DropTarget::Source: gui::SetText(Control("esource"), path); break;
      case gui::DropTarget::Executable: gui::SetText(Control("eexecutablefile"), path); break;
      case gui::DropTarget::None: break;
    }
  }
  // Frees the memory the system allocated for the drop, so the handle is unusable afterwards.
  DragFinish(drop);
}

}  // namespace stowkit
