#pragma once

// Four-character codes (box types, handler types, codings, brands) as the
// integer of their four ASCII characters read big-endian: 'moov' is
// 0x6d6f6f76. They are compared as integers, never as text. The one such
// function of the project; public, since the reader's values hold codes.

#include <cstdint>

namespace Quilm::SDK::Essence::MPEG {

constexpr std::uint32_t fourCharacterCode(const char (&text)[5]) {
  return std::uint32_t(static_cast<unsigned char>(text[0])) << 24 |
         std::uint32_t(static_cast<unsigned char>(text[1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(text[2])) << 8 | std::uint32_t(static_cast<unsigned char>(text[3]));
}

}  // namespace Quilm::SDK::Essence::MPEG
