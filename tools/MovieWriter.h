#pragma once

// Writes the index of a movie whose media data is already in place: a new
// 'moov' made from a reference's (the same tracks, sample descriptions and
// metadata) with each track's sample tables rebuilt for the chunks given,
// durations recomputed and edit lists made to cover every sample; and the
// 'mdat' header that closes the media data. Knows nothing of the reader but
// its four-character codes: what a recovery found, or a cut to rewrap, are
// both plain tables here.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quilm {
namespace tool {

// A 'moov' that the writer cannot rebuild (malformed boxes, a track it is
// not given).
struct MovieWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WrittenChunk {
  std::uint64_t offset = 0;
  std::uint32_t samples = 0;
};

struct WrittenTrack {
  std::uint32_t trackId = 0;
  std::vector<WrittenChunk> chunks;  // in file order
  // Per sample, in order; empty when every sample has `commonSize` bytes.
  std::vector<std::uint32_t> sampleSizes;
  std::uint32_t commonSize = 0;
  // The samples' durations in the media's time scale, as runs of (sample
  // count, duration) in decode order: the 'stts' entries.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> durations;
  // The sync samples, numbered from 1; empty when every sample is one.
  std::vector<std::uint64_t> syncSamples;
  // Runs of (sample count, offset) in the media's time scale; empty when
  // every sample presents at its decode time.
  std::vector<std::pair<std::uint64_t, std::int64_t>> compositionOffsets;
};

// The new 'moov': the reference's boxes in their order, with the tables of
// the tracks given rebuilt ('stsd' kept; 'stts', 'stsc', 'stsz', 'stco' or
// 'co64' written anew, and 'stss' and 'ctts' for the sync samples and
// composition offsets given; the other tables dropped), the durations of 'mdhd',
// 'tkhd' and 'mvhd' from the samples, and each track's last edit lengthened
// or shortened to end with its last sample, rounded up to the movie's time
// scale. Tracks of the reference not given keep no sample.
std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& referenceMovie,
                                          const std::vector<WrittenTrack>& tracks);

// Where the 'mdat' header of media data [payloadOffset, end) goes and its
// bytes: the header in place (8 bytes, or 16 with a 64-bit size), or, when
// an 8-byte header cannot hold the size and an 8-byte placeholder box
// ('wide', 'free') stands just before it, a 64-bit header over both.
struct MediaHeader {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};
MediaHeader mediaHeaderFor(std::uint64_t payloadOffset, std::uint32_t headerSize, bool placeholderBefore,
                           std::uint64_t end);

}  // namespace tool
}  // namespace quilm
