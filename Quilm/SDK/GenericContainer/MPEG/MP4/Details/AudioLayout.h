#pragma once

// Internal to the reader module: how an audio sample entry lays out its
// samples, for the track record and for the chunk sizes.

#include <cstdint>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

bool isUncompressedAudio(std::uint32_t coding);

// Bytes per sample-table unit of a track's samples (1 unless uncompressed
// audio counts one unit per audio frame).
std::uint64_t byteFactor(const TrackInfo& track, std::uint32_t descriptionBytesPerFrame,
                         std::uint32_t commonSampleSize);

// Bytes per sample frame of uncompressed audio: the description's own
// bytes per frame when it gives one, else channels x bits / 8; 0 for any
// other coding.
std::uint64_t pcmFrameBytes(const TrackInfo& track, std::uint32_t descriptionBytesPerFrame);

// What a version 1 or 2 sound description says of one audio frame; 0 when none.
std::uint32_t bytesPerFrameOf(const Essence::MPEG::MP4SampleEntry::AudioFields& audio);

// The track record's audio parameters from its first sample entry.
void takeAudioParameters(const Essence::MPEG::MP4SampleEntry& entry, TrackInfo& track);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
