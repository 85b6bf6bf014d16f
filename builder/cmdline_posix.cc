/*
 * Turns the native tool's arguments into a NativeCommandLine, and that into a CommandLine which
 * HasSwitch and the other queries can read. Parsing takes three passes: help and version, then the
 * command, then everything else, since the command decides which options are allowed. Results go
 * into the caller's struct along the way and the first complaint ends the parse, so after a false
 * return the struct may be half filled.
 */
#include "cmdline_posix.h"

#include <strings.h>

#include "stowkit.h"
#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

namespace {

// The switches the Windows builder knows, without their "-" (compared ignoring case).
constexpr const char* kSwitches[] = {"mf", "me", "ft", "fd", "fp", "fc", "fs", "fm", "e",
                                     "dr", "dn", "di", "ws", "wc", "we", "i",  "s",  "d",
                                     "uh", "ua", "un", "oo", "os", "op", "o",  "c",  "h",
                                     "r",  "xcmv", "zc", "zs"};

// Skips the first character unchecked, so the argument must not be empty; the parser calls it only
// for arguments of two or more characters that begin with "-".
bool IsBuilderSwitch(const std::string& a) {
  for (const char* name : kSwitches)
    if (strcasecmp(a.c_str() + 1, name) == 0) return true;
  return false;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits only, min to max; no sign, no blanks, no overflow.
bool ParseCount(const std::string& digits, int min, int max, int* value) {
  // Nine digits stay below one billion, so std::stoi cannot overflow an int and throw. Leading
  // zeros count too: 0000000001 is refused.
  if (!AllDigits(digits) || digits.size() > 9) return false;
  const int v = std::stoi(digits);
  // On failure *value keeps what it had.
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

std::string Say(const msg::Message& m, const std::vector<std::string>& args) {
  return FormatText(msg::Text(m), args);
}

// A command line whose switches are known by position: a positional parameter that begins
// with "-" (after "--") stays positional.
class ParsedCommandLine : public CommandLine {
 public:
  explicit ParsedCommandLine(const NativeCommandLine& p) {
    // Switches come first whatever the order given, so an index into Parameters() is not a
    // position in the original arguments. The mark replaces the "-", one character for one, which
    // HasSwitch then strips with substr(1).
    for (const std::string& s : p.switches) parameters_.push_back(kMark + s.substr(1));
    for (const std::string& s : p.positional) parameters_.push_back(s);
  }
  std::vector<std::string> Parameters() const override { return parameters_; }
  bool IsSwitchParameter(const std::string& p) const override {
    return !p.empty() && p[0] == kMark;
  }
  int CompareLocaleText(const std::string& a, const std::string& b) const override {
    return strcasecmp(a.c_str(), b.c_str());
  }

 private:
  // Stands in for the "-" of a switch. No positional parameter can begin with it: the
  // parser refuses control characters at the start of one.
  static constexpr char kMark = '\x01';
  std::vector<std::string> parameters_;
};

}  // namespace

bool ParseLevel(const std::string& digits, int* level) {
  return ParseCount(digits, kMinCompressionLevel, kMaxCompressionLevel, level);
}

bool ParseNativeCommandLine(const std::vector<std::string>& args, NativeCommandLine* out,
                            std::string* error) {
  using Command = NativeCommandLine::Command;
  // --help and --version win wherever they stand before "--".
  for (const std::string& a : args) {
    // This pass does not know which arguments are values: "--threads --help" shows the help.
    if (a == "--") break;
    if (a == "--help") {
      out->command = Command::Help;
      return true;
    }
    if (a == "--version") {
      out->command = Command::Version;
      return true;
    }
  }
  // The command first, so that what does not go with it can say so.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a != "--list" && a != "--verify" && a != "--extract") continue;
    // Repeating the same command is accepted; two different ones are not.
    if (!out->commandName.empty() && out->commandName != a) {
      *error = Say(msg::kCommandsCombined, {out->commandName, a});
      return false;
    }
    out->commandName = a;
    out->command = a == "--list" ? Command::List : a == "--verify" ? Command::Verify : Command::Extract;
  }
  // Build is the struct's default, not something the passes set, so the caller must hand over a
  // fresh NativeCommandLine.
  const bool build = out->command == Command::Build;
  auto unknown = [&](const std::string& a) {
    *error = build ? Say(msg::kUnknownOption, {a})
                   : Say(msg::kUnknownOptionForCommand, {a, out->commandName});
    return false;
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are positional as well.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      // Checked after "--" too, because ParsedCommandLine would take such a parameter for a
      // switch.
      if (!a.empty() && a[0] == '\x01') {
        *error = Say(msg::kUnknownOption, {a});
        return false;
      }
      out->positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // Already taken by the second pass.
    if (a == "--list" || a == "--verify" || a == "--extract") continue;
    if (a[1] == '-') {
      // A long option: "--name value" or "--name=value".
      const size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      const bool takesValue = name == "--threads" || name == "--level" || name == "--codepage";
      if (!takesValue) {
        if (eq != std::string::npos) return unknown(a);
        if (a == "--json" || a == "--overwrite") {
          const char* with = a == "--json" ? "--list" : "--extract";
          // The command is known by now, so "--json --list" works as well as "--list --json".
          if (out->commandName != with) {
            *error = Say(msg::kOptionGoesWith, {a, with});
            return false;
          }
          (a == "--json" ? out->json : out->overwrite) = true;
          continue;
        }
        return unknown(a);
      }
      if (name == "--level" && !build) return unknown(name);
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like, and the increment keeps the loop from
        // reading it again as an option.
        value = args[++i];
      } else {
        *error = Say(msg::kOptionNeedsValue, {name});
        return false;
      }
      if (name == "--threads") {
        // A 0 is refused, as the struct uses it for one thread per processor. An empty value, as
        // in "--threads=", fails here as well.
        if (!ParseCount(value, 1, kMaxThreads, &out->threads)) {
          *error = Say(msg::kOptionRange, {name, "1", std::to_string(kMaxThreads), value});
          return false;
        }
      } else if (name == "--level") {
        if (!ParseLevel(value, &out->level)) {
          *error = Say(msg::kOptionRange, {name, std::to_string(kMinCompressionLevel),
                                           std::to_string(kMaxCompressionLevel), value});
          return false;
        }
      } else if (!ParseCount(value, 1, 65535, &out->codePage)) {
        *error = Say(msg::kCodePageUnknown, {value});
        return false;
      }
      continue;
    }
    // A switch of the Windows builder; -tN and -lN carry their number.
    if (!build) return unknown(a);
    // Setting this bit lowers an ASCII letter, so -T4 and -t4 are the same.
    const char kind = char(a[1] | 0x20);
    if (kind == 't' && !IsBuilderSwitch(a)) {
      if (!ParseCount(a.substr(2), 1, kMaxThreads, &out->threads)) {
        *error = Say(msg::kThreadsSwitchInvalid, {a});
        return false;
      }
      continue;
    }
    if (kind == 'b') {
      // The solid form's memory budget: read again by MemorySwitch from the switches.
      int mib = 0;
      if (!ParseCount(a.substr(2), kMinMemoryBudgetMiB, kMaxMemoryBudgetMiB, &mib)) {
        *error = Say(msg::kMemorySwitchInvalid, {a});
        return false;
      }
      // Unlike -tN and -lN, which only set fields, this one stays in the list, so the queries on
      // the builder's command line see it.
      out->switches.push_back(a);
      continue;
    }
    // Anything that starts with this letter is read as a level: -list is reported as an invalid
    // level, not as an unknown option.
    if (kind == 'l') {
      if (!ParseLevel(a.substr(2), &out->level)) {
        *error = Say(msg::kLevelInvalid, {a});
        return false;
      }
      continue;
    }
    if (!IsBuilderSwitch(a)) return unknown(a);
    out->switches.push_back(a);
  }

  // The number of positional parameters is not checked for a build, since it depends on the
  // switches; MaxBuildParameters gives the upper limit.
  if (build) return true;
  const size_t want = out->command == Command::Extract ? 2 : 1;
  if (out->positional.size() != want) {
    *error = msg::Text(out->command == Command::List     ? msg::kUsageList
                       : out->command == Command::Verify ? msg::kUsageVerify
                                                         : msg::kUsageExtract);
    return false;
  }
  return true;
}

std::unique_ptr<CommandLine> BuilderCommandLine(const NativeCommandLine& parsed) {
  // The strings are copied, so parsed need not outlive the result.
  return std::make_unique<ParsedCommandLine>(parsed);
}

int MaxBuildParameters(const CommandLine& cl) {
  const bool run = HasSwitch(cl, "mf");
  // The custom folder counts only when none of the four other folder switches is given. With -mf
  // -fm -xcmv the limit is 2 + 2 + 1 + 1 = 6; adding -fd makes it 5.
  const bool custom = !HasSwitch(cl, "fd") && !HasSwitch(cl, "fp") && !HasSwitch(cl, "fc") &&
                      !HasSwitch(cl, "fs") && HasSwitch(cl, "fm");
  return 2 + (run ? 2 : 0) + (custom ? 1 : 0) + (HasSwitch(cl, "xcmv") ? 1 : 0);
}

}  // namespace stowkit
