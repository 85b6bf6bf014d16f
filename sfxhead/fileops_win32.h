// The engine's file operations on Win32, for the head.
#ifndef STOWKIT_SFXHEAD_FILEOPS_WIN32_H
#define STOWKIT_SFXHEAD_FILEOPS_WIN32_H

#include <windows.h>

#include "sfx_engine.h"
#include "sfxhead_logic.h"

namespace sfxhead {

// Links (symbolic links, junctions, any reparse point) below the extraction folder are never
// gone through: a path that leads through one, or names one, is refused with 1920 by
// CheckPath, CreateFolder and CreateOutputFile, and left alone by SetAttributes and Remove.
// Paths outside the extraction folder (the self-delete helper's) are checked for their last
// name only. Links that the system does not mark (Wine shows a link to a file as the file)
// are found by where an existing name really leads; a file name that seems free is created
// only if it still is, so a dangling link is not followed either.
class Win32FileOps final : public sfxengine::FileOps {
 public:
  // The folder that links are looked for below (a full path ending with a backslash).
  void SetExtractionFolder(const char* path);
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
    Text path;
  };

 private:
  // What identifies a written file: its volume and file index.
  struct Written {
    char* path;
    bool known;
    DWORD volume, high, low;
  };
  size_t LinkLength(const char* path, bool extracting, bool* exists = nullptr);
  bool LeadsElsewhere(const char* path, size_t baseLength, bool below);
  void RecordWritten(const char* path, HANDLE file);

  Open open_;
  HANDLE helperGuard_ = nullptr;
  Text base_;
  Text baseFinal_;
  Text plainFolder_;  // a folder below the extraction folder that the last walk found plain
  Written* written_ = nullptr;
  int writtenCount_ = 0;
  int writtenCapacity_ = 0;
};

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_FILEOPS_WIN32_H
