#pragma once

// Long interleaved movies for the benchmarks. Every header states the real
// durations and every video sample begins with one small real JPEG frame,
// so that other tools (demuxers, decoders, media probes) read the movies as
// they would a camera's; the rest of each sample (padding after the
// picture's end) and all PCM (silence) are holes, so hours of movie cost
// little more than their sample tables on disk.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FlatJpeg.h"
#include "MovieBuilder.h"
#include "Quilm/SDK/DataIO/DataSource.h"

namespace quilm {
namespace bench {

// The picture every video sample of the long movies starts with: colour
// bars, a baseline JPEG of about a kilobyte.
constexpr std::uint16_t FRAME_WIDTH = 320;
constexpr std::uint16_t FRAME_HEIGHT = 180;

inline const std::vector<std::uint8_t>& longMovieFrame() {
  static const std::vector<std::uint8_t> frame =
      builder::flatJpeg(FRAME_WIDTH, FRAME_HEIGHT, [](unsigned mx, unsigned) {
        static constexpr std::uint8_t BARS[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                                    {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
        const std::uint8_t* bar = BARS[(mx / 3) % 7];
        return builder::flatColourOf(bar[0], bar[1], bar[2]);
      });
  return frame;
}

// `frames` frames of 25 fps Photo JPEG video with per-sample sizes, one
// chunk per frame, and two stereo 16-bit 48 kHz PCM tracks with one chunk
// per frame each.
inline builder::MovieSpec longMovieSpecOfFrames(std::uint64_t frames, bool offsets64) {
  builder::MovieSpec layout;
  layout.offsets64 = offsets64;
  layout.movieTimeScale = 600;
  layout.statesDurations = true;
  layout.video.coding = "jpeg";
  layout.video.width = FRAME_WIDTH;
  layout.video.height = FRAME_HEIGHT;
  layout.video.mediaTimeScale = 25;
  layout.video.sampleDelta = 1;
  layout.video.frameSizes.reserve(frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    layout.video.frameSizes.push_back(f % 12 == 0 ? 60000 : 8000 + static_cast<std::uint32_t>(f % 97) * 13);
  }
  builder::AudioTrackSpec left;
  left.trackId = 2;
  left.samplesPerChunk = 1920;
  builder::AudioTrackSpec right = left;
  right.trackId = 3;
  layout.audio = {left, right};
  return layout;
}

inline builder::MovieSpec longMovieSpec(std::uint64_t minutes, bool offsets64) {
  return longMovieSpecOfFrames(minutes * 60 * 25, offsets64);
}

// Writes a long movie as a sparse file: the tables, and the frame of
// longMovieFrame() at the start of every video sample.
inline void writeLongMovie(const builder::MovieSpec& layout, const std::string& path) {
  const builder::BuiltMovie movie = builder::buildInterleavedMovie(layout);
  movie.writeFile(path, true);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const std::vector<std::uint8_t>& frame = longMovieFrame();
  for (const builder::BuiltChunk& chunk : movie.chunks) {
    if (chunk.trackId != layout.video.trackId) continue;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(frame.size(), chunk.size));
    if (::pwrite(fd, frame.data(), length, static_cast<off_t>(chunk.offset)) != static_cast<ssize_t>(length)) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
  }
  ::close(fd);
}

// The same movie with its video stored as an encoder with two B-frames
// stores it (I P B B P B B ...), 'ctts' offsets delaying every frame by one
// and an edit list that hides that delay.
inline builder::MovieSpec longBframeMovieSpec(std::uint64_t minutes) {
  builder::MovieSpec layout = longMovieSpec(minutes, true);
  const auto frames = static_cast<std::uint32_t>(layout.video.frameSizes.size());
  // Decode order 0, 3, 1, 2, 6, 4, 5, ...: offsets of 1, 3, 0, 0, 3, 0, 0, ... frames.
  layout.video.compositionOffsets.emplace_back(1, 1);
  for (std::uint32_t k = 1; k + 2 < frames; k += 3) {
    layout.video.compositionOffsets.emplace_back(1, 3);
    layout.video.compositionOffsets.emplace_back(2, 0);
  }
  layout.video.edits = {{std::uint64_t(frames) * 24, 1}};
  return layout;
}

// A data source over a built movie whose media bytes read as zeros.
class SparseMovieSource : public Quilm::SDK::DataIO::RandomAccessDataSource {
 public:
  explicit SparseMovieSource(const builder::BuiltMovie& movie) : movie_(movie) {}

  std::uint64_t absoluteOffset() const override { return position_; }
  bool endOfStream() const override { return position_ >= size(); }
  std::uint64_t bytesAvailable() const override { return position_ >= size() ? 0 : size() - position_; }
  void skip(std::uint64_t count) override { position_ += count; }
  void seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t read(void* destination, std::uint64_t count) override {
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::uint64_t n = std::min(count, bytesAvailable());
    const std::uint64_t tailStart = movie_.mediaOffset + movie_.mediaSize;
    for (std::uint64_t done = 0; done < n;) {
      const std::uint64_t at = position_ + done;
      std::uint64_t run;
      if (at < movie_.head.size()) {
        run = std::min<std::uint64_t>(n - done, movie_.head.size() - at);
        std::memcpy(out + done, movie_.head.data() + at, run);
      } else if (at < tailStart) {
        run = std::min<std::uint64_t>(n - done, tailStart - at);
        std::memset(out + done, 0, run);
      } else {
        run = n - done;
        std::memcpy(out + done, movie_.tail.data() + (at - tailStart), run);
      }
      done += run;
    }
    position_ += n;
    return n;
  }

 private:
  std::uint64_t size() const { return movie_.mediaOffset + movie_.mediaSize + movie_.tail.size(); }
  const builder::BuiltMovie& movie_;
  std::uint64_t position_ = 0;
};

}  // namespace bench
}  // namespace quilm
