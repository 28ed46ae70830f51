#pragma once

// Internal to the reader module: where samples lie inside a delivered
// chunk, from the sizes its tables list ('stsz', or the 'trun' of a
// fragment run), read through the source when asked; nothing is kept. A
// recovered map's sizes are its own.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MovieMap.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class SampleLocator {
 public:
  SampleLocator(const MovieMap& map, DataIO::RandomAccessDataSource& source, DataIO::SliceReader& reader)
      : map_(map), source_(source), reader_(reader) {}

  std::optional<SampleBytes> locate(const Chunk& chunk, std::uint32_t first, std::uint32_t count);

 private:
  // The sizes of the first `samples` samples of a chunk summed: those
  // before `first`, then the rest.
  struct Sums {
    std::uint64_t before = 0;
    std::uint64_t selected = 0;
  };
  std::optional<Sums> fromTable(const SizeListing& listing, const ChunkPlace& place, std::uint32_t first,
                                std::uint32_t count);
  std::optional<Sums> fromHeld(const SizeListing& listing, const ChunkPlace& place, std::uint32_t first,
                               std::uint32_t count) const;
  std::uint64_t firstSampleOf(const ChunkPlace& place) const;
  std::optional<Sums> fromTrun(std::uint64_t trunOffset, const Chunk& chunk, std::uint32_t first, std::uint32_t count);
  // Sums `first + count` sizes of `stride` bytes apart from `at`, each
  // times `factor`.
  Sums sumSizes(std::uint64_t at, std::uint64_t stride, std::uint64_t factor, std::uint32_t first, std::uint32_t count);
  std::uint32_t readWord(std::uint64_t at);

  const MovieMap& map_;
  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader& reader_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
