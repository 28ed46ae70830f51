// The sample movie that ships with the project: three seconds of 25 fps
// Photo JPEG colour bars beside two PCM tracks holding tones, with real
// durations in every header, so that other tools read and play it too.
#pragma once

#include <cstdint>
#include <vector>

#include "MovieBuilder.h"

namespace quilm {
namespace builder {

// Its layout (the frame sizes are those of the real frames).
MovieSpec sampleMovieSpec();
// The whole movie, media bytes included.
BuiltMovie buildSampleMovie();

// The media of the sample, one chunk at a time.
std::vector<std::uint8_t> sampleVideoFrame(std::uint32_t frame);
std::vector<std::uint8_t> sampleToneChunk(const AudioTrackSpec& track, std::uint32_t chunk);

}  // namespace builder
}  // namespace quilm
