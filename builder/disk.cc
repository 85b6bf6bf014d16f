/*
 * Turns a failed file operation into a BuildError whose text comes from a message pattern and
 * which also carries the path separately.
 */
#include "disk.h"

#include "swutils.h"
#include "u_messages.h"

namespace stowkit {

BuildError FileError(FileOperation operation, const std::string& path,
                     const std::string& description) {
  // Preset because the switch has no default: a value outside the enumeration would otherwise
  // leave the pointer uninitialised.
  const char* pattern = msg::Text(msg::kWriteTargetFailed);
  switch (operation) {
    case FileOperation::kOpenSource: pattern = msg::Text(msg::kOpenSourceFailed); break;
    case FileOperation::kReadSource: pattern = msg::Text(msg::kReadSourceFailed); break;
    case FileOperation::kWriteTarget: pattern = msg::Text(msg::kWriteTargetFailed); break;
    case FileOperation::kTargetFull: pattern = msg::Text(msg::kTargetDiskFull); break;
    case FileOperation::kCreateBeside: pattern = msg::Text(msg::kTargetFolderNotWritable); break;
    case FileOperation::kReplaceTarget: pattern = msg::Text(msg::kReplaceTargetFailed); break;
  }
  return BuildError(FormatText(pattern, {path, description}), path);
}

// Takes no system description, since a read that meets the end early returns zero and sets no
// errno.
BuildError SourceShrankError(const std::string& path) {
  return BuildError(FormatText(msg::Text(msg::kSourceShrank), {path}), path);
}

}  // namespace stowkit
