#pragma once

// Internal to the reader module: what to deliver for a range of frames.
// setBounds narrows delivery to the chunks around the frames, as stored;
// selectFrames picks, per track, the chunks whose samples play with them.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkDelivery.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MovieMap.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class FrameSelector {
 public:
  FrameSelector(const MovieMap& map, ChunkDelivery& delivery) : map_(map), delivery_(delivery) {}

  std::uint64_t setBounds(std::uint64_t firstFrame, std::int64_t count);
  MP4Reader::FrameSelection selectFrames(std::uint64_t firstFrame, std::int64_t count);

 private:
  // A video frame of the selectable ones: its track and its sample there.
  struct FrameSample {
    const Timeline* timeline = nullptr;
    std::uint64_t sample = 0;
  };
  FrameSample sampleOf(std::uint64_t frame) const;
  // The selected video samples and the time they play in the video's scale.
  struct VideoSpan {
    const Timeline* video;
    std::uint64_t firstSample;
    std::uint64_t lastSample;
    std::uint64_t t0;
    std::uint64_t t1;
  };
  std::optional<VideoSpan> videoSpanOf(std::uint64_t firstFrame, std::int64_t count,
                                       MP4Reader::FrameSelection& selection) const;
  ChunkDelivery::SelectedChunks selectTracks(const VideoSpan& span, MP4Reader::FrameSelection& selection) const;
  void deliver(ChunkDelivery::SelectedChunks selected);
  bool selectTrack(const Timeline& timeline, std::uint64_t first, std::uint64_t last, MP4Reader::FrameSelection& out,
                   ChunkDelivery::SelectedChunks& chunks) const;

  const MovieMap& map_;
  ChunkDelivery& delivery_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
