#include "temp_files.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#endif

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

// Taken by a creation until its file is listed, and for good by the removal at the end.
std::atomic_flag g_creating = ATOMIC_FLAG_INIT;

// A millisecond's pause; nanosleep is safe in a signal handler.
void Pause() {
#ifdef _WIN32
  Sleep(1);
#else
  const timespec ms{0, 1000000};
  nanosleep(&ms, nullptr);
#endif
}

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

#ifndef _WIN32
// The creating thread's signal mask from before (one creation at a time per thread).
thread_local sigset_t t_mask;
#endif

Creating::Creating() {
#ifndef _WIN32
  // The signals that remove temporary files are handled on other threads meanwhile (or
  // here, once the file is listed).
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, &t_mask);
#endif
  while (g_creating.test_and_set(std::memory_order_acquire))
    Pause();
}

Creating::~Creating() {
  g_creating.clear(std::memory_order_release);
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &t_mask, nullptr);
#endif
}

void RemoveAllBeforeEnding(void (*remove)(const char* path)) {
  // A creation that does not end within a second is not waited for: the handler may run
  // on the very thread that creates, where signals could not be blocked.
  for (int waited = 0; g_creating.test_and_set(std::memory_order_acquire) && waited < 1000;
       ++waited) {
    Pause();
  }
  for (Slot& s : g_slots) {
    if (s.used.load()) remove(s.path);
  }
}

}  // namespace temporary_files
}  // namespace stowkit
