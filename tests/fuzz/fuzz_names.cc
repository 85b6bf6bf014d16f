// The head's check of entry names, and its path and text helpers, on bytes from the
// fuzzer. The first byte chooses the code page's lead bytes (none, 936, 932, every byte
// from 0x80); the rest is the name.
//
// Every name the check accepts is resolved the way Windows resolves a path below the
// extraction folder (separators outside double-byte characters, trailing dots and blanks
// dropped from each component, "." and ".." followed): it must stay below the folder, one
// level per component, and name no device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sfxhead_logic.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz_names: %s\n", what);
  abort();
}

bool NoLead(uint8_t) { return false; }
bool Lead936(uint8_t c) { return c >= 0x81 && c <= 0xFE; }
bool Lead932(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool LeadHigh(uint8_t c) { return c >= 0x80; }
const sfxhead::LeadBytePredicate kLeads[] = {nullptr, Lead936, Lead932, LeadHigh, NoLead};

bool IsDevice(const std::string& component) {
  std::string base;
  for (char c : component) {
    if (c == '.' || c == ' ') break;
    base += char(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  for (const char* d : {"CON", "PRN", "AUX", "NUL"})
    if (base == d) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// The components Windows sees; false for a NUL or a colon outside a double-byte character
// or a lead byte without its trail byte.
bool Components(const std::string& name, sfxhead::LeadBytePredicate lead,
                std::vector<std::string>* out) {
  out->assign(1, std::string());
  for (size_t i = 0; i < name.size(); ++i) {
    const uint8_t c = uint8_t(name[i]);
    if (lead && lead(c)) {
      if (i + 1 >= name.size() || name[i + 1] == '\0') return false;
      out->back() += name.substr(i, 2);
      ++i;
    } else if (c == '\\' || c == '/') {
      out->emplace_back();
    } else if (c == ':' || c == '\0') {
      return false;
    } else {
      out->back() += char(c);
    }
  }
  return true;
}

void CheckName(const std::string& name, sfxhead::LeadBytePredicate lead) {
  if (!sfxhead::IsSafeEntryName(name.data(), name.size(), lead)) return;
  Require(!name.empty() && name.size() <= size_t(sfxhead::kMaxEntryName), "accepted length");
  std::vector<std::string> components;
  Require(Components(name, lead, &components), "accepted a colon, a NUL or a cut character");
  size_t depth = 0;
  for (std::string c : components) {
    while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
    Require(!c.empty(), "accepted a component that vanishes");
    Require(c != "." && c != "..", "accepted a relative step");
    Require(!IsDevice(c), "accepted a device name");
    ++depth;
  }
  Require(depth == components.size() && depth >= 1, "accepted a name outside the folder");
}

void CheckPath(const char* path, sfxhead::LeadBytePredicate lead) {
  const size_t length = sfxhead::TextLength(path);
  const size_t folder = sfxhead::FolderPartLength(path, lead);
  Require(folder <= length && (folder == 0 || path[folder - 1] == '\\'), "folder part");

  sfxhead::Text withSlash(path);
  sfxhead::AddBackslash(&withSlash, lead);
  Require(withSlash.size() == length || withSlash.size() == length + 1, "added more than one");
  Require(sfxhead::EndsWithBackslash(withSlash.c_str(), withSlash.size(), lead),
          "no backslash after AddBackslash");

  sfxhead::Text root;
  if (sfxhead::VolumeRoot(path, lead, &root)) {
    Require(root.size() >= 3 && root.size() <= length + 3 && root.back() == '\\', "volume root");
    Require(sfxhead::EndsWithBackslash(root.c_str(), root.size(), lead), "volume root's end");
  } else {
    Require(root.empty(), "a root without a volume");
  }

  sfxhead::Text text(path);
  sfxhead::TrimSystemText(&text);
  Require(text.size() <= length, "trimming grows the text");
  sfxhead::Text report;
  sfxhead::ComposeErrorReport(path, "name", &report);
  Require(report.size() <= length + 8, "the report is too long");
  sfxhead::ComposeOverwriteQuestion(path, "C:\\a", "?", &report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const sfxhead::LeadBytePredicate lead = kLeads[data[0] % (sizeof kLeads / sizeof kLeads[0])];
  const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckName(name, lead);
  CheckPath(name.c_str(), lead);
  return 0;
}
