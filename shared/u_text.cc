/*
 * Keeps the text in one malloc'd block that Reserve grows before each append, with capacity_ above
 * size_ so the final NUL fits.
 */
#include "u_text.h"

#include <stdlib.h>
#include <string.h>

namespace stowkit {

Text::~Text() { free(data_); }

bool Text::Reserve(size_t n) {
  if (n + 1 <= capacity_) return true;
  // Doubles from 64: n = 200 needs 201 bytes, so 64, 128, 256.
  size_t capacity = capacity_ ? capacity_ : 64;
  while (capacity < n + 1) capacity *= 2;
  char* grown = static_cast<char*>(realloc(data_, capacity));
  // A failed realloc leaves the old block valid, so data_ still owns the unchanged text.
  if (!grown) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool Text::Append(const char* s, size_t n) {
  if (!Reserve(size_ + n)) return false;
  memcpy(data_ + size_, s, n);
  size_ += n;
  data_[size_] = '\0';
  return true;
}

bool Text::Append(const char* s) { return Append(s, TextLength(s)); }

void Text::Truncate(size_t n) {
  if (n < size_) {
    size_ = n;
    data_[size_] = '\0';
  }
}

char* Text::Release() {
  char* p = data_;
  // Without a buffer, the caller still gets a freeable empty string, or null if malloc fails.
  if (!p) {
    p = static_cast<char*>(malloc(1));
    if (p) *p = '\0';
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  return p;
}

size_t TextLength(const char* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

size_t FieldLength(const uint8_t* field, size_t fieldSize) {
  // A completely filled field has no NUL; the bound then gives fieldSize.
  size_t n = 0;
  while (n < fieldSize && field[n]) ++n;
  return n;
}

}  // namespace stowkit
