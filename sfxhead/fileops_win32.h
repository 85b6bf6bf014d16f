// The engine's file operations on Win32, for the head.
#ifndef STOWKIT_SFXHEAD_FILEOPS_WIN32_H
#define STOWKIT_SFXHEAD_FILEOPS_WIN32_H

#include <windows.h>

#include "sfx_engine.h"
#include "sfxhead_logic.h"

namespace sfxhead {

// Links (symbolic links, junctions, any reparse point) below the extraction folder are never
// gone through. Every folder on the way from the extraction folder to the entry being
// written is held open without delete sharing (opened as itself, not through a link, and
// checked to be a plain folder once, when it is entered), so that nobody can rename,
// delete or replace it while the head writes below it; a folder that is a link is refused
// with 1920. What the head knows about a folder holds only while it holds the folder. A new
// file is one CREATE_NEW below a held folder; a name that is taken is examined once through
// its own handle (a link, or a dangling link, is refused with 1920), and an existing file is
// replaced by a file written beside it and renamed over it once its data has passed.
// Paths outside the extraction folder (the self-delete helper's) are checked for their last
// name only. After the extraction (the clean-up, when nothing is held any more) a path is
// checked name by name, and where an existing name really leads.
class Win32FileOps final : public sfxengine::FileOps {
 public:
  // The folder that links are looked for below (a full path ending with a backslash); it is
  // held from now on. `identities`: remember what each written file is, for StillWritten.
  void SetExtractionFolder(const char* path, bool identities);
  // Lets go of every held folder (after the extraction, before anything else runs).
  void ReleaseFolders();
  // True when the way from the extraction folder to `path`, or `path` itself, is a link.
  bool LinkOnTheWay(const char* path);
  // True when `path`, the index-th file written, still is the very file that was written
  // there (no link on the way, nothing else put in its place). A file held by another
  // process without sharing counts as still written.
  bool StillWritten(int index, const char* path);

  uint32_t CheckPath(const char* path, Text* link) override;
  bool Attributes(const char* path, uint32_t* attributes) override;
  uint32_t CreateFolder(const char* path) override;
  void SetAttributes(const char* path, uint32_t attributes) override;
  uint32_t CreateOutputFile(const char* path, sfxengine::FileRole role,
                      sfxengine::OutputFile** file) override;
  uint32_t CreateNewFile(const char* path, sfxengine::OutputFile** file) override;
  uint32_t CreateReplacement(const char* path, sfxengine::OutputFile** file) override;
  void Discard(sfxengine::OutputFile* file, const char* path, bool created) override;
  uint32_t Write(sfxengine::OutputFile* file, const void* data, uint32_t n) override;
  void SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) override;
  uint32_t Close(sfxengine::OutputFile* file) override;
  void Remove(const char* path) override;
  // A file this run wrote, read back for an entry with the same data; never through a link.
  uint32_t OpenInputFile(const char* path, sfxengine::InputFile** file) override;
  uint32_t Read(sfxengine::InputFile* file, void* data, uint32_t n) override;
  void CloseInputFile(sfxengine::InputFile* file) override;

  // Lets go of the written helper once it has been started (or will not be).
  void ReleaseHelper();

  // The one file open at a time. No handle is nullptr, never INVALID_HANDLE_VALUE: the
  // head has no C runtime to run constructors, so its process-wide objects must be
  // initialised by constants.
  struct Open {
    HANDLE handle = nullptr;
    bool helper = false;
    uint32_t sum = 0;   // what went into a helper, to check it after reopening
    uint32_t size = 0;
    Text path;          // the helper's, or the name a replacement takes on Close
    Text temporary;     // a replacement's own name until then; empty otherwise
  };

 private:
  // What identifies a written file: its volume and file index.
  struct Written {
    char* path;
    bool known;
    DWORD volume, high, low;
  };
  // The folders held: the extraction folder and the chain below it to the current one, and
  // the folders left on the way (kept until the extraction ends, up to kMaxKept of them).
  static constexpr int kMaxHeld = 64;
  static constexpr int kMaxKept = 8192;
  size_t LinkLength(const char* path);
  bool LeadsElsewhere(const char* path, size_t baseLength, bool below);
  void RecordWritten(const char* path, HANDLE file);
  // Holds every folder from the extraction folder to the one that holds `path` (or to
  // `path` itself with whole); 0, 1920 with the link in *link, or a system code.
  uint32_t HoldFolders(const char* path, bool whole, Text* link);
  uint32_t Hold(const char* path, size_t length, Text* link);
  uint32_t OpenNew(const char* path, DWORD share, sfxengine::OutputFile** file);

  Open open_;
  HANDLE helperGuard_ = nullptr;
  Text base_;
  Text baseFinal_;
  Text heldPath_;            // the deepest folder held, without a trailing backslash
  HANDLE held_[kMaxHeld] = {};  // held_[i] is heldPath_ up to heldLength_[i]
  size_t heldLength_[kMaxHeld] = {};
  int heldCount_ = 0;
  HANDLE* kept_ = nullptr;
  int keptCount_ = 0;
  int keptCapacity_ = 0;
  bool identities_ = false;
  uint32_t serial_ = 0;      // numbers the replacements' temporary names
  Written* written_ = nullptr;
  int writtenCount_ = 0;
  int writtenCapacity_ = 0;
};

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_FILEOPS_WIN32_H
