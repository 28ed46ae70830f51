// libFuzzer target over the walk of one AAC raw data block. The first input
// byte chooses the configuration (bits 0-2: channel configuration 1 to 7,
// bits 3-6: the sampling index modulo 12); the rest are the block's bytes.
// A whole block must lie inside the bytes and within the configuration's
// largest, and walk again to the same length from its own bytes alone; a
// cut one must stay cut with fewer bytes.

#include <cstdint>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AacRawBlock.h"

namespace {
using namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const AacStreamFacts facts{static_cast<std::uint8_t>((data[0] >> 3 & 0x0F) % 12),
                             static_cast<std::uint8_t>(1 + (data[0] & 7) % 7)};
  // A copy of just the bytes, so that the sanitizer sees any read past them.
  const std::vector<unsigned char> bytes(data + 1, data + size);
  const AacBlock block = measureAacRawBlock(bytes.data(), bytes.size(), facts);
  if (block.verdict == AacBlock::Verdict::Whole) {
    if (block.size == 0 || block.size > bytes.size() || block.size > aacLargestBlock(facts)) __builtin_trap();
    const std::vector<unsigned char> alone(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(block.size));
    const AacBlock again = measureAacRawBlock(alone.data(), alone.size(), facts);
    if (again.verdict != AacBlock::Verdict::Whole || again.size != block.size) __builtin_trap();
  }
  if (block.verdict == AacBlock::Verdict::Cut && !bytes.empty()) {
    const AacBlock shorter = measureAacRawBlock(bytes.data(), bytes.size() - 1, facts);
    if (shorter.verdict != AacBlock::Verdict::Cut) __builtin_trap();
  }
  return 0;
}
