#include "aux_logic.h"

#include <gtest/gtest.h>

using namespace stowkit::gui;

TEST(ReadableColour, KeepsTheSchemesColourUnlessItCannotBeRead) {
  const uint32_t face = Rgb(240, 240, 240);
  struct Case {
    uint32_t preferred, background, shown;
  } cases[] = {
      {Rgb(0, 102, 204), face, Rgb(0, 102, 204)},         // Windows' own hot-track blue
      {Rgb(0, 0, 128), face, Rgb(0, 0, 128)},
      {Rgb(224, 224, 224), Rgb(245, 245, 245), kDefaultHotLight},  // a pale scheme
      {Rgb(240, 240, 240), face, kDefaultHotLight},       // the background itself
      {Rgb(255, 255, 0), Rgb(0, 0, 0), Rgb(255, 255, 0)},  // light on a dark face
      {Rgb(40, 40, 40), Rgb(0, 0, 0), kDefaultHotLight},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadableColour(c.preferred, c.background), c.shown) << c.preferred;
}
