// The bit reader of AudioSpecificConfigs, AAC raw blocks and NAL unit
// payloads: fields most significant bit first, exp-Golomb codes,
// emulation prevention bytes, and what a read past the end gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/BitReader.h"

namespace quilm {
namespace testing {
namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::detail::BitReader;
using Kind = BitReader::Bytes;

// Drives a BitReader through scripted reads and checks, after each one, the value it gave, its
// failure flag and its position. A script is a string of bytes, the kind of bytes they are and a
// list of steps; run() turns a step into one call, and the first test replays a script on a single
// reader, so what a step expects depends on the steps before it. The second test needs no script:
// it reads one buffer in pieces of equal width and compares the bits with those picked directly
// out of the bytes.
enum class Op { Bits, Flag, Peek, Skip, Ue, Se };

// One call, what it gives (nothing for a skip), and the reader after it.
struct Step {
  Op op;
  // The width in bits for Bits, Peek and Skip. run() ignores it for Flag, Ue and Se, whose rows
  // give 0.
  unsigned count;
  // Signed and 64 bits wide, so that one column holds both se() results such as -2 and ue()
  // results up to 0xFFFFFFFE.
  std::int64_t value;
  // The flag is sticky: after a read past the end, the later steps of a script expect true as
  // well, even for a peek.
  bool failed;
  // In bits of the payload, without the emulation prevention bytes: after the three payload bytes
  // of 00 00 03 01 it is 24, not 32.
  std::uint64_t position;
};

struct Case {
  const char* name;
  std::vector<unsigned char> bytes;
  Kind kind;
  std::vector<Step> steps;
};

std::int64_t run(BitReader& reader, const Step& step) {
  switch (step.op) {
    case Op::Bits:
      return reader.bits(step.count);
    case Op::Flag:
      return reader.flag() ? 1 : 0;
    case Op::Peek:
      return reader.peek(step.count);
    case Op::Skip:
      reader.skip(step.count);
      // The test does not compare this 0, since a skip yields no value.
      return 0;
    case Op::Ue:
      return reader.ue();
    case Op::Se:
      return reader.se();
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return -1;
}

// For the exp-Golomb rows: n zeros, a one and n more bits stand for 2^n - 1 plus the value of
// those bits. So 00100 is 4 - 1 + 0 = 3, and 0001000 is 8 - 1 + 0 = 7. Signed codes take the same
// numbers alternately as positive and negative: 1, 2, 3, 4 become 1, -1, 2, -2.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Fields.
      {"fields most significant bit first",
       {0xA5, 0x3C},
       Kind::Plain,
       {{Op::Flag, 0, 1, false, 1},
        {Op::Bits, 3, 0b010, false, 4},
        {Op::Bits, 4, 0b0101, false, 8},
        {Op::Peek, 8, 0x3C, false, 8},
        {Op::Bits, 8, 0x3C, false, 16}}},
      {"32 bits from the middle of a byte",
       {0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A},
       Kind::Plain,
       {{Op::Skip, 4, 0, false, 4}, {Op::Bits, 32, 0xF1234567, false, 36}, {Op::Bits, 4, 0x8, false, 40}}},
      {"a read of no bits", {0x80}, Kind::Plain, {{Op::Bits, 0, 0, false, 0}, {Op::Flag, 0, 1, false, 1}}},
      {"skips past whole bytes",
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA},
       Kind::Plain,
       {{Op::Skip, 3, 0, false, 3}, {Op::Skip, 69, 0, false, 72}, {Op::Bits, 16, 0x99AA, false, 88}}},
      // Past the end.
      {"a read across the end gives the bits left, then zeros",
       {0xFE},
       Kind::Plain,
       {{Op::Bits, 4, 0xF, false, 4},
        {Op::Bits, 8, 0xE0, true, 8},
        {Op::Bits, 3, 0, true, 8},
        {Op::Flag, 0, 0, true, 8}}},
      {"a peek past the end gives zeros and neither moves nor fails",
       {0xAB},
       Kind::Plain,
       {{Op::Peek, 16, 0xAB00, false, 0}, {Op::Bits, 8, 0xAB, false, 8}, {Op::Peek, 32, 0, false, 8}}},
      {"a skip past the end stands at the end",
       {0x12, 0x34},
       Kind::Plain,
       {{Op::Skip, 17, 0, true, 16}, {Op::Peek, 8, 0, true, 16}, {Op::Skip, 1, 0, true, 16}}},
      {"a skip to the very end does not fail",
       {0x12},
       Kind::Plain,
       {{Op::Skip, 8, 0, false, 8}, {Op::Skip, 0, 0, false, 8}, {Op::Flag, 0, 0, true, 8}}},
      {"no bytes at all", {}, Kind::Plain, {{Op::Peek, 1, 0, false, 0}, {Op::Bits, 1, 0, true, 0}}},
      // Exp-Golomb codes.
      {"unsigned codes",  // 1 010 011 00100 0001000
       {0xA6, 0x41, 0x00},
       Kind::Plain,
       {{Op::Ue, 0, 0, false, 1},
        {Op::Ue, 0, 1, false, 4},
        {Op::Ue, 0, 2, false, 7},
        {Op::Ue, 0, 3, false, 12},
        {Op::Ue, 0, 7, false, 19}}},
      {"signed codes",  // 010 011 00100 00101
       {0x4C, 0x85},
       Kind::Plain,
       {{Op::Se, 0, 1, false, 3}, {Op::Se, 0, -1, false, 6}, {Op::Se, 0, 2, false, 11}, {Op::Se, 0, -2, false, 16}}},
      {"the longest code: 31 zeros",
       {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE},
       Kind::Plain,
       {{Op::Ue, 0, 0xFFFFFFFE, false, 63}}},
      {"32 zeros fail, and reading goes on after them",
       {0x00, 0x00, 0x00, 0x00, 0x80},
       Kind::Plain,
       {{Op::Ue, 0, 0, true, 32}, {Op::Flag, 0, 1, true, 33}}},
      {"a code cut by the end keeps the bits it has",  // 15 zeros, a one, and no bits after it
       {0x00, 0x01},
       Kind::Plain,
       {{Op::Ue, 0, 32767, true, 16}}},
      {"a code of zeros up to the end", {0x00}, Kind::Plain, {{Op::Ue, 0, 0, true, 8}}},
      // Emulation prevention.
      {"an emulation prevention byte is left out of a payload",
       {0x00, 0x00, 0x03, 0x01},
       Kind::NalPayload,
       {{Op::Bits, 24, 0x000001, false, 24}, {Op::Flag, 0, 0, true, 24}}},
      {"and kept in plain bytes", {0x00, 0x00, 0x03, 0x01}, Kind::Plain, {{Op::Bits, 32, 0x00000301, false, 32}}},
      {"a 03 after fewer than two zeros is data",
       {0x00, 0x03, 0x00, 0x00, 0x03, 0x03},
       Kind::NalPayload,
       {{Op::Bits, 32, 0x00030000, false, 32}, {Op::Bits, 8, 0x03, false, 40}, {Op::Flag, 0, 0, true, 40}}},
      {"the zeros are counted again after an emulation prevention byte",
       {0x00, 0x00, 0x03, 0x00, 0x03},
       Kind::NalPayload,
       {{Op::Bits, 32, 0x00000003, false, 32}, {Op::Flag, 0, 0, true, 32}}},
      {"an emulation prevention byte at the end",
       {0x00, 0x00, 0x03},
       Kind::NalPayload,
       {{Op::Peek, 24, 0, false, 0}, {Op::Bits, 16, 0, false, 16}, {Op::Flag, 0, 0, true, 16}}},
      {"skips, peeks and reads across one",
       {0x12, 0x00, 0x00, 0x03, 0xAB, 0xCD},
       Kind::NalPayload,
       {{Op::Skip, 4, 0, false, 4},
        {Op::Peek, 32, 0x20000ABC, false, 4},
        {Op::Skip, 20, 0, false, 24},
        {Op::Bits, 16, 0xABCD, false, 40},
        {Op::Skip, 1, 0, true, 40}}},
      {"an exp-Golomb code across one",  // payload 00 00 80 00 00: 16 zeros, a one, 16 zeros
       {0x00, 0x00, 0x03, 0x80, 0x00, 0x00},
       Kind::NalPayload,
       {{Op::Ue, 0, 65535, false, 33}}},
      {"a payload read past its end",
       {0x00, 0x00, 0x03, 0xF0},
       Kind::NalPayload,
       {{Op::Bits, 20, 0x0000F, false, 20}, {Op::Bits, 8, 0x00, true, 24}, {Op::Skip, 9, 0, true, 24}}},
  };
  return all;
}

TEST(BitReader, ReadsEachCaseStepByStep) {
  for (const Case& row : cases()) {
    SCOPED_TRACE(row.name);
    // Position and failure carry over from step to step, so a row has one reader for all its
    // steps, and the next row starts with a new one at bit 0.
    BitReader reader(row.bytes.data(), row.bytes.size(), row.kind);
    for (std::size_t index = 0; index < row.steps.size(); ++index) {
      SCOPED_TRACE("step " + std::to_string(index));
      const Step& step = row.steps[index];
      // A skip is run for its effect on the position and the failure flag alone.
      if (step.op != Op::Skip) {
        EXPECT_EQ(run(reader, step), step.value);
      } else {
        run(reader, step);
      }
      EXPECT_EQ(reader.failed(), step.failed);
      EXPECT_EQ(reader.position(), step.position);
    }
  }
}

// Every split of a field gives the same bits, in either kind of bytes.
TEST(BitReader, FieldsOfAnyWidthJoinUpToTheWholeBytes) {
  // The zeros are followed by 01, not 03, so a NAL payload has no byte to leave out here and both
  // kinds must give the same 96 bits.
  const std::vector<unsigned char> bytes = {0x9C, 0x00, 0x00, 0x01, 0x5A, 0xE7, 0x3D, 0x80, 0x42, 0xF1, 0x0B, 0x66};
  for (const Kind kind : {Kind::Plain, Kind::NalPayload}) {
    for (unsigned width = 1; width <= 32; ++width) {
      SCOPED_TRACE(std::to_string(width) + " bits at a time");
      BitReader reader(bytes.data(), bytes.size(), kind);
      std::vector<bool> seen;
      // Stops before a read that would cross the end. At 7 bits a time, 13 reads give 91 bits and
      // the last 5 stay unread, so the reader must not have failed.
      while (seen.size() + width <= bytes.size() * 8) {
        const std::uint32_t value = reader.bits(width);
        // Unpacks from the top bit down, to keep the order of the stream. The comparison comes
        // before the decrement, so bit 0 is still visited and the unsigned counter ends the loop
        // there.
        for (unsigned bit = width; bit-- > 0;) seen.push_back(((value >> bit) & 1u) != 0);
      }
      EXPECT_FALSE(reader.failed());
      for (std::size_t bit = 0; bit < seen.size(); ++bit) {
        // Bit 10, for example, is in byte 1, shifted down by 7 - 2 = 5. The position depends on
        // the bit alone and not on the width, which is what makes every width comparable.
        ASSERT_EQ(seen[bit], ((bytes[bit / 8] >> (7 - bit % 8)) & 1u) != 0) << "bit " << bit;
      }
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
