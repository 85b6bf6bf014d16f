// The native Linux builder: the Windows builder's command line (only "-" introduces a
// switch, and -h is implied) read strictly, the same engine, the same bytes; messages in
// the locale's language.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buildjob.h"
#include "chunk_compressor.h"
#include "cmdline_posix.h"
#include "disk_posix.h"
#include "reproducible.h"
#include "sfxtool.h"
#include "stowkit.h"
#include "dialogs_make.h"
#include "swutils.h"
#include "terminal_posix.h"
#include "u_messages.h"

extern "C" const uint8_t stowkit_sfxhead_begin[], stowkit_sfxhead_end[];
extern "C" const uint8_t stowkit_sfxhead_solid_begin[], stowkit_sfxhead_solid_end[];
extern "C" const uint8_t stowkit_selfdelete_begin[], stowkit_selfdelete_end[];
extern "C" const uint8_t stowkit_manifest_begin[], stowkit_manifest_end[];
extern "C" const uint8_t stowkit_help_en_begin[], stowkit_help_en_end[];
extern "C" const uint8_t stowkit_help_zh_begin[], stowkit_help_zh_end[];

namespace stowkit {
namespace {

void OnInterrupt(int) {
  if (CancelRequested) {  // a second Ctrl+C ends at once, leaving no temporary file
    RemoveTemporaryFilesNow();
    _exit(130);
  }
  CancelRequested = true;
}

// "bytes done of total (percent)" on one terminal line, at most a few times a second.
class TerminalProgress : public BuildProgress {
 public:
  bool Exists() const override { return true; }
  void ReportProgress(int32_t doneInEntry, int32_t, int64_t finished, int64_t total) override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const int64_t done = finished + doneInEntry;
    if (ms - lastMs_ < 200 && done < total) return;
    lastMs_ = ms;
    const int percent = total > 0 ? int(double(done) / double(total) * 100.0) : 0;
    std::fprintf(stderr, "\r%s / %s   (%d%%)   ", FormatSize(done).c_str(),
                 FormatSize(total).c_str(), percent);
    SetProgressLineOpen(true);
  }
  ~TerminalProgress() override { EndProgressLine(); }

 private:
  int64_t lastMs_ = 0;
};

std::string Say(const msg::Message& m, const std::vector<std::string>& args) {
  return FormatText(msg::Text(m), args);
}

void PrintHelp() {
  const bool chinese = msg::CurrentLanguage() == msg::Language::Chinese;
  const uint8_t* begin = chinese ? stowkit_help_zh_begin : stowkit_help_en_begin;
  const uint8_t* end = chinese ? stowkit_help_zh_end : stowkit_help_en_end;
  WriteStdout(std::string(reinterpret_cast<const char*>(begin), size_t(end - begin)));
}

// Every run ends here: output that was lost is an error, whatever the command did.
int Finish(int code) {
  std::string reason;
  if (FinishStdout(&reason)) return code;
  PrintMessage(Say(msg::kStdoutFailed, {reason}));
  return kExitBuildError;
}

int Build(const NativeCommandLine& parsed) {
  // Chunk buffers (megabytes each, freed on other threads than they were made on) go
  // straight back to the system: with the C library's sliding threshold they would stay in
  // its per-thread pools, and the process would hold far more than the build's budget.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::unique_ptr<CommandLine> cl = BuilderCommandLine(parsed);
  const int most = MaxBuildParameters(*cl);
  if (PositionalParameterCount(*cl) > most) {
    PrintMessage(Say(msg::kTooManyParameters, {GetPositionalParameter(*cl, most + 1)}));
    return kExitInvalidInput;
  }
  uint64_t memoryBudget = kDefaultMemoryBudget;
  std::string refusedMemory;
  if (!MemorySwitch(*cl, &memoryBudget, &refusedMemory)) {
    MakeDialogs()->ShowError(FormatText(msg::Text(msg::kMemorySwitchInvalid), {refusedMemory}));
    return kExitInvalidInput;
  }
  BuildOptions options;
  RunFlags flags;
  ReadCommandLine(*cl, &options, &flags);
  flags.HideMainWindow = true;
  if (!flags.CommandLineBuild) {
    PrintMessage(msg::Text(msg::kUsage));
    return kExitInvalidInput;
  }
  PosixDisk disk(parsed.codePage);
  if (!disk.CodePageAvailable()) {
    PrintMessage(Say(msg::kCodePageUnknown, {std::to_string(parsed.codePage)}));
    return kExitInvalidInput;
  }
  struct stat st;
  if (stat(options.Source.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    PrintMessage(Say(msg::kSourceIsFile, {options.Source}));
    return kExitInvalidInput;
  }
  // The texts that go into the SFX file as they are: in the stored code page.
  for (std::string* text : {&options.CmdParameters, &options.CustomFolder}) {
    std::string stored;
    if (!disk.Encode(*text, &stored)) {
      PrintMessage(Say(msg::kTextNotInCodePage, {std::to_string(parsed.codePage), *text}));
      return kExitInvalidInput;
    }
    *text = stored;
  }

  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  SeedInstanceNumbers(uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^ uint64_t(getpid()));
  signal(SIGINT, OnInterrupt);
  RemoveTemporaryFilesOnSignals();

  std::unique_ptr<Dialogs> dialogs = MakeDialogs();
  SwResourcePatcher patcher;
  BuildProgress silent;
  TerminalProgress terminal;
  BuildContext ctx;
  ctx.disk = &disk;
  ctx.dialogs = dialogs.get();
  ctx.progress = isatty(STDERR_FILENO) ? static_cast<BuildProgress*>(&terminal) : &silent;
  ctx.patcher = &patcher;
  ctx.commandLine = cl.get();
  ctx.flags = flags;
  ctx.sfxHead = {stowkit_sfxhead_begin, size_t(stowkit_sfxhead_end - stowkit_sfxhead_begin)};
  ctx.solidHead = {stowkit_sfxhead_solid_begin,
                   size_t(stowkit_sfxhead_solid_end - stowkit_sfxhead_solid_begin)};
  ctx.solid = SolidSwitch(*cl);
  ctx.memoryBudget = memoryBudget;
  ctx.selfDelete = {stowkit_selfdelete_begin,
                    size_t(stowkit_selfdelete_end - stowkit_selfdelete_begin)};
  ctx.manifest = {stowkit_manifest_begin, size_t(stowkit_manifest_end - stowkit_manifest_begin)};
  ctx.nextInstanceNumber = NextInstanceNumber;
  ctx.threads = ThreadCount(parsed.threads);
  ctx.level = parsed.level ? parsed.level : kDefaultCompressionLevel;
  ctx.storeIdenticalOnce = StoreIdenticalOnceSwitch(*cl);
  ctx.warnLongPaths = true;
  std::string sourceDateError;
  if (!ReadSourceDate(&ctx, &sourceDateError)) {
    PrintMessage(sourceDateError);
    return kExitInvalidInput;
  }
  return RunWindowlessBuild(options, ctx);
}

int Main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  msg::SetLanguage(msg::LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                           std::getenv("LANG")));
  NativeCommandLine parsed;
  std::string error;
  if (!ParseNativeCommandLine(std::vector<std::string>(argv + 1, argv + argc), &parsed, &error)) {
    PrintMessage(error);
    return kExitInvalidInput;
  }
  switch (parsed.command) {
    case NativeCommandLine::Command::Help:
      PrintHelp();
      return Finish(kExitOk);
    case NativeCommandLine::Command::Version:
      WriteStdout(std::string("stowkit ") + STOWKIT_VERSION + "\n");
      return Finish(kExitOk);
    case NativeCommandLine::Command::Build:
      return Finish(Build(parsed));
    default:
      return Finish(RunSfxToolCommand(parsed));
  }
}

}  // namespace
}  // namespace stowkit

int main(int argc, char** argv) { return stowkit::Main(argc, argv); }
