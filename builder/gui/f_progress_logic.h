// What the progress dialog shows for one progress report: the two bar positions and the
// text of processed bytes.
#ifndef STOWKIT_BUILDER_GUI_F_PROGRESS_LOGIC_H
#define STOWKIT_BUILDER_GUI_F_PROGRESS_LOGIC_H

#include <cstdint>
#include <string>

namespace stowkit::gui {

inline constexpr int kProgressMaximum = 1000;

struct ProgressView {
  int fileBar = 0;
  int totalBar = 0;
  bool setSize = false;  // false: the size text stays as it is
  std::string sizeText;
};

// doneInEntry of entrySize bytes of the current entry; finishedBytes of the build's
// totalBytes belong to entries already written. The counters are the current build's own.
ProgressView ComputeProgress(int32_t doneInEntry, int32_t entrySize, int64_t finishedBytes,
                             int64_t totalBytes);

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_F_PROGRESS_LOGIC_H
