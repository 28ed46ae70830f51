#pragma once

// Tiny H.264 and HEVC streams for the tests of recovery: parameter sets and
// slice headers written field by field, slice data of filler, every unit
// escaped as a real one is. No picture decodes; every header parses.

#include <cstdint>
#include <vector>

namespace quilm {
namespace builder {

// Writes fields most significant bit first, and exp-Golomb codes.
class RbspWriter {
 public:
  RbspWriter& bits(std::uint32_t value, unsigned count);
  RbspWriter& flag(bool value) { return bits(value ? 1 : 0, 1); }
  RbspWriter& ue(std::uint32_t value);
  RbspWriter& se(std::int32_t value);
  // rbsp_trailing_bits(): a one, then zeros up to the byte's end.
  RbspWriter& trailing();
  std::vector<std::uint8_t> take();

 private:
  std::vector<std::uint8_t> bytes_;
  unsigned used_ = 0;  // bits of the last byte
};

// A payload with emulation prevention bytes inserted after a unit header.
std::vector<std::uint8_t> escaped(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& payload);

struct NalStreamSpec {
  bool hevc = false;
  std::uint16_t width = 64;
  std::uint16_t height = 48;
  std::uint32_t profile = 77;  // H.264 profile_idc, or the HEVC general profile
  std::uint32_t pocType = 0;   // H.264: 0, 1 or 2
};

// One picture's slice header fields.
struct PictureSpec {
  bool idr = false;
  bool reference = true;
  char type = 'P';  // 'I', 'P' or 'B'
  std::uint32_t frameNum = 0;
  std::int32_t pictureOrder = 0;   // the count it must have
  std::int32_t expectedOrder = 0;  // H.264 type 1: the count its frame number gives
  std::uint32_t idrId = 0;
  std::uint32_t firstUnit = 0;  // the slice's first macroblock (H.264) or coding tree block (HEVC)
};

// The macroblocks (H.264) or 16x16 coding tree blocks (HEVC) of a picture.
std::uint32_t pictureUnits(const NalStreamSpec& recipe);

// Parameter sets as NAL units (no length): SPS and PPS, VPS first for HEVC.
std::vector<std::vector<std::uint8_t>> parameterSets(const NalStreamSpec& recipe);
// A coded slice NAL unit with `dataBytes` bytes of filler for its data.
std::vector<std::uint8_t> sliceUnit(const NalStreamSpec& recipe, const PictureSpec& picture, std::size_t dataBytes,
                                    std::uint32_t seed);
// The 'avcC' or 'hvcC' box body for 4-byte lengths.
std::vector<std::uint8_t> decoderRecord(const NalStreamSpec& recipe);
// A unit with a 4-byte length before it.
void appendWithLength(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& unit);

}  // namespace builder
}  // namespace quilm
