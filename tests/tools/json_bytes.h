// The JSON string of a byte string, for the probes that print what Windows hands them: a
// quote and a backslash escaped, every other byte below 0x20 or above 0x7E as \u00XX, so
// that the tests see each byte as it was (and can tell a code page's bytes from UTF-8).
#ifndef STOWKIT_TESTS_TOOLS_JSON_BYTES_H
#define STOWKIT_TESTS_TOOLS_JSON_BYTES_H

#include <cstdio>
#include <string>

inline std::string JsonBytes(const char* s) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", *p);
      out += buf;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

#endif  // STOWKIT_TESTS_TOOLS_JSON_BYTES_H
