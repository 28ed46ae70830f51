#pragma once

// One writer per kind of box the movie writer makes or changes. The tables
// are written from the written track's own tables; the headers ('mvhd',
// 'tkhd', 'mdhd') and the edit list are the template's, with their
// durations set; every other box is copied as it is.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxTree.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"

namespace Quilm::SDK::Essence::MPEG::Writer::Boxes {

// 'ftyp': the brands a file names.
struct FileType {
  std::uint32_t majorBrand = 0;
  std::uint32_t minorVersion = 0;
  std::vector<std::uint32_t> compatibleBrands;
};
FileType fileTypeOf(const Box& ftyp);
Box fileTypeBox(const FileType& type);

// 'mvhd', 'tkhd' and 'mdhd' of either version: the time scale ('mvhd',
// 'mdhd'), the track ID ('tkhd') and the duration, which is set in place
// (a version 0 box holds at most 2^32 - 1).
std::uint32_t timeScaleOf(const Box& header);
std::uint32_t trackIdOf(const Box& trackHeader);
void writeDuration(Box& header, std::uint64_t duration);
// Sets the time scale of 'mvhd' or 'mdhd' in place.
void writeTimeScale(Box& header, std::uint32_t timeScale);

// 'elst': the last edit lengthened or shortened so that it ends with the
// media's `presentationEnd`, counted from its media time and rounded up to
// the movie's time scale. Returns the track's new duration (every edit's
// sum); unset, with the list left as it is, when it has no edit or is cut
// short.
std::optional<std::uint64_t> coverPresentation(Box& elst, std::uint64_t presentationEnd, std::uint32_t mediaScale,
                                               std::uint32_t movieScale);

// 'edts' holding an 'elst' of `edits`: version 1 when a duration or a
// media time needs 64 bits.
Box editsBox(const std::vector<WrittenEdit>& edits);

// The sample tables.
Box timeToSampleBox(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& durations, std::uint64_t samples);
Box syncSampleBox(const std::vector<std::uint64_t>& syncSamples);
// Version 1 when an offset is negative: its offsets are signed.
Box compositionOffsetBox(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs);
// Runs of chunks of equal sample count, formed by the chunk map's own rule,
// every chunk with the one sample description.
Box sampleToChunkBox(const std::vector<WrittenChunk>& chunks);
// Sizes listed per sample, or one common size: `templateCommonSize` when
// the template has one (the units it counts samples in), else the track's.
Box sampleSizeBox(const WrittenTrack& track, std::uint64_t samples, std::uint32_t templateCommonSize);
// 'stco', or 'co64' when an offset passes 32 bits.
Box chunkOffsetBox(const std::vector<WrittenChunk>& chunks);

// `value` of time scale `from` in time scale `to`, rounded up (0 when
// `from` is 0).
std::uint64_t rescaleUp(std::uint64_t value, std::uint32_t from, std::uint32_t to);

// The header of an 'mdat' that holds `payload` bytes: 8 bytes, or 16 with a
// 64-bit size when the box passes 32 bits.
ByteVector mediaDataHeader(std::uint64_t payload);

}  // namespace Quilm::SDK::Essence::MPEG::Writer::Boxes
