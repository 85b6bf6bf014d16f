// The few C library functions that the head and libdeflate's decompressor need, on top of
// kernel32, so that sfxhead.exe links without a C runtime and imports only system DLLs.
#include <windows.h>

#include <stddef.h>

extern "C" {

void* malloc(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n ? n : 1); }

void* calloc(size_t count, size_t size) {
  if (size && count > size_t(-1) / size) return nullptr;
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size != 0 ? count * size : 1);
}

void* realloc(void* p, size_t n) {
  if (!p) return malloc(n);
  return HeapReAlloc(GetProcessHeap(), 0, p, n ? n : 1);
}

void free(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

// Built with -fno-builtin -fno-tree-loop-distribute-patterns (see CMakeLists.txt): the
// compiler must not turn these loops back into calls of the functions themselves.
void* memcpy(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  while (n--) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The head ends through ExitProcess and never runs the destructors of its process-wide
// objects, so their registration is dropped.
int atexit(void (*)(void)) { return 0; }

// Only reached if a pure virtual were ever called; keeps libsupc++ out of the image.
void __cxa_pure_virtual() { ExitProcess(1); }

}  // extern "C"
