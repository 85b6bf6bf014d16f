// Prints every character of the ANSI code page above ASCII that CharUpperBuffA upper-cases
// to another character of the same size, one "LOWER UPPER" pair of hex numbers a line
// (a double-byte character as lead * 256 + trail), after a first line "acp N".
//   casemap
#include <windows.h>

#include <cstdio>

namespace {

void Probe(const unsigned char* c, DWORD size) {
  char b[2] = {char(c[0]), size == 2 ? char(c[1]) : '\0'};
  if (CharUpperBuffA(b, size) != size || b[0] == '?') return;
  if ((IsDBCSLeadByte(BYTE(b[0])) != 0) != (size == 2)) return;
  const unsigned from = size == 2 ? (c[0] << 8 | c[1]) : c[0];
  const unsigned to = size == 2 ? (BYTE(b[0]) << 8 | BYTE(b[1])) : BYTE(b[0]);
  if (from != to) printf("%04X %04X\n", from, to);
}

}  // namespace

int main() {
  printf("acp %u\n", GetACP());
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    unsigned char c[2] = {static_cast<unsigned char>(lead), 0};
    if (!IsDBCSLeadByte(BYTE(lead))) {
      // A single byte that the code page does not map to a character stays out.
      WCHAR w;
      if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, reinterpret_cast<char*>(c), 1, &w, 1) == 1)
        Probe(c, 1);
      continue;
    }
    for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
      c[1] = static_cast<unsigned char>(trail);
      WCHAR w[2];
      if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, reinterpret_cast<char*>(c), 2, w, 2) == 1)
        Probe(c, 2);
    }
  }
  return 0;
}
