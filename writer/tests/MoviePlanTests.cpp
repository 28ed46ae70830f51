// Whole movies planned and written from a source's chunks, read back by
// the reader: the same samples, byte for byte and tick for tick, in either
// placement of the 'moov'; past 4 GiB a 64-bit 'mdat' and 'co64'.

#include <algorithm>
#include <cstring>
#include <string>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxTree.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using namespace Quilm::SDK::Essence::MPEG;
using Writer::MoviePlacement;
using Writer::MoviePlan;
using Writer::WrittenTrack;

// A movie whose video reorders its frames and whose audio has an edit
// with a media time: the interleave a professional writer lays out.
builder::BuiltMovie sourceMovie() {
  builder::MovieSpec layout;
  layout.movieTimeScale = 600;
  layout.video.frameSizes = {500, 120, 130, 480, 110};
  // Each pair is a run of samples and the offset they share. The fourth frame decodes at 3 and
  // presents at 3 + 2 = 5, so it ends at 6, one past the decode end of 5. The edit length expected
  // of the written movie follows from this.
  layout.video.compositionOffsets = {{1, 1}, {1, 3}, {1, 0}, {1, 2}, {1, 1}};
  // 120 ticks of the movie's 600 per second are 5 frames of 24 ticks, which present from media
  // time 1 to 6.
  layout.video.edits = {{120, 1}};
  builder::AudioTrackSpec audio;
  // All audio samples share one size, so a chunk takes 1920 x 4 = 7680 bytes.
  audio.samplesPerChunk = 1920;
  audio.commonSampleSize = 4;  // bytes per stereo 16-bit frame
  layout.audio = {audio};
  return builder::buildInterleavedMovie(layout);
}

// One sample with its own copy of its bytes. The file offset is left out on purpose of the
// comparison: moving the 'moov' moves the media, and two movies still hold the same samples when
// only their offsets differ.
struct ReadSample {
  std::uint64_t size;
  std::uint64_t decodeTime;
  std::uint32_t duration;
  std::int32_t compositionOffset;
  bool sync;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ReadSample& o) const {
    return size == o.size && decodeTime == o.decodeTime && duration == o.duration &&
           compositionOffset == o.compositionOffset && sync == o.sync && bytes == o.bytes;
  }
};

// Every sample of the track as the reader reads it from `file`.
std::vector<ReadSample> samplesOf(const std::vector<std::uint8_t>& file, std::uint32_t trackId) {
  ReaderFixture f(file);
  f.reader.initialize();
  std::optional<Reader::SampleCursor> cursor = f.reader.sampleCursor(trackId);
  // A track the reader has no cursor for gives an empty list. Two empty lists compare equal, so a
  // caller that must know samples were read has to check for that itself.
  if (!cursor) return {};
  std::vector<ReadSample> samples;
  for (Reader::Sample s; cursor->next(s);) {
    // The reader's offsets count from the start of the file, so they index `file` directly.
    // Nothing here checks the range: the sample must lie whole inside the bytes passed in.
    const auto at = file.begin() + static_cast<std::ptrdiff_t>(s.offset);
    samples.push_back({s.size, s.decodeTime, s.duration, s.compositionOffset, s.sync,
                       std::vector<std::uint8_t>(at, at + static_cast<std::ptrdiff_t>(s.size))});
  }
  return samples;
}

// The tables of every track of `file`, as the reader's cursor gives them.
std::vector<WrittenTrack> tracksOf(const std::vector<std::uint8_t>& file) {
  ReaderFixture f(file);
  f.reader.initialize();
  std::vector<WrittenTrack> tracks;
  // The result keeps the order of this loop. RefusesTablesTheSourceDoesNotHold changes entries by
  // index and expects index 0 to be track 1 and index 1 to be track 2.
  for (const auto& [trackId, details] : f.reader.trackDetails()) {
    // Sync flags are not carried over, so the sync list stays empty and the written track has no
    // 'stss'. That matches a source whose samples are all sync; one with other frames would need
    // `syncSamples` filled here.
    WrittenTrack track;
    track.trackId = trackId;
    std::optional<Reader::SampleCursor> cursor = f.reader.sampleCursor(trackId);
    for (Reader::Sample s; cursor && cursor->next(s);) {
      // The cursor repeats the chunk's offset and sample count on each of its samples, so the
      // chunk is listed once, at its first. A chunk of 1920 audio samples becomes one entry.
      if (s.indexInChunk == 0) track.chunks.push_back({s.chunkOffset, s.chunkSamples});
      track.sampleSizes.push_back(static_cast<std::uint32_t>(s.size));
      // Equal durations in a row are merged into one run of count and duration: five frames of
      // duration 1 become {5, 1}. The check for an empty list must come first, as back() needs an
      // element.
      if (!track.durations.empty() && track.durations.back().second == s.duration) {
        ++track.durations.back().first;
      } else {
        track.durations.emplace_back(1, s.duration);
      }
      // Offsets are not merged: each sample gets a run of its own, so the list is as long as the
      // track has samples.
      track.compositionOffsets.emplace_back(1, s.compositionOffset);
    }
    // A list of nothing but zeros is the same as no list, and an empty one makes the writer leave
    // out the 'ctts'. Audio takes this path.
    if (std::all_of(track.compositionOffsets.begin(), track.compositionOffsets.end(),
                    [](const std::pair<std::uint64_t, std::int64_t>& run) { return run.second == 0; })) {
      track.compositionOffsets.clear();
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The body of the first box of `type` in `bytes`, searched for as text.
std::vector<std::uint8_t> bodyOf(const std::vector<std::uint8_t>& bytes, const char* type) {
  const auto at = std::search(bytes.begin(), bytes.end(), type, type + 4);
  // The size field takes the four bytes before the type, so a match nearer to the start than that
  // cannot be a box. No match gives an empty body too, which callers must tell from a real one.
  if (at - bytes.begin() < 4 || at == bytes.end()) return {};
  const auto start = at - 4;
  // The big-endian size counts itself and the type, so a box of size 16 has a body of 8 bytes,
  // from just after the type to 16 bytes past the box's start.
  const std::uint32_t size = std::uint32_t(start[0]) << 24 | std::uint32_t(start[1]) << 16 |
                             std::uint32_t(start[2]) << 8 | std::uint32_t(start[3]);
  return std::vector<std::uint8_t>(at + 4, start + size);
}

// The types come in file order, so comparing the list checks both which boxes there are and where
// the 'moov' stands.
std::vector<std::uint32_t> topLevelTypes(const std::vector<std::uint8_t>& file) {
  ReaderFixture f(file);
  f.reader.initialize();
  std::vector<std::uint32_t> types;
  for (const auto& box : f.reader.topLevelBoxes()) types.push_back(box.type);
  return types;
}

// The source's 'moov' with a 'udta' of its own after the tracks.
std::vector<std::uint8_t> templateWithUserData(const std::vector<std::uint8_t>& source) {
  // The search stops at type + 4 to leave out the string's closing zero. Stepping back 4 from the
  // match lands on the size field, where the box begins.
  const char type[] = "moov";
  const auto at = std::search(source.begin(), source.end(), type, type + 4) - 4;
  // Parsing runs to the end of the source, so boxes after the 'moov' may be in the list as well;
  // only the first, the 'moov' itself, is used.
  std::vector<Writer::Box> boxes = Writer::parseBoxes(source, static_cast<std::size_t>(at - source.begin()),
                                                      static_cast<std::size_t>(source.end() - source.begin()));
  const std::vector<std::uint8_t> userData{'n', 'o', 't', 'e'};
  // These bytes are added here and not by sourceMovie(), so finding them in a written movie shows
  // that the template passed in was used.
  boxes.at(0).children.push_back(Writer::Box::leaf(fourCharacterCode("udta"), userData));
  return boxes.at(0).bytes();
}

// The tables are read from the source by the reader, handed to the planner and read back from the
// written bytes, so reader and writer are checked against each other. Both placements use the same
// tracks and template.
TEST(MoviePlan, TheWrittenMovieHoldsTheSourcesSamples) {
  const std::vector<std::uint8_t> source = sourceMovie().bytes();
  const std::vector<WrittenTrack> tracks = tracksOf(source);
  // The checks below look up tracks 1 and 2, so the test stops here if the source does not give
  // both.
  ASSERT_EQ(tracks.size(), 2u);
  struct Row {
    const char* name;
    MoviePlacement placement;
    std::vector<std::uint32_t> layout;
  };
  const Row rows[] = {
      {"moov first",
       MoviePlacement::MovieFirst,
       {fourCharacterCode("ftyp"), fourCharacterCode("moov"), fourCharacterCode("mdat")}},
      {"moov last",
       MoviePlacement::MovieLast,
       {fourCharacterCode("ftyp"), fourCharacterCode("mdat"), fourCharacterCode("moov")}},
  };
  const Writer::MemorySource bytes(source);
  const std::vector<std::uint8_t> templateMovie = templateWithUserData(source);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Planning fixes the layout and the size before a byte is written; writePlan then fills the
    // sink from the plan and the source. Comparing the two sizes shows that the plan foretold the
    // output.
    const MoviePlan plan = Writer::planMovie(bytes, templateMovie, tracks, row.placement);
    Writer::MemorySink sink;
    Writer::writePlan(plan, bytes, sink);
    const std::vector<std::uint8_t>& written = sink.bytes();
    EXPECT_EQ(written.size(), plan.size());
    EXPECT_EQ(topLevelTypes(written), row.layout);
    for (const std::uint32_t trackId : {1u, 2u}) {
      SCOPED_TRACE(trackId);
      const std::vector<ReadSample> read = samplesOf(written, trackId);
      EXPECT_FALSE(read.empty());
      EXPECT_TRUE(read == samplesOf(source, trackId));
    }
    // Copied byte for byte: the source's brands; the template's
    // descriptions, handlers and user data.
    EXPECT_EQ(bodyOf(written, "ftyp"), bodyOf(source, "ftyp"));
    for (const char* copied : {"stsd", "hdlr", "udta"}) {
      SCOPED_TRACE(copied);
      // bodyOf gives an empty body for a missing box, and two missing boxes would compare equal,
      // so presence is checked first.
      EXPECT_FALSE(bodyOf(written, copied).empty());
      EXPECT_EQ(bodyOf(written, copied), bodyOf(templateMovie, copied));
    }
    ReaderFixture original(source);
    const auto before = original.reader.initialize();
    ReaderFixture rewritten(written);
    const auto after = rewritten.reader.initialize();
    ASSERT_EQ(after.size(), before.size());
    // The durations come from the samples (the source states none): 5
    // frames and 5 chunks of 1920 audio frames. The video's edit runs from
    // its media time, 1, to where its last frame to present ends, 6: 5
    // frames of the movie's 24 ticks.
    const auto details = rewritten.reader.trackDetails();
    EXPECT_EQ(details.at(1).mediaDuration, 5u);
    EXPECT_EQ(details.at(2).mediaDuration, 5u * 1920);
    EXPECT_EQ(details.at(1).hasNonSyncSamples, original.reader.trackDetails().at(1).hasNonSyncSamples);
    EXPECT_EQ(details.at(1).editList->edits.at(0).segmentDuration, 5u * 24);
    EXPECT_EQ(details.at(1).editList->edits.at(0).mediaTime, 1);
  }
}

TEST(MoviePlan, TheSourcesOwnMovieIsTheTemplateByDefault) {
  const std::vector<std::uint8_t> source = sourceMovie().bytes();
  const Writer::MemorySource bytes(source);
  const std::vector<WrittenTrack> tracks = tracksOf(source);
  Writer::MemorySink sink;
  Writer::writePlan(Writer::planMovie(bytes, tracks), bytes, sink);
  // The call names neither template nor placement. The 'moov' at index 1, right after the 'ftyp',
  // shows that it goes first by default.
  EXPECT_EQ(topLevelTypes(sink.bytes()).at(1), fourCharacterCode("moov"));
  EXPECT_TRUE(samplesOf(sink.bytes(), 1) == samplesOf(source, 1));
  EXPECT_TRUE(samplesOf(sink.bytes(), 2) == samplesOf(source, 2));
}

// A source of any size: a 'ftyp' and the header of one 'mdat' over the
// rest, whose bytes are never read by a plan.
class LargeSource final : public Writer::ByteSource {
 public:
  explicit LargeSource(std::uint64_t size) : size_(size) {
    builder::Bytes header;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. That size counts the
    // 16 bytes of this header, so it is everything after the 'ftyp'.
    header.u32(1).code("mdat").u64(size - builder::file({builder::ftyp()}).size());
    head_ = builder::file({builder::ftyp()});
    head_.insert(head_.end(), header.data.begin(), header.data.end());
  }
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    // Only the boxes at the front are stored. The media bytes are made from their offset on
    // request, so a source of 9 GB takes no such memory.
    for (std::size_t i = 0; i < count; ++i) {
      into[i] = offset + i < head_.size() ? head_[offset + i] : builder::mediaByte(offset + i);
    }
  }

 private:
  std::uint64_t size_;
  std::vector<std::uint8_t> head_;
};

// Reads the 64-bit chunk offsets of the 'trak' that child() finds. The boxes down to the 'stbl'
// must exist, as the chain does not check for them; a movie without 'co64' gives an empty list.
std::vector<std::uint64_t> chunkOffsetsIn(const std::vector<std::uint8_t>& movie) {
  std::vector<Writer::Box> top = Writer::parseBoxes(movie, 0, movie.size());
  const Writer::Box* stbl =
      top.at(0).child(MP4BOX_TRACK)->child(MP4BOX_MEDIA)->child(MP4BOX_MEDIA_INFORMATION)->child(MP4BOX_SAMPLE_TABLE);
  const Writer::Box* offsets = stbl->child(MP4BOX_SAMPLE_OFFSET_64);
  if (offsets == nullptr) return {};
  // The box's bytes begin with its own header, so the header is loaded first and the table's
  // fields are read from where that leaves the reader.
  SliceStack s(offsets->bytes());
  MP4Box header;
  header.load(s.reader);
  MP4ChunckOffsetBox box;
  box.loadFromHeader(header, s.reader);
  return asVector(box.chunckOffset);
}

TEST(MoviePlan, PastFourGiBTheMediaDataTakesA64BitSizeAndTheOffsetsCo64) {
  const std::uint64_t sourceStart = 40;
  // Each size fits in 32 bits but their sum, 9000000000, does not. The chunks below follow one
  // another without a gap, which lets the plan take them as a single range of the source.
  const std::vector<std::uint32_t> sizes{4000000000u, 4000000000u, 1000000000u};
  const LargeSource source(sourceStart + 9000000000ull);
  WrittenTrack video{1,        {{sourceStart, 1}, {sourceStart + 4000000000ull, 1}, {sourceStart + 8000000000ull, 1}},
                     sizes,    0,
                     {{3, 1}}, {},
                     {},       std::nullopt};
  // The template has an audio track as well. It is not among the tracks given, so it adds no media
  // to the plan.
  const std::vector<std::uint8_t> templateMovie = templateWithUserData(sourceMovie().bytes());
  const std::uint64_t fileType = builder::file({builder::ftyp()}).size();
  for (const MoviePlacement placement : {MoviePlacement::MovieFirst, MoviePlacement::MovieLast}) {
    SCOPED_TRACE(placement == MoviePlacement::MovieFirst ? "moov first" : "moov last");
    const MoviePlan plan = Writer::planMovie(source, templateMovie, {video}, placement);
    // 'ftyp', 'moov' or 'mdat', then the media as one range of the source.
    ASSERT_EQ(plan.pieces.size(), 4u);
    const bool first = placement == MoviePlacement::MovieFirst;
    // With the 'moov' first the pieces are 'ftyp', 'moov', 'mdat' header and media; with it last
    // they are 'ftyp', 'mdat' header, media and 'moov'. The plan is checked without being written,
    // so no media is copied.
    const std::vector<std::uint8_t>& movie = plan.pieces[first ? 1 : 3].bytes;
    const std::vector<std::uint8_t>& header = plan.pieces[first ? 2 : 1].bytes;
    builder::Bytes expectedHeader;
    expectedHeader.u32(1).code("mdat").u64(9000000000ull + 16);
    EXPECT_EQ(header, expectedHeader.data);
    EXPECT_EQ(plan.pieces[first ? 3 : 2].sourceOffset, sourceStart);
    EXPECT_EQ(plan.pieces[first ? 3 : 2].sourceCount, 9000000000ull);
    // The media starts after the 'ftyp' and the 16-byte header, and after the 'moov' too when that
    // comes first. The first offset would fit in 32 bits, but the later ones pass 4294967295 and
    // the table has one width for all.
    const std::uint64_t media = fileType + 16 + (first ? movie.size() : 0);
    EXPECT_EQ(chunkOffsetsIn(movie), (std::vector<std::uint64_t>{media, media + 4000000000ull, media + 8000000000ull}));
    EXPECT_EQ(plan.size(), fileType + movie.size() + 16 + 9000000000ull);
  }
}

TEST(MoviePlan, RefusesTablesTheSourceDoesNotHold) {
  const std::vector<std::uint8_t> source = sourceMovie().bytes();
  const Writer::MemorySource bytes(source);
  const std::vector<WrittenTrack> tracks = tracksOf(source);
  std::vector<WrittenTrack> pastTheEnd = tracks;
  // Only 3 bytes are left from here to the end, fewer than a single audio sample of 4.
  pastTheEnd[1].chunks.back().offset = source.size() - 3;
  std::vector<WrittenTrack> missingSize = tracks;
  // The chunks still hold 5 video samples, while 4 sizes are listed.
  missingSize[0].sampleSizes.pop_back();
  // The tracks used with this source point far past its end as well. The expected message shows
  // that the missing 'moov' is reported before the chunks are.
  const std::vector<std::uint8_t> noMovie = builder::file({builder::ftyp(), builder::Box("free", builder::Bytes())});
  std::vector<std::uint8_t> shortFileType = source;
  // The 'ftyp' ends after its major brand, a 'free' where its other fields stood.
  shortFileType[3] = 12;
  // An empty box of 8 bytes, put at offset 12, where the shortened 'ftyp' ends: 8 bytes of header
  // and 4 of major brand. The next box thus starts right where the parser looks for it.
  const std::uint8_t freeBox[] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  std::copy(std::begin(freeBox), std::end(freeBox), shortFileType.begin() + 12);
  struct Row {
    const char* name;
    // A reference, so the vectors named in the rows must outlive them; the tracks are copied.
    const std::vector<std::uint8_t>& source;
    std::vector<WrittenTrack> tracks;
    const char* text;
  };
  const Row rows[] = {
      {"a chunk past the end", source, pastTheEnd, "a chunk of track 2 lies past the end of the source"},
      {"a size missing", source, missingSize, "track 1 lists another number of sizes than its chunks hold samples"},
      {"no 'moov'", noMovie, tracks, "the source has no whole 'moov'"},
      {"a short 'ftyp'", shortFileType, tracks, "the source's 'ftyp' is shorter than its fields"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Writer::planMovie(Writer::MemorySource(row.source), row.tracks);
      // Reached only when the call returns. It records the failure without throwing, so the
      // remaining rows still run.
      ADD_FAILURE() << "nothing was thrown";
    } catch (const Writer::MovieWriteError& e) {
      EXPECT_STREQ(e.what(), row.text);
    }
  }
}

// A recording that stopped before its 'moov': its bytes stay where they
// are, the 'mdat' header is set and the rebuilt 'moov' follows the media.
TEST(MoviePlan, MediaInPlaceKeepsTheSourcesBytes) {
  const builder::BuiltMovie built = sourceMovie();
  const std::vector<std::uint8_t> complete = built.bytes();
  const std::vector<WrittenTrack> tracks = tracksOf(complete);
  const std::uint64_t end = built.mediaOffset + built.mediaSize;
  std::vector<std::uint8_t> stopped(complete.begin(), complete.begin() + static_cast<std::ptrdiff_t>(end));
  // The size field is the first half of the 8-byte header before the payload. The type after it
  // stays.
  std::fill_n(stopped.begin() + static_cast<std::ptrdiff_t>(built.mediaOffset - 8), 4, 0);  // the size unset
  Writer::MediaInPlace media;
  media.payloadOffset = built.mediaOffset;
  media.end = end;
  const std::vector<std::uint8_t> templateMovie = templateWithUserData(complete);
  // The plan takes the tracks' chunk offsets as they are, because the media does not move. Only
  // the header and the 'moov' are new.
  const MoviePlan plan = Writer::planMediaInPlace(templateMovie, tracks, media);
  Writer::MemorySink sink;
  Writer::writePlan(plan, Writer::MemorySource(stopped), sink);
  // The complete file has its 'mdat' size set, so equality up to `end` shows that the plan
  // restores the size cleared above.
  std::vector<std::uint8_t> expected = complete;
  expected.resize(end);
  const std::vector<std::uint8_t> movie = Writer::rebuildMovieBox(templateMovie, tracks);
  expected.insert(expected.end(), movie.begin(), movie.end());
  EXPECT_EQ(sink.bytes(), expected);
  EXPECT_TRUE(samplesOf(sink.bytes(), 1) == samplesOf(complete, 1));
  // The same recording with its 'moov' first: the chunks move, the
  // samples stay.
  Writer::MemorySink first;
  const Writer::MemorySource stoppedBytes(stopped);
  // The stopped source has no 'moov' of its own, so the template has to be passed here.
  Writer::writePlan(Writer::planMovie(stoppedBytes, templateMovie, tracks), stoppedBytes, first);
  EXPECT_EQ(
      topLevelTypes(first.bytes()),
      (std::vector<std::uint32_t>{fourCharacterCode("ftyp"), fourCharacterCode("moov"), fourCharacterCode("mdat")}));
  for (const std::uint32_t trackId : {1u, 2u})
    EXPECT_TRUE(samplesOf(first.bytes(), trackId) == samplesOf(complete, trackId));
}

}  // namespace
}  // namespace testing
}  // namespace quilm
