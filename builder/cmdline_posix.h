// The native tool's command line: the Windows builder's switches (only "-" introduces one)
// and the native options, read strictly. Anything that begins with "-" and is neither is
// refused, "--name=value" works for every option that takes a value, "--" ends the options,
// and the last of repeated values wins.
#ifndef STOWKIT_BUILDER_CMDLINE_POSIX_H
#define STOWKIT_BUILDER_CMDLINE_POSIX_H

#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"

namespace stowkit {

struct NativeCommandLine {
  enum class Command { Build, List, Verify, Extract, Help, Version };
  Command command = Command::Build;
  std::string commandName;              // "--list", "--verify" or "--extract"
  std::vector<std::string> switches;    // the builder's switches, as given
  std::vector<std::string> positional;  // in order, "--" not included
  int threads = 0;                      // 0: one per processor
  int level = 0;                        // 0: none given
  int codePage = 936;
  bool json = false;
  bool overwrite = false;
};

// False with the complaint (in the chosen language) in *error: the exit code is then 2.
// A code page is checked only for its digits here; whether it can be converted is the
// caller's question.
bool ParseNativeCommandLine(const std::vector<std::string>& args, NativeCommandLine* out,
                            std::string* error);

// 1 to 12 in decimal digits only (the text after "-l", or the value of --level).
bool ParseLevel(const std::string& digits, int* level);

// The builder's view of a parsed command line: the switches and the positional parameters,
// which may begin with "-" when they came after "--".
std::unique_ptr<CommandLine> BuilderCommandLine(const NativeCommandLine& parsed);

// The most positional parameters a build takes with these switches: source and target,
// the executable with -mf, a custom folder with -fm, its parameters with -mf, the icon
// source with -xcmv.
int MaxBuildParameters(const CommandLine& cl);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_CMDLINE_POSIX_H
