#pragma once

#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The 4-byte header that starts every MPEG-1/2/2.5 audio frame, read as a
// big-endian word. Unset when the word is not one: no frame sync, or a
// reserved version, layer, bit rate, sample rate or emphasis.
std::optional<MpegAudioHeader> mpegAudioHeaderOf(std::uint32_t word);

// Layer III keeps part of a frame's main data in the frames before it (the
// bit reservoir). The bytes after a frame's header and CRC its side info
// takes, and the bytes of main data a frame of `frameBytes` holds.
std::uint32_t layer3SideInfoBytes(const MpegAudioHeader& header);
std::uint64_t layer3MainDataBytes(const MpegAudioHeader& header, std::uint64_t frameBytes);
// How far back its main data begins (main_data_begin, in bytes of the main
// data of the frames before), from the first two bytes of its side info.
std::uint32_t layer3MainDataBegin(const MpegAudioHeader& header, std::uint16_t sideInfoStart);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
