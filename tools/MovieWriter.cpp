/*
 * Turns the reference's 'moov' into a tree of boxes, replaces the sample tables in each 'trak',
 * overwrites the duration fields and writes the tree out again with fresh sizes. Durations flow
 * upwards: the samples give the media's, that or the edit list gives the track's, and the longest
 * track gives the movie's, so 'mvhd' is written last. Box numbers are big-endian, and a box too
 * short for a field read or overwritten raises MovieWriteError. The 'mdat' header is worked out
 * apart from all this, from offsets alone.
 */
#include "MovieWriter.h"

#include <algorithm>
#include <map>
#include <optional>

#include "Quilm/SDK/Essence/MPEG/MP4/ChunkRuns.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace quilm {
namespace tool {

namespace {

using Quilm::SDK::Essence::MPEG::ChunkRun;
using Quilm::SDK::Essence::MPEG::ChunkRunBuilder;
using Quilm::SDK::GenericContainer::MPEG::MP4::fourCharacterCode;

// Most significant byte first: 00 00 03 E8 reads as 1000. The check comes before any byte is read,
// and get64 relies on it for both of its halves.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) throw MovieWriteError("a box of the reference's 'moov' is shorter than its fields");
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint64_t get64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint64_t(get32(b, at)) << 32 | get32(b, at + 4);
}
// Overwrites a field that is already there and never lengthens the box, unlike put32, which
// appends.
void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (at + 4 > b.size()) throw MovieWriteError("a box of the reference's 'moov' is shorter than its fields");
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void set64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  set32(b, at, static_cast<std::uint32_t>(v >> 32));
  set32(b, at + 4, static_cast<std::uint32_t>(v));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v >> 32));
  put32(b, static_cast<std::uint32_t>(v));
}

// A box as a tree: containers by their children, every other box by its body.
struct Box {
  std::uint32_t type = 0;
  // The bytes after the header, so offsets into it count from the version byte in boxes that have
  // one. Left empty in a container.
  std::vector<std::uint8_t> body;
  std::vector<Box> children;
  // Tells serialize whether to write `children` or `body`; the other one is ignored.
  bool container = false;
};

// The boxes on the way to the sample tables and the edit list. childOf searches children only, so
// a box must be listed here before anything inside it can be found; the rest, 'stsd' included, are
// carried through as plain bytes.
bool isContainer(std::uint32_t type) {
  return type == fourCharacterCode("moov") || type == fourCharacterCode("trak") || type == fourCharacterCode("mdia") ||
         type == fourCharacterCode("minf") || type == fourCharacterCode("stbl") || type == fourCharacterCode("edts");
}

// Reads the boxes laid end to end in [begin, end) and calls itself for containers, with the
// parent's end as the limit. An empty range gives no boxes.
std::vector<Box> parseBoxes(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
  using Quilm::SDK::Essence::MPEG::MP4BoxHeader;
  std::vector<Box> boxes;
  while (begin < end) {
    if (end - begin < MP4BoxHeader::LENGTH) throw MovieWriteError("the reference's 'moov' ends inside a box header");
    // Decoded from all the bytes left, so that only a 64-bit size cut off
    // by the end of the 'moov' makes a box shorter than its fields.
    const std::optional<MP4BoxHeader> header = MP4BoxHeader::decode(bytes.data() + begin, bytes.size() - begin);
    if (!header) throw MovieWriteError("a box of the reference's 'moov' is shorter than its fields");
    // A box that runs to the end takes what is left of its parent, not of the whole buffer.
    const std::uint64_t size = header->runsToTheEnd() ? end - begin : header->size;
    // A size below the header's would put the body's start past its end, and one above the range
    // would reach into the parent's next box. Comparing with `end - begin` avoids a sum that could
    // overflow.
    if (size < header->headerSize || size > end - begin) {
      throw MovieWriteError("a box of the reference's 'moov' overruns it");
    }
    Box box;
    box.type = header->type;
    const std::size_t bodyBegin = begin + header->headerSize;
    const std::size_t boxEnd = begin + static_cast<std::size_t>(size);
    box.container = isContainer(box.type);
    if (box.container) {
      box.children = parseBoxes(bytes, bodyBegin, boxEnd);
    } else {
      box.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bodyBegin),
                      bytes.begin() + static_cast<std::ptrdiff_t>(boxEnd));
    }
    boxes.push_back(std::move(box));
    begin = boxEnd;
  }
  return boxes;
}

// The body is built first because its size goes before it. Sizes are counted afresh at each level,
// so a table may grow or shrink without any parent being patched.
void serialize(const Box& box, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> body;
  if (box.container) {
    for (const Box& child : box.children) serialize(child, body);
  } else {
    body = box.body;
  }
  // The size counts the 8-byte header: a body of 100 bytes gives 108. Past 32 bits the size field
  // holds 1 and the real size follows the type, which adds 8 bytes more.
  const std::uint64_t size = body.size() + 8;
  if (size > 0xFFFFFFFFu) {
    put32(out, 1);
    put32(out, box.type);
    put64(out, size + 8);
  } else {
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, box.type);
  }
  out.insert(out.end(), body.begin(), body.end());
}

// Gives the first match, or null. The pointer leads into `children` and dies when that vector is
// replaced, as rebuildTables does with those of 'stbl'.
Box* childOf(Box& parent, std::uint32_t type) {
  for (Box& child : parent.children) {
    if (child.type == type) return &child;
  }
  return nullptr;
}

Box leaf(std::uint32_t type, std::vector<std::uint8_t> body) {
  Box box;
  box.type = type;
  box.body = std::move(body);
  return box;
}

// The duration field of 'mvhd' and 'mdhd' (after the full box header, the
// creation and modification times and the time scale) or of 'tkhd' (whose
// track ID and a reserved word stand where the time scale stands).
std::size_t durationAt(const Box& box) {
  // Version 1 has 64-bit times, which moves every field after them.
  const bool wide = !box.body.empty() && box.body[0] == 1;
  const std::size_t header = wide ? 4 + 8 + 8 : 4 + 4 + 4;
  // Version 0 gives 12 + 4 = 16 for 'mvhd' and 'mdhd' and 12 + 8 = 20 for 'tkhd'; version 1 gives
  // 24 and 28.
  return header + (box.type == fourCharacterCode("tkhd") ? 8 : 4);
}
void setDuration(Box& box, std::uint64_t duration) {
  const std::size_t at = durationAt(box);
  if (!box.body.empty() && box.body[0] == 1) {
    set64(box.body, at, duration);
  } else {
    // The box keeps its version and so the width of its field; a duration too long for 32 bits is
    // held at the largest value instead of wrapping to a short one.
    set32(box.body, at, static_cast<std::uint32_t>(std::min<std::uint64_t>(duration, 0xFFFFFFFFu)));
  }
}
// For 'mvhd' and 'mdhd' only: in 'tkhd' the same offset holds the track ID, which trackIdOf reads.
std::uint32_t timeScaleOf(const Box& box) {
  const bool wide = !box.body.empty() && box.body[0] == 1;
  return get32(box.body, wide ? 4 + 8 + 8 : 4 + 4 + 4);
}
std::uint32_t trackIdOf(const Box& tkhd) {
  const bool wide = !tkhd.body.empty() && tkhd.body[0] == 1;
  return get32(tkhd.body, wide ? 4 + 8 + 8 : 4 + 4 + 4);
}

// Rounds up, so that a rescaled duration does not end before its last sample: 1001 at 30000
// becomes 34 at 1000, not 33. The product may pass 64 bits, hence the wider type. A time scale of
// 0 gives 0 instead of a division by zero.
std::uint64_t rescaleUp(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return 0;
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(value) * to + from - 1) / from;
  return static_cast<std::uint64_t>(scaled);
}

// The sample tables of the track's chunks, after the reference's 'stsd'.
void rebuildTables(Box& stbl, const WrittenTrack& track, std::uint64_t samples) {
  // A copy, not a pointer, because the children it comes from are replaced below. The common size
  // of 'stsz' has to be read before that too.
  std::optional<Box> description;
  std::uint32_t referenceCommonSize = 0;
  for (Box& child : stbl.children) {
    if (child.type == fourCharacterCode("stsd")) description = child;
    if (child.type == fourCharacterCode("stsz")) referenceCommonSize = get32(child.body, 4);
  }
  if (!description) throw MovieWriteError("a track of the reference has no 'stsd'");
  std::vector<std::uint8_t> stts{0, 0, 0, 0};
  // Without samples the table has no entries, even when durations were given.
  put32(stts, samples == 0 ? 0 : static_cast<std::uint32_t>(track.durations.size()));
  for (std::size_t r = 0; samples != 0 && r < track.durations.size(); ++r) {
    put32(stts, track.durations[r].first);
    put32(stts, track.durations[r].second);
  }
  ChunkRunBuilder chunkRuns;
  // An 'stsc' entry holds until the next one's first chunk, so equal neighbours share one: chunks
  // of 10, 10 and 4 samples need the entries (1, 10) and (3, 4).
  for (const WrittenChunk& chunk : track.chunks) chunkRuns.addChunk(chunk.samples);
  std::vector<std::uint8_t> stsc{0, 0, 0, 0};
  put32(stsc, static_cast<std::uint32_t>(chunkRuns.runs().size()));
  for (const ChunkRun& run : chunkRuns.runs()) {
    put32(stsc, run.firstChunck);
    put32(stsc, run.samplesPerChunck);
    put32(stsc, 1);  // every chunk has the one sample description
  }
  std::vector<std::uint8_t> stsz{0, 0, 0, 0};
  if (track.sampleSizes.empty()) {
    // Units as the reference counts them: its common size, when it has one.
    put32(stsz, referenceCommonSize != 0 ? referenceCommonSize : track.commonSize);
    put32(stsz, static_cast<std::uint32_t>(samples));
  } else {
    // A common size of 0 says that a list of sizes follows, one for each sample.
    put32(stsz, 0);
    put32(stsz, static_cast<std::uint32_t>(track.sampleSizes.size()));
    for (const std::uint32_t size : track.sampleSizes) put32(stsz, size);
  }
  // A table has one width for all its offsets, so a single chunk past 4 GiB turns the whole table
  // into 'co64'.
  const bool wide = std::any_of(track.chunks.begin(), track.chunks.end(),
                                [](const WrittenChunk& c) { return c.offset > 0xFFFFFFFFu; });
  std::vector<std::uint8_t> offsets{0, 0, 0, 0};
  put32(offsets, static_cast<std::uint32_t>(track.chunks.size()));
  for (const WrittenChunk& chunk : track.chunks) {
    if (wide) {
      put64(offsets, chunk.offset);
    } else {
      put32(offsets, static_cast<std::uint32_t>(chunk.offset));
    }
  }
  // From here on the reference's own tables are gone.
  stbl.children = {*description, leaf(fourCharacterCode("stts"), std::move(stts))};
  // Without an 'stss' every sample counts as a sync sample, whereas an empty one would say that
  // none is; so an empty list writes no box.
  if (!track.syncSamples.empty()) {
    std::vector<std::uint8_t> stss{0, 0, 0, 0};
    put32(stss, static_cast<std::uint32_t>(track.syncSamples.size()));
    for (const std::uint64_t sample : track.syncSamples) put32(stss, static_cast<std::uint32_t>(sample));
    stbl.children.push_back(leaf(fourCharacterCode("stss"), std::move(stss)));
  }
  if (!track.compositionOffsets.empty()) {
    // Version 1 when an offset is negative: its offsets are signed.
    const bool negative = std::any_of(track.compositionOffsets.begin(), track.compositionOffsets.end(),
                                      [](const std::pair<std::uint64_t, std::int64_t>& run) { return run.second < 0; });
    std::vector<std::uint8_t> ctts{static_cast<std::uint8_t>(negative ? 1 : 0), 0, 0, 0};
    put32(ctts, static_cast<std::uint32_t>(track.compositionOffsets.size()));
    for (const auto& run : track.compositionOffsets) {
      put32(ctts, static_cast<std::uint32_t>(run.first));
      // Keeps the low 32 bits: -2 is written as 0xFFFFFFFE, which version 1 reads back as -2.
      put32(ctts, static_cast<std::uint32_t>(run.second));
    }
    stbl.children.push_back(leaf(fourCharacterCode("ctts"), std::move(ctts)));
  }
  stbl.children.push_back(leaf(fourCharacterCode("stsc"), std::move(stsc)));
  stbl.children.push_back(leaf(fourCharacterCode("stsz"), std::move(stsz)));
  stbl.children.push_back(leaf(wide ? fourCharacterCode("co64") : fourCharacterCode("stco"), std::move(offsets)));
}

// The decode time at which sample `sample` ends: the durations of samples
// 0 .. sample summed.
std::uint64_t decodeEnd(const WrittenTrack& track, std::uint64_t sample) {
  std::uint64_t end = 0;
  std::uint64_t first = 0;
  for (const auto& [count, duration] : track.durations) {
    // The samples still wanted, at least 1, since the loop stops once `first` has passed `sample`.
    const std::uint64_t taken = std::min<std::uint64_t>(count, sample + 1 - first);
    end += taken * duration;
    first += taken;
    if (first > sample) break;
  }
  return end;
}

// The media's duration: every sample's summed.
std::uint64_t mediaDurationOf(const WrittenTrack& track, std::uint64_t samples) {
  // The test for zero comes first because `samples - 1` would wrap around.
  return samples == 0 ? 0 : decodeEnd(track, samples - 1);
}

// Where the last sample to present ends, in the media's time scale: the
// decode end, or later when composition offsets move a sample past it.
std::uint64_t presentationEnd(const WrittenTrack& track, std::uint64_t samples) {
  std::uint64_t end = mediaDurationOf(track, samples);
  std::uint64_t sample = 0;
  for (const auto& run : track.compositionOffsets) {
    // The run's last sample presents latest of its samples.
    sample += run.first;
    const std::uint64_t runEnd = sample == 0 ? 0 : decodeEnd(track, sample - 1);  // the end of sample `sample - 1`
    const std::int64_t shown = static_cast<std::int64_t>(runEnd) + run.second;
    // A negative end would turn into a huge number once unsigned.
    if (shown > 0) end = std::max(end, static_cast<std::uint64_t>(shown));
  }
  return end;
}

// The last edit ends with the last sample: its media time on, rounded up.
void coverSamples(Box& edts, std::uint64_t mediaDuration, std::uint32_t mediaScale, std::uint32_t movieScale,
                  std::uint64_t& trackDuration) {
  Box* elst = childOf(edts, fourCharacterCode("elst"));
  if (elst == nullptr) return;
  const bool wide = !elst->body.empty() && elst->body[0] == 1;
  const std::uint32_t count = get32(elst->body, 4);
  // A duration, a media time and a 4-byte rate: 8 + 8 + 4 or 4 + 4 + 4 bytes.
  const std::size_t entry = wide ? 20 : 12;
  // An edit list that is empty or shorter than its count says is left as it stands.
  if (count == 0 || 8 + count * entry > elst->body.size()) return;
  std::uint64_t before = 0;
  // The earlier edits keep their lengths, already in the movie's time scale.
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    before += wide ? get64(elst->body, 8 + i * entry) : get32(elst->body, 8 + i * entry);
  }
  const std::size_t lastAt = 8 + (count - 1) * entry;
  // Read as signed, so that -1, which marks an empty edit, stays negative and counts as a start of
  // 0.
  const std::int64_t mediaTime = wide ? static_cast<std::int64_t>(get64(elst->body, lastAt + 8))
                                      : static_cast<std::int32_t>(get32(elst->body, lastAt + 4));
  const std::uint64_t start = mediaTime > 0 ? static_cast<std::uint64_t>(mediaTime) : 0;
  // With 90000 units of media, a media time of 3000 and scales of 30000 and 600, 87000 units are
  // shown and the edit lasts 1740. An edit that starts past the end gets 0.
  const std::uint64_t shown = mediaDuration > start ? mediaDuration - start : 0;
  const std::uint64_t segment = rescaleUp(shown, mediaScale, movieScale);
  if (wide) {
    set64(elst->body, lastAt, segment);
  } else {
    set32(elst->body, lastAt, static_cast<std::uint32_t>(std::min<std::uint64_t>(segment, 0xFFFFFFFFu)));
  }
  trackDuration = before + segment;
}

}  // namespace

std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& referenceMovie,
                                          const std::vector<WrittenTrack>& tracks) {
  std::vector<Box> top = parseBoxes(referenceMovie, 0, referenceMovie.size());
  // The input is the whole box, header included, with nothing beside it.
  if (top.size() != 1 || top[0].type != fourCharacterCode("moov"))
    throw MovieWriteError("the reference's 'moov' is not one box");
  Box& moov = top[0];
  Box* mvhd = childOf(moov, fourCharacterCode("mvhd"));
  if (mvhd == nullptr) throw MovieWriteError("the reference's 'moov' has no 'mvhd'");
  const std::uint32_t movieScale = timeScaleOf(*mvhd);
  // Points into `tracks` without copying; for an ID given twice, the later entry is used.
  std::map<std::uint32_t, const WrittenTrack*> given;
  for (const WrittenTrack& track : tracks) given[track.trackId] = &track;
  std::uint64_t movieDuration = 0;
  for (Box& trak : moov.children) {
    if (trak.type != fourCharacterCode("trak")) continue;
    // These pointers last through the loop body: rebuildTables replaces what is inside 'stbl', not
    // the boxes found here.
    Box* tkhd = childOf(trak, fourCharacterCode("tkhd"));
    Box* mdia = childOf(trak, fourCharacterCode("mdia"));
    Box* mdhd = mdia != nullptr ? childOf(*mdia, fourCharacterCode("mdhd")) : nullptr;
    Box* minf = mdia != nullptr ? childOf(*mdia, fourCharacterCode("minf")) : nullptr;
    Box* stbl = minf != nullptr ? childOf(*minf, fourCharacterCode("stbl")) : nullptr;
    if (tkhd == nullptr || mdhd == nullptr || stbl == nullptr) {
      throw MovieWriteError("a track of the reference lacks 'tkhd', 'mdhd' or 'stbl'");
    }
    const auto found = given.find(trackIdOf(*tkhd));
    // Stands in for a track that was not given: its tables come out without entries and its media
    // duration as 0. `track` may refer to it, so it has to live as long.
    const WrittenTrack empty{trackIdOf(*tkhd), {}, {}, 0, {}, {}, {}};
    const WrittenTrack& track = found != given.end() ? *found->second : empty;
    std::uint64_t samples = 0;
    for (const WrittenChunk& chunk : track.chunks) samples += chunk.samples;
    rebuildTables(*stbl, track, samples);
    const std::uint32_t mediaScale = timeScaleOf(*mdhd);
    const std::uint64_t mediaDuration = mediaDurationOf(track, samples);
    setDuration(*mdhd, mediaDuration);
    // The length without an edit list; coverSamples replaces it with the sum of the edits.
    std::uint64_t trackDuration = rescaleUp(mediaDuration, mediaScale, movieScale);
    if (Box* edts = childOf(trak, fourCharacterCode("edts")))
      coverSamples(*edts, presentationEnd(track, samples), mediaScale, movieScale, trackDuration);
    setDuration(*tkhd, trackDuration);
    movieDuration = std::max(movieDuration, trackDuration);
  }
  setDuration(*mvhd, movieDuration);
  std::vector<std::uint8_t> out;
  serialize(moov, out);
  return out;
}

// `payloadOffset` must be at least `headerSize`, and 8 more when the placeholder is taken, or the
// subtractions wrap around.
MediaHeader mediaHeaderFor(std::uint64_t payloadOffset, std::uint32_t headerSize, bool placeholderBefore,
                           std::uint64_t end) {
  MediaHeader header;
  const std::uint64_t start = payloadOffset - headerSize;
  // The size counts the header as well as the payload.
  const bool fits32 = end - start <= 0xFFFFFFFFu;
  if (headerSize == 8 && fits32) {
    header.offset = start;
    put32(header.bytes, static_cast<std::uint32_t>(end - start));
    put32(header.bytes, fourCharacterCode("mdat"));
    return header;
  }
  if (headerSize == 8 && !placeholderBefore) {
    throw MovieWriteError("the media data passes 4 GiB and its 8-byte 'mdat' header has no placeholder before it");
  }
  // With the payload at 48, an 8-byte header starts at 40; taking in the placeholder moves the
  // start to 32, and 16 bytes fill 32 to 48, so the payload stays where it is. A 16-byte header
  // already has the room and keeps its 64-bit form even for a small size.
  header.offset = headerSize == 16 ? start : start - 8;
  put32(header.bytes, 1);
  put32(header.bytes, fourCharacterCode("mdat"));
  // Counted from the new start, so the placeholder's 8 bytes are included.
  put64(header.bytes, end - header.offset);
  return header;
}

}  // namespace tool
}  // namespace quilm
