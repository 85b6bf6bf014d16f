// The native commands that read SFX files: their command line, the SFX file on the Linux
// disk, and the output on stdout and stderr.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk_posix.h"
#include "sfxtool.h"

namespace stowkit {

namespace {

constexpr int kExitBadUse = 2;

// The SFX file, read with positioned reads. Like the head, it sees at most 2 GiB of it.
class FileSource : public ByteSource {
 public:
  ~FileSource() {
    if (fd_ >= 0) close(fd_);
  }
  // False with the reason for a file that cannot be read as one.
  bool Open(const std::string& path, std::string* error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = errno == ENOENT ? "no such file" : std::strerror(errno);
      return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = "is a folder, not an SFX file";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "is not a regular file";
      return false;
    }
    size_ = st.st_size > kMaxSfxFileSize ? kMaxSfxFileSize : int64_t(st.st_size);
    return true;
  }
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    if (pos < 0 || pos + int64_t(n) > size_) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      const ssize_t r = pread(fd_, p, n, off_t(pos));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      pos += r;
      n -= uint32_t(r);
    }
    return true;
  }
  int64_t Size() override { return size_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

struct ToolArguments {
  std::string command;  // "--list", "--verify" or "--extract"
  std::vector<std::string> positional;
  bool json = false;
  bool overwrite = false;
  int codePage = 936;
  int threads = 0;
};

int BadUse(const std::string& text) {
  std::fprintf(stderr, "stowkit: %s\n", text.c_str());
  return kExitBadUse;
}

bool ParseNumber(const char* text, int min, int max, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || errno || v < min || v > max) return false;
  *value = int(v);
  return true;
}

bool IsCommand(const std::string& a) { return a == "--list" || a == "--verify" || a == "--extract"; }

// False with the complaint in *error.
bool ParseToolArguments(int argc, char** argv, ToolArguments* t, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (IsCommand(a)) {
      if (!t->command.empty() && t->command != a) {
        *error = t->command + " and " + a + " cannot be combined";
        return false;
      }
      t->command = a;
    } else if (a == "--json") {
      t->json = true;
    } else if (a == "--overwrite") {
      t->overwrite = true;
    } else if (a == "--codepage" || a == "--threads") {
      int* target = a == "--codepage" ? &t->codePage : &t->threads;
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], 1, a == "--threads" ? 1024 : 65535, target)) {
        *error = a + " needs a number";
        return false;
      }
      ++i;
    } else if (a == "--") {
      for (++i; i < argc; ++i) t->positional.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a + " for " + t->command + " (stowkit --help)";
      return false;
    } else {
      t->positional.push_back(a);
    }
  }
  const size_t want = t->command == "--extract" ? 2 : 1;
  if (t->positional.size() != want) {
    *error = t->command == "--extract" ? "usage: stowkit --extract FILE.exe FOLDER [--overwrite]"
                                       : "usage: stowkit " + t->command + " FILE.exe" +
                                             (t->command == "--list" ? " [--json]" : "");
    return false;
  }
  if (t->json && t->command != "--list") {
    *error = "--json goes with --list";
    return false;
  }
  if (t->overwrite && t->command != "--extract") {
    *error = "--overwrite goes with --extract";
    return false;
  }
  return true;
}

int RunList(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(path + ": " + error);
  SfxListing listing;
  std::string problem;
  const int code = ReadListing(file, t.codePage, &listing, &problem);
  if (code == kCodeNotSfx) return BadUse(path + ": " + problem);
  const TextDecoder decode = [&](const std::string& stored, std::string* utf8) {
    return disk.Decode(stored, utf8);
  };
  if (!listing.haveSettings) {
    std::fprintf(stderr, "stowkit: %s: %s (code %d)\n", path.c_str(), problem.c_str(), code);
    return code;
  }
  const std::string text = t.json ? FormatListingJson(listing, path, t.codePage, decode)
                                  : FormatListing(listing, path, decode);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (code != 0) {
    std::fprintf(stderr, "stowkit: %s: damaged: %s (code %d)\n", path.c_str(), problem.c_str(),
                 code);
  }
  return code;
}

}  // namespace

bool IsSfxToolCommand(int argc, char** argv) {
  bool command = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "--version") return false;  // those win wherever they stand
    if (IsCommand(a)) command = true;
  }
  return command;
}

int RunSfxToolCommand(int argc, char** argv) {
  ToolArguments t;
  std::string error;
  if (!ParseToolArguments(argc, argv, &t, &error)) return BadUse(error);
  PosixDisk disk(t.codePage);
  if (!disk.CodePageAvailable()) return BadUse("code page " + std::to_string(t.codePage) + " is not available");
  return RunList(t, disk);
}

void PrintSfxToolHelp() {
  std::printf(
      "\nReading SFX files:\n"
      "--list FILE.exe [--json]        - the settings and every entry; --json: one JSON document\n"
      "--codepage N                    - code page of the stored names (default 936)\n"
      "\nExit codes:\n"
      "building: 0 built, 1 an error during the build, 2 incomplete command line or failed\n"
      "          validation, 3 overwrite declined, 4 cancelled\n"
      "--list:   0 listed, 2 bad use (no such file, a folder, not an SFX file),\n"
      "          13 damaged entry list, 38 no payload or cut short\n");
}

}  // namespace stowkit
