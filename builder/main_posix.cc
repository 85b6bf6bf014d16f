// The native Linux builder: the Windows builder's command line (only "-" introduces a
// switch, and -h is implied), the same engine, the same bytes.
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buildjob.h"
#include "disk_posix.h"
#include "reproducible.h"
#include "sfxtool.h"
#include "stowkit.h"
#include "dialogs_make.h"
#include "swutils.h"
#include "u_messages.h"

extern "C" const uint8_t stowkit_sfxhead_begin[], stowkit_sfxhead_end[];
extern "C" const uint8_t stowkit_selfdelete_begin[], stowkit_selfdelete_end[];
extern "C" const uint8_t stowkit_manifest_begin[], stowkit_manifest_end[];
extern "C" const uint8_t stowkit_help_begin[], stowkit_help_end[];

namespace stowkit {
namespace {

constexpr char kUsage[] =
    "usage: stowkit [switches] <source> <target> [executable] [custom folder] [parameters]"
    " (stowkit --help for the switches)\n";


void OnInterrupt(int) {
  if (CancelRequested) _exit(130);  // a second Ctrl+C ends at once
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
    shown_ = true;
  }
  ~TerminalProgress() override {
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  int64_t lastMs_ = 0;
  bool shown_ = false;
};

void PrintHelp() {
  std::fwrite(stowkit_help_begin, 1, size_t(stowkit_help_end - stowkit_help_begin), stdout);
  std::printf(
      "\nNative builder options:\n"
      "--threads N   - compression threads (default: one per processor)\n"
      "--level N     - compression level from 1 (fastest) to 12 (smallest file), default 9;\n"
      "                the same as the switch -lN\n"
      "--codepage N  - ANSI code page of the stored names and texts (default 936)\n"
      "--help, --version\n");
  PrintSfxToolHelp();
}

bool ParseNumber(const char* text, int min, int max, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || v < min || v > max) return false;
  *value = int(v);
  return true;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  msg::SetLanguage(msg::LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                           std::getenv("LANG")));
  if (IsSfxToolCommand(argc, argv)) return RunSfxToolCommand(argc, argv);
  // Chunk buffers (megabytes each, freed on other threads than they were made on) go
  // straight back to the system: with the C library's sliding threshold they would stay in
  // its per-thread pools, and the process would hold far more than the build's budget.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  int threads = 0;
  int level = 0;  // 0: none given
  int codePage = 936;
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      PrintHelp();
      return kExitOk;
    }
    if (a == "--version") {
      std::printf("stowkit %s\n", STOWKIT_VERSION);
      return kExitOk;
    }
    if (a == "--level") {
      if (i + 1 >= argc ||
          !ParseNumber(argv[i + 1], kMinCompressionLevel, kMaxCompressionLevel, &level)) {
        std::fprintf(stderr, "stowkit: --level needs a number from %d to %d\n%s",
                     kMinCompressionLevel, kMaxCompressionLevel, kUsage);
        return kExitInvalidInput;
      }
      ++i;
      continue;
    }
    if (a == "--threads" || a == "--codepage") {
      int* target = a == "--threads" ? &threads : &codePage;
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], 1, a == "--threads" ? 1024 : 65535, target)) {
        std::fprintf(stderr, "stowkit: %s needs a number\n%s", a.c_str(), kUsage);
        return kExitInvalidInput;
      }
      ++i;
      continue;
    }
    parameters.push_back(a);
  }

  ListCommandLine cl(parameters, false);
  int switchLevel = kDefaultCompressionLevel;
  std::string refusedLevel;
  if (!LevelSwitch(cl, &switchLevel, &refusedLevel)) {
    MakeDialogs()->ShowError(FormatText(msg::Text(msg::kLevelInvalid), {refusedLevel}));
    return kExitInvalidInput;
  }
  BuildOptions options;
  RunFlags flags;
  ReadCommandLine(cl, &options, &flags);
  flags.HideMainWindow = true;
  if (!flags.CommandLineBuild) {
    std::fputs(kUsage, stderr);
    return kExitInvalidInput;
  }

  PosixDisk disk(codePage);
  if (!disk.CodePageAvailable()) {
    std::fprintf(stderr, "stowkit: code page %d is not available\n", codePage);
    return kExitInvalidInput;
  }
  // The texts that go into the SFX file as they are: in the stored code page.
  for (std::string* text : {&options.CmdParameters, &options.CustomFolder}) {
    std::string stored;
    if (!disk.Encode(*text, &stored)) {
      std::fprintf(stderr, "stowkit: %s\n",
                   FormatText(msg::Text(msg::kTextNotInCodePage), {std::to_string(codePage), *text}).c_str());
      return kExitInvalidInput;
    }
    *text = stored;
  }

  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  SeedInstanceNumbers(uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^ uint64_t(getpid()));
  signal(SIGINT, OnInterrupt);

  std::unique_ptr<Dialogs> dialogs = MakeDialogs();
  SwResourcePatcher patcher;
  BuildProgress silent;
  TerminalProgress terminal;
  BuildContext ctx;
  ctx.disk = &disk;
  ctx.dialogs = dialogs.get();
  ctx.progress = isatty(STDERR_FILENO) ? static_cast<BuildProgress*>(&terminal) : &silent;
  ctx.patcher = &patcher;
  ctx.commandLine = &cl;
  ctx.flags = flags;
  ctx.sfxHead = {stowkit_sfxhead_begin, size_t(stowkit_sfxhead_end - stowkit_sfxhead_begin)};
  ctx.selfDelete = {stowkit_selfdelete_begin,
                    size_t(stowkit_selfdelete_end - stowkit_selfdelete_begin)};
  ctx.manifest = {stowkit_manifest_begin, size_t(stowkit_manifest_end - stowkit_manifest_begin)};
  ctx.nextInstanceNumber = NextInstanceNumber;
  ctx.threads = ThreadCount(threads);
  ctx.level = level ? level : switchLevel;
  ctx.storeIdenticalOnce = StoreIdenticalOnceSwitch(cl);
  ctx.warnLongPaths = true;
  std::string sourceDateError;
  if (!ReadSourceDate(&ctx, &sourceDateError)) {
    std::fprintf(stderr, "stowkit: %s\n", sourceDateError.c_str());
    return kExitInvalidInput;
  }
  return RunWindowlessBuild(options, ctx);
}

}  // namespace
}  // namespace stowkit

int main(int argc, char** argv) { return stowkit::Main(argc, argv); }
