// Portable rules of the auxiliary windows.
#ifndef STOWKIT_BUILDER_GUI_AUX_LOGIC_H
#define STOWKIT_BUILDER_GUI_AUX_LOGIC_H

#include <cstdint>

namespace stowkit::gui {

// Colours as Windows packs them: red in the low byte, then green, then blue.
constexpr uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// The Windows default hot-track colour.
constexpr uint32_t kDefaultHotLight = Rgb(0, 102, 204);

// The colour for a text on `background`: `preferred` (a system colour such as the hot-track
// colour), or the default hot-track blue when the colour scheme makes the preferred one too
// close to the background in brightness to read.
uint32_t ReadableColour(uint32_t preferred, uint32_t background);

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_AUX_LOGIC_H
