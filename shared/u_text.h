// A growable, always NUL-terminated byte string for code that runs inside the head: no C++
// library, only malloc/realloc/free (HeapAlloc in the head).
#ifndef STOWKIT_SHARED_U_TEXT_H
#define STOWKIT_SHARED_U_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace stowkit {

class Text {
 public:
  constexpr Text() = default;
  explicit Text(const char* s) { Append(s); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text();

  const char* c_str() const { return data_ ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return size_ ? data_[size_ - 1] : '\0'; }

  bool Append(const char* s, size_t n);
  bool Append(const char* s);
  bool Append(char c) { return Append(&c, 1); }
  void Truncate(size_t n);
  void Clear() { Truncate(0); }
  // Hands the buffer to the caller (free() it); the Text is empty afterwards.
  char* Release();

 private:
  bool Reserve(size_t n);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

size_t TextLength(const char* s);
// Length of a NUL-terminated text inside a fixed field of `field` bytes.
size_t FieldLength(const uint8_t* field, size_t fieldSize);

}  // namespace stowkit

#endif  // STOWKIT_SHARED_U_TEXT_H
