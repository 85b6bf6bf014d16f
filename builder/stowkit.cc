#include "stowkit.h"

#include <algorithm>
#include <thread>

#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

void ReadCommandLine(const CommandLine& cl, BuildOptions* o, RunFlags* f) {
  *o = BuildOptions();
  *f = RunFlags();
  auto has = [&](const char* name) { return HasSwitch(cl, name); };
  // Within a group the earlier switch of each list wins, whatever the command line's order.
  if (has("mf")) o->ExtractionMode = ExtractAndRun;
  if (has("fd")) o->ExtractionFolder = FolderDesktop;
  else if (has("fp")) o->ExtractionFolder = FolderDocuments;
  else if (has("fc")) o->ExtractionFolder = FolderCurrent;
  else if (has("fs")) o->ExtractionFolder = FolderSelect;
  else if (has("fm")) o->ExtractionFolder = FolderCustom;
  o->OpenFolder = has("e");
  if (has("dr")) o->DeleteMode = DeleteOnReboot;
  else if (has("dn")) o->DeleteMode = DoNotDelete;
  if (has("ws")) o->WorkingDirectory = WdSfxFolder;
  else if (has("wc")) o->WorkingDirectory = WdInherited;
  o->OneInstance = has("i");
  o->SilentMode = has("s");
  o->SelfDeleteMode = has("d");
  if (has("uh")) o->UACAutoElevation = UacHighest;
  else if (has("ua")) o->UACAutoElevation = UacAdministrator;
  if (has("oo")) o->OverwriteMode = OverwriteAll;
  else if (has("os")) o->OverwriteMode = OverwriteSkip;
  f->OverwriteTarget = has("o");
  f->ReportSuccess = !has("c");
  f->HideMainWindow = has("h");

  o->Source = GetPositionalParameter(cl, 1);
  o->Target = GetPositionalParameter(cl, 2);
  if (o->ExtractionMode == ExtractAndRun) {
    f->RequiredParameterCount = 3;
    o->ExecutableFile = GetPositionalParameter(cl, 3);
  }
  if (o->ExtractionFolder == FolderCustom) {
    f->RequiredParameterCount += 1;
    o->CustomFolder = GetPositionalParameter(cl, f->RequiredParameterCount);
  }
  if (o->ExtractionMode == ExtractAndRun) {
    o->CmdParameters = GetPositionalParameter(cl, f->RequiredParameterCount + 1);
  }
  f->CommandLineBuild = PositionalParameterCount(cl) >= f->RequiredParameterCount;
}

namespace {

// The last part of a path (after its last separator, a trail byte never counting as one).
std::string TargetLeafName(const std::string& path, const Disk& disk) {
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (disk.IsPathLeadByte(c) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    ++i;
    if (c == '/' || c == static_cast<unsigned char>(disk.Separator())) start = i;
  }
  return path.substr(start);
}

}  // namespace

PrepareResult PrepareBuild(BuildOptions& o, const RunFlags& flags, Disk& disk, Dialogs& dialogs,
                           const std::function<void(const BuildOptions&)>& saveSettings,
                           SourceCheck* sourceCheck, TreeCheck treeCheck) {
  NormalizeBuildPaths(o, disk);
  if (!flags.CommandLineBuild && saveSettings) saveSettings(o);
  if (!disk.FolderExists(o.Source)) {
    dialogs.ShowError(FormatText(msg::Text(msg::kSourceMissing), {o.Source}));
    return PrepareResult::Invalid;
  }
  if (o.ExtractionMode == ExtractAndRun) {
    if (!disk.FileExists(o.ExecutableFile)) {
      dialogs.ShowError(FormatText(msg::Text(msg::kExecutableMissing), {o.ExecutableFile}));
      return PrepareResult::Invalid;
    }
    if (!disk.PathStartsWith(o.ExecutableFile, o.Source)) {
      dialogs.ShowError(FormatText(msg::Text(msg::kExecutableOutside), {o.ExecutableFile, o.Source}));
      return PrepareResult::Invalid;
    }
  }
  // A link as target would be replaced by the SFX file, or written through into the file
  // it leads to: neither is what the user asked for.
  if (disk.IsLink(o.Target)) {
    dialogs.ShowError(FormatText(msg::Text(msg::kTargetIsLink), {o.Target}));
    return PrepareResult::Invalid;
  }
  // A target must be a file name: not empty, not ending in a separator, not a folder.
  const std::string targetName = TargetLeafName(o.Target, disk);
  if (targetName.empty() || disk.FolderExists(o.Target) ||
      (disk.FileExists(o.Target) && !disk.IsRegularFile(o.Target))) {
    dialogs.ShowError(FormatText(msg::Text(msg::kTargetNotAFile), {o.Target}));
    return PrepareResult::Invalid;
  }
  if (o.ExtractionMode == ExtractAndRun &&
      (disk.SamePath(o.Target, o.ExecutableFile) ||
       (!disk.FileIdentity(o.Target).empty() &&
        disk.FileIdentity(o.Target) == disk.FileIdentity(o.ExecutableFile)))) {
    dialogs.ShowError(FormatText(msg::Text(msg::kTargetIsExecutable), {o.Target}));
    return PrepareResult::Invalid;
  }
  // The head would take an empty custom folder for "\", the root of the current drive.
  if (o.ExtractionFolder == FolderCustom && o.CustomFolder.empty()) {
    dialogs.ShowError(msg::Text(msg::kCustomFolderEmpty));
    return PrepareResult::Invalid;
  }
  // The settings block holds 260 bytes of it: a longer one, cut, names another folder.
  if (o.ExtractionFolder == FolderCustom && o.CustomFolder.size() > kCustomFolderField - 1) {
    dialogs.ShowError(FormatText(msg::Text(msg::kCustomFolderTooLong),
                                 {std::to_string(o.CustomFolder.size()), o.CustomFolder}));
    return PrepareResult::Invalid;
  }
  // The SFX file is written beside the target and renamed at the end: its folder must take
  // a new file (a folder still to be created is tried by the build itself).
  const std::string folder = o.Target.substr(0, o.Target.size() - targetName.size());
  if (!folder.empty() && disk.FolderExists(folder)) {
    try {
      std::string probe;
      disk.CreateBeside(o.Target, &probe).reset();
      disk.RemoveTemporary(probe);
    } catch (const BuildError& e) {
      dialogs.ShowError(e.what());  // names the folder and the system's reason
      return PrepareResult::Invalid;
    }
  }
  if (!flags.OverwriteTarget && disk.FileExists(o.Target)) {
    if (!dialogs.AskConfirmation(msg::Text(msg::kTargetExists), false)) return PrepareResult::Declined;
  }
  if (treeCheck == TreeCheck::InBuild) return PrepareResult::Ready;
  // The tree as the build would store it: refused here, before the target is touched.
  const SourceCheck check = CheckSource(o, disk);
  if (!check.ok) {
    dialogs.ShowBuildError(BuildError(check.error, check.path));
    return PrepareResult::Refused;
  }
  if (sourceCheck) *sourceCheck = check;
  return PrepareResult::Ready;
}

namespace {
uint64_t g_random = 0;
}

void SeedInstanceNumbers(uint64_t seed) { g_random = seed; }

// A 64-bit linear congruential generator; its high bits give the numbers.
uint32_t NextInstanceNumber() {
  g_random = g_random * 6364136223846793005ULL + 1442695040888963407ULL;
  return uint32_t((g_random >> 33) % 2147483647ULL);
}

bool ReadThreadsSwitch(const CommandLine& cl, int* threads, std::string* badSwitch) {
  *threads = 0;
  for (const std::string& p : cl.Parameters()) {
    if (!cl.IsSwitchParameter(p) || p.size() < 2 || (p[1] != 't' && p[1] != 'T')) continue;
    // Every switch that begins with "t" is this one: -t, -t0, -t-2, -tx and -t99999999
    // are refused rather than taken for the default.
    int n = 0;
    size_t i = 2;
    for (; i < p.size() && p[i] >= '0' && p[i] <= '9' && n <= kMaxThreads; ++i)
      n = n * 10 + (p[i] - '0');
    if (p.size() == 2 || i != p.size() || n < 1 || n > kMaxThreads) {
      if (badSwitch) *badSwitch = p;
      return false;
    }
    *threads = n;
    return true;
  }
  return true;
}

int ThreadsSwitch(const CommandLine& cl) {
  int n = 0;
  return ReadThreadsSwitch(cl, &n, nullptr) ? n : 0;
}

bool LevelSwitch(const CommandLine& cl, int* level, std::string* refused) {
  *level = kDefaultCompressionLevel;
  bool found = false;
  for (const std::string& p : cl.Parameters()) {
    if (!cl.IsSwitchParameter(p) || p.size() < 2 || (p[1] != 'l' && p[1] != 'L')) continue;
    int n = 0;
    size_t i = 2;
    for (; i < p.size() && i < 4 && p[i] >= '0' && p[i] <= '9'; ++i) n = n * 10 + (p[i] - '0');
    if (i == 2 || i != p.size() || n < kMinCompressionLevel || n > kMaxCompressionLevel) {
      *refused = p;
      return false;
    }
    if (!found) *level = n;
    found = true;
  }
  return true;
}

bool StoreIdenticalOnceSwitch(const CommandLine& cl) { return HasSwitch(cl, "r"); }

bool SolidSwitch(const CommandLine& cl) { return HasSwitch(cl, "zs"); }

bool MemorySwitch(const CommandLine& cl, uint64_t* bytes, std::string* refused) {
  *bytes = kDefaultMemoryBudget;
  for (const std::string& p : cl.Parameters()) {
    if (!cl.IsSwitchParameter(p) || p.size() < 2 || (p[1] != 'b' && p[1] != 'B')) continue;
    int64_t n = 0;
    size_t i = 2;
    for (; i < p.size() && p[i] >= '0' && p[i] <= '9' && n <= kMaxMemoryBudgetMiB; ++i)
      n = n * 10 + (p[i] - '0');
    if (i == 2 || i != p.size() || n < kMinMemoryBudgetMiB || n > kMaxMemoryBudgetMiB) {
      *refused = p;
      return false;
    }
    *bytes = uint64_t(n) << 20;
    return true;
  }
  return true;
}

int ThreadCount(int requested) {
  if (requested > 0) return requested;
  const int processors = int(std::thread::hardware_concurrency());
  return processors > 0 ? processors : 1;
}

int RunWindowlessBuild(BuildOptions options, BuildContext& ctx) {
  // One thread compresses on the calling thread and has one helper for the file system,
  // which also lists large folders with it.
  ctx.disk->SetListingThreads(std::max(ctx.threads, 2));
  SourceCheck check;
  switch (PrepareBuild(options, ctx.flags, *ctx.disk, *ctx.dialogs, {}, &check)) {
    case PrepareResult::Invalid: return kExitInvalidInput;
    case PrepareResult::Refused: return kExitBuildError;
    case PrepareResult::Declined: return kExitDeclined;
    case PrepareResult::Ready: break;
  }
  // The temporary folder adds about 40 characters in front of every stored path.
  if (ctx.warnLongPaths && check.longestStoredLength > kLongPathWarning) {
    ctx.dialogs->ShowWarning(FormatText(
        msg::Text(msg::kLongestPathWarning), {std::to_string(check.longestStoredLength), check.longestPath}));
  }
  ctx.scanned = check.files;
  ctx.scannedSource = check.source;
  ctx.scannedSkipped = check.skipped;
  try {
    return BuildSfx(options, ctx) ? kExitOk : kExitCancelled;
  } catch (const BuildError& e) {
    ctx.dialogs->ShowBuildError(e);
    return kExitBuildError;
  } catch (const std::exception& e) {
    ctx.dialogs->ShowBuildError(BuildError(e.what()));
    return kExitBuildError;
  }
}

}  // namespace stowkit
