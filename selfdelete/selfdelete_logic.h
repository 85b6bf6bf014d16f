// The self-delete helper's logic: pick the target out of the command line and delete it,
// retrying while the ending SFX process still holds it. The file system reaches the logic
// through `FileOps`, so the same code runs on Win32 and under a fake in the unit tests.
// No standard library beyond <cstddef>: the Windows program is built without a C runtime.
#pragma once

#include <cstddef>

namespace selfdelete {

constexpr int kAttemptBudget = 1000;
constexpr unsigned kPauseMs = 20;

// The four operations the helper needs.
class FileOps {
 public:
  // True when an entry of that name exists and is not a folder.
  virtual bool FileExists(const char* path) = 0;
  // Clears read-only, hidden and system; failures are not reported.
  virtual void ClearAttributes(const char* path) = 0;
  // True when the file is gone.
  virtual bool Delete(const char* path) = 0;
  virtual void Pause(unsigned ms) = 0;

 protected:
  ~FileOps() = default;
};

// Tells whether a byte opens a double-byte character in the active code page.
using LeadBytePredicate = bool (*)(unsigned char byte);

// Copies argument `index` of `cmdline` (0 = the program itself) into `out`, a buffer of
// `out_size` bytes, NUL-terminated. Characters 1 to 32 separate arguments; double quotes
// group and are dropped; a pair of empty quotes between arguments is skipped; a double-byte
// character is copied whole. Returns false when there is no such argument or it does not
// fit (a buffer of strlen(cmdline) + 1 bytes always suffices). `is_lead` may be null for a
// single-byte code page.
bool CommandLineArgument(const char* cmdline, int index, LeadBytePredicate is_lead,
                         char* out, size_t out_size);

struct Outcome {
  bool deleted = false;
  int attempts = 0;  // delete attempts made; 0 when there was nothing to delete
};

// Deletes `path` with up to kAttemptBudget attempts, each clearing the attributes first and
// each failed one followed by a pause. An empty path, a path naming nothing, a folder or a
// wildcard pattern is left alone.
Outcome DeleteWithRetries(const char* path, FileOps& fs);

// The whole helper: target = argument 1 of `cmdline`. `scratch` must hold at least
// strlen(cmdline) + 1 bytes.
Outcome RunSelfDelete(const char* cmdline, LeadBytePredicate is_lead, FileOps& fs,
                      char* scratch, size_t scratch_size);

}  // namespace selfdelete
