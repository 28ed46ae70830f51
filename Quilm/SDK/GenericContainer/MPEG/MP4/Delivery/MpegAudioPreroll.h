#pragma once

// Internal to the reader module: how many MPEG audio frames a decoder must
// decode before a given one to play it right. A Layer III frame may keep
// part of its main data in the frames before it (the bit reservoir); every
// layer's synthesis filter bank overlaps the frame before.

#include <cstdint>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class MpegAudioPreroll {
 public:
  MpegAudioPreroll(const MovieMap& map, DataIO::RandomAccessDataSource& source, DataIO::SliceReader& reader)
      : map_(map), source_(source), reader_(reader) {}

  // The frames before sample `first` of the track that its decoding needs:
  // those its main data reaches back into, plus one for the filter bank.
  // Reads the frame's header and side info; where they cannot be read, or
  // the track's samples cannot be walked, the filter bank's one.
  std::uint64_t framesBefore(const Timeline& track, std::uint64_t first);

  // A reservoir reaches back at most 511 bytes of main data; frames of no
  // main data reach no further, so the walk back stops after this many.
  static constexpr std::uint64_t MOST_FRAMES_BACK = 64;

 private:
  const MovieMap& map_;
  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader& reader_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
