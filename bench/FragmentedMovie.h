#pragma once

// Long fragmented movies for the benchmarks, written straight to a sparse
// file: an empty 'moov' with 'mvex' (whose 'mehd' gives the whole
// duration), then per fragment a 'moof' whose runs start at their decode
// times and an 'mdat' whose payload is a hole but for the real JPEG frame
// each video sample starts with. The same tracks as the 'moov' movies: 25
// fps Photo JPEG video with per-sample sizes and two stereo 16-bit PCM
// tracks.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "Quilm/SDK/DataIO/DataSource.h"
#include "SparseMovie.h"

namespace quilm {
namespace bench {

struct FragmentedMovieStats {
  std::uint64_t fragments = 0;
  std::uint64_t chunks = 0;
  std::uint64_t frames = 0;
};

// The bytes of a fragmented movie that are not holes: pieces by offset.
struct FragmentedMovie {
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;  // in offset order
  std::uint64_t size = 0;
  FragmentedMovieStats stats;
};

// Builds `minutes` of movie with `framesPerFragment` video frames in each
// fragment.
inline FragmentedMovie buildFragmentedMovie(std::uint64_t minutes, std::uint32_t framesPerFragment) {
  using namespace builder;
  // The audio of each video frame is one sample of 1920 stereo 16-bit frames,
  // as fragmenting writers store PCM: whole packets, not single frames.
  constexpr std::uint32_t AUDIO_FRAMES_PER_VIDEO_FRAME = 1920;
  constexpr std::uint32_t PCM_PACKET_BYTES = AUDIO_FRAMES_PER_VIDEO_FRAME * 4;
  const auto emptyTrack = [](std::uint32_t id, const char* handler, Box entry, std::uint32_t timeScale) {
    return track(id, handler, std::string(1, '\0'),
                 {stsd({std::move(entry)}), stts({}), stsz(0, 0), stsc({}), stco({})}, timeScale);
  };
  SoundEntry twos;
  const std::uint64_t totalFrames = minutes * 60 * 25;
  constexpr std::uint32_t MOVIE_TIME_SCALE = 600;
  const Box mehd = fullBox("mehd", 1, 0, Bytes().u64(totalFrames * MOVIE_TIME_SCALE / 25));
  const Box moov("moov",
                 {mvhd(MOVIE_TIME_SCALE, 0), emptyTrack(1, "vide", videoEntry("jpeg", FRAME_WIDTH, FRAME_HEIGHT), 25),
                  emptyTrack(2, "soun", soundEntry(twos), 48000), emptyTrack(3, "soun", soundEntry(twos), 48000),
                  Box("mvex", {mehd, trex(1, 1), trex(2, AUDIO_FRAMES_PER_VIDEO_FRAME, PCM_PACKET_BYTES),
                               trex(3, AUDIO_FRAMES_PER_VIDEO_FRAME, PCM_PACKET_BYTES)})});
  FragmentedMovie movie;
  Bytes head;
  ftyp().writeTo(head);
  moov.writeTo(head);
  movie.pieces.emplace_back(0, head.data);
  std::uint64_t offset = head.size();

  const std::vector<std::uint8_t>& frame = longMovieFrame();
  FragmentedMovieStats& stats = movie.stats;
  FragmentHeader video;
  video.trackId = 1;
  video.defaultBaseIsMoof = true;
  FragmentHeader left = video;
  left.trackId = 2;
  FragmentHeader right = video;
  right.trackId = 3;
  for (std::uint64_t first = 0; first < totalFrames; first += framesPerFragment) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(framesPerFragment, totalFrames - first));
    TrackRun frames;
    frames.withSizes = true;
    std::uint64_t videoBytes = 0;
    for (std::uint64_t f = first; f < first + count; ++f) {
      const std::uint32_t size = f % 12 == 0 ? 60000 : 8000 + static_cast<std::uint32_t>(f % 97) * 13;
      frames.samples.push_back({0, size, 0, 0});
      videoBytes += size;
    }
    TrackRun pcm;
    pcm.sampleCount = count;
    const std::uint64_t pcmBytes = std::uint64_t(count) * PCM_PACKET_BYTES;
    // The data offsets count from the 'moof', whose size is known only once
    // it is built: build it once to measure, then with the offsets.
    const auto build = [&](std::int32_t dataStart) {
      frames.dataOffset = dataStart;
      TrackRun leftRun = pcm;
      leftRun.dataOffset = static_cast<std::int32_t>(dataStart + videoBytes);
      TrackRun rightRun = pcm;
      rightRun.dataOffset = static_cast<std::int32_t>(dataStart + videoBytes + pcmBytes);
      const std::uint64_t audioTime = first * AUDIO_FRAMES_PER_VIDEO_FRAME;
      return Box("moof", {mfhd(static_cast<std::uint32_t>(stats.fragments + 1)),
                          Box("traf", {tfhd(video), tfdt(first), trun(frames)}),
                          Box("traf", {tfhd(left), tfdt(audioTime), trun(leftRun)}),
                          Box("traf", {tfhd(right), tfdt(audioTime), trun(rightRun)})});
    };
    const std::uint64_t moofSize = build(0).size();
    const Box moof = build(static_cast<std::int32_t>(moofSize + 8));
    Bytes piece;
    moof.writeTo(piece);
    const std::uint64_t payload = videoBytes + 2 * pcmBytes;
    piece.u32(static_cast<std::uint32_t>(payload + 8)).code("mdat");
    movie.pieces.emplace_back(offset, std::move(piece.data));
    std::uint64_t sampleAt = offset + movie.pieces.back().second.size();
    for (const RunSample& sample : frames.samples) {
      const auto length = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(frame.size(), sample.size));
      movie.pieces.emplace_back(sampleAt, std::vector<std::uint8_t>(frame.begin(), frame.begin() + length));
      sampleAt += sample.size;
    }
    offset += moofSize + 8 + payload;
    ++stats.fragments;
    stats.chunks += 3;
    stats.frames += count;
  }
  movie.size = offset;
  return movie;
}

// Writes the movie as a sparse file. Returns false when it cannot.
inline bool writeFragmentedMovie(const FragmentedMovie& movie, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const auto& piece : movie.pieces) {
    ok = ok && std::fseek(out, static_cast<long>(piece.first), SEEK_SET) == 0 &&
         std::fwrite(piece.second.data(), 1, piece.second.size(), out) == piece.second.size();
  }
  // The last payload's hole needs a byte after it to count in the file's size.
  ok = ok && std::fseek(out, static_cast<long>(movie.size - 1), SEEK_SET) == 0 && std::fputc(0, out) != EOF;
  return std::fclose(out) == 0 && ok;
}

// A data source over the pieces; the holes read as zeros.
class FragmentedMovieSource : public Quilm::SDK::DataIO::RandomAccessDataSource {
 public:
  explicit FragmentedMovieSource(const FragmentedMovie& movie) : movie_(movie) {}
  std::uint64_t absoluteOffset() const override { return position_; }
  bool endOfStream() const override { return position_ >= movie_.size; }
  std::uint64_t bytesAvailable() const override { return position_ >= movie_.size ? 0 : movie_.size - position_; }
  void skip(std::uint64_t count) override { position_ += count; }
  void seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t read(void* destination, std::uint64_t count) override {
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::uint64_t n = std::min(count, bytesAvailable());
    for (std::uint64_t done = 0; done < n;) {
      const std::uint64_t at = position_ + done;
      // The piece that holds `at`, or the hole before the next one: the one
      // found last, or the next, as reads go on in order; else a search.
      const auto& pieces = movie_.pieces;
      const auto after = [&](std::size_t i) { return i + 1 == pieces.size() || at < pieces[i + 1].first; };
      if (!(pieces[hint_].first <= at && after(hint_))) {
        if (hint_ + 1 < pieces.size() && pieces[hint_ + 1].first <= at && after(hint_ + 1)) {
          ++hint_;
        } else {
          const auto found = std::upper_bound(pieces.begin(), pieces.end(), at,
                                              [](std::uint64_t o, const auto& piece) { return o < piece.first; });
          hint_ = found == pieces.begin() ? 0 : static_cast<std::size_t>(found - pieces.begin()) - 1;
        }
      }
      auto it = pieces.begin() + static_cast<std::ptrdiff_t>(hint_) + (pieces[hint_].first <= at ? 1 : 0);
      std::uint64_t run = n - done;
      if (it != movie_.pieces.begin() && at < std::prev(it)->first + std::prev(it)->second.size()) {
        const auto& piece = *std::prev(it);
        run = std::min<std::uint64_t>(run, piece.first + piece.second.size() - at);
        std::memcpy(out + done, piece.second.data() + (at - piece.first), run);
      } else {
        if (it != movie_.pieces.end()) run = std::min<std::uint64_t>(run, it->first - at);
        std::memset(out + done, 0, run);
      }
      done += run;
    }
    position_ += n;
    return n;
  }

 private:
  const FragmentedMovie& movie_;
  std::uint64_t position_ = 0;
  std::size_t hint_ = 0;  // the piece found last
};

}  // namespace bench
}  // namespace quilm
