/*
 * Turns the tracks recovered by a reader into a playable layout and writes it through an
 * Extraction. Each track is walked chunk by chunk into the writer's tables, while one running
 * maximum over the tracks finds where their media ends. Those tables, the reference's 'moov' and
 * the place of the payload go to the planner, whose pieces are then written in order. Everything
 * that can be refused while reading or planning is refused before the first write. Failures found
 * here leave as ToolError.
 */
#include "RebuiltMovie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <optional>
#include <vector>

#include "Extraction.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"
#include "Runs.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

using Quilm::SDK::Essence::MPEG::Writer::MediaInPlace;
using Quilm::SDK::Essence::MPEG::Writer::MoviePiece;
using Quilm::SDK::Essence::MPEG::Writer::MoviePlan;
using Quilm::SDK::Essence::MPEG::Writer::MovieWriteError;
using Quilm::SDK::Essence::MPEG::Writer::planMediaInPlace;
using Quilm::SDK::Essence::MPEG::Writer::WrittenTrack;

// The result may be shorter than `count`: reading stops at the end of the file or at an error, and
// the vector is cut to the bytes that arrived. pread takes its own offset, so the descriptor's
// position does not move.
std::vector<std::uint8_t> readAt(int descriptor, std::uint64_t offset, std::uint64_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// The reference's top-level 'moov', whole: the first the reader's scan of
// the reference passed.
std::vector<std::uint8_t> movieBoxOf(int reference, const std::vector<MP4Reader::TopLevelBox>& referenceBoxes) {
  struct stat status {};
  if (::fstat(reference, &status) != 0) throw ToolError{"--out: the reference cannot be read", 1};
  const std::uint64_t fileSize = static_cast<std::uint64_t>(status.st_size);
  for (const MP4Reader::TopLevelBox& box : referenceBoxes) {
    if (box.type != MP4Reader::Codes::MOVIE) continue;
    // The offset is compared first so that the subtraction cannot wrap. A first 'moov' that runs
    // past the end of the file ends the search; a later one is not tried.
    if (box.offset <= fileSize && box.size <= fileSize - box.offset) return readAt(reference, box.offset, box.size);
    break;
  }
  throw ToolError{"--out: the reference's 'moov' cannot be found", 1};
}

// Compares device and inode, so another spelling of the path, a symbolic link or a hard link still
// matches. A path that does not exist yet gives false.
bool sameFile(int descriptor, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(descriptor, &open) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// One track's samples as the writer's tables, read through the reader's
// sample cursor a chunk at a time: PCM a chunk at once (its frames share
// one size and duration), every other coding sample by sample.
class WrittenTrackReader {
 public:
  WrittenTrackReader(std::uint32_t trackId, bool pcm) : pcm_(pcm) { track_.trackId = trackId; }

  void read(MP4Reader::SampleCursor& cursor, std::uint64_t& end) {
    MP4Reader::Sample first;
    // The comma makes next() the loop's condition, after the seek. `at` moves by whole chunks, so
    // `first` is a chunk's first sample: with number 0 and 4 samples, chunkEnd is 4 and the next
    // seek goes to 4.
    for (std::uint64_t at = 0; cursor.seek(at), cursor.next(first);) {
      const std::uint64_t chunkEnd = first.number + first.chunkSamples;
      track_.chunks.push_back({first.chunkOffset, first.chunkSamples});
      MP4Reader::Sample last = first;
      if (pcm_) {
        // Only the two ends of a PCM chunk are read; in a chunk of one sample, `last` stays equal
        // to `first`.
        if (first.chunkSamples > 1) {
          cursor.seek(chunkEnd - 1);
          cursor.next(last);
        }
        takePcmChunk(first, last);
      } else {
        take(first);
        while (last.number + 1 < chunkEnd && cursor.next(last)) take(last);
      }
      // `end` is shared by all tracks, so it may only grow.
      end = std::max(end, last.offset + last.size);
      at = chunkEnd;
    }
  }

  // Moves the tables out, so it is called once, after read().
  WrittenTrack finish() {
    // A writer lists one common size when every sample has it.
    if (!pcm_ && !track_.sampleSizes.empty() &&
        std::all_of(track_.sampleSizes.begin(), track_.sampleSizes.end(),
                    [&](std::uint32_t s) { return s == track_.sampleSizes.front(); })) {
      track_.commonSize = track_.sampleSizes.front();
      track_.sampleSizes.clear();
    }
    // In MP4, a missing sync table means that every sample is a sync sample, so the list is needed
    // only once some sample is not.
    if (allSync_) track_.syncSamples.clear();
    if (!reordered_) track_.compositionOffsets.clear();
    return std::move(track_);
  }

 private:
  void take(const MP4Reader::Sample& s) {
    if (!s.located) {
      throw ToolError{
          format("--out: the sizes of the samples in the chunk of track %" PRIu32 " at %" PRIu64 " are not known",
                 track_.trackId, s.chunkOffset),
          1};
    }
    track_.sampleSizes.push_back(static_cast<std::uint32_t>(s.size));
    addToRuns(track_.durations, 1, s.duration);
    if (s.sync) {
      // The reader counts samples from 0, the sync table from 1: sample 0 is listed as 1.
      track_.syncSamples.push_back(s.number + 1);
    } else {
      allSync_ = false;
    }
    // Offsets are gathered even while they are zero, since a later nonzero one makes the whole
    // table necessary; finish() drops it if none came.
    addToRuns(track_.compositionOffsets, 1, std::int64_t(s.compositionOffset));
    reordered_ |= s.compositionOffset != 0;
  }

  void takePcmChunk(const MP4Reader::Sample& first, const MP4Reader::Sample& last) {
    if (!first.located || !last.located || first.size != last.size || first.duration != last.duration) {
      throw ToolError{format("--out: the chunk of track %" PRIu32 " at %" PRIu64 " holds samples of several sizes",
                             track_.trackId, first.chunkOffset),
                      1};
    }
    track_.commonSize = static_cast<std::uint32_t>(first.size);
    addToRuns(track_.durations, first.chunkSamples, first.duration);
  }

  WrittenTrack track_;
  bool pcm_;
  bool allSync_ = true;
  bool reordered_ = false;
};

// Every recovered track, as the writer's tables.
std::vector<WrittenTrack> tracksOf(MP4Reader& reader, std::uint64_t& end) {
  std::vector<WrittenTrack> out;
  end = 0;
  for (const auto& [trackId, details] : reader.trackDetails()) {
    std::optional<MP4Reader::SampleCursor> cursor = reader.sampleCursor(trackId);
    // A track without samples gets no entry in the rebuilt movie.
    if (!cursor || cursor->sampleCount() == 0) continue;
    WrittenTrackReader track(trackId, details.pcm.has_value());
    track.read(*cursor, end);
    out.push_back(track.finish());
  }
  return out;
}

// Whether an 8-byte placeholder box ('wide', 'free') stands just before the
// header, among the top-level boxes the reader passed.
bool placeholderBefore(const std::vector<MP4Reader::TopLevelBox>& boxes, std::uint64_t headerOffset) {
  for (const MP4Reader::TopLevelBox& box : boxes) {
    // The size test keeps the subtraction from wrapping. For a header at 40, a box of 8 bytes at
    // 32 matches, as 40 - 8 = 32.
    if (box.size > headerOffset || box.offset != headerOffset - box.size) continue;
    return box.size == 8 && (box.type == 0x77696465 /* wide */ || box.type == 0x66726565 /* free */);
  }
  return false;
}

}  // namespace

void checkRebuiltPath(int reference, const std::string& out) {
  if (sameFile(reference, out)) throw ToolError{"--out " + out + " is the reference; it is never overwritten", 2};
}

std::uint64_t writeRebuiltMovie(MP4Reader& reader, const MP4Reader::RecoveryReport& recovery,
                                const std::vector<MP4Reader::TopLevelBox>& referenceBoxes, int reference,
                                Extraction& file) {
  std::uint64_t end = 0;
  // Must run before media.end is set, as it fills `end`.
  const std::vector<WrittenTrack> tracks = tracksOf(reader, end);
  const std::vector<std::uint8_t> referenceMovie = movieBoxOf(reference, referenceBoxes);
  MediaInPlace media;
  media.payloadOffset = recovery.payload.offset;
  media.headerSize = recovery.payload.header;
  media.placeholderBefore =
      placeholderBefore(reader.topLevelBoxes(), recovery.payload.offset - recovery.payload.header);
  media.end = end;
  MoviePlan plan;
  try {
    plan = planMediaInPlace(referenceMovie, tracks, media);
  } catch (const MovieWriteError& e) {
    throw ToolError{std::string("--out: ") + e.what(), 1};
  }
  // The plan's ranges are FILE's, which the extraction reads.
  for (const MoviePiece& piece : plan.pieces) {
    // A piece without bytes of its own names a range to copy from FILE; the others carry their
    // bytes, such as newly made headers, and are appended as they are.
    if (piece.bytes.empty()) {
      file.write(0, piece.sourceOffset, piece.sourceCount, 0, piece.sourceCount);
    } else {
      file.append(piece.bytes.data(), piece.bytes.size());
    }
  }
  file.finish();
  return file.written();
}

}  // namespace tool
}  // namespace quilm
