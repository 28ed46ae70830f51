/*
 * Builds small H.264 and HEVC units in memory. RbspWriter packs fields bit by bit, take() hands
 * over the finished bytes, and escaped() puts the unit header before them and inserts the
 * emulation prevention bytes. parameterSets() and sliceUnit() must agree on their choices, such as
 * 8-bit picture orders, because the layout of a slice header depends on what the parameter sets
 * declare. decoderRecord() packs the same parameter sets behind a configuration header, and
 * appendWithLength() frames a unit with the 4-byte length that this header announces.
 */
#include "NalWriter.h"

namespace quilm {
namespace builder {

RbspWriter& RbspWriter::bits(std::uint32_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    // used_ is 0 both in an empty writer and after a full byte; either way the next bit needs a
    // fresh zeroed byte, in which just the one bits are then set.
    if (used_ == 0) bytes_.push_back(0);
    if ((value >> i & 1u) != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> used_);
    used_ = (used_ + 1) % 8;
  }
  return *this;
}

RbspWriter& RbspWriter::ue(std::uint32_t value) {
  // The code is value + 1, preceded by as many zeros as it has bits after its leading one: 4 gives
  // 5, binary 101, written as 00101.
  const std::uint64_t code = std::uint64_t(value) + 1;
  unsigned length = 0;
  while ((code >> (length + 1)) != 0) ++length;
  bits(0, length);
  bits(static_cast<std::uint32_t>(code), length + 1);
  return *this;
}

RbspWriter& RbspWriter::se(std::int32_t value) {
  // In 64 bits: the code of a value near the 32-bit limits is twice it.
  const std::int64_t v = value;
  // Positive values take the odd codes, zero and negative ones the even codes: 2 becomes 3 and -2
  // becomes 4.
  return ue(static_cast<std::uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

RbspWriter& RbspWriter::trailing() {
  // On a byte boundary this starts a whole extra byte, 0x80. The one bit also means a payload
  // never ends in a zero byte.
  bits(1, 1);
  while (used_ != 0) bits(0, 1);
  return *this;
}

std::vector<std::uint8_t> RbspWriter::take() {
  // Lets the writer be used again: with a stale count, the next bits() would write into the last
  // byte of an emptied vector.
  used_ = 0;
  return std::move(bytes_);
}

std::vector<std::uint8_t> escaped(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out(header);
  unsigned zeros = 0;
  for (const std::uint8_t byte : payload) {
    // After two zeros a byte of 0 to 3 could read as a start code or an escape, so 00 00 01
    // becomes 00 00 03 01. The inserted 3 breaks the run, hence the reset.
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

namespace {

std::vector<std::uint8_t> avcHeader(unsigned refIdc, unsigned type) {
  return {static_cast<std::uint8_t>(refIdc << 5 | type)};
}
std::vector<std::uint8_t> hevcHeader(unsigned type) { return {static_cast<std::uint8_t>(type << 1), 1}; }

bool highProfile(std::uint32_t profile) { return profile == 100 || profile == 110 || profile == 122 || profile == 244; }

// Writes 96 bits, the same 12 bytes that decoderRecord() spells out after its version byte, so
// change both together. The profile has five bits here and must be below 32 for the two to match.
void writeProfileTierLevel(RbspWriter& w, std::uint32_t profile) {
  w.bits(0, 2).bits(0, 1).bits(profile, 5);
  w.bits(0x60000000u, 32);
  w.bits(0x9, 4);  // progressive, frame only
  w.bits(0, 32).bits(0, 11).bits(0, 1);
  w.bits(90, 8);  // level 3
}

std::uint8_t filler(std::uint32_t seed, std::size_t index) {
  std::uint64_t x = (index + 7) * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(seed) << 29);
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return static_cast<std::uint8_t>(x);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> parameterSets(const NalStreamSpec& recipe) {
  std::vector<std::vector<std::uint8_t>> units;
  if (recipe.hevc) {
    RbspWriter vps;
    vps.bits(0, 4).bits(3, 2).bits(0, 6).bits(0, 3).bits(1, 1).bits(0xFFFF, 16);
    writeProfileTierLevel(vps, recipe.profile);
    vps.trailing();
    units.push_back(escaped(hevcHeader(32), vps.take()));
    RbspWriter sps;
    sps.bits(0, 4).bits(0, 3).bits(1, 1);
    writeProfileTierLevel(sps, recipe.profile);
    // The last code, 4, declares picture orders of 4 + 4 = 8 bits, the width sliceUnit() writes.
    sps.ue(0).ue(1).ue(recipe.width).ue(recipe.height).flag(false).ue(0).ue(0).ue(4);
    sps.flag(true).ue(4).ue(2).ue(0);
    sps.ue(0).ue(1);  // coding blocks of 8 to 16
    sps.trailing();
    units.push_back(escaped(hevcHeader(33), sps.take()));
    RbspWriter pps;
    pps.ue(0).ue(0).flag(false).flag(false).bits(0, 3).trailing();
    units.push_back(escaped(hevcHeader(34), pps.take()));
    return units;
  }
  RbspWriter sps;
  sps.bits(recipe.profile, 8).bits(0, 8).bits(30, 8).ue(0);
  if (highProfile(recipe.profile)) sps.ue(1).ue(0).ue(0).flag(false).flag(false);
  sps.ue(4).ue(recipe.pocType);  // 8-bit frame numbers
  if (recipe.pocType == 0) sps.ue(4);
  // The false flag says that slices carry an order difference, which sliceUnit() writes as
  // pictureOrder - expectedOrder.
  if (recipe.pocType == 1) sps.flag(false).se(0).se(0).ue(1).se(2);
  // Sizes are stated in macroblocks, rounded up, less one: a height of 48 gives 2 and 1080 gives
  // 67. Both dimensions must be at least 1.
  sps.ue(2).flag(false).ue((recipe.width + 15) / 16 - 1).ue((recipe.height + 15) / 16 - 1);
  sps.flag(true).flag(true).flag(false).flag(false).trailing();
  units.push_back(escaped(avcHeader(3, 7), sps.take()));
  RbspWriter pps;
  pps.ue(0).ue(0).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).bits(0, 2).se(0).se(0).se(0);
  // The first flag announces deblocking fields, so each H.264 slice header has to end with them.
  pps.flag(true).flag(false).flag(false).trailing();
  units.push_back(escaped(avcHeader(3, 8), pps.take()));
  return units;
}

std::uint32_t pictureUnits(const NalStreamSpec& recipe) {
  return ((recipe.width + 15u) / 16) * ((recipe.height + 15u) / 16);
}

std::vector<std::uint8_t> sliceUnit(const NalStreamSpec& recipe, const PictureSpec& picture, std::size_t dataBytes,
                                    std::uint32_t seed) {
  RbspWriter w;
  std::vector<std::uint8_t> header;
  if (recipe.hevc) {
    const unsigned type = picture.idr ? 19 : picture.reference ? 1 : 0;
    header = hevcHeader(type);
    w.flag(picture.firstUnit == 0);
    if (picture.idr) w.flag(false);
    w.ue(0);
    if (picture.firstUnit != 0) {
      // The address takes just enough bits to number every block: 64x48 has 12 blocks, so 4 bits.
      // The first slice has no address, as its flag already says where it starts.
      unsigned bits = 0;
      while ((1u << bits) < pictureUnits(recipe)) ++bits;
      w.bits(picture.firstUnit, bits);
    }
    w.ue(picture.type == 'I' ? 2 : picture.type == 'P' ? 1 : 0);
    // An IDR picture has no order field in HEVC, since its order is zero by definition. Masking
    // wraps negative orders, so -2 is written as 254.
    if (!picture.idr) w.bits(static_cast<std::uint32_t>(picture.pictureOrder) & 0xFF, 8).flag(true);
  } else {
    // An IDR picture gets a nonzero reference value even if reference is false, because H.264
    // forbids zero there.
    header = avcHeader(picture.idr ? 3 : picture.reference ? 2 : 0, picture.idr ? 5 : 1);
    w.ue(picture.firstUnit)
        .ue(picture.type == 'I'   ? 7
            : picture.type == 'P' ? 5
                                  : 6)
        .ue(0)
        .bits(picture.frameNum & 0xFF, 8);
    if (picture.idr) w.ue(picture.idrId);
    if (recipe.pocType == 0) w.bits(static_cast<std::uint32_t>(picture.pictureOrder) & 0xFF, 8);
    if (recipe.pocType == 1) w.se(picture.pictureOrder - picture.expectedOrder);
    if (picture.type == 'B') w.flag(true);
    if (picture.type != 'I') w.flag(false).flag(false);  // no override, no list modification
    if (picture.type == 'B') w.flag(false);
    // Reference marking depends on the kind of picture: two flags for IDR, one for other
    // references, none when the unit header says the picture is not a reference.
    if (picture.idr) {
      w.flag(false).flag(false);
    } else if (picture.reference) {
      w.flag(false);
    }
    w.se(0).ue(0).se(0).se(0);  // slice_qp_delta, deblocking
  }
  // Filler follows the header without alignment, so its bytes may straddle byte boundaries.
  // Escaping can make the unit longer than dataBytes suggests.
  for (std::size_t i = 0; i < dataBytes; ++i) w.bits(filler(seed, i), 8);
  w.trailing();
  return escaped(header, w.take());
}

std::vector<std::uint8_t> decoderRecord(const NalStreamSpec& recipe) {
  const std::vector<std::vector<std::uint8_t>> units = parameterSets(recipe);
  std::vector<std::uint8_t> out;
  const auto put16 = [&](std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  if (recipe.hevc) {
    out = {1,
           static_cast<std::uint8_t>(recipe.profile),
           0x60,
           0,
           0,
           0,
           0x90,
           0,
           0,
           0,
           0,
           0,
           90,
           0xF0,
           0,
           0xFC,
           0xFD,
           0xF8,
           0xF8,
           0,
           0,
           0x0F,
           static_cast<std::uint8_t>(units.size())};
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Relies on parameterSets() returning VPS, SPS and PPS in that order, which gives types 32,
      // 33 and 34; the top bit marks each array as complete.
      out.push_back(static_cast<std::uint8_t>(0x80 | (32 + i)));
      put16(1);
      put16(units[i].size());
      out.insert(out.end(), units[i].begin(), units[i].end());
    }
    return out;
  }
  // The low two bits of 0xFF hold the length size less one, 3 for 4-byte lengths; the low five
  // bits of 0xE1 count one SPS.
  out = {1, static_cast<std::uint8_t>(recipe.profile), 0, 30, 0xFF, 0xE1};
  put16(units[0].size());
  out.insert(out.end(), units[0].begin(), units[0].end());
  out.push_back(1);
  put16(units[1].size());
  out.insert(out.end(), units[1].begin(), units[1].end());
  return out;
}

void appendWithLength(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& unit) {
  const std::size_t n = unit.size();
  // Big-endian, so 300 bytes give 00 00 01 2C. shift must stay signed, or the loop would not end
  // after the last byte.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace builder
}  // namespace quilm
