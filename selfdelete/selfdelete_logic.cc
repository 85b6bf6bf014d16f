#include "selfdelete_logic.h"

#include "u_shared.h"

namespace selfdelete {
namespace {

bool IsSeparator(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// Bytes of the character at p: 2 for a lead byte followed by a trail byte, else 1.
// A lead byte right before the terminating NUL stands alone, as CharNextA treats it.
size_t CharLength(const char* p, LeadBytePredicate is_lead) {
  return stowkit::CharSize(p, stowkit::kTerminated, 0, is_lead);
}

// Skips separators and empty quote pairs; returns the start of the next argument.
const char* SkipToArgument(const char* p) {
  for (;;) {
    while (IsSeparator(*p)) ++p;
    if (p[0] == '"' && p[1] == '"') {
      p += 2;
      continue;
    }
    return p;
  }
}

}  // namespace

bool CommandLineArgument(const char* cmdline, int index, LeadBytePredicate is_lead,
                         char* out, size_t out_size) {
  if (!cmdline || !out || out_size == 0 || index < 0) return false;
  const char* p = cmdline;
  for (int current = 0;; ++current) {
    p = SkipToArgument(p);
    if (*p == '\0') return false;
    bool want = current == index;
    size_t n = 0;
    bool quoted = false;
    while (*p != '\0' && (quoted || !IsSeparator(*p))) {
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      size_t len = CharLength(p, is_lead);
      if (want) {
        if (n + len >= out_size) return false;
        for (size_t i = 0; i < len; ++i) out[n++] = p[i];
      }
      p += len;
    }
    if (want) {
      out[n] = '\0';
      return true;
    }
  }
}

Outcome DeleteWithRetries(const char* path, FileOps& fs) {
  Outcome result;
  if (!path || path[0] == '\0') return result;
  // A pattern would let the existence test find some other file; it names no single file.
  for (const char* p = path; *p; ++p) {
    if (*p == '*' || *p == '?') return result;
  }
  if (!fs.FileExists(path)) return result;
  for (int attempt = 0; attempt < kAttemptBudget; ++attempt) {
    fs.ClearAttributes(path);
    ++result.attempts;
    if (fs.Delete(path)) {
      result.deleted = true;
      return result;
    }
    fs.Pause(kPauseMs);
  }
  return result;
}

Outcome RunSelfDelete(const char* cmdline, LeadBytePredicate is_lead, FileOps& fs,
                      char* scratch, size_t scratch_size) {
  if (!CommandLineArgument(cmdline, 1, is_lead, scratch, scratch_size)) return Outcome();
  return DeleteWithRetries(scratch, fs);
}

}  // namespace selfdelete
