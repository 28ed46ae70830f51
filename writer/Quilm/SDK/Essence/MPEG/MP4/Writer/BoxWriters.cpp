/*
 * Reads, patches and builds the boxes that change when a movie is rewritten. Headers and the edit
 * list are patched in place, with the version byte at the start of the body deciding where fields
 * stand and how wide they are. The sample tables and new edit lists are built from scratch as leaf
 * bodies: a full box word, the counts, then the entries. Where a table can be 32 or 64 bits wide,
 * all its entries are examined before the first is written, since one width holds for the whole
 * box.
 */
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxWriters.h"

#include <algorithm>
#include <cstdint>

#include "Quilm/SDK/Essence/MPEG/MP4/ChunkRuns.h"
#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"

namespace Quilm::SDK::Essence::MPEG::Writer::Boxes {

namespace {

constexpr std::uint32_t LARGEST_32 = 0xFFFFFFFFu;

// An empty body counts as narrow; the field access that follows then throws.
bool isWide(const Box& box) { return !box.body.empty() && box.body[0] == 1; }

// Where a header's time scale (or the track ID of 'tkhd') stands: after the
// full box word and the creation and modification times.
std::size_t scaleAt(const Box& box) { return isWide(box) ? 4 + 8 + 8 : 4 + 4 + 4; }

// The duration follows the time scale, or in 'tkhd' the track ID and a
// reserved word.
std::size_t durationAt(const Box& box) { return scaleAt(box) + (box.type == fourCharacterCode("tkhd") ? 8 : 4); }

ByteVector fullBoxWord(std::uint8_t version) { return ByteVector{version, 0, 0, 0}; }

}  // namespace

// Adding `from - 1` before dividing rounds up: 1001 from scale 1000 to 600 is 600.6 and gives 601.
// The product is formed in 128 bits because a 64-bit value times a 32-bit scale can pass 64 bits.
std::uint64_t rescaleUp(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return 0;
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(value) * to + from - 1) / from;
  return static_cast<std::uint64_t>(scaled);
}

FileType fileTypeOf(const Box& ftyp) {
  FileType type;
  type.majorBrand = read32(ftyp.body, 0);
  type.minorVersion = read32(ftyp.body, 4);
  // Leftover bytes too few for a brand are dropped: a 22-byte body yields the brands at 8, 12 and
  // 16.
  for (std::size_t at = 8; at + 4 <= ftyp.body.size(); at += 4) type.compatibleBrands.push_back(read32(ftyp.body, at));
  return type;
}

Box fileTypeBox(const FileType& type) {
  ByteVector body;
  append32(body, type.majorBrand);
  append32(body, type.minorVersion);
  for (const std::uint32_t brand : type.compatibleBrands) append32(body, brand);
  return Box::leaf(fourCharacterCode("ftyp"), std::move(body));
}

std::uint32_t timeScaleOf(const Box& header) { return read32(header.body, scaleAt(header)); }

// The track ID stands where the other headers keep their time scale, at 12 in version 0 and 20 in
// version 1, so the same offset serves.
std::uint32_t trackIdOf(const Box& trackHeader) { return read32(trackHeader.body, scaleAt(trackHeader)); }

void writeDuration(Box& header, std::uint64_t duration) {
  const std::size_t at = durationAt(header);
  if (isWide(header)) {
    overwrite64(header.body, at, duration);
  } else {
    // The box keeps its version, so a duration too long for it is held at the maximum instead of
    // wrapping: 5000000000 becomes 4294967295.
    overwrite32(header.body, at, static_cast<std::uint32_t>(std::min<std::uint64_t>(duration, LARGEST_32)));
  }
}

std::optional<std::uint64_t> coverPresentation(Box& elst, std::uint64_t presentationEnd, std::uint32_t mediaScale,
                                               std::uint32_t movieScale) {
  const bool wide = isWide(elst);
  const std::uint32_t count = read32(elst.body, 4);
  // An entry is a duration, a media time and a 4-byte rate: 8 + 8 + 4 or 4 + 4 + 4 bytes.
  const std::size_t entry = wide ? 20 : 12;
  // The whole table is checked before any entry is read or changed, in 64 bits so that a huge
  // count cannot wrap. Two narrow entries need 32 bytes.
  if (count == 0 || 8 + std::uint64_t(count) * entry > elst.body.size()) return std::nullopt;
  std::uint64_t before = 0;
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    before += wide ? read64(elst.body, 8 + i * entry) : read32(elst.body, 8 + i * entry);
  }
  const std::size_t lastAt = 8 + (count - 1) * entry;
  // A narrow media time goes through int32_t to keep its sign: 0xFFFFFFFF is -1, the mark of an
  // empty edit, and not a large start time.
  const std::int64_t mediaTime = wide ? static_cast<std::int64_t>(read64(elst.body, lastAt + 8))
                                      : static_cast<std::int32_t>(read32(elst.body, lastAt + 4));
  const std::uint64_t start = mediaTime > 0 ? static_cast<std::uint64_t>(mediaTime) : 0;
  // With an end of 91000, a media time of 1000 and scales of 30000 and 1000, 90000 units are shown
  // and the segment is 3000. If the earlier edits sum to 500, the track lasts 3500. An edit that
  // starts at or after the end gets length 0 instead of wrapping.
  const std::uint64_t shown = presentationEnd > start ? presentationEnd - start : 0;
  const std::uint64_t segment = rescaleUp(shown, mediaScale, movieScale);
  if (wide) {
    overwrite64(elst.body, lastAt, segment);
  } else {
    overwrite32(elst.body, lastAt, static_cast<std::uint32_t>(std::min<std::uint64_t>(segment, LARGEST_32)));
  }
  return before + segment;
}

// The field has 32 bits in both versions. Existing durations are not converted, so rebuildMovieBox
// sets the scale before it works out any.
void writeTimeScale(Box& header, std::uint32_t timeScale) { overwrite32(header.body, scaleAt(header), timeScale); }

Box editsBox(const std::vector<WrittenEdit>& edits) {
  // One edit out of range widens every entry; otherwise the 32-bit casts below lose nothing.
  const bool wide = std::any_of(edits.begin(), edits.end(), [](const WrittenEdit& edit) {
    return edit.duration > LARGEST_32 || edit.mediaTime > INT32_MAX || edit.mediaTime < INT32_MIN;
  });
  ByteVector body = fullBoxWord(wide ? 1 : 0);
  append32(body, static_cast<std::uint32_t>(edits.size()));
  for (const WrittenEdit& edit : edits) {
    if (wide) {
      append64(body, edit.duration);
      append64(body, static_cast<std::uint64_t>(edit.mediaTime));
    } else {
      append32(body, static_cast<std::uint32_t>(edit.duration));
      append32(body, static_cast<std::uint32_t>(edit.mediaTime));
    }
    append32(body, 0x10000);  // normal speed
  }
  Box edts;
  edts.type = fourCharacterCode("edts");
  // Without this flag the box would be written from its empty body and the 'elst' lost.
  edts.container = true;
  edts.children.push_back(Box::leaf(fourCharacterCode("elst"), std::move(body)));
  return edts;
}

Box timeToSampleBox(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& durations, std::uint64_t samples) {
  // A track without samples has no duration to state.
  ByteVector body = fullBoxWord(0);
  append32(body, samples == 0 ? 0 : static_cast<std::uint32_t>(durations.size()));
  for (std::size_t r = 0; samples != 0 && r < durations.size(); ++r) {
    // Each pair is a run: how many samples, then the duration each of them has.
    append32(body, durations[r].first);
    append32(body, durations[r].second);
  }
  return Box::leaf(fourCharacterCode("stts"), std::move(body));
}

// The numbers are written unshifted, so they must already count from 1 as 'stss' does. An empty
// table would say that no sample is a sync sample, while a missing box says that all are;
// rebuildTables therefore leaves the box out when the list is empty.
Box syncSampleBox(const std::vector<std::uint64_t>& syncSamples) {
  ByteVector body = fullBoxWord(0);
  append32(body, static_cast<std::uint32_t>(syncSamples.size()));
  for (const std::uint64_t sample : syncSamples) append32(body, static_cast<std::uint32_t>(sample));
  return Box::leaf(fourCharacterCode("stss"), std::move(body));
}

Box compositionOffsetBox(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs) {
  const bool negative = std::any_of(runs.begin(), runs.end(),
                                    [](const std::pair<std::uint64_t, std::int64_t>& run) { return run.second < 0; });
  ByteVector body = fullBoxWord(negative ? 1 : 0);
  append32(body, static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, offset] : runs) {
    append32(body, static_cast<std::uint32_t>(count));
    // A negative offset is stored in two's complement, -512 as 0xFFFFFE00, which only version 1
    // reads back as negative.
    append32(body, static_cast<std::uint32_t>(offset));
  }
  return Box::leaf(fourCharacterCode("ctts"), std::move(body));
}

Box sampleToChunkBox(const std::vector<WrittenChunk>& chunks) {
  ChunkRunBuilder runs;
  // Runs refer to chunks by position, so the chunks must come in the same order as in
  // chunkOffsetBox.
  for (const WrittenChunk& chunk : chunks) runs.addChunk(chunk.samples);
  ByteVector body = fullBoxWord(0);
  append32(body, static_cast<std::uint32_t>(runs.runs().size()));
  for (const ChunkRun& run : runs.runs()) {
    append32(body, run.firstChunck);
    append32(body, run.samplesPerChunck);
    append32(body, 1);  // the sample description index
  }
  return Box::leaf(fourCharacterCode("stsc"), std::move(body));
}

Box sampleSizeBox(const WrittenTrack& track, std::uint64_t samples, std::uint32_t templateCommonSize) {
  ByteVector body = fullBoxWord(0);
  if (track.sampleSizes.empty()) {
    append32(body, templateCommonSize != 0 ? templateCommonSize : track.commonSize);
    append32(body, static_cast<std::uint32_t>(samples));
  } else {
    // A zero common size tells readers that a size per sample follows. The count is taken from the
    // list itself, so it matches the entries written.
    append32(body, 0);
    append32(body, static_cast<std::uint32_t>(track.sampleSizes.size()));
    for (const std::uint32_t size : track.sampleSizes) append32(body, size);
  }
  return Box::leaf(fourCharacterCode("stsz"), std::move(body));
}

Box chunkOffsetBox(const std::vector<WrittenChunk>& chunks) {
  // An offset of 4294967295 still fits 'stco'; one more turns the box into 'co64' and adds 4 bytes
  // per chunk. The length of the 'moov' thus depends on the offsets put into it, which matters if
  // the media follows it.
  const bool wide =
      std::any_of(chunks.begin(), chunks.end(), [](const WrittenChunk& chunk) { return chunk.offset > LARGEST_32; });
  ByteVector body = fullBoxWord(0);
  append32(body, static_cast<std::uint32_t>(chunks.size()));
  for (const WrittenChunk& chunk : chunks) {
    if (wide) {
      append64(body, chunk.offset);
    } else {
      append32(body, static_cast<std::uint32_t>(chunk.offset));
    }
  }
  return Box::leaf(wide ? fourCharacterCode("co64") : fourCharacterCode("stco"), std::move(body));
}

ByteVector mediaDataHeader(std::uint64_t payload) {
  ByteVector header;
  // The limit applies to the whole box: a payload of 4294967287 bytes still gets the short header,
  // and one byte more gets the long one. The payload's first byte lies 8 or 16 bytes after the
  // box's start accordingly.
  if (payload + MP4BoxHeader::LENGTH <= LARGEST_32) {
    append32(header, static_cast<std::uint32_t>(payload + MP4BoxHeader::LENGTH));
    append32(header, fourCharacterCode("mdat"));
  } else {
    append32(header, MP4BoxHeader::LARGE_SIZE);
    append32(header, fourCharacterCode("mdat"));
    append64(header, payload + MP4BoxHeader::LARGE_LENGTH);
  }
  return header;
}

}  // namespace Quilm::SDK::Essence::MPEG::Writer::Boxes
