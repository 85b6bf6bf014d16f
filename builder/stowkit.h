// The builder's entry logic: the command line into options and flags, PrepareBuild, and
// the windowless build with its exit code. Shared by the Windows and the native builder.
#ifndef STOWKIT_BUILDER_STOWKIT_H
#define STOWKIT_BUILDER_STOWKIT_H

#include <functional>

#include "buildjob.h"
#include "cmdline.h"
#include "options.h"

namespace stowkit {

// Exit codes of a windowless build.
constexpr int kExitOk = 0;
constexpr int kExitBuildError = 1;       // an error escaped the build
constexpr int kExitInvalidInput = 2;     // incomplete command line or failed validation
constexpr int kExitDeclined = 3;         // the user declined to overwrite the target
constexpr int kExitCancelled = 4;        // the build was cancelled

// Fills CommandLineOptions and RunFlags from the switches and positional parameters.
void ReadCommandLine(const CommandLine& cl, BuildOptions* options, RunFlags* flags);

// Invalid: the options cannot give a working SFX file (exit code 2). Refused: the source
// tree cannot be stored as it is (a name, a loop, no data; exit code 1, as when the build
// itself finds it). Neither creates the target.
enum class PrepareResult { Ready, Invalid, Declined, Refused };

// Where the source tree is checked: here, or by the build itself, which lists the tree in
// its progress dialog (with its counts and its cancel button) and refuses the same trees
// before the target is touched.
enum class TreeCheck { Here, InBuild };

// Normalises the options in place, saves them (when not a command-line build), validates
// them, asks before an existing target is replaced, and checks the source tree unless the
// build is to do it. sourceCheck (if given) receives what the check of the tree found.
PrepareResult PrepareBuild(BuildOptions& options, const RunFlags& flags, Disk& disk,
                           Dialogs& dialogs,
                           const std::function<void(const BuildOptions&)>& saveSettings = {},
                           SourceCheck* sourceCheck = nullptr, TreeCheck treeCheck = TreeCheck::Here);

// The pseudo-random numbers behind InstanceId: seeded once from the clock at start, then
// one number from 0 to 2,147,483,646 per build.
void SeedInstanceNumbers(uint64_t seed);
uint32_t NextInstanceNumber();

// Compression threads of one build: 1 to kMaxThreads.
constexpr int kMaxThreads = 1024;

// The number N of the switch "tN" (compression threads) into *threads, 0 when there is
// none. False for a switch beginning with "t" that is not 1 to kMaxThreads, which it
// copies into *badSwitch.
bool ReadThreadsSwitch(const CommandLine& cl, int* threads, std::string* badSwitch);
// The same, 0 also for a bad switch.
int ThreadsSwitch(const CommandLine& cl);

// The compression level of a switch "lN", N from 1 to 12 (the first such switch counts);
// kDefaultCompressionLevel without one. Any other switch beginning with "l" is refused:
// false, with that parameter in *refused.
bool LevelSwitch(const CommandLine& cl, int* level, std::string* refused);

// The switch "r": a file whose contents equal an earlier file's is stored once, the later
// one as a reference to the earlier entry's data.
bool StoreIdenticalOnceSwitch(const CommandLine& cl);

// The payload form: -zs the solid LZMA2 blocks, -zc (the default) zlib chunks per file.
bool SolidSwitch(const CommandLine& cl);

// The solid form's memory budget, -bN in MiB (kMinMemoryBudgetMiB to kMaxMemoryBudgetMiB):
// *bytes, or the default without the switch. False (and *refused) for a switch beginning
// with "b" that is not such a number.
constexpr int kMinMemoryBudgetMiB = 64;
constexpr int kMaxMemoryBudgetMiB = 65536;
bool MemorySwitch(const CommandLine& cl, uint64_t* bytes, std::string* refused);

// A windowless build warns (without refusing) when a stored path is longer than this.
constexpr size_t kLongPathWarning = 200;

// The compression threads of a build: the number asked for, else one per processor.
int ThreadCount(int requested);

// The windowless build (-h): PrepareBuild, then BuildSfx; errors are shown in a box.
int RunWindowlessBuild(BuildOptions options, BuildContext& context);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_STOWKIT_H
