#include "aux_logic.h"

namespace stowkit::gui {

namespace {

// Brightness from 0 to 255 (ITU-R BT.601 weights).
int Luma(uint32_t c) {
  return int((299 * (c & 0xFF) + 587 * ((c >> 8) & 0xFF) + 114 * ((c >> 16) & 0xFF)) / 1000);
}

}  // namespace

uint32_t ReadableColour(uint32_t preferred, uint32_t background) {
  constexpr int kLeast = 90;  // brightness difference that still reads
  const int difference = Luma(preferred) - Luma(background);
  return difference >= kLeast || difference <= -kLeast ? preferred : kDefaultHotLight;
}

}  // namespace stowkit::gui
