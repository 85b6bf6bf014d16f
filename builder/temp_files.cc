#include "temp_files.h"

#include <atomic>
#include <cstring>

namespace stowkit {

std::string TemporaryNameBeside(const std::string& path, size_t nameStart, int n) {
  const size_t room = path.size() > nameStart ? path.size() - nameStart : 1;
  // Appended piece by piece: GCC 12 warns wrongly about "literal" + std::string&&.
  const std::string number = std::to_string(n);
  std::string name(1, '~');
  name += number;
  name += ".stk~";
  if (name.size() > room) name.resize(1 + number.size());
  if (name.size() > room) name = n == 0 ? "~" : "";
  if (name.empty()) return {};
  return path.substr(0, nameStart) + name;
}

namespace temporary_files {
namespace {

// A few slots are plenty: the build's own file and the resource editor's beside it.
constexpr int kSlots = 8;
constexpr size_t kPathBytes = 4096;

struct Slot {
  std::atomic<bool> used{false};
  char path[kPathBytes];
};
Slot g_slots[kSlots];

}  // namespace

void Add(const std::string& path) {
  if (path.size() >= kPathBytes) return;  // no such path reaches the file system
  for (Slot& s : g_slots) {
    if (s.used.load()) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.used.store(true);  // only now may a handler read the slot
    return;
  }
}

void Remove(const std::string& path) {
  for (Slot& s : g_slots) {
    if (s.used.load() && path == s.path) s.used.store(false);
  }
}

void ForEach(void (*remove)(const char* path)) {
  for (Slot& s : g_slots) {
    if (s.used.load()) remove(s.path);
  }
}

}  // namespace temporary_files
}  // namespace stowkit
