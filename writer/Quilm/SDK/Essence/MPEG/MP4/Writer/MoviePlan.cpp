// The layouts a movie is written in, and the writing of a plan.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxTree.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxWriters.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"

namespace Quilm::SDK::Essence::MPEG::Writer {

namespace {

// A box at the source's top level, as its header states it.
struct TopLevelBox {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  // The whole box, header included; for a header that runs to the end, the distance from the box's
  // offset to the end of the source.
  std::uint64_t size = 0;
};

// The boxes at the source's top level, up to the first that does not fit
// in it (a recording cut short) or holds less than its header.
std::vector<TopLevelBox> topLevelBoxesOf(const ByteSource& source) {
  std::vector<TopLevelBox> boxes;
  const std::uint64_t end = source.size();
  std::uint64_t at = 0;
  // `at` never passes `end`, since a box larger than what remains stops the walk, so this unsigned
  // subtraction cannot wrap.
  while (end - at >= MP4BoxHeader::LENGTH) {
    std::uint8_t bytes[MP4BoxHeader::LARGE_LENGTH] = {};
    // The longer header form is asked for, cut to what remains, so that a short box in the last
    // few bytes still decodes.
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, end - at));
    source.read(at, bytes, available);
    const std::optional<MP4BoxHeader> header = MP4BoxHeader::decode(bytes, available);
    if (!header) break;
    const std::uint64_t size = header->runsToTheEnd() ? end - at : header->size;
    // The lower bound also keeps the walk moving: a box of size zero would be read again at the
    // same place forever.
    if (size < header->headerSize || size > end - at) break;
    boxes.push_back(TopLevelBox{header->type, at, size});
    at += size;
  }
  return boxes;
}

// The first match in file order wins; later boxes of the same type are ignored.
std::optional<TopLevelBox> firstOf(const std::vector<TopLevelBox>& boxes, std::uint32_t type) {
  for (const TopLevelBox& box : boxes) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// Holds the whole box in memory, so it is used for 'ftyp' and 'moov' and not for media. The size
// was checked against the source by topLevelBoxesOf.
ByteVector readBox(const ByteSource& source, const TopLevelBox& box) {
  ByteVector bytes(static_cast<std::size_t>(box.size));
  source.read(box.offset, bytes.data(), bytes.size());
  return bytes;
}

// `what` is the format itself and must hold exactly one PRIu32 conversion. Text past 159
// characters is cut.
std::string trackText(const char* what, std::uint32_t trackId) {
  char text[160];
  std::snprintf(text, sizeof text, what, trackId);
  return text;
}

// Every chunk's length in bytes, from the track's sample sizes.
std::vector<std::uint64_t> chunkLengthsOf(const WrittenTrack& track) {
  std::uint64_t samples = 0;
  for (const WrittenChunk& chunk : track.chunks) samples += chunk.samples;
  // Checked before the lengths are summed, because the loop below indexes sampleSizes by the
  // chunks' sample counts alone.
  if (!track.sampleSizes.empty() && track.sampleSizes.size() != samples) {
    throw MovieWriteError(
        trackText("track %" PRIu32 " lists another number of sizes than its chunks hold samples", track.trackId));
  }
  std::vector<std::uint64_t> lengths;
  std::uint64_t sample = 0;
  for (const WrittenChunk& chunk : track.chunks) {
    std::uint64_t length = 0;
    if (track.sampleSizes.empty()) {
      // Widened before the product: 70000 samples of 100000 bytes make 7000000000, which 32 bits
      // cannot hold.
      length = std::uint64_t(chunk.samples) * track.commonSize;
    } else {
      for (std::uint32_t i = 0; i < chunk.samples; ++i) length += track.sampleSizes[sample + i];
    }
    // `sample` is the index of the next chunk's first sample. Sizes {7, 8, 9} over chunks of 2 and
    // 1 samples give the lengths 15 and 9.
    sample += chunk.samples;
    lengths.push_back(length);
  }
  return lengths;
}

// One chunk of the source, on its way into the new 'mdat'.
struct GatheredChunk {
  std::uint64_t sourceOffset;
  std::uint64_t length;
  // Indexes into the tracks and into that track's chunks, which lead a chunk's new offset back to
  // its entry once the list is sorted.
  std::size_t track;
  std::size_t chunk;
};

// The media data of the new movie: every chunk in the order it lies in the
// source, back to back.
class GatheredMedia {
 public:
  GatheredMedia(const ByteSource& source, const std::vector<WrittenTrack>& tracks) : tracks_(tracks) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const std::vector<std::uint64_t> lengths = chunkLengthsOf(tracks[t]);
      for (std::size_t c = 0; c < lengths.size(); ++c) {
        const std::uint64_t offset = tracks[t].chunks[c].offset;
        // Compared by subtraction, as offset plus length could wrap past 64 bits and seem to fit.
        if (offset > source.size() || lengths[c] > source.size() - offset) {
          throw MovieWriteError(
              trackText("a chunk of track %" PRIu32 " lies past the end of the source", tracks[t].trackId));
        }
        chunks_.push_back(GatheredChunk{offset, lengths[c], t, c});
        payload_ += lengths[c];
      }
    }
    // Both placedAt and appendCopies walk this order, which is what makes the offsets in the
    // 'moov' agree with the bytes copied. Chunks at the same offset keep the order of their
    // tracks, so the result does not vary.
    std::stable_sort(chunks_.begin(), chunks_.end(),
                     [](const GatheredChunk& a, const GatheredChunk& b) { return a.sourceOffset < b.sourceOffset; });
  }

  std::uint64_t payload() const { return payload_; }

  // The tracks with their chunks where they lie once the media data
  // starts at `start`.
  std::vector<WrittenTrack> placedAt(std::uint64_t start) const {
    // Works on a copy, so it can be called again with another start while the 'moov' size is being
    // settled.
    std::vector<WrittenTrack> placed = tracks_;
    for (const GatheredChunk& chunk : chunks_) {
      // With a start of 1000, chunks of 15 and 9 bytes land at 1000 and 1015, whichever tracks
      // they belong to.
      placed[chunk.track].chunks[chunk.chunk].offset = start;
      start += chunk.length;
    }
    return placed;
  }

  // The source's ranges that hold the chunks, those back to back as one.
  void appendCopies(std::vector<MoviePiece>& pieces) const {
    std::optional<MoviePiece> range;
    for (const GatheredChunk& chunk : chunks_) {
      // An empty chunk would only split a range in two. Skipping it moves nothing, as placedAt
      // advances by its length of zero.
      if (chunk.length == 0) continue;
      // Chunks of 50 bytes at 100 and 30 bytes at 150 become one range of 80 bytes at 100. A chunk
      // given twice starts before the range's end, so it opens a range of its own and is copied
      // again.
      if (range && range->sourceOffset + range->sourceCount == chunk.sourceOffset) {
        range->sourceCount += chunk.length;
        continue;
      }
      if (range) pieces.push_back(std::move(*range));
      range = MoviePiece{{}, chunk.sourceOffset, chunk.length};
    }
    // The last range is still open when the loop ends.
    if (range) pieces.push_back(std::move(*range));
  }

 private:
  // A reference, so the caller's tracks must outlive this object.
  const std::vector<WrittenTrack>& tracks_;
  std::vector<GatheredChunk> chunks_;
  std::uint64_t payload_ = 0;
};

MoviePiece written(ByteVector bytes) { return MoviePiece{std::move(bytes), 0, 0}; }

}  // namespace

void MemorySource::read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  // The second test runs only once the offset is known to be within the bytes, so its subtraction
  // cannot wrap. Reading zero bytes at the very end is allowed.
  if (offset > bytes_.size() || count > bytes_.size() - offset) {
    throw MovieWriteError("a read passes the end of the source");
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, into);
}

std::uint64_t MoviePlan::size() const {
  std::uint64_t total = 0;
  // The same choice as in writePlan: a piece with bytes counts those, and its range is used only
  // when it has none.
  for (const MoviePiece& piece : pieces) total += piece.bytes.empty() ? piece.sourceCount : piece.bytes.size();
  return total;
}

MediaHeader mediaHeaderFor(std::uint64_t payloadOffset, std::uint32_t headerSize, bool placeholderBefore,
                           std::uint64_t end) {
  MediaHeader header;
  // Needs payloadOffset to be at least headerSize and `end` to be no less than payloadOffset;
  // smaller values would wrap.
  const std::uint64_t start = payloadOffset - headerSize;
  // A box's size counts its header, so the distance is taken from the header's start and not from
  // the payload's.
  const bool fits32 = end - start <= 0xFFFFFFFFu;
  if (headerSize == MP4BoxHeader::LENGTH && fits32) {
    header.offset = start;
    header.bytes = Boxes::mediaDataHeader(end - payloadOffset);
    return header;
  }
  // A 16-byte header needs 8 bytes more than the old one, and without a placeholder they would
  // come out of the media.
  if (headerSize == MP4BoxHeader::LENGTH && !placeholderBefore) {
    throw MovieWriteError("the media data passes 4 GiB and its 8-byte 'mdat' header has no placeholder before it");
  }
  // A 64-bit header where one stands, or over the placeholder and the
  // 8-byte header together.
  header.offset = headerSize == MP4BoxHeader::LARGE_LENGTH ? start : start - MP4BoxHeader::LENGTH;
  append32(header.bytes, MP4BoxHeader::LARGE_SIZE);
  append32(header.bytes, fourCharacterCode("mdat"));
  // With the payload at 48, an 8-byte header at 40 and a placeholder at 32, the new header fills
  // 32 to 48. For an end of 5000000048 the size is 5000000016.
  append64(header.bytes, end - header.offset);
  return header;
}

namespace {

MoviePlan planMovieWith(const ByteSource& source, const std::vector<std::uint8_t>& templateMovie,
                        const std::vector<WrittenTrack>& tracks, MoviePlacement placement,
                        const MovieOptions& options) {
  const std::vector<TopLevelBox> boxes = topLevelBoxesOf(source);
  ByteVector fileType;
  if (const std::optional<TopLevelBox> ftyp = firstOf(boxes, fourCharacterCode("ftyp"))) {
    // The major brand and the minor version at least.
    if (ftyp->size < MP4BoxHeader::LENGTH + 8) throw MovieWriteError("the source's 'ftyp' is shorter than its fields");
    const std::vector<Box> parsed = parseBoxes(readBox(source, *ftyp), 0, static_cast<std::size_t>(ftyp->size));
    fileType = Boxes::fileTypeBox(Boxes::fileTypeOf(parsed.at(0))).bytes();
  }
  const GatheredMedia media(source, tracks);
  // Made before the 'moov', because its length, which depends on the payload, shifts every chunk
  // offset.
  ByteVector header = Boxes::mediaDataHeader(media.payload());
  ByteVector movie;
  if (placement == MoviePlacement::MovieLast) {
    movie = rebuildMovieBox(templateMovie, media.placedAt(fileType.size() + header.size()), options);
  } else {
    // The media data starts after the 'moov', whose size depends on the
    // offsets only through the choice of 'co64': settled in a few rounds,
    // as each round's size is at least the last's.
    std::uint64_t movieSize = 0;
    do {
      // When the loop ends, the 'moov' has the very size its offsets were computed with. If the
      // first round gives 900 bytes, the second places the media 900 bytes further on, and a third
      // is needed only if that changed the size.
      movieSize = movie.size();
      movie = rebuildMovieBox(templateMovie, media.placedAt(fileType.size() + movieSize + header.size()), options);
    } while (movie.size() != movieSize);
  }
  // The pieces must follow the order the offsets were computed for, with the 'mdat' header
  // directly before the copied chunks.
  MoviePlan plan;
  if (!fileType.empty()) plan.pieces.push_back(written(std::move(fileType)));
  if (placement == MoviePlacement::MovieFirst) plan.pieces.push_back(written(movie));
  plan.pieces.push_back(written(std::move(header)));
  media.appendCopies(plan.pieces);
  if (placement == MoviePlacement::MovieLast) plan.pieces.push_back(written(std::move(movie)));
  return plan;
}

std::vector<std::uint8_t> sourceMovieBox(const ByteSource& source) {
  const std::optional<TopLevelBox> moov = firstOf(topLevelBoxesOf(source), fourCharacterCode("moov"));
  // The walk stops at the first box that does not fit, so a 'moov' that is cut short, or lies
  // behind such a box, counts as absent.
  if (!moov) throw MovieWriteError("the source has no whole 'moov'");
  return readBox(source, *moov);
}

}  // namespace

MoviePlan planMovie(const ByteSource& source, const std::vector<std::uint8_t>& templateMovie,
                    const std::vector<WrittenTrack>& tracks, MoviePlacement placement) {
  return planMovieWith(source, templateMovie, tracks, placement, MovieOptions{});
}

MoviePlan planMovie(const ByteSource& source, const std::vector<WrittenTrack>& tracks, MoviePlacement placement) {
  return planMovieWith(source, sourceMovieBox(source), tracks, placement, MovieOptions{});
}

MoviePlan planMovie(const ByteSource& source, const std::vector<WrittenTrack>& tracks, MoviePlacement placement,
                    const MovieOptions& options) {
  return planMovieWith(source, sourceMovieBox(source), tracks, placement, options);
}

MoviePlan planMediaInPlace(const std::vector<std::uint8_t>& templateMovie, const std::vector<WrittenTrack>& tracks,
                           const MediaInPlace& media) {
  ByteVector movie = rebuildMovieBox(templateMovie, tracks);
  MediaHeader header = mediaHeaderFor(media.payloadOffset, media.headerSize, media.placeholderBefore, media.end);
  MoviePlan plan;
  // Stops where the new header starts, so a placeholder that the header takes over is not copied.
  plan.pieces.push_back(MoviePiece{{}, 0, header.offset});
  plan.pieces.push_back(written(std::move(header.bytes)));
  // The new header ends exactly at payloadOffset in either form, so the media keeps its position
  // and the tracks' offsets stay true. Source bytes past `end` are left out.
  plan.pieces.push_back(MoviePiece{{}, media.payloadOffset, media.end - media.payloadOffset});
  plan.pieces.push_back(written(std::move(movie)));
  return plan;
}

void writePlan(const MoviePlan& plan, const ByteSource& source, ByteSink& sink) {
  constexpr std::uint64_t BLOCK = 1 << 20;
  // One buffer serves all ranges, so memory stays within a block however long a range is.
  ByteVector block;
  for (const MoviePiece& piece : plan.pieces) {
    if (!piece.bytes.empty()) {
      sink.write(piece.bytes.data(), piece.bytes.size());
      continue;
    }
    for (std::uint64_t done = 0; done < piece.sourceCount;) {
      const std::size_t count = static_cast<std::size_t>(std::min(BLOCK, piece.sourceCount - done));
      block.resize(count);
      source.read(piece.sourceOffset + done, block.data(), count);
      sink.write(block.data(), count);
      done += count;
    }
  }
}

}  // namespace Quilm::SDK::Essence::MPEG::Writer
