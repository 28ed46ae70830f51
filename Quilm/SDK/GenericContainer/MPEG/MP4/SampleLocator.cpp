/*
 * Turns a range of samples within a chunk into a byte range counted from the chunk's start. locate
 * first matches the caller's chunk against the map, then picks one source of sizes: a constant
 * size, the table in the source, sizes held by the map, a fragment run's box, or an even split of
 * the chunk. The helpers sum the sizes before the range and those inside it, and locate checks
 * both sums against the chunk's size. Reading sizes moves the position of the shared source.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/SampleLocator.h"

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using Essence::MPEG::MP4TrackRunBox;

std::optional<MP4Reader::SampleBytes> SampleLocator::locate(const MP4Reader::Chunk& chunk, std::uint32_t first,
                                                            std::uint32_t count) {
  // Widened to 64 bits so that the sum cannot wrap: a first of 0xFFFFFFFF with a count of 1 would
  // come to 0 in 32 bits and pass.
  if (std::uint64_t(first) + count > chunk.sampleCount) return std::nullopt;
  // The chunk as delivered: the entry shown at its offset.
  const ChunkIndex& chunks = map_.chunks();
  const ChunkIndex::Cursor at = chunks.find(chunk.offset);
  if (at.atEnd() || at.trackId() != chunk.trackId || at.size() != chunk.size || at.sampleCount() != chunk.sampleCount) {
    return std::nullopt;
  }
  std::optional<Sums> sums;
  const std::uint64_t stride = at.bytesPerSample();
  const ChunkPlace place = at.place();
  const SizeListing* listing = map_.sizeListing(place.run);
  if (stride != 0) {
    sums = Sums{stride * first, stride * count};
  } else if (listing == nullptr || !listing->inAddedOrder) {
    return std::nullopt;  // nowhere to find the chunk's place in its table
  } else if (!listing->fragments && listing->sizesOffset != 0) {
    sums = fromTable(*listing, place, first, count);
  } else if (!listing->heldSizes.empty()) {
    sums = fromHeld(*listing, place, first, count);
  } else {
    const std::uint32_t before =
        listing->fragments && place.chunk < listing->trunBefore.size() ? listing->trunBefore[place.chunk] : 0;
    // Tested before the subtraction below, which would otherwise take the marker for a distance in
    // bytes.
    if (before == SizeListing::TRUN_UNKNOWN) return std::nullopt;
    if (before != 0) {
      sums = fromTrun(chunk.offset - before, chunk, first, count);
    } else if (chunk.sampleCount != 0 && chunk.size % chunk.sampleCount == 0) {
      // One size for every sample, which the run does not note (video).
      const std::uint64_t each = chunk.size / chunk.sampleCount;
      // With 4 samples in 4000 bytes each takes 1000, so first 1 and count 2 give 1000 before and
      // 2000 selected.
      sums = Sums{each * first, each * count};
    }
  }
  // The last test subtracts rather than adds, so that large sums cannot wrap it; the test before
  // it keeps that subtraction from going below zero.
  if (!sums || sums->before > chunk.size || sums->selected > chunk.size - sums->before) return std::nullopt;
  return MP4Reader::SampleBytes{sums->before, sums->selected};
}

std::uint32_t SampleLocator::readWord(std::uint64_t at) {
  source_.seek(at);
  std::uint32_t value = 0;
  reader_.readBigEndian(value);
  return value;
}

SampleLocator::Sums SampleLocator::sumSizes(std::uint64_t at, std::uint64_t stride, std::uint64_t factor,
                                            std::uint32_t first, std::uint32_t count) {
  Sums sums;
  // Starts at the chunk's first sample, since the range begins where the sizes ahead of it end.
  // Sizes 10, 20 and 40 with first 2 and count 1 give 30 before and 40 selected.
  for (std::uint64_t k = 0; k < std::uint64_t(first) + count; ++k) {
    const std::uint64_t size = std::uint64_t(readWord(at + k * stride)) * factor;
    (k < first ? sums.before : sums.selected) += size;
  }
  return sums;
}

// A sample table's chunk, its sizes read from the table.
std::optional<SampleLocator::Sums> SampleLocator::fromTable(const SizeListing& listing, const ChunkPlace& place,
                                                            std::uint32_t first, std::uint32_t count) {
  return sumSizes(listing.sizesOffset + firstSampleOf(place) * 4, 4, listing.byteFactor, first, count);
}

// A table's chunk: its first sample is the one after the samples of the
// table's chunks before it.
std::uint64_t SampleLocator::firstSampleOf(const ChunkPlace& place) const {
  // With chunks of 10, 10 and 8 samples, the chunk at position 2 starts at sample 20.
  std::uint64_t sample = 0;
  std::uint64_t position = 0;
  map_.chunks().forEachChunkOf(place.run, [&](std::uint64_t, std::uint32_t samples) {
    if (position++ < place.chunk) sample += samples;
  });
  return sample;
}

// A recovered table's chunk: its sizes are the map's own.
std::optional<SampleLocator::Sums> SampleLocator::fromHeld(const SizeListing& listing, const ChunkPlace& place,
                                                           std::uint32_t first, std::uint32_t count) const {
  const std::uint64_t sample = firstSampleOf(place);
  if (sample + first + count > listing.heldSizes.size()) return std::nullopt;
  Sums sums;
  for (std::uint64_t k = 0; k < std::uint64_t(first) + count; ++k) {
    (k < first ? sums.before : sums.selected) += std::uint64_t(listing.heldSizes[sample + k]) * listing.byteFactor;
  }
  return sums;
}

// A fragment run's chunk: the 'trun' box read again, header first. Its
// entries end the box; each holds the fields its flags name, in order.
std::optional<SampleLocator::Sums> SampleLocator::fromTrun(std::uint64_t trunOffset, const MP4Reader::Chunk& chunk,
                                                           std::uint32_t first, std::uint32_t count) {
  using Essence::MPEG::MP4BoxHeader;
  source_.seek(trunOffset);
  std::uint64_t sizeAndType = 0;
  reader_.readBigEndian(sizeAndType);
  MP4BoxHeader header = MP4BoxHeader::of(sizeAndType);
  if (header.type != Essence::MPEG::MP4BOX_TRACK_RUN) return std::nullopt;
  if (header.headerSize == MP4BoxHeader::LARGE_LENGTH) {
    std::uint64_t largeSize = 0;
    reader_.readBigEndian(largeSize);
    header = MP4BoxHeader::of(sizeAndType, largeSize);
  }
  const std::uint64_t boxSize = header.size;
  const std::uint64_t fields = trunOffset + header.headerSize;
  MP4TrackRunBox run(0, 0);
  run.takeVersionAndFlags(readWord(fields));
  const std::uint32_t entries = readWord(fields + 4);
  // Without a size per sample there is nothing to sum, and a differing entry count means that the
  // box does not describe this chunk.
  if (!run.has(MP4TrackRunBox::SAMPLE_SIZE_PRESENT) || entries != chunk.sampleCount) return std::nullopt;
  const std::uint64_t entryBytes = run.bytesPerSampleEntry();
  const std::uint64_t entriesBytes = entryBytes * entries;
  // The box less its entries must still hold the header and the two words read above, which also
  // keeps the next subtraction from wrapping. A 60-byte box with 5 entries of 8 bytes leaves 20,
  // enough for an 8-byte header and the words.
  if (boxSize < entriesBytes || boxSize - entriesBytes < fields + 8 - trunOffset) return std::nullopt;
  const std::uint64_t entriesAt = trunOffset + boxSize - entriesBytes;
  const bool withDuration = run.has(MP4TrackRunBox::SAMPLE_DURATION_PRESENT);
  // An entry's size follows its duration, so it lies 4 bytes in when durations are present.
  return sumSizes(entriesAt + (withDuration ? 4 : 0), entryBytes, 1, first, count);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
