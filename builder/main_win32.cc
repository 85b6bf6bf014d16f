// The Windows builder's entry: its four embedded resources, the command line, and either
// the windowless build or the main window.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "about_box_logic.h"
#include "buildjob.h"
#include "cmdline_win32.h"
#include "disk_win32.h"
#include "f_stowkit.h"
#include "reproducible.h"
#include "stowkit.h"
#include "dialogs_make.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {
namespace {

// LoadResourceData: a resource of the builder's own image, used in place for the life of
// the process.
bool LoadResourceData(const char* type, const char* name, Blob* blob) {
  HRSRC r = FindResourceA(nullptr, name, type);
  if (!r) return false;
  HGLOBAL g = LoadResource(nullptr, r);
  if (!g) return false;
  const DWORD size = SizeofResource(nullptr, r);
  if (size == 0) return false;
  const void* p = LockResource(g);
  if (!p) return false;
  blob->data = static_cast<const uint8_t*>(p);
  blob->size = size;
  return true;
}


// The compression threads of -tN; false (after the message) for a bad switch.
bool ReadThreads(const CommandLine& cl, Dialogs& dialogs, int* threads) {
  std::string bad;
  if (ReadThreadsSwitch(cl, threads, &bad)) return true;
  dialogs.ShowError(FormatText(msg::Text(msg::kThreadsSwitchInvalid), {bad}));
  return false;
}

bool IsNtFamily() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// Chinese for any Chinese user interface language (Simplified or Traditional, any
// territory), English for every other.
msg::Language UiLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? msg::Language::Chinese
                                                                   : msg::Language::English;
}

// The windows scale themselves to the screen's dots per inch (user32 has the call from
// Windows Vista on).
void DeclareDpiAware() {
  using SetAware = BOOL(WINAPI*)();
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetAware>(GetProcAddress(user32, "SetProcessDPIAware"))) set();
  }
}

// A windowless build in a console: Ctrl+C or Ctrl+Break cancels it (the build removes
// its temporary file and ends as cancelled); a second one, or the console closing, the
// user logging off or the system shutting down, removes the temporary files at once and
// ends the process. An earlier target stays as it was either way.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && !CancelRequested.exchange(true))
    return TRUE;
  RemoveTemporaryFilesNow();
  ExitProcess(CONTROL_C_EXIT);
  return TRUE;
}

int Main() {
  msg::SetLanguage(UiLanguage());
  DeclareDpiAware();
  AboutPageName = "stow-kit";
  Blob head, helper, manifest, help;
  // The command line first: a windowless build writes its messages to a console when it
  // has one, from the first message on.
  Win32CommandLine cl;
  BuildOptions CommandLineOptions;
  RunFlags flags;
  ReadCommandLine(cl, &CommandLineOptions, &flags);
  std::unique_ptr<Dialogs> dialogs = flags.HideMainWindow ? MakeConsoleDialogs() : nullptr;
  if (!dialogs) dialogs = MakeDialogs();
  Blob solidHead;
  if (!LoadResourceData("EXE", "SFXHEAD", &head) || !LoadResourceData("EXE", "SFXSOLID", &solidHead) ||
      !LoadResourceData("EXE", "SELFDELETE", &helper) ||
      !LoadResourceData("XML", "UAC", &manifest) || !LoadResourceData("TXT", "CMDLINE", &help)) {
    dialogs->ShowError(msg::Text(msg::kProgramDamaged));
    return kExitBuildError;
  }
  LARGE_INTEGER counter;
  SeedInstanceNumbers(QueryPerformanceCounter(&counter) ? uint32_t(counter.QuadPart) : GetTickCount());

  char decimal[8] = ".";
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal) > 0) {
    SetDecimalSeparator(decimal);
  }

  if (flags.HideMainWindow && !flags.CommandLineBuild) return kExitInvalidInput;
  int threads = 0;
  if (!ReadThreads(cl, *dialogs, &threads)) return kExitInvalidInput;
  int level = kDefaultCompressionLevel;
  std::string refusedLevel;
  if (!LevelSwitch(cl, &level, &refusedLevel)) {
    dialogs->ShowError(FormatText(msg::Text(msg::kLevelInvalid), {refusedLevel}));
    return kExitInvalidInput;
  }
  uint64_t memoryBudget = kDefaultMemoryBudget;
  std::string refusedMemory;
  if (!MemorySwitch(cl, &memoryBudget, &refusedMemory)) {
    dialogs->ShowError(FormatText(msg::Text(msg::kMemorySwitchInvalid), {refusedMemory}));
    return kExitInvalidInput;
  }

  Win32Disk disk;
  SwResourcePatcher patcher;
  NoResourcePatcher noPatching;
  BuildProgress noProgress;
  BuildContext ctx;
  ctx.disk = &disk;
  ctx.dialogs = dialogs.get();
  ctx.progress = &noProgress;
  ctx.patcher = IsNtFamily() ? static_cast<ResourcePatcher*>(&patcher) : &noPatching;
  ctx.commandLine = &cl;
  ctx.flags = flags;
  ctx.sfxHead = head;
  ctx.solidHead = solidHead;
  ctx.solid = SolidSwitch(cl);
  ctx.memoryBudget = memoryBudget;
  ctx.selfDelete = helper;
  ctx.manifest = manifest;
  ctx.nextInstanceNumber = NextInstanceNumber;
  ctx.threads = ThreadCount(threads);
  ctx.level = level;
  ctx.storeIdenticalOnce = StoreIdenticalOnceSwitch(cl);
  std::string sourceDateError;
  if (!ReadSourceDate(&ctx, &sourceDateError)) {
    dialogs->ShowError(sourceDateError);
    return kExitInvalidInput;
  }
  if (flags.HideMainWindow) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return RunWindowlessBuild(CommandLineOptions, ctx);
  }

  // The main window: filled from the command line (and building at once) or from the
  // saved settings; it ends the message loop when it closes.
  OleInitialize(nullptr);
  MainWindowContext app;
  app.flags = flags;
  app.commandLineOptions = CommandLineOptions;
  app.build = ctx;
  // The help window shows the English help text with the English windows.
  Blob englishHelp;
  app.helpText = msg::CurrentLanguage() == msg::Language::English && LoadResourceData("TXT", "CMDLINEEN", &englishHelp)
                     ? englishHelp
                     : help;
  char own[MAX_PATH * 2] = "";
  GetModuleFileNameA(nullptr, own, sizeof own);
  app.ownPath = own;
  int code = kExitOk;
  {
    Tfstowkit window(app);
    if (!window.Create(nullptr)) {
      dialogs->ShowError(msg::Text(msg::kProgramDamaged));
      code = kExitBuildError;
    } else {
      window.Show();
      gui::RunMessageLoop();
    }
  }
  OleUninitialize();
  return code;
}

}  // namespace
}  // namespace stowkit

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return stowkit::Main(); }
