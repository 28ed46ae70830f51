#pragma once

#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The 4-byte header that starts every MPEG-1/2/2.5 audio frame, read as a
// big-endian word. Unset when the word is not one: no frame sync, or a
// reserved version, layer, bit rate, sample rate or emphasis.
std::optional<MpegAudioHeader> mpegAudioHeaderOf(std::uint32_t word);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
