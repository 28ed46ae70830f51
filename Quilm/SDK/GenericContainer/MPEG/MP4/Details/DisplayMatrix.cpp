/*
 * Recognises track matrices that are pure quarter turns, mirrored or not, and derives a picture's
 * rotation and display size from them.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/DisplayMatrix.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

constexpr std::int32_t ONE = 0x10000;       // 1.0 in 16.16
constexpr std::int32_t ONE_2_30 = 1 << 30;  // 1.0 in 2.30

// The four numbers are compared with matrix entries 0, 1, 3 and 4. An upside-down flip, {ONE, 0,
// 0, -ONE}, is listed as a mirror followed by 180 degrees.
struct Turn {
  std::int32_t a, b, c, d;
  QuarterTurn turn;
};

// A point (p, q) shows at (a p + c q, b p + d q), with y pointing down: a
// clockwise quarter turn takes (1, 0) to (0, 1). Mirroring first negates
// a and b.
constexpr Turn TURNS[] = {
    {ONE, 0, 0, ONE, {0, false}},    {0, ONE, -ONE, 0, {90, false}}, {-ONE, 0, 0, -ONE, {180, false}},
    {0, -ONE, ONE, 0, {270, false}}, {-ONE, 0, 0, ONE, {0, true}},   {0, -ONE, -ONE, 0, {90, true}},
    {ONE, 0, 0, -ONE, {180, true}},  {0, ONE, ONE, 0, {270, true}},
};

}  // namespace

std::optional<QuarterTurn> quarterTurnOf(const std::array<std::int32_t, 9>& matrix) {
  // Entries 6 and 7, the translation, are not looked at, so a shifted picture still counts as
  // turned. The match below is exact: any scaling or skew gives no turn.
  if (matrix[2] != 0 || matrix[5] != 0 || matrix[8] != ONE_2_30) return std::nullopt;
  for (const Turn& turn : TURNS) {
    if (matrix[0] == turn.a && matrix[1] == turn.b && matrix[3] == turn.c && matrix[4] == turn.d) return turn.turn;
  }
  return std::nullopt;
}

void takeMatrix(Picture& picture, const std::array<std::int32_t, 9>& matrix) {
  // Stored before the test, so a matrix that is no quarter turn is still kept while rotation and
  // display size stay as they were.
  picture.matrix = matrix;
  const std::optional<QuarterTurn> turn = quarterTurnOf(matrix);
  if (!turn) return;
  picture.rotation = turn->degrees;
  picture.mirrored = turn->mirrored;
  // Both presentation sizes must be nonzero to be used; otherwise the coded size is shifted to
  // 16.16. A 1920x1080 picture turned by 90 degrees gets displayWidth 1080 << 16 = 70778880.
  const bool presented = picture.presentationWidth.value_or(0) != 0 && picture.presentationHeight.value_or(0) != 0;
  const std::uint32_t width = presented ? *picture.presentationWidth : std::uint32_t(picture.width) << 16;
  const std::uint32_t height = presented ? *picture.presentationHeight : std::uint32_t(picture.height) << 16;
  const bool across = turn->degrees == 90 || turn->degrees == 270;
  picture.displayWidth = across ? height : width;
  picture.displayHeight = across ? width : height;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
