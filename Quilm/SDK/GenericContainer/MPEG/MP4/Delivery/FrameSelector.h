#pragma once

// Internal to the reader module: what to deliver for a range of frames.
// setBounds narrows delivery to the chunks around the frames, as stored;
// selectFrames picks, per track, the chunks whose samples play with them.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkDelivery.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/MpegAudioPreroll.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieFacts.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Presentation.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class FrameSelector {
 public:
  FrameSelector(const MovieMap& map, ChunkDelivery& delivery, const MovieFacts& facts, MpegAudioPreroll& mpegAudio)
      : map_(map), delivery_(delivery), facts_(facts), mpegAudio_(mpegAudio) {}

  std::uint64_t setBounds(std::uint64_t firstFrame, std::int64_t count);
  FrameSelection selectFrames(std::uint64_t firstFrame, std::int64_t count);

 private:
  // The selected frames: the video samples to copy, and the span
  // [t0, t1) they play on the movie's timeline.
  struct VideoSpan {
    const Timeline* video;
    std::uint64_t firstSample;  // where decoding starts
    std::uint64_t lastSample;   // the last selected frame in decode order
    std::optional<std::uint64_t> syncSample;
    Exact firstShown;  // media time of the first frame's start
    Exact endShown;    // and of the last one's end, over endDenominator
    Exact endDenominator;
    MovieInstant t0;
    MovieInstant t1;
  };
  std::optional<VideoSpan> videoSpanOf(std::uint64_t firstFrame, std::int64_t count, FrameSelection& selection) const;
  ChunkDelivery::SelectedChunks selectTracks(const VideoSpan& span, FrameSelection& selection) const;
  // Of a track other than the selection's video, the samples presented in
  // [t0, t1), and what its copy must keep of them.
  bool selectOther(const Timeline& timeline, const VideoSpan& span, FrameSelection& selection,
                   ChunkDelivery::SelectedChunks& chunks) const;
  void deliver(ChunkDelivery::SelectedChunks selected);
  bool selectTrack(const Timeline& timeline, std::uint64_t first, std::uint64_t last, FrameSelection& out,
                   ChunkDelivery::SelectedChunks& chunks) const;

  // Whether the track's samples are sample frames of uncompressed audio.
  bool holdsPcm(std::uint32_t trackId) const;
  // The samples a decoder needs before sample `first` of the track.
  std::uint64_t prerollOf(const Timeline& timeline, std::uint64_t first) const;

  const MovieMap& map_;
  ChunkDelivery& delivery_;
  const MovieFacts& facts_;
  MpegAudioPreroll& mpegAudio_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
