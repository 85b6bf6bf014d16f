// The options of one build and the flags fixed from the command line at start.
#ifndef STOWKIT_BUILDER_OPTIONS_H
#define STOWKIT_BUILDER_OPTIONS_H

#include <cstdint>
#include <string>

#include "u_shared.h"

namespace stowkit {

// The sixteen options of one build, always in this order. Texts are the platform's own
// strings: ANSI code page bytes on Windows, UTF-8 in the native builder (converted to the
// stored code page when written into the SFX file).
struct BuildOptions {
  std::string Source;
  std::string Target;
  std::string ExecutableFile;
  std::string CmdParameters;
  std::string CustomFolder;
  uint8_t ExtractionMode = ExtractOnly;
  uint8_t ExtractionFolder = FolderTemp;
  bool OpenFolder = false;
  bool Compression = true;
  bool OneInstance = false;
  bool SilentMode = false;
  bool SelfDeleteMode = false;
  uint8_t DeleteMode = DeleteImmediately;
  uint8_t WorkingDirectory = WdExtraction;
  uint8_t UACAutoElevation = UacNone;
  uint8_t OverwriteMode = OverwritePrompt;
};

// Values set once from the command line, before any window exists.
struct RunFlags {
  bool OverwriteTarget = false;
  bool ReportSuccess = true;
  bool HideMainWindow = false;
  int RequiredParameterCount = 2;
  bool CommandLineBuild = false;
  int Threads = 0;  // compression threads; 0 = one per processor
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_OPTIONS_H
