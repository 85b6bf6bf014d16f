// The native commands that read SFX files, on bytes from the fuzzer: --list as text and as
// JSON, --verify on one and on two workers, and the splitting of every listed name into the
// levels --extract would create. The first byte picks the code page of the names.
//
// Checked: the JSON text is valid UTF-8, verify agrees with the listing on whether the list
// is valid and gives the same result on any number of workers, and no accepted name splits
// into a level that could leave the extraction folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk_posix.h"
#include "fileops_posix.h"
#include "sfxtool.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz_sfxtool: %s\n", what);
  abort();
}

class Memory final : public stowkit::ByteSource {
 public:
  Memory(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    if (pos < 0 || uint64_t(pos) + n > size_) return false;
    if (n) memcpy(buffer, data_ + pos, n);
    return true;
  }
  int64_t Size() override { return int64_t(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

const int kCodePages[] = {936, 932, 1252, 950};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static stowkit::PosixDisk* disks[4] = {};
  const int which = data[0] % 4;
  if (!disks[which]) disks[which] = new stowkit::PosixDisk(kCodePages[which]);
  stowkit::PosixDisk* disk = disks[which];
  const stowkit::TextDecoder decode = [disk](const std::string& s, std::string* u) {
    return disk->Decode(s, u);
  };
  const stowkit::LeadBytePredicate isLead = stowkit::LeadBytesOf(kCodePages[which]);
  Memory file(data + 1, size - 1);

  stowkit::SfxListing listing;
  std::string problem;
  const int code = stowkit::ReadListing(file, isLead, decode, &listing, &problem);
  Require(code == 0 ? problem.empty() && listing.complete : !problem.empty(),
          "a result without its reason, or a reason without a failure");
  const std::string text = stowkit::FormatListing(listing, "fuzz.exe", decode);
  const std::string json = stowkit::FormatListingJson(listing, "fuzz.exe", kCodePages[which], decode);
  Require(ValidUtf8(json), "the JSON document is not UTF-8");
  Require(json.front() == '{' && json.compare(json.size() - 2, 2, "}\n") == 0, "JSON framing");

  const stowkit::VerifyResult one = stowkit::VerifyFile(file, isLead, decode, 1);
  const stowkit::VerifyResult two = stowkit::VerifyFile(file, isLead, decode, 2);
  Require(one.code == two.code && one.problems.size() == two.problems.size(),
          "verify differs between one and two workers");
  Require(one.listing.complete == (code == 0), "verify and list disagree about the list");
  Require(one.code == 0 || !one.problems.empty(), "damage without a problem line");

  for (const stowkit::ListedEntry& e : listing.entries) {
    std::vector<std::string> levels;
    std::string error;
    if (!stowkit::SplitStoredName(e.name.data(), e.name.size(), isLead, decode, &levels, &error))
      continue;
    for (const std::string& level : levels) {
      Require(!level.empty() && level != "." && level != ".." &&
                  level.find('/') == std::string::npos,
              "a level that leaves the folder");
    }
  }
  return 0;
}
