#pragma once

// Internal to the reader module: where samples lie inside a delivered
// chunk. Samples of one size are answered at once; any other chunk is
// found among its track's samples and read through the sample cursor,
// which reads the sizes the tables list when asked; nothing is kept.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class SampleLocator {
 public:
  SampleLocator(const MovieMap& map, DataIO::RandomAccessDataSource& source, DataIO::SliceReader& reader)
      : map_(map), source_(source), reader_(reader) {}

  std::optional<SampleBytes> locate(const Chunk& chunk, std::uint32_t first, std::uint32_t count);

 private:
  // The number in its track of the first sample of the chunk stored at `place`.
  std::uint64_t firstSampleOf(const Timeline& track, const ChunkPlace& place) const;

  const MovieMap& map_;
  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader& reader_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
