/*
 * Renders a short movie whose pictures and tones depend on the frame or chunk index alone.
 * sampleMovieSpec() renders the frames once to learn their sizes, buildInterleavedMovie() lays out
 * the chunks from them, and buildSampleMovie() renders the media again and pairs it with the chunk
 * offsets. The two renderings of a frame have to match byte for byte, or the stated sizes would be
 * wrong.
 */
#include "SampleMovie.h"

#include <cmath>

#include "FlatJpeg.h"

namespace quilm {
namespace builder {
namespace {

constexpr std::uint32_t FRAMES = 75;  // three seconds at 25 frames per second
constexpr std::uint16_t WIDTH = 320;
constexpr std::uint16_t HEIGHT = 180;
constexpr std::uint32_t AUDIO_RATE = 16000;
constexpr std::uint32_t FRAMES_PER_CHUNK = AUDIO_RATE / 25;  // one video frame's worth

// Seven bars at 75 % and black, each three macroblocks wide.
constexpr std::uint8_t BARS[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};

// Left and right tone of each PCM track, in Hz.
double toneOf(std::uint32_t trackId, std::uint16_t channel) {
  static constexpr double TONES[2][2] = {{440.0, 660.0}, {880.0, 1320.0}};
  return TONES[trackId == 2 ? 0 : 1][channel % 2];
}

}  // namespace

std::vector<std::uint8_t> sampleVideoFrame(std::uint32_t frame) {
  // Rounded up to whole macroblocks: 320 by 180 gives 20 columns and 12 rows, of which the last
  // shows just 4 pixel lines.
  const unsigned columns = (WIDTH + 15u) / 16u;
  const unsigned rows = (HEIGHT + 15u) / 16u;
  return flatJpeg(WIDTH, HEIGHT, [&](unsigned mx, unsigned my) {
    // The last whole row fills from the left as the movie plays, under it
    // black; the bars above move one macroblock every three frames.
    if (my + 1 == rows) return flatColourOf(16, 16, 16);
    if (my + 2 == rows) {
      // Compares mx / columns with (frame + 1) / FRAMES without dividing: frame 0 lights column 0
      // alone, and frame 74 all 20.
      return mx * FRAMES < (frame + 1) * columns ? flatColourOf(235, 235, 235) : flatColourOf(16, 16, 16);
    }
    const std::uint8_t* bar = BARS[((mx + frame / 3) / 3) % 8];
    return flatColourOf(bar[0], bar[1], bar[2]);
  });
}

std::vector<std::uint8_t> sampleToneChunk(const AudioTrackSpec& track, std::uint32_t chunk) {
  const unsigned bytes = track.entry.bits / 8;
  const double peak = std::ldexp(1.0, int(track.entry.bits) - 1) / 4;  // a quarter of full scale
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t(track.samplesPerChunk) * track.entry.channels * bytes);
  for (std::uint32_t i = 0; i < track.samplesPerChunk; ++i) {
    // Counts from the start of the track, so the tone runs on without a jump between chunks: chunk
    // 1 of 640 frames starts at 0.04 s.
    const double t = double(chunk * track.samplesPerChunk + i) / track.entry.rate;
    for (std::uint16_t channel = 0; channel < track.entry.channels; ++channel) {
      const auto value =
          static_cast<std::int32_t>(std::lround(peak * std::sin(2 * M_PI * toneOf(track.trackId, channel) * t)));
      // Highest byte first, as 'twos' and 'in24' need it. The cast to unsigned keeps the two's
      // complement bits, so -2 in 16 bits becomes 0xFF 0xFE.
      for (unsigned b = bytes; b-- > 0;) out.push_back(static_cast<std::uint8_t>(std::uint32_t(value) >> (8 * b)));
    }
  }
  return out;
}

MovieSpec sampleMovieSpec() {
  MovieSpec layout;
  layout.movieTimeScale = 600;
  layout.creationTime = 3849984000;  // 2025-12-31 00:00:00
  layout.videoHandlerName = "VideoHandler";
  // The name starts with its length, 12. The escape ends before the S because that is no
  // hexadecimal digit.
  layout.audioHandlerName = std::string("\x0cSoundHandler");
  layout.statesDurations = true;
  layout.video.trackId = 1;
  layout.video.coding = "jpeg";
  layout.video.mediaTimeScale = 12800;
  layout.video.sampleDelta = 512;
  layout.video.width = WIDTH;
  layout.video.height = HEIGHT;
  for (std::uint32_t f = 0; f < FRAMES; ++f) {
    layout.video.frameSizes.push_back(static_cast<std::uint32_t>(sampleVideoFrame(f).size()));
  }
  AudioTrackSpec twos;
  twos.trackId = 2;
  twos.entry.coding = "twos";
  twos.entry.channels = 2;
  twos.entry.bits = 16;
  twos.entry.rate = AUDIO_RATE;
  twos.samplesPerChunk = FRAMES_PER_CHUNK;
  AudioTrackSpec in24 = twos;
  in24.trackId = 3;
  in24.entry.coding = "in24";
  in24.entry.bits = 24;
  layout.audio = {twos, in24};
  return layout;
}

BuiltMovie buildSampleMovie() {
  const MovieSpec layout = sampleMovieSpec();
  BuiltMovie movie = buildInterleavedMovie(layout);
  std::uint32_t frame = 0;
  // Chunks of the tracks alternate in the file, so each audio track counts its own to find which
  // stretch of tone comes next.
  std::vector<std::uint32_t> audioChunks(layout.audio.size(), 0);
  for (const BuiltChunk& chunk : movie.chunks) {
    if (chunk.trackId == layout.video.trackId) {
      movie.content.emplace_back(chunk.offset, sampleVideoFrame(frame++));
      continue;
    }
    for (std::size_t a = 0; a < layout.audio.size(); ++a) {
      if (layout.audio[a].trackId == chunk.trackId) {
        movie.content.emplace_back(chunk.offset, sampleToneChunk(layout.audio[a], audioChunks[a]++));
      }
    }
  }
  return movie;
}

}  // namespace builder
}  // namespace quilm
