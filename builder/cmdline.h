// Command-line access: splitting the raw command line into parameters, telling switches
// from positional parameters, and finding switches by name.
#ifndef STOWKIT_BUILDER_CMDLINE_H
#define STOWKIT_BUILDER_CMDLINE_H

#include <cstddef>
#include <string>
#include <vector>

namespace stowkit {

// Position of the character after the one at pos (CharNextA: a double-byte character is
// one character). Never steps past text.size().
using CharNextFn = size_t (*)(const std::string& text, size_t pos);

// Single-byte stepping, for code pages without lead bytes.
size_t CharNextSingleByte(const std::string& text, size_t pos);

// Reads the next parameter at *cursor and advances the cursor behind it. With out == null
// it only measures. *length (if given) receives the parameter's byte count; false and a
// length of 0 when no parameter is left.
bool ScanParameter(const std::string& line, size_t* cursor, std::string* out, size_t* length,
                   CharNextFn next);

// All parameters of a raw command line after the program name.
std::vector<std::string> SplitCommandLine(const std::string& line, CharNextFn next);

// The process's command line as the builder reads it. Every query reads it afresh.
class CommandLine {
 public:
  virtual ~CommandLine() = default;
  // The parameters after the program name.
  virtual std::vector<std::string> Parameters() const = 0;
  // Whether a parameter introduces a switch ("-" or "/" on Windows, "-" on Linux).
  virtual bool IsSwitchParameter(const std::string& parameter) const = 0;
  // CompareLocaleText: the user's locale, ignoring case; 0 when equal.
  virtual int CompareLocaleText(const std::string& a, const std::string& b) const = 0;
};

int ParameterCount(const CommandLine& cl);
std::string GetParameter(const CommandLine& cl, int index);  // counted from 1
int PositionalParameterCount(const CommandLine& cl);
std::string GetPositionalParameter(const CommandLine& cl, int n);  // counted from 1
bool HasSwitch(const CommandLine& cl, const std::string& name);

// A command line given as a list of already split parameters (the native builder's argv,
// and tests).
class ListCommandLine : public CommandLine {
 public:
  ListCommandLine(std::vector<std::string> parameters, bool slashIsSwitch)
      : parameters_(std::move(parameters)), slashIsSwitch_(slashIsSwitch) {}
  std::vector<std::string> Parameters() const override { return parameters_; }
  bool IsSwitchParameter(const std::string& p) const override;
  int CompareLocaleText(const std::string& a, const std::string& b) const override;

 private:
  std::vector<std::string> parameters_;
  bool slashIsSwitch_;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_CMDLINE_H
