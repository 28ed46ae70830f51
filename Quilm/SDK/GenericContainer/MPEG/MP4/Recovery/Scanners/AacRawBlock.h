#pragma once

// Internal to the reader module: where one AAC LC raw_data_block ends. AAC
// samples carry no length, so the block is walked element by element (the
// channel streams' side information, scale factors and every spectral
// codeword), without decoding any audio, and checked strictly enough that
// PCM, video or zeros are not taken for it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// What the AudioSpecificConfig says that a block must agree with.
struct AacStreamFacts {
  std::uint8_t samplingIndex = 0;         // 0 (96 kHz) to 11 (8 kHz)
  std::uint8_t channelConfiguration = 0;  // 1 to 7
};

// The facts of an AAC LC configuration with a standard sampling rate and a
// channel configuration from 1 to 7; unset for anything else.
std::optional<AacStreamFacts> aacLowComplexityFacts(const Mpeg4Audio& audio);

// The channels a configuration carries, and the largest block it allows
// (6,144 bits per channel).
unsigned aacChannelCount(const AacStreamFacts& facts);
std::size_t aacLargestBlock(const AacStreamFacts& facts);

struct AacBlock {
  enum class Verdict {
    Whole,    // a block of `size` bytes
    Cut,      // a valid start that the bytes end inside of
    Invalid,  // not a block of this configuration
  };
  Verdict verdict = Verdict::Invalid;
  std::size_t size = 0;
};

// The raw_data_block at the start of `bytes`, which hold `count` bytes.
AacBlock measureAacRawBlock(const unsigned char* bytes, std::size_t count, const AacStreamFacts& facts);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
