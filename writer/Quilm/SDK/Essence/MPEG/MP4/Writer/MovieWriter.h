#pragma once

// The movie writer: a movie written whole from per-track sample tables and
// the bytes they lie in. A template 'moov' (the source's own, or another
// recording's made with the same settings) gives the tracks, their sample
// descriptions, handlers, media headers and metadata, copied byte for byte;
// the writer rebuilds every track's sample tables for the chunks given,
// recomputes the durations and makes the edit lists cover every sample.
//
// A movie is first planned (MoviePlan: the bytes of the boxes it writes and
// the ranges of the source it copies, in file order) and then written
// through a sink in one pass: every size is known before a byte of media is
// written, so the 'moov' can go first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// What the shared library exports; the rest of it stays hidden.
#if defined(_WIN32)
#define QUILM_MP4_WRITER_API __declspec(dllexport)
#else
#define QUILM_MP4_WRITER_API __attribute__((visibility("default")))
#endif

namespace Quilm::SDK::Essence::MPEG::Writer {

// A movie the writer cannot write: a template it cannot rebuild
// (malformed boxes), tables that do not describe their chunks, or a source
// that does not hold them.
struct QUILM_MP4_WRITER_API MovieWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WrittenChunk {
  std::uint64_t offset = 0;  // in the source, or in the written movie for rebuildMovieBox
  std::uint32_t samples = 0;
};

// One entry of an edit list the caller states: how long it lasts in the
// movie's time scale and where in the media it starts (-1: an empty edit),
// at normal speed.
struct WrittenEdit {
  std::uint64_t duration = 0;
  std::int64_t mediaTime = 0;
};

struct WrittenTrack {
  std::uint32_t trackId = 0;
  std::vector<WrittenChunk> chunks;  // in file order
  // Per sample, in bytes, in order; empty when every sample has `commonSize` bytes.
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
  // The track's edit list, written instead of the template's ('edts'
  // dropped when it is empty). Unset: the template's list, its last edit
  // made to end with the last sample.
  std::optional<std::vector<WrittenEdit>> edits;
};

// How the new 'moov' differs from its template beyond the tables.
struct MovieOptions {
  // The 'mvhd' time scale, which every edit and track duration is stated
  // in; 0 keeps the template's. A template track's own edit list keeps its
  // durations as they are: a caller that changes the scale gives the edit
  // list of every such track.
  std::uint32_t timeScale = 0;
  // Tracks of the template not given are left out, instead of kept empty.
  bool onlyTracksGiven = false;
};

// The new 'moov', its chunk offsets as given: the template's boxes in their
// order, with the tables of the tracks given rebuilt ('stsd' kept; 'stts',
// 'stsc', 'stsz', 'stco' or 'co64' written anew, and 'stss' and 'ctts' for
// the sync samples and composition offsets given; the other tables
// dropped), the durations of 'mdhd', 'tkhd' and 'mvhd' from the samples,
// and each track's last edit lengthened or shortened to end with its last
// sample, rounded up to the movie's time scale. Tracks of the template not
// given keep no sample.
QUILM_MP4_WRITER_API std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& templateMovie,
                                                               const std::vector<WrittenTrack>& tracks);
// The same, with the time scale and the tracks `options` give.
QUILM_MP4_WRITER_API std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& templateMovie,
                                                               const std::vector<WrittenTrack>& tracks,
                                                               const MovieOptions& options);

// Where the 'mdat' header of media data [payloadOffset, end) left in place
// goes and its bytes: the header in place (8 bytes, or 16 with a 64-bit
// size), or, when an 8-byte header cannot hold the size and an 8-byte
// placeholder box ('wide', 'free') stands just before it, a 64-bit header
// over both.
struct MediaHeader {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};
QUILM_MP4_WRITER_API MediaHeader mediaHeaderFor(std::uint64_t payloadOffset, std::uint32_t headerSize,
                                                bool placeholderBefore, std::uint64_t end);

// The bytes a movie is written from, read at any offset.
class QUILM_MP4_WRITER_API ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `count` bytes at `offset` (within size()).
  virtual void read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const = 0;
};

// Bytes in memory, which stay the caller's.
class QUILM_MP4_WRITER_API MemorySource final : public ByteSource {
 public:
  explicit MemorySource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override;

 private:
  const std::vector<std::uint8_t>& bytes_;
};

// Where a movie is written, in order.
class QUILM_MP4_WRITER_API ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
};

class QUILM_MP4_WRITER_API MemorySink final : public ByteSink {
 public:
  void write(const std::uint8_t* bytes, std::size_t count) override {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A movie as the pieces it is written in, in file order: bytes the writer
// made, or a range of the source copied unchanged.
struct MoviePiece {
  std::vector<std::uint8_t> bytes;  // written as they are, when the range is empty
  std::uint64_t sourceOffset = 0;
  std::uint64_t sourceCount = 0;
};

struct QUILM_MP4_WRITER_API MoviePlan {
  std::vector<MoviePiece> pieces;
  std::uint64_t size() const;
};

enum class MoviePlacement {
  MovieFirst,  // 'ftyp', 'moov', 'mdat': a reader needs nothing past the 'moov' to start
  MovieLast,   // 'ftyp', 'mdat', 'moov'
};

// A whole movie from `source`: its 'ftyp' (the same brands; none when it
// has none), a 'moov' rebuilt from `templateMovie` (a whole 'moov' box) and
// one 'mdat' (with a 64-bit size past 4 GiB) that holds every chunk's
// bytes, gathered in the order the chunks lie in the source, with the
// chunk offsets of the 'moov' set to where they now lie.
QUILM_MP4_WRITER_API MoviePlan planMovie(const ByteSource& source, const std::vector<std::uint8_t>& templateMovie,
                                         const std::vector<WrittenTrack>& tracks,
                                         MoviePlacement placement = MoviePlacement::MovieFirst);
// The same with the source's own top-level 'moov' as the template.
QUILM_MP4_WRITER_API MoviePlan planMovie(const ByteSource& source, const std::vector<WrittenTrack>& tracks,
                                         MoviePlacement placement = MoviePlacement::MovieFirst);
// The same, its 'moov' rebuilt with `options`; a chunk given twice is
// copied twice.
QUILM_MP4_WRITER_API MoviePlan planMovie(const ByteSource& source, const std::vector<WrittenTrack>& tracks,
                                         MoviePlacement placement, const MovieOptions& options);

// The media data left where it lies in the source (a recording that stopped
// before its 'moov'): the source's bytes up to the 'mdat' header, the header
// as mediaHeaderFor sets it, the media up to `end`, and the 'moov' rebuilt
// from `templateMovie` after it, the chunk offsets unchanged.
struct MediaInPlace {
  std::uint64_t payloadOffset = 0;  // where the media data starts, after its header
  std::uint32_t headerSize = 8;     // of the 'mdat' header there: 8, or 16 with a 64-bit size
  bool placeholderBefore = false;   // an 8-byte 'wide' or 'free' just before the header
  std::uint64_t end = 0;            // where the last chunk ends
};
QUILM_MP4_WRITER_API MoviePlan planMediaInPlace(const std::vector<std::uint8_t>& templateMovie,
                                                const std::vector<WrittenTrack>& tracks, const MediaInPlace& media);

// Writes the plan's pieces to `sink`, the copied ranges read from `source`.
QUILM_MP4_WRITER_API void writePlan(const MoviePlan& plan, const ByteSource& source, ByteSink& sink);

}  // namespace Quilm::SDK::Essence::MPEG::Writer
