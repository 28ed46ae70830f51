/*
 * Checks a finished payload walk for signs that the data belongs to another kind of movie than the
 * reference. One check goes back to the source and reads the start of each video sample that was
 * placed by pattern alone; the other only looks at what the walk noted about samples resuming.
 * Both throw on a mismatch and otherwise return without changing the walk's result.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/ForeignFrames.h"

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/ForeignFrames";
constexpr std::uint64_t HEADER_BYTES = 8;

// Whether the first bytes of a sample are those of a ProRes frame ('icpf'
// after its size) or of a DNxHD/DNxHR frame (its 5-byte prefix).
bool announcesACoding(const unsigned char* bytes) {
  // The four bytes before the marker hold the frame's size, which may be anything, so they are not
  // tested.
  const bool prores = bytes[4] == 'i' && bytes[5] == 'c' && bytes[6] == 'p' && bytes[7] == 'f';
  const bool dnx =
      bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 2 && bytes[3] == 0x80 && (bytes[4] == 1 || bytes[4] == 3);
  return prores || dnx;
}

}  // namespace

void refuseForeignFrames(const RecoveryTemplate& learned, const PayloadWalkResult& walk,
                         DataIO::RandomAccessDataSource& source) {
  for (std::size_t t = 0; t < learned.tracks.size() && t < walk.tracks.size(); ++t) {
    const TrackTemplate& track = learned.tracks[t];
    // Only video placed by pattern is examined: the walk's framed rules already test each sample's
    // own bytes.
    if (track.rule != RecoveryRule::Pattern || track.info.handlerType != Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO) {
      continue;
    }
    for (const RecoveredChunk& chunk : walk.tracks[t].chunks) {
      // Chunks keep only a total size, so the samples are taken as equal: 3000000 bytes in 3
      // samples puts them 1000000 apart. A chunk without samples gets 0, which avoids the division
      // and skips the loop.
      const std::uint64_t sampleBytes = chunk.samples == 0 ? 0 : chunk.size / chunk.samples;
      // Samples shorter than the header are passed over, since the read would run beyond their
      // end.
      for (std::uint32_t s = 0; s < chunk.samples && sampleBytes >= HEADER_BYTES; ++s) {
        unsigned char bytes[HEADER_BYTES];
        // This moves the source's read position, which is not restored afterwards.
        source.seek(chunk.offset + s * sampleBytes);
        // A short read leaves too little to judge, so the sample is skipped rather than refused.
        if (source.read(bytes, HEADER_BYTES) != HEADER_BYTES) continue;
        QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, !announcesACoding(bytes), L"The reference does not describe this data: its uncompressed frames start as frames of a compressed coding.");
      }
    }
  }
}

void refuseForeignBytes(const PayloadWalkResult& walk) {
  // The walk sets this offset only for a reference of a single track that marks its samples, and
  // only when a nonzero byte lies in the gap; a gap of zeros alone passes.
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, !walk.resumesAt, L"The reference does not describe this data: its samples resume after bytes that none of its tracks explains.");
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
