// The engine's file operations on Win32, for the head.
#ifndef STOWKIT_SFXHEAD_FILEOPS_WIN32_H
#define STOWKIT_SFXHEAD_FILEOPS_WIN32_H

#include <windows.h>

#include "sfx_engine.h"

namespace sfxhead {

class Win32FileOps final : public sfxengine::FileOps {
 public:
  bool Attributes(const char* path, uint32_t* attributes) override;
  uint32_t CreateFolder(const char* path) override;
  void SetAttributes(const char* path, uint32_t attributes) override;
  uint32_t CreateOutputFile(const char* path, sfxengine::FileRole role,
                      sfxengine::OutputFile** file) override;
  uint32_t Write(sfxengine::OutputFile* file, const void* data, uint32_t n) override;
  void SetWriteTime(sfxengine::OutputFile* file, uint32_t dosDateTime) override;
  uint32_t Close(sfxengine::OutputFile* file) override;
  void Remove(const char* path) override;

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
  Open open_;
  HANDLE helperGuard_ = nullptr;
};

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_FILEOPS_WIN32_H
