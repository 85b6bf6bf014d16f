#include "f_cmdlinegen_logic.h"

#include <algorithm>

#include "swutils.h"

namespace stowkit {

const ControlState& ControlStates::Get(const std::string& name) const {
  static const ControlState kAbsent{false, false, {}};
  const auto it = controls.find(name);
  return it == controls.end() ? kAbsent : it->second;
}

const std::vector<SwitchRow>& GeneratorSwitches() {
  static const std::vector<SwitchRow> kTable = {
      {"me", "rbopenfolder"},     {"mf", "rbexecutefile"},   {"ft", "rbtemp"},
      {"fd", "rbdesktop"},        {"fp", "rbdocuments"},     {"fc", "rbcurrent"},
      {"fs", "rbselect"},         {"fm", "rbcustom"},        {"e", "cbopenfolder"},
      {"we", "rbwdextraction"},   {"ws", "rbwdsource"},      {"wc", "rbwdcurrent"},
      {"di", "rbdmimmediately"},  {"dr", "rbdmonreboot"},    {"dn", "rbdmdonotdelete"},
      {"i", "cboneinstance"},     {"s", "cbsilent"},         {"d", "cbselfdelete"},
      {"un", "rbuacnone"},        {"uh", "rbuachighest"},    {"ua", "rbuacadministrator"},
      {"op", "rbomprompt"},       {"oo", "rbomoverwrite"},   {"os", "rbomskip"},
      // The payload form: only the solid one is written, so that a line for the default
      // form reads as it always did.
      {"zs", "cbsolid"},
  };
  return kTable;
}

namespace {

const char* const kFieldEdits[] = {"esource", "etarget", "eexecutablefile", "ecustomdir",
                                   "ecmdparameters"};

bool IsBlankOrControl(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::string> GeneratorControlNames() {
  std::vector<std::string> names;
  for (const SwitchRow& row : GeneratorSwitches()) names.push_back(row.control);
  for (const char* edit : kFieldEdits) names.push_back(edit);
  return names;
}

std::string QuoteParameter(const std::string& raw, CharNextFn next) {
  std::string text = TrimText(raw);
  if (text.empty()) return {};
  // A text that would read as a switch gets a blank in front; enclosed, it stays a
  // positional parameter, and the build's trimming takes the blank off again.
  if (text[0] == '-' || text[0] == '/') text.insert(0, 1, ' ');

  // The reader ends a parameter at any character from 1 to 32 outside quotes.
  bool enclose = false;
  for (size_t p = 0; p < text.size();) {
    const size_t q = next(text, p);
    if (q - p == 1 && IsBlankOrControl(static_cast<unsigned char>(text[p]))) enclose = true;
    p = q > p ? q : p + 1;
  }

  // A run of backslashes is doubled where it stands before a double quote (the text's own,
  // escaped, or the closing one): the reader halves such runs. Elsewhere it stays as is.
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  auto flush = [&](bool beforeQuote) {
    out.append(beforeQuote ? 2 * backslashes : backslashes, '\\');
    backslashes = 0;
  };
  for (size_t p = 0; p < text.size();) {
    size_t q = next(text, p);
    if (q <= p) q = p + 1;
    const bool single = q - p == 1;
    if (single && text[p] == '\\') {
      ++backslashes;
    } else if (single && text[p] == '"') {
      flush(true);
      out += "\\\"";
    } else {
      flush(false);
      out.append(text, p, q - p);
    }
    p = q;
  }
  flush(enclose);
  if (enclose) out += '"';
  return out;
}

void AddParameter(std::string& line, const std::string& text, CharNextFn next) {
  const std::string written = QuoteParameter(text, next);
  if (written.empty()) return;
  line += written;
  line += ' ';
}

void AddSwitch(std::string& line, const char* name, const ControlState& control) {
  if (!control.enabled || !control.checked) return;
  line += '-';
  line += name;
  line += ' ';
}

std::string GenerateCommandLine(const std::string& builderPath, const ControlStates& w,
                                CharNextFn next) {
  std::string line;
  // The reader skips the first parameter as the program: it must be there even if empty.
  if (TrimText(builderPath).empty()) line += "\"\" ";
  else AddParameter(line, builderPath, next);
  for (const SwitchRow& row : GeneratorSwitches()) AddSwitch(line, row.name, w.Get(row.control));

  // The fields in the order the builder reads its positional parameters.
  std::vector<std::string> fields = {w.Get("esource").text, w.Get("etarget").text};
  if (w.Get("rbexecutefile").checked) fields.push_back(w.Get("eexecutablefile").text);
  const ControlState& custom = w.Get("rbcustom");
  if (custom.enabled && custom.checked) fields.push_back(w.Get("ecustomdir").text);
  const ControlState& parameters = w.Get("ecmdparameters");
  if (parameters.enabled) fields.push_back(parameters.text);

  // An empty field keeps its place with "" while a written field follows it, so that no
  // later text moves into its slot; empty fields at the end are left out.
  size_t written = 0;
  for (size_t i = 0; i < fields.size(); ++i)
    if (!TrimText(fields[i]).empty()) written = i + 1;
  for (size_t i = 0; i < written; ++i) {
    if (TrimText(fields[i]).empty()) line += "\"\" ";
    else AddParameter(line, fields[i], next);
  }
  return TrimText(line);
}

std::string BatchFileLine(const std::string& line, CharNextFn next) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    const size_t end = std::max(next(line, i), i + 1);
    if (end == i + 1 && line[i] == '%') out += '%';
    out.append(line, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace stowkit
