// A baseline JPEG writer for pictures made of flat 16x16 squares: every
// macroblock has one colour, so each 8x8 block is its DC coefficient alone.
// Enough for test pictures that real decoders accept, at a few hundred bytes
// a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quilm {
namespace builder {

struct FlatColour {
  std::uint8_t y = 0;
  std::uint8_t cb = 128;
  std::uint8_t cr = 128;
};
// Full-range conversion, as JPEG files without a colour space marker use.
FlatColour flatColourOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// A 4:2:0 baseline JPEG of width x height whose macroblock at column mx,
// row my (16 pixels each, the last ones cut by the picture's edge) has
// colourAt(mx, my).
std::vector<std::uint8_t> flatJpeg(std::uint16_t width, std::uint16_t height,
                                   const std::function<FlatColour(unsigned mx, unsigned my)>& colourAt);

}  // namespace builder
}  // namespace quilm
