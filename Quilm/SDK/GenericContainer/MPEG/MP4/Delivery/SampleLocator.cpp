/*
 * Turns a span of samples within a chunk into a byte offset and length. The chunk must match its
 * index entry; an entry with one size per sample is answered by multiplying, otherwise a fresh
 * cursor seeks to the chunk's first sample and sizes are added up. The result is unset when the
 * span cannot be placed.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleLocator.h"

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleCursor.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

std::optional<SampleBytes> SampleLocator::locate(const Chunk& chunk, std::uint32_t first, std::uint32_t count) {
  if (std::uint64_t(first) + count > chunk.sampleCount) return std::nullopt;
  // The chunk as delivered: the entry shown at its offset.
  const ChunkIndex::Cursor at = map_.chunks().find(chunk.offset);
  if (at.atEnd() || at.trackId() != chunk.trackId || at.size() != chunk.size || at.sampleCount() != chunk.sampleCount) {
    return std::nullopt;
  }
  const std::uint64_t each = at.bytesPerSample();
  if (each != 0) return SampleBytes{each * first, each * count};
  const ChunkPlace place = at.place();
  const Timeline* track = map_.timelineOfRun(place.run);
  if (track == nullptr || !SampleCursor::walkable(map_, *track)) return std::nullopt;
  // The sizes of the chunk's first `first + count` samples: those before
  // `first`, then the rest.
  SampleCursor cursor(map_, *track, source_, reader_);
  cursor.seek(firstSampleOf(*track, place));
  SampleBytes bytes;
  for (std::uint64_t k = 0; k < std::uint64_t(first) + count; ++k) {
    if (cursor.atEnd()) return std::nullopt;
    const Sample& sample = cursor.sample();
    // A different offset means the walk has left this chunk, and its sizes would no longer count
    // towards it.
    if (!sample.located || sample.chunkOffset != chunk.offset) return std::nullopt;
    (k < first ? bytes.from : bytes.length) += sample.size;
    cursor.next();
  }
  // Compared by subtraction, since adding the two sums could wrap.
  if (bytes.from > chunk.size || bytes.length > chunk.size - bytes.from) return std::nullopt;
  return bytes;
}

std::uint64_t SampleLocator::firstSampleOf(const Timeline& track, const ChunkPlace& place) const {
  std::uint64_t sample = 0;
  for (const std::size_t run : track.runs) {
    std::uint64_t position = 0;
    // Earlier runs count in full, the chunk's own run only up to it: with runs of 10, 10 and 5, 5,
    // 5 samples, chunk 2 (from 0) of the second starts at 20 + 10 = 30.
    bool found = run == place.run;
    map_.chunks().forEachChunkOf(run, [&](std::uint64_t, std::uint32_t samples) {
      if (!found || position++ < place.chunk) sample += samples;
    });
    if (found) return sample;
  }
  return sample;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
