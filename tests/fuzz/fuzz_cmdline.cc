// Both command-line splitters and the builder's switch reader on a command line from the
// fuzzer. The first byte chooses the code page (bit 0: double-byte, lead bytes 0x81..0xFE)
// and whether "/" starts a switch (bit 1); the rest is the raw command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmdline.h"
#include "sfxhead_logic.h"
#include "stowkit.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz_cmdline: %s\n", what);
  abort();
}

bool IsLead(uint8_t c) { return c >= 0x81 && c <= 0xFE; }

// CharNextA under a double-byte code page: a lead byte and its (non-NUL) trail byte are one
// character; never past the end.
size_t CharNextDoubleByte(const std::string& text, size_t pos) {
  if (pos >= text.size()) return pos;
  if (IsLead(uint8_t(text[pos])) && pos + 1 < text.size() && text[pos + 1] != '\0') return pos + 2;
  return pos + 1;
}

void SplitBuilderLine(const std::string& line, stowkit::CharNextFn next, bool slashIsSwitch) {
  // Every scan moves forward and measures what it copies.
  size_t cursor = 0;
  for (;;) {
    size_t probe = cursor, length = 0;
    std::string copied;
    const bool found = stowkit::ScanParameter(line, &probe, nullptr, &length, next);
    size_t copiedLength = 0;
    const bool again = stowkit::ScanParameter(line, &cursor, &copied, &copiedLength, next);
    Require(found == again && probe == cursor, "measuring and copying scan differently");
    Require(cursor <= line.size(), "a scan ends beyond the line");
    if (!found) {
      Require(length == 0, "no parameter but a length");
      break;
    }
    Require(length == copied.size() && copiedLength == length, "a parameter of another length");
    Require(copied.size() <= line.size(), "a parameter longer than the line");
  }

  std::vector<std::string> parameters = stowkit::SplitCommandLine(line, next);
  Require(parameters.size() <= line.size(), "more parameters than bytes");
  stowkit::ListCommandLine cl(parameters, slashIsSwitch);
  stowkit::BuildOptions options;
  stowkit::RunFlags flags;
  stowkit::ReadCommandLine(cl, &options, &flags);
  Require(flags.RequiredParameterCount >= 2 && flags.RequiredParameterCount <= 4,
          "required parameters out of range");
  Require(flags.CommandLineBuild ==
              (stowkit::PositionalParameterCount(cl) >= flags.RequiredParameterCount),
          "a command-line build without its parameters");
  const int positional = stowkit::PositionalParameterCount(cl);
  Require(positional <= stowkit::ParameterCount(cl), "more positional parameters than parameters");
  for (int i = 1; i <= positional; ++i)
    Require(!cl.IsSwitchParameter(stowkit::GetPositionalParameter(cl, i)) ||
                stowkit::GetPositionalParameter(cl, i).empty(),
            "a switch counted as positional");
  Require(stowkit::ThreadsSwitch(cl) >= 0, "a negative number of threads");
}

struct HeadArguments {
  size_t total = 0;
  int count = 0;
};

void CountArgument(void* context, int index, const char* arg, size_t length) {
  HeadArguments& a = *static_cast<HeadArguments*>(context);
  Require(index == a.count, "arguments out of order");
  Require(sfxhead::TextLength(arg) <= length, "an argument longer than reported");
  a.total += length;
  ++a.count;
}

void SplitHeadLine(const std::string& line, bool doubleByte) {
  // The head reads a NUL-terminated line: everything up to the first NUL.
  const char* text = line.c_str();
  const sfxhead::LeadBytePredicate lead = doubleByte ? IsLead : nullptr;
  HeadArguments a;
  sfxhead::SplitCommandLine(text, lead, CountArgument, &a);
  Require(a.total <= sfxhead::TextLength(text), "arguments longer than the line");
  sfxhead::Text parameters;
  sfxhead::BuildParameterString("-x", text, lead, &parameters);
  Require(parameters.size() >= 2, "the configured parameters are lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool doubleByte = (data[0] & 1) != 0;
  const bool slashIsSwitch = (data[0] & 2) != 0;
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
  SplitBuilderLine(line, doubleByte ? CharNextDoubleByte : stowkit::CharNextSingleByte,
                   slashIsSwitch);
  SplitHeadLine(line, doubleByte);
  return 0;
}
