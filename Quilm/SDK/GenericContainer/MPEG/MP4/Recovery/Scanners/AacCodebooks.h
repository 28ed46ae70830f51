#pragma once

// Internal to the reader module: the Huffman codebooks of AAC (the scale
// factor codebook and the eleven spectral codebooks), as data. A word packs
// a codeword's length (bits 20 and up) and its code (the low bits); a
// codebook lists its words by the value, or the index of the value tuple,
// that each one stands for.

#include <cstddef>
#include <cstdint>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct AacCodebook {
  const std::uint32_t* words = nullptr;
  std::size_t count = 0;
};

constexpr unsigned aacWordLength(std::uint32_t word) { return word >> 20; }
constexpr std::uint32_t aacWordCode(std::uint32_t word) { return word & 0xFFFFFu; }

// 121 words: a scale factor difference plus 60.
AacCodebook aacScaleFactorCodebook();
// Codebooks 1 to 11; an empty one for any other number.
AacCodebook aacSpectralCodebook(unsigned number);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
