#pragma once

// Internal to the reader module: what a track header's matrix does to the
// picture as shown, where it is one of the eight quarter turns.

#include <array>
#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct QuarterTurn {
  std::uint16_t degrees = 0;  // clockwise as shown: 0, 90, 180 or 270
  bool mirrored = false;      // mirrored left to right before the turn
};

// The turn of a matrix whose a, b, c and d are 0 or exactly one (16.16),
// one of them not 0 in each row and column, with u and v 0 and w exactly
// one (2.30); x and y only move the picture. Unset for any other matrix
// (a scale, a shear, a projection).
std::optional<QuarterTurn> quarterTurnOf(const std::array<std::int32_t, 9>& matrix);

// Sets the picture's matrix, its turn and the size shown.
void takeMatrix(Picture& picture, const std::array<std::int32_t, 9>& matrix);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
