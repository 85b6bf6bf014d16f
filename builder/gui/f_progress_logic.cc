/*
 * Turns the byte counts of one report into bar positions on a scale of 0 to 1000 and a size text,
 * without touching a window.
 */
#include "f_progress_logic.h"

#include <cmath>
#include <cstdio>

#include "swutils.h"

namespace stowkit::gui {

ProgressView ComputeProgress(int32_t doneInEntry, int32_t entrySize, int64_t finishedBytes,
                             int64_t totalBytes) {
  ProgressView v;
  if (entrySize != 0) {
    // Nearest integer, halves to even (the default rounding mode).
    v.fileBar = int(std::nearbyint(double(kProgressMaximum) * double(doneInEntry) / double(entrySize)));
  } else {
    // An entry of zero bytes counts as finished, which also avoids dividing by zero.
    v.fileBar = kProgressMaximum;
  }
  const int64_t done = finishedBytes + doneInEntry;
  if (totalBytes != 0) {
    // Truncated, so 1999 of 2000 bytes give 999 and 99%, not a full bar.
    v.totalBar = int(std::trunc(double(kProgressMaximum) * double(done) / double(totalBytes)));
    const int percent = int(std::trunc(double(done) / double(totalBytes) * 100.0));
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s / %s   (%d%%)", FormatSize(done).c_str(), FormatSize(totalBytes).c_str(),
                  percent);
    v.sizeText = buf;
    v.setSize = true;
  } else {
    v.totalBar = 0;
  }
  return v;
}

}  // namespace stowkit::gui
