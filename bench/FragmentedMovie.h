#pragma once

// Long fragmented movies for the benchmarks, written straight to a sparse
// file: an empty 'moov' with 'mvex', then per fragment a 'moof' and an
// 'mdat' whose payload is a hole. The same tracks as the 'moov' movies: 25
// fps video with per-sample sizes and two stereo 16-bit PCM tracks.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MovieBuilder.h"

namespace quilm {
namespace bench {

struct FragmentedMovieStats {
  std::uint64_t fragments = 0;
  std::uint64_t chunks = 0;
  std::uint64_t frames = 0;
};

// Writes `minutes` of movie with `framesPerFragment` video frames in each
// fragment. Returns false when the file cannot be written.
inline bool writeFragmentedMovie(const std::string& path, std::uint64_t minutes, std::uint32_t framesPerFragment,
                                 FragmentedMovieStats& stats) {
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
  const Box moov("moov",
                 {mvhd(600, 0), emptyTrack(1, "vide", videoEntry("avc1", 1920, 1080), 25),
                  emptyTrack(2, "soun", soundEntry(twos), 48000), emptyTrack(3, "soun", soundEntry(twos), 48000),
                  Box("mvex", {trex(1, 1), trex(2, AUDIO_FRAMES_PER_VIDEO_FRAME, PCM_PACKET_BYTES),
                               trex(3, AUDIO_FRAMES_PER_VIDEO_FRAME, PCM_PACKET_BYTES)})});
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  Bytes head;
  ftyp().writeTo(head);
  moov.writeTo(head);
  bool ok = std::fwrite(head.data.data(), 1, head.size(), out) == head.size();
  std::uint64_t offset = head.size();

  const std::uint64_t totalFrames = minutes * 60 * 25;
  stats = FragmentedMovieStats();
  FragmentHeader video;
  video.trackId = 1;
  video.defaultBaseIsMoof = true;
  FragmentHeader left = video;
  left.trackId = 2;
  FragmentHeader right = video;
  right.trackId = 3;
  for (std::uint64_t first = 0; ok && first < totalFrames; first += framesPerFragment) {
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
      return Box("moof",
                 {mfhd(static_cast<std::uint32_t>(stats.fragments + 1)), Box("traf", {tfhd(video), trun(frames)}),
                  Box("traf", {tfhd(left), trun(leftRun)}), Box("traf", {tfhd(right), trun(rightRun)})});
    };
    const std::uint64_t moofSize = build(0).size();
    const Box moof = build(static_cast<std::int32_t>(moofSize + 8));
    Bytes piece;
    moof.writeTo(piece);
    const std::uint64_t payload = videoBytes + 2 * pcmBytes;
    piece.u32(static_cast<std::uint32_t>(payload + 8)).code("mdat");
    ok = std::fwrite(piece.data.data(), 1, piece.size(), out) == piece.size();
    offset += piece.size() + payload;
    ok = ok && std::fseek(out, static_cast<long>(offset), SEEK_SET) == 0;
    ++stats.fragments;
    stats.chunks += 3;
    stats.frames += count;
  }
  // The last payload's hole needs a byte after it to count in the file's size.
  if (ok) ok = std::fseek(out, static_cast<long>(offset - 1), SEEK_SET) == 0 && std::fputc(0, out) != EOF;
  return std::fclose(out) == 0 && ok;
}

}  // namespace bench
}  // namespace quilm
