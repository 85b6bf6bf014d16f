// The native commands that read SFX files: their command line, the SFX file on the Linux
// disk, and the output on stdout and stderr.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cmdline_posix.h"
#include "disk_posix.h"
#include "fileops_posix.h"
#include "sfxtool.h"
#include "stowkit.h"
#include "swutils.h"
#include "terminal_posix.h"
#include "u_messages.h"

namespace stowkit {

namespace {

constexpr int kExitWriteError = 1;  // --extract could not write what it should
constexpr int kExitBadUse = 2;
constexpr int kExitExists = 3;      // --extract: an existing file, and no --overwrite

std::string Say(const msg::Message& m, const std::vector<std::string>& args) {
  return FormatText(msg::Text(m), args);
}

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
      *error = errno == ENOENT ? Say(msg::kNoSuchFile, {path}) : path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = Say(msg::kIsAFolderNotSfx, {path});
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = Say(msg::kNotARegularFile, {path});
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

using ToolArguments = NativeCommandLine;

int BadUse(const std::string& text) {
  PrintMessage(text);
  return kExitBadUse;
}

TextDecoder Decoder(const PosixDisk& disk) {
  return [&disk](const std::string& stored, std::string* utf8) { return disk.Decode(stored, utf8); };
}

int RunList(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(error);
  SfxListing listing;
  std::string problem;
  const TextDecoder decode = Decoder(disk);
  const int code = ReadListing(file, LeadBytesOf(t.codePage), decode, &listing, &problem,
                               CaseMapperOf(t.codePage));
  if (code == kCodeNotSfx) return BadUse(path + ": " + problem);
  if (!listing.haveSettings) {
    // Without settings there is nothing to list, but a JSON reader still gets its document.
    if (t.json) WriteStdout(FormatListingJson(listing, path, t.codePage, decode, problem));
    PrintMessage(Say(msg::kProblemWithCode, {path, problem, std::to_string(code)}));
    return code;
  }
  WriteStdout(t.json ? FormatListingJson(listing, path, t.codePage, decode, code ? problem : "")
                     : FormatListing(listing, path, decode));
  if (code != 0)
    PrintMessage(Say(msg::kListDamaged, {path, problem, std::to_string(code)}));
  return code;
}

int RunVerify(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(error);
  const VerifyResult r = VerifyFile(file, LeadBytesOf(t.codePage), Decoder(disk), ThreadCount(t.threads),
                                    CaseMapperOf(t.codePage));
  if (r.code == uint32_t(kCodeNotSfx)) return BadUse(path + ": " + r.problems.front().text);
  if (r.code == 0) {
    const ListTotals totals = Totals(r.listing);
    WriteStdout(TerminalText(Say(r.listing.solid ? msg::kVerifyIntactSolid : msg::kVerifyIntact,
                                 {path, std::to_string(totals.files), std::to_string(totals.folders),
                                  std::to_string(totals.bytes), std::to_string(r.chunks)})) +
                "\n");
    return 0;
  }
  for (const Problem& p : r.problems)
    PrintMessage(Say(msg::kProblemWithCode, {path, p.text, std::to_string(p.code)}));
  if (r.problems.size() == 1)
    PrintMessage(Say(msg::kVerifyDamagedOnce, {path, std::to_string(r.code)}));
  else
    PrintMessage(Say(msg::kVerifyDamaged,
                     {path, std::to_string(r.problems.size()), std::to_string(r.code)}));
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
        if (S_ISLNK(st.st_mode)) add(Say(msg::kLinkInTheWayOfFolder, {p}), true);
        else if (!S_ISDIR(st.st_mode)) add(Say(msg::kFileInTheWayOfFolder, {p}), true);
        if (!S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) break;
      } else if (S_ISDIR(st.st_mode)) {
        add(Say(msg::kFolderInTheWayOfFile, {p}), true);
      } else if (!overwrite) {
        add(Say(msg::kFileExists, {p}), false);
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

// INT, TERM and HUP during --extract. Before anything is created the run simply ends; once
// it writes, every file operation fails from then on and the run rolls back; while the new
// files take their names the signals wait.
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_writing = 0;
const char* g_nothingExtracted = "";  // the message for a signal before anything is written

void OnExtractSignal(int sig) {
  if (!g_writing) {
    const size_t n = std::strlen(g_nothingExtracted);
    ssize_t ignored = write(STDERR_FILENO, g_nothingExtracted, n);
    (void)ignored;
    _exit(kExitCancelled);
  }
  g_signal = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnExtractSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

void BlockStopSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int RunExtract(const ToolArguments& t, const PosixDisk& disk) {
  const std::string& path = t.positional[0];
  std::string dir = t.positional[1];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  static std::string nothingExtracted;
  nothingExtracted = "stowkit: " + OneLine(Say(msg::kInterruptedNothingExtracted, {path})) + "\n";
  g_nothingExtracted = nothingExtracted.c_str();
  CatchStopSignals();

  FileSource file;
  std::string error;
  if (!file.Open(path, &error)) return BadUse(error);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return BadUse(Say(msg::kNotAFolder, {dir}));

  // Nothing is created before the whole file has proved intact.
  const LeadBytePredicate isLead = LeadBytesOf(t.codePage);
  const TextDecoder decode = Decoder(disk);
  const CaseMapper upper = CaseMapperOf(t.codePage);
  const VerifyResult r = VerifyFile(file, isLead, decode, ThreadCount(t.threads), upper);
  if (r.code == uint32_t(kCodeNotSfx)) return BadUse(path + ": " + r.problems.front().text);
  if (r.code != 0) {
    for (const Problem& p : r.problems)
      PrintMessage(Say(msg::kProblemWithCode, {path, p.text, std::to_string(p.code)}));
    PrintMessage(Say(msg::kDamagedNothingExtracted, {path, std::to_string(r.code)}));
    return int(r.code);
  }
  bool blocking = false;
  const std::vector<std::string> conflicts =
      Conflicts(r.listing, dir, isLead, decode, t.overwrite, &blocking);
  if (!conflicts.empty()) {
    for (const std::string& c : conflicts) PrintMessage(c);
    PrintMessage(Say(msg::kNothingExtracted, {path}));
    return blocking ? kExitWriteError : kExitExists;
  }

  g_writing = 1;
  std::vector<std::string> made;
  const bool folderMade = MakeFolders(dir, &made, &error);
  const int root = folderMade ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (root < 0) {
    PrintMessage(folderMade ? dir + ": " + std::strerror(errno) : error);
    for (auto m = made.rbegin(); m != made.rend(); ++m) rmdir(m->c_str());
    return g_signal ? kExitCancelled : kExitWriteError;
  }
  static const char kBase[] = "X:\\";
  PosixFileOps ops(root, kBase, "H:\\", isLead, decode);
  ops.SetCancelFlag(&g_signal);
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
  // The new files take the names of the old ones only when everything is there; the stop
  // signals wait until they have.
  BlockStopSignals(true);
  std::vector<std::string> replaced;
  if (code == 0 && !g_signal && !ops.CommitReplacements(&replaced)) {
    // A new file that cannot take its name (hardly ever: it lies beside the old one) is
    // removed again, the old file stays; everything else is extracted.
    close(root);
    PrintMessage(Say(msg::kReplaceFailed, {dir, ops.lastError()}));
    return kExitWriteError;
  }
  if (code != 0 || g_signal) {
    const int sig = g_signal;
    std::string what;
    if (sig) {
      what = Say(msg::kExtractInterrupted,
                 {path, sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"});
    } else {
      const std::string where = record.failedPath.empty()
                                    ? std::string(msg::Text(msg::kSfxChangedDuringExtraction))
                                    : dir + "/" + ops.LinuxPath(record.failedPath.c_str()) + ": " +
                                          ops.lastError();
      what = Say(msg::kExtractFailed, {path, where, std::to_string(code)});
    }
    for (int i = 0; i < record.extractedFiles.count(); ++i) ops.Remove(record.extractedFiles[i]);
    ops.DiscardReplacements();
    for (int i = record.createdFolders.count() - 1; i >= 0; --i)
      ops.RemoveFolder(record.createdFolders[i]);
    close(root);
    for (auto m = made.rbegin(); m != made.rend(); ++m) rmdir(m->c_str());
    PrintMessage(what);
    if (sig) return kExitCancelled;
    const bool damage = code == kErrNotEnoughMemory || code == kErrInvalidData || code == kErrCrc ||
                        code == kErrHandleEof || code == kErrBadArguments;
    return damage ? int(code) : kExitWriteError;
  }
  close(root);
  const ListTotals totals = Totals(r.listing);
  const bool helper = !r.listing.entries.empty() &&
                      r.listing.entries.front().header.kind == EntrySelfDeleteHelper;
  std::string line = Say(msg::kExtracted,
                         {path, std::to_string(totals.files - (helper ? 1 : 0)),
                          std::to_string(totals.folders),
                          std::to_string(totals.bytes -
                                         (helper ? r.listing.entries.front().header.size : 0)),
                          dir});
  if (!replaced.empty()) {
    std::string names;
    for (const std::string& n : replaced) names += (names.empty() ? "" : ", ") + n;
    line += replaced.size() == 1 ? Say(msg::kExtractedReplacedOne, {names})
                                 : Say(msg::kExtractedReplaced, {std::to_string(replaced.size()), names});
  }
  WriteStdout(TerminalText(line) + "\n");
  return 0;
}

}  // namespace

int RunSfxToolCommand(const NativeCommandLine& t) {
  PosixDisk disk(t.codePage);
  if (!disk.CodePageAvailable()) return BadUse(Say(msg::kCodePageUnknown, {std::to_string(t.codePage)}));
  if (t.command == NativeCommandLine::Command::Verify) return RunVerify(t, disk);
  if (t.command == NativeCommandLine::Command::Extract) return RunExtract(t, disk);
  return RunList(t, disk);
}

}  // namespace stowkit
