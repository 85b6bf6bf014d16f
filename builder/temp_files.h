// Temporary files that a build writes beside its target: their names, and the list of
// those that exist right now, which a signal handler can remove without allocating.
#ifndef STOWKIT_BUILDER_TEMP_FILES_H
#define STOWKIT_BUILDER_TEMP_FILES_H

#include <cstddef>
#include <string>

namespace stowkit {

// Candidate number n for a temporary file beside `path`, whose file name begins at
// nameStart: "~<n>.stk~" in the same folder, cut to the length of the target's own name,
// so that the temporary file keeps within every path limit that the target keeps within.
// Empty when no name of that length is left for this n.
std::string TemporaryNameBeside(const std::string& path, size_t nameStart, int n);

// How many candidates a writer tries before it gives up.
constexpr int kTemporaryNameTries = 1000;

// The temporary files of this process that are not yet renamed or removed. Add and
// Remove come from one thread at a time; RemoveAllBeforeEnding may run in a signal
// handler or a console control handler on any thread.
namespace temporary_files {
void Add(const std::string& path);
void Remove(const std::string& path);

// Held from just before a temporary file is created until it is listed (or its creation
// failed), so that a handler on another thread never finds it created but not yet listed.
// On POSIX the creating thread blocks SIGTERM, SIGHUP and SIGINT while it holds this.
class Creating {
 public:
  Creating();
  ~Creating();
  Creating(const Creating&) = delete;
  Creating& operator=(const Creating&) = delete;
};

// Calls remove(path) for each listed file, once no creation is under way, and keeps any
// new one from starting: the caller ends the process next. No allocation; it waits at
// most a second for a creation to end.
void RemoveAllBeforeEnding(void (*remove)(const char* path));
}  // namespace temporary_files

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_TEMP_FILES_H
