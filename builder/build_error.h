// The error type of a build: raised by the file system and the compressor, caught by the
// progress dialog or, in a windowless build, by the program's top level.
#ifndef STOWKIT_BUILDER_BUILD_ERROR_H
#define STOWKIT_BUILDER_BUILD_ERROR_H

#include <stdexcept>
#include <string>

namespace stowkit {

// An input/output or compression failure of a build. text is the standard message
// ("File access denied", "Read beyond end of file", ...); path names the file involved
// when there is one.
class BuildError : public std::runtime_error {
 public:
  explicit BuildError(const std::string& text, std::string path = {})
      : std::runtime_error(text), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_BUILD_ERROR_H
