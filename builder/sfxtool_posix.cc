// The native commands that read SFX files: their command line, the SFX file on the Linux
// disk, and the output on stdout and stderr.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "disk_posix.h"
#include "fileops_posix.h"
#include "sfxtool.h"
#include "stowkit.h"

namespace stowkit {

namespace {

constexpr int kExitWriteError = 1;  // --extract could not write what it should
constexpr int kExitBadUse = 2;
constexpr int kExitExists = 3;      // --extract: an existing file, and no --overwrite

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

TextDecoder Decoder(const PosixDisk& disk) {
  return [&disk](const std::string& stored, std::string* utf8) { return disk.Decode(stored, utf8); };
}

int RunList(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(path + ": " + error);
  SfxListing listing;
  std::string problem;
  const TextDecoder decode = Decoder(disk);
  const int code = ReadListing(file, LeadBytesOf(t.codePage), decode, &listing, &problem,
                               CaseMapperOf(t.codePage));
  if (code == kCodeNotSfx) return BadUse(path + ": " + problem);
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

int RunVerify(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(path + ": " + error);
  const VerifyResult r = VerifyFile(file, LeadBytesOf(t.codePage), Decoder(disk), ThreadCount(t.threads),
                                    CaseMapperOf(t.codePage));
  if (r.code == uint32_t(kCodeNotSfx)) return BadUse(path + ": " + r.problems.front().text);
  if (r.code == 0) {
    const ListTotals totals = Totals(r.listing);
    std::printf("%s: intact: %lld files, %lld folders, %lld bytes in %lld chunks\n", path.c_str(),
                (long long)totals.files, (long long)totals.folders, (long long)totals.bytes,
                (long long)r.chunks);
    return 0;
  }
  for (const Problem& p : r.problems)
    std::fprintf(stderr, "stowkit: %s: %s (code %u)\n", path.c_str(), p.text.c_str(), p.code);
  std::fprintf(stderr, "stowkit: %s: damaged: %zu %s; the SFX head would end with code %u\n",
               path.c_str(), r.problems.size(), r.problems.size() == 1 ? "problem" : "problems",
               r.code);
  return int(r.code);
}

// The engine's questions during --extract: existing files were dealt with before, and the
// self-delete helper is no part of the tree.
class ExtractHost : public sfxengine::Host {
 public:
  explicit ExtractHost(bool overwrite) : overwrite_(overwrite) {}
  bool AskOverwrite(const char*) override { return overwrite_; }
  uint32_t HelperFolder(sfxengine::Text*) override { return sfxengine::kErrInvalidFunction; }

 private:
  bool overwrite_;
};

// Whatever in `dir` stands in the way of the entries: links and files where folders go,
// folders where files go, and existing files unless they may be replaced. *blocking is set
// for what --overwrite cannot help.
std::vector<std::string> Conflicts(const SfxListing& listing, const std::string& dir,
                                   LeadBytePredicate isLead, const TextDecoder& decode,
                                   bool overwrite, bool* blocking) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& text, bool blocks) {
    if (!seen.insert(text).second) return;
    out.push_back(text);
    if (blocks) *blocking = true;
  };
  for (const ListedEntry& e : listing.entries) {
    if (e.header.kind == EntrySelfDeleteHelper) continue;
    std::vector<std::string> levels;
    std::string error;
    if (!SplitStoredName(e.name.data(), e.name.size(), isLead, decode, &levels, &error)) {
      std::string text = "\"";
      text += Readable(e.name, decode);
      text += "\": ";
      text += error;
      add(text, true);
      continue;
    }
    std::string p = dir;
    for (size_t k = 0; k < levels.size(); ++k) {
      p += "/" + levels[k];
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) break;  // nothing of this name: nothing below it either
      const bool last = k + 1 == levels.size();
      if (!last || e.header.IsFolder()) {
        if (S_ISLNK(st.st_mode)) add(p + ": a symbolic link is in the way of a folder", true);
        else if (!S_ISDIR(st.st_mode)) add(p + ": a file is in the way of a folder", true);
        if (!S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) break;
      } else if (S_ISDIR(st.st_mode)) {
        add(p + ": a folder is in the way of a file", true);
      } else if (!overwrite) {
        add(p + ": exists (--overwrite replaces it)", false);
      }
    }
  }
  return out;
}

// mkdir -p; the folders it made, outermost first.
bool MakeFolders(const std::string& dir, std::vector<std::string>* made, std::string* error) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0777) == 0) {
      made->push_back(part);
    } else if (errno != EEXIST) {
      *error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

int RunExtract(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  std::string dir = t.positional[1];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(path + ": " + error);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return BadUse(dir + ": exists and is not a folder");

  // Nothing is created before the whole file has proved intact.
  const LeadBytePredicate isLead = LeadBytesOf(t.codePage);
  const TextDecoder decode = Decoder(disk);
  const CaseMapper upper = CaseMapperOf(t.codePage);
  const VerifyResult r = VerifyFile(file, isLead, decode, ThreadCount(t.threads), upper);
  if (r.code == uint32_t(kCodeNotSfx)) return BadUse(path + ": " + r.problems.front().text);
  if (r.code != 0) {
    for (const Problem& p : r.problems)
      std::fprintf(stderr, "stowkit: %s: %s (code %u)\n", path.c_str(), p.text.c_str(), p.code);
    std::fprintf(stderr, "stowkit: %s: damaged: nothing was extracted (code %u)\n", path.c_str(),
                 r.code);
    return int(r.code);
  }
  bool blocking = false;
  const std::vector<std::string> conflicts =
      Conflicts(r.listing, dir, isLead, decode, t.overwrite, &blocking);
  if (!conflicts.empty()) {
    for (const std::string& c : conflicts) std::fprintf(stderr, "stowkit: %s\n", c.c_str());
    std::fprintf(stderr, "stowkit: %s: nothing was extracted\n", path.c_str());
    return blocking ? kExitWriteError : kExitExists;
  }

  std::vector<std::string> made;
  if (!MakeFolders(dir, &made, &error)) {
    std::fprintf(stderr, "stowkit: %s\n", error.c_str());
    return kExitWriteError;
  }
  const int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::fprintf(stderr, "stowkit: %s: %s\n", dir.c_str(), std::strerror(errno));
    return kExitWriteError;
  }
  static const char kBase[] = "X:\\";
  PosixFileOps ops(root, kBase, "H:\\", isLead, decode);
  ExtractHost host(t.overwrite);
  sfxengine::Payload payload;
  uint32_t code = sfxengine::OpenPayload(file, isLead, &payload, upper);
  // Existing files were refused above unless they may be replaced.
  payload.settings.overwriteMode = OverwriteAll;
  sfxengine::Extraction record;
  if (code == 0) {
    code = sfxengine::ExtractPayload(payload, kBase, ops, host, sfxengine::DefaultAllocator(),
                                     &record);
  }
  if (code != 0) {
    const std::string what = record.failedPath.empty()
                                 ? "the SFX file changed while it was extracted"
                                 : dir + "/" + ops.LinuxPath(record.failedPath.c_str()) + ": " +
                                       ops.lastError();
    std::fprintf(stderr, "stowkit: %s: %s (code %u); what was extracted is removed again\n",
                 path.c_str(), what.c_str(), code);
    for (int i = 0; i < record.extractedFiles.count(); ++i) ops.Remove(record.extractedFiles[i]);
    for (int i = record.createdFolders.count() - 1; i >= 0; --i)
      ops.RemoveFolder(record.createdFolders[i]);
    close(root);
    for (auto m = made.rbegin(); m != made.rend(); ++m) rmdir(m->c_str());
    const bool damage = code == kErrNotEnoughMemory || code == kErrInvalidData || code == kErrCrc ||
                        code == kErrHandleEof || code == kErrBadArguments;
    return damage ? int(code) : kExitWriteError;
  }
  close(root);
  const ListTotals totals = Totals(r.listing);
  const bool helper = !r.listing.entries.empty() &&
                      r.listing.entries.front().header.kind == EntrySelfDeleteHelper;
  std::printf("%s: %lld files and %lld folders (%lld bytes) extracted into %s\n", path.c_str(),
              (long long)(totals.files - (helper ? 1 : 0)), (long long)totals.folders,
              (long long)(totals.bytes - (helper ? r.listing.entries.front().header.size : 0)),
              dir.c_str());
  return 0;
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
  if (t.command == "--verify") return RunVerify(t, disk);
  if (t.command == "--extract") return RunExtract(t, disk);
  return RunList(t, disk);
}

void PrintSfxToolHelp() {
  std::printf(
      "\nReading SFX files:\n"
      "--list FILE.exe [--json]        - the settings and every entry (--json: one JSON document)\n"
      "--verify FILE.exe               - checks every entry, chunk and checksum; writes nothing\n"
      "--extract FILE.exe FOLDER       - extracts into FOLDER once the whole file has proved\n"
      "          [--overwrite]           intact; existing files only with --overwrite\n"
      "--codepage N                    - code page of the stored names (default 936)\n"
      "--threads N                     - --verify and --extract: workers (default: one per processor)\n"
      "\nExit codes:\n"
      "building:   0 built, 1 an error during the build, 2 incomplete command line or failed\n"
      "            validation, 3 overwrite declined, 4 cancelled\n"
      "--list, --verify, --extract:\n"
      "            0 done (listed, intact, extracted), 2 bad use (no such file, a folder, not an\n"
      "            SFX file, a wrong option); a damaged file ends with the code the SFX head\n"
      "            would end with: 8 a compressed chunk above 10 MiB, 13 damaged data,\n"
      "            23 checksum error, 38 no payload or cut short, 160 a chunk that does not inflate\n"
      "--extract:  also 1 something could not be written or stands in the way (a symbolic link,\n"
      "            a file where a folder goes), 3 a file exists and --overwrite was not given\n");
}

}  // namespace stowkit
