// Every box writer, read back by the reader's box model.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/ChunkRuns.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxTree.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxWriters.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using namespace Quilm::SDK::Essence::MPEG;
namespace Boxes = Writer::Boxes;
using Writer::WrittenChunk;
using Writer::WrittenTrack;

// Loads a full box of the box model from the written box's bytes.
template <typename Loaded>
Loaded loaded(const Writer::Box& written, Loaded box = Loaded()) {
  // The header and the fields are read through one reader, so the fields load from where the
  // header ended.
  SliceStack s(written.bytes());
  MP4Box header;
  header.load(s.reader);
  box.loadFromHeader(header, s.reader);
  return box;
}

// A builder box as the writer's tree holds it.
Writer::Box treeOf(const builder::Box& box) {
  // The builder's box is turned into file bytes and parsed again, so the tests edit a box in the
  // form the writer itself gets from a template.
  const std::vector<std::uint8_t> bytes = builder::file({box});
  return Writer::parseBoxes(bytes, 0, bytes.size()).at(0);
}

TEST(BoxWriters, TimeToSampleHoldsTheDurationRuns) {
  // The runs add up to the 6 samples passed below. The two runs of 1001 are not neighbours and
  // must stay apart.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> runs{{3, 1001}, {1, 500}, {2, 1001}};
  const auto stts = loaded<MP4TimeToSampleBox>(Boxes::timeToSampleBox(runs, 6));
  EXPECT_EQ(stts.version, 0);
  EXPECT_EQ(stts.entryCount, 3u);
  EXPECT_EQ(stts.entries, runs);
  // Without samples there is no duration to state.
  const auto none = loaded<MP4TimeToSampleBox>(Boxes::timeToSampleBox(runs, 0));
  // The runs passed were the same as above; the sample count of 0 alone empties the table.
  EXPECT_EQ(none.entryCount, 0u);
  EXPECT_TRUE(none.entries.empty());
}

TEST(BoxWriters, SyncSamplesAreNumberedFromOne) {
  // The numbers go in as given, already counted from 1, and must come back without a shift.
  const auto stss = loaded<MP4SyncSampleBox>(Boxes::syncSampleBox({1, 13, 25}));
  EXPECT_EQ(stss.entryCount, 3u);
  EXPECT_EQ(stss.sampleNumbers, (std::vector<std::uint32_t>{1, 13, 25}));
}

TEST(BoxWriters, CompositionOffsetsTakeVersion1WhenOneIsNegative) {
  // `runs` holds the wide types a track states and `read` the 32-bit pairs the box gives back.
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::int64_t>> runs;
    std::uint8_t version;
    std::vector<std::pair<std::uint32_t, std::int32_t>> read;
  };
  // The first row goes down from 2 to 0 and still takes version 0: a falling offset is not a
  // negative one.
  const Row rows[] = {
      {"from 0", {{1, 2}, {2, 0}, {1, 4}}, 0, {{1, 2}, {2, 0}, {1, 4}}},
      {"a negative offset", {{2, 0}, {1, -1}, {3, 1}}, 1, {{2, 0}, {1, -1}, {3, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto ctts = loaded<MP4CompositionOffsetBox>(Boxes::compositionOffsetBox(row.runs));
    EXPECT_EQ(ctts.version, row.version);
    EXPECT_EQ(ctts.entries, row.read);
  }
}

// The runs are the chunk map's: a run opens where the sample count changes.
TEST(BoxWriters, SampleToChunkRunsFollowTheChunkMapsRule) {
  // Chunks 1 and 2 hold 10 samples, 3 to 5 hold 20, the sixth 5 and the seventh 10. The last opens
  // a run of its own, although 10 occurred before, since only neighbours are merged.
  const std::vector<std::uint32_t> counts{10, 10, 20, 20, 20, 5, 10};
  std::vector<WrittenChunk> chunks;
  ChunkRunBuilder map;
  for (const std::uint32_t count : counts) {
    // The offset plays no part in this table, so 0 will do.
    chunks.push_back({0, count});
    map.addChunk(count);
  }
  const auto stsc = loaded<MP4SampleToChunckBox>(Boxes::sampleToChunkBox(chunks));
  // These two stop the test on a mismatch, because the loop below indexes four entries in both
  // lists.
  ASSERT_EQ(stsc.entryCount, 4u);
  ASSERT_EQ(stsc.samplesToChunck.size(), map.runs().size());
  const std::uint32_t expected[][2] = {{1, 10}, {3, 20}, {6, 5}, {7, 10}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stsc.samplesToChunck[i].firstChunck, expected[i][0]);
    EXPECT_EQ(stsc.samplesToChunck[i].samplesPerChunck, expected[i][1]);
    EXPECT_EQ(stsc.samplesToChunck[i].sampleDescriptionIndex, 1u);
    EXPECT_EQ(stsc.samplesToChunck[i].firstChunck, map.runs()[i].firstChunck);
  }
}

TEST(BoxWriters, SampleSizesAreListedOrCommon) {
  // `commonSize` is the track's and `templateCommonSize` the one passed beside it; the read fields
  // are what the box must then state.
  struct Row {
    const char* name;
    std::vector<std::uint32_t> sizes;
    std::uint32_t commonSize;
    std::uint32_t templateCommonSize;
    std::uint32_t readCommonSize;
    std::vector<std::uint32_t> readSizes;
  };
  // In the last row the track says 4 and the template 1, and the template's 1 is written. A
  // template size of 0 leaves the choice to the track.
  const Row rows[] = {
      {"listed", {7, 8, 9}, 0, 0, 0, {7, 8, 9}},
      {"the track's common size", {}, 4, 0, 4, {}},
      {"the template's common size", {}, 4, 1, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WrittenTrack track;
    track.sampleSizes = row.sizes;
    track.commonSize = row.commonSize;
    // The count of 3 is passed on its own, as the rows with a common size list no sizes to count.
    const auto stsz = loaded<MP4SampleSizeBox>(Boxes::sampleSizeBox(track, 3, row.templateCommonSize));
    EXPECT_EQ(stsz.sampleSize, row.readCommonSize);
    EXPECT_EQ(stsz.sampleCount, 3u);
    EXPECT_EQ(asVector(stsz.entriesSize), row.readSizes);
  }
}

TEST(BoxWriters, ChunkOffsetsPast32BitsTakeCo64) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> offsets;
    std::uint32_t type;
  };
  // The rows meet at the limit: 0xFFFFFFFF is the last offset 32 bits hold, and 0x100000000 the
  // first they do not. One such offset moves the whole table to 64 bits, the 40 included.
  const Row rows[] = {
      {"32 bits", {40, 0xFFFFFFFFull}, MP4BOX_SAMPLE_OFFSET},
      {"past 32 bits", {40, 0x100000000ull, 5000000000ull}, MP4BOX_SAMPLE_OFFSET_64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<WrittenChunk> chunks;
    for (const std::uint64_t offset : row.offsets) chunks.push_back({offset, 1});
    const Writer::Box written = Boxes::chunkOffsetBox(chunks);
    EXPECT_EQ(written.type, row.type);
    const auto offsets = loaded<MP4ChunckOffsetBox>(written);
    EXPECT_EQ(offsets.entryCount, row.offsets.size());
    EXPECT_EQ(asVector(offsets.chunckOffset), row.offsets);
  }
}

// 'mvhd', 'tkhd' and 'mdhd' keep every field but the duration, which a
// version 0 box holds up to 2^32 - 1.
TEST(BoxWriters, HeaderDurationsAreSetInPlace) {
  // Needs 33 bits, so the two versions must give different results.
  const std::uint64_t large = 0x123456789ull;
  // Version 1 has wider time and duration fields, which moves the fields after them; both layouts
  // are therefore read and written.
  for (const std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(int(version));
    // Version 0 stops at its largest value. Keeping the low 32 bits instead would give 0x23456789.
    const std::uint64_t kept = version == 1 ? large : 0xFFFFFFFFull;
    Writer::Box mvhd = treeOf(builder::mvhd(600, 7, 99, version));
    EXPECT_EQ(Boxes::timeScaleOf(mvhd), 600u);
    Boxes::writeDuration(mvhd, large);
    const auto movie = loaded<MP4MovieHeaderBox>(mvhd);
    EXPECT_EQ(movie.duration, kept);
    EXPECT_EQ(movie.timeScale, 600u);
    EXPECT_EQ(movie.creationTime, 99u);

    // The track ID lies before the duration and the width after it, so a write of the wrong place
    // or length would show in one of them.
    Writer::Box tkhd = treeOf(builder::tkhd(3, version, 7, 64));
    EXPECT_EQ(Boxes::trackIdOf(tkhd), 3u);
    Boxes::writeDuration(tkhd, large);
    const auto track = loaded<MP4TrackHeaderBox>(tkhd);
    EXPECT_EQ(track.duration, kept);
    EXPECT_EQ(track.trackId, 3u);
    EXPECT_EQ(track.width, 64u);

    Writer::Box mdhd = treeOf(builder::mdhd(48000, 7, version));
    EXPECT_EQ(Boxes::timeScaleOf(mdhd), 48000u);
    Boxes::writeDuration(mdhd, large);
    const auto media = loaded<MP4MediaHeaderBox>(mdhd);
    EXPECT_EQ(media.duration, kept);
    EXPECT_EQ(media.timeScale, 48000u);
  }
}

// The last edit ends where the media's presentation ends, from its media
// time, rounded up to the movie's scale; the edits before it stay.
TEST(BoxWriters, TheLastEditCoversThePresentation) {
  for (const std::uint8_t version : {0, 1}) {
    SCOPED_TRACE(int(version));
    // An empty edit of 10, then one from media time 480 whose 9999 is to be replaced.
    Writer::Box edts = treeOf(builder::edts({{10, -1}, {9999, 480}}, version));
    // Refers into `edts`, so the list is changed in place within its parent.
    Writer::Box& elst = *edts.child(MP4BOX_EDIT_LIST);
    // 48000 - 480 ticks of 48000 are 594 of 600, rounded up.
    EXPECT_EQ(Boxes::coverPresentation(elst, 48000 + 1, 48000, 600), std::optional<std::uint64_t>(10 + 595));
    const auto list = loaded<MP4EditListBox>(elst);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].segmentDuration, 10u);
    EXPECT_EQ(list.entries[0].mediaTime, -1);
    // From 480 to 48001 are 47521 ticks, or 594.0125 at 600 per second, which rounds up to 595.
    // The value returned above adds the 10 of the empty edit, 605 in all.
    EXPECT_EQ(list.entries[1].segmentDuration, 595u);
    EXPECT_EQ(list.entries[1].mediaTime, 480);
  }
  // Copied out of the tree, which is a temporary and gone after this statement.
  Writer::Box empty = *treeOf(builder::edts({})).child(MP4BOX_EDIT_LIST);
  const std::vector<std::uint8_t> before = empty.body;
  // With no edit to stretch there is no length to return, and the body must stay byte for byte the
  // same.
  EXPECT_EQ(Boxes::coverPresentation(empty, 100, 1, 1), std::nullopt);
  EXPECT_EQ(empty.body, before);
}

TEST(BoxWriters, FileTypeKeepsTheBrands) {
  // The major brand is listed among the compatible ones too, and must not be dropped there as a
  // duplicate.
  const builder::Box source("ftyp", builder::Bytes().code("isom").u32(0x200).code("isom").code("iso2").code("mp41"));
  const Boxes::FileType type = Boxes::fileTypeOf(treeOf(source));
  EXPECT_EQ(type.majorBrand, builder::fourcc("isom"));
  EXPECT_EQ(type.minorVersion, 0x200u);
  EXPECT_EQ(type.compatibleBrands,
            (std::vector<std::uint32_t>{builder::fourcc("isom"), builder::fourcc("iso2"), builder::fourcc("mp41")}));
  // Comparing whole boxes also covers the header and the order of the fields, which the checks
  // above do not.
  EXPECT_EQ(Boxes::fileTypeBox(type).bytes(), builder::file({source}));
}

TEST(BoxWriters, TheMediaDataHeaderTakesA64BitSizePast4GiB) {
  struct Row {
    const char* name;
    std::uint64_t payload;
    std::uint32_t headerSize;
  };
  // The size counts the header: 0xFFFFFFFF - 8 bytes and 8 more give exactly 0xFFFFFFFF, while one
  // byte more gives 0x100000000 and needs the long form.
  const Row rows[] = {
      {"small", 1000, 8},
      {"the largest 32-bit size", 0xFFFFFFFFull - 8, 8},
      {"one byte more", 0xFFFFFFFFull - 7, 16},
      {"past 4 GiB", 5000000000ull, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> header = Boxes::mediaDataHeader(row.payload);
    // Stops here on a wrong length, before the bytes are read as a header.
    ASSERT_EQ(header.size(), row.headerSize);
    SliceStack s(header);
    MP4Box box;
    // The header alone: read as the top level reads one after 'moov'.
    ASSERT_TRUE(box.loadHeader(s.reader, MP4Box::HeaderRules{}));
    EXPECT_EQ(box.type, fourCharacterCode("mdat"));
    EXPECT_EQ(box.headerSize, row.headerSize);
    // The size read back includes the header, so 1000 bytes of payload give 1008.
    EXPECT_EQ(box.size, row.payload + row.headerSize);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
