// The movie map as its consumers see it: frames find their chunk after the
// chunk index reorders or drops stored chunks; the facts that come with the
// map (bytes per sample, unmapped fragments).

#include <limits>
#include <string>

#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Run;

const std::string NO_NAME(1, '\0');

std::vector<std::uint8_t> movie(std::vector<Box> tracks, std::vector<Box> after = {}) {
  std::vector<Box> children{builder::mvhd(600, 0)};
  for (Box& t : tracks) children.push_back(std::move(t));
  std::vector<Box> top{builder::ftyp(), Box("moov", std::move(children))};
  for (Box& b : after) top.push_back(std::move(b));
  return builder::file(top);
}

Box audio(std::uint32_t id, std::uint32_t commonSize, const std::vector<Run>& runs,
          const std::vector<std::uint32_t>& offsets) {
  builder::SoundEntry entry;  // twos, 2 channels of 16 bits: 4 bytes a frame
  return builder::track(id, "soun", NO_NAME,
                        {builder::stsd({builder::soundEntry(entry)}), builder::stts({{1, 1}}),
                         builder::stsz(commonSize, 0), builder::stsc(runs), builder::stco(offsets)});
}

Box video(std::uint32_t id, const std::vector<std::uint32_t>& sizes, const std::vector<Run>& runs,
          const std::vector<std::uint32_t>& offsets) {
  return builder::track(
      id, "vide", NO_NAME,
      {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{1, 1}}),
       builder::stsz(0, static_cast<std::uint32_t>(sizes.size()), sizes), builder::stsc(runs), builder::stco(offsets)});
}

std::vector<std::uint64_t> offsetsOf(const std::vector<DeliveredChunk>& chunks) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(chunks.size());
  for (const DeliveredChunk& c : chunks) offsets.push_back(c.offset);
  return offsets;
}

// Video chunks stored against file order: frame 0 lies at 400, frame 1 at
// 200. Sealing sorts the run; each frame still names its own chunk.
TEST(FrameIndex, FramesFollowTheirChunksWhenTheRunIsSorted) {
  const auto bytes = movie({audio(2, 1, {{1, 4}}, {100, 300}), video(1, {5, 6}, {{1, 1}}, {400, 200})});
  struct Row {
    std::uint64_t frame;
    std::int64_t count;
    std::vector<std::uint64_t> delivered;
  };
  const Row rows[] = {
      {0, -1, {300, 400}},
      {1, -1, {100, 200, 300, 400}},
      {1, 1, {100, 200, 300, 400}},  // the end frame (frame 2) is past the last: to the end
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    ReaderFixture f(bytes);
    f.reader.initialize();
    EXPECT_EQ(f.reader.setBounds(row.frame, row.count), 0u);
    EXPECT_EQ(offsetsOf(deliverAll(f.reader)), row.delivered);
  }
}

// A second initialize numbers every frame again; its chunks are the first
// one's, so frame n + 2 is bounded as frame n is.
TEST(FrameIndex, FramesOfASecondInitializeFindTheChunksAlreadyHeld) {
  ReaderFixture f(movie({audio(2, 1, {{1, 4}}, {100, 300}), video(1, {5, 6}, {{1, 1}}, {200, 400})}));
  f.reader.initialize();
  ASSERT_EQ(f.reader.setBounds(1, -1), 0u);
  const auto once = deliverAll(f.reader);
  f.reader.initialize();
  ASSERT_EQ(f.reader.duration(), 4u);
  EXPECT_EQ(f.reader.setBounds(3, -1), 0u);
  EXPECT_EQ(deliverAll(f.reader), once);
  EXPECT_EQ(offsetsOf(once), (std::vector<std::uint64_t>{300, 400}));
}

// A frame's place in its chunk and the chunk itself come from one index:
// setBounds and selectFrames agree on where frame 3 lies.
TEST(FrameIndex, BoundsAndSelectionNumberFramesAlike) {
  ReaderFixture f(movie({audio(2, 1, {{1, 4}}, {100, 300}), video(1, {5, 6, 7, 8}, {{1, 2}}, {200, 400})}));
  f.reader.initialize();
  EXPECT_EQ(f.reader.setBounds(3, -1), 1u);
  EXPECT_EQ(offsetsOf(deliverAll(f.reader)), (std::vector<std::uint64_t>{300, 400}));
  const Reader::FrameSelection selection = f.reader.selectFrames(3, 1);
  ASSERT_EQ(selection.result, Reader::SelectionResult::Selected);
  ASSERT_FALSE(selection.tracks.empty());
  const auto videoTrack = std::find_if(selection.tracks.begin(), selection.tracks.end(),
                                       [](const Reader::TrackSelection& t) { return t.trackId == 1; });
  ASSERT_NE(videoTrack, selection.tracks.end());
  EXPECT_EQ(videoTrack->skipSamples, 1u);
  EXPECT_EQ(videoTrack->sampleCount, 1u);
}

// A table whose sizes run out inside its second chunk: the frames of that
// chunk stay, though the chunk was never stored. After the failed
// initialize, such a frame bounds nothing; the others still do.
TEST(FrameIndex, AFrameOfAChunkNeverStoredBoundsNothing) {
  ReaderFixture f(movie({audio(2, 1, {{1, 4}}, {100, 300}), video(1, {5, 6, 7}, {{1, 2}}, {400, 200})}));
  EXPECT_THROW(f.reader.initialize(), Quilm::SDK::Exceptions::Assertion);
  ASSERT_EQ(f.reader.duration(), 3u);
  EXPECT_EQ(f.reader.setBounds(2, -1), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(offsetsOf(deliverAll(f.reader)), (std::vector<std::uint64_t>{100, 300, 400}));
  EXPECT_EQ(f.reader.setBounds(1, 1), 1u);
  EXPECT_EQ(offsetsOf(deliverAll(f.reader)), (std::vector<std::uint64_t>{300, 400}));
}

TEST(ChunkFacts, BytesPerSampleWhereTheTablesGiveOneSize) {
  // PCM counted one unit per frame (common size 1): 4 bytes a frame. Video
  // with listed sizes: its samples differ.
  ReaderFixture f(movie({audio(2, 1, {{1, 10}}, {100}), video(1, {5, 6}, {{1, 2}}, {200})}));
  f.reader.initialize();
  Reader::Chunk chunk;
  ASSERT_TRUE(f.reader.nextChunk(chunk));
  EXPECT_EQ(chunk.trackId, 2u);
  EXPECT_EQ(chunk.size, 40u);
  EXPECT_EQ(chunk.bytesPerSample, 4u);
  ASSERT_TRUE(f.reader.nextChunk(chunk));
  EXPECT_EQ(chunk.trackId, 1u);
  EXPECT_EQ(chunk.bytesPerSample, 0u);
}

Box fragmentedTrack(const char* coding = "sowt") {
  builder::SoundEntry entry;
  entry.coding = coding;
  return builder::track(2, "soun", NO_NAME,
                        {builder::stsd({builder::soundEntry(entry)}), builder::stts({}), builder::stsz(0, 0),
                         builder::stsc({}), builder::stco({})});
}

// Three samples: of the default size, or of the sizes the run lists.
Box fragment(const std::vector<std::uint32_t>& listedSizes = {}) {
  builder::FragmentHeader header;
  header.trackId = 2;
  header.defaultSize = 4;
  builder::TrackRun run;
  run.dataOffset = 200;
  run.withSizes = !listedSizes.empty();
  run.samples = {{0, 4}, {0, 4}, {0, 4}};
  for (std::size_t i = 0; i < listedSizes.size(); ++i) run.samples[i].size = listedSizes[i];
  return Box("moof", {builder::mfhd(1), Box("traf", {builder::tfhd(header), builder::trun(run)})});
}

// Compressed audio's samples have one size when the run gives them one;
// PCM counts sample frames (of 4 bytes here), which always have one size,
// unless the run is not a whole number of them.
TEST(ChunkFacts, BytesPerSampleOfFragmentRuns) {
  struct Row {
    const char* name;
    const char* coding;
    std::vector<std::uint32_t> listedSizes;
    std::uint32_t sampleCount;
    std::uint64_t size;
    std::uint64_t bytesPerSample;
  };
  const Row rows[] = {{"the track fragment's default size", "mp4a", {}, 3, 12, 4},
                      {"sizes listed alike", "mp4a", {4, 4, 4}, 3, 12, 4},
                      {"sizes listed that differ", "mp4a", {2, 4, 6}, 3, 12, 0},
                      {"PCM of the default size", "sowt", {}, 3, 12, 4},
                      {"PCM entries that differ, in whole frames", "sowt", {4, 8, 12}, 6, 24, 4},
                      {"PCM entries that differ, in whole frames together", "sowt", {2, 4, 6}, 3, 12, 4},
                      {"PCM that is not whole frames", "sowt", {2, 4, 7}, 3, 13, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(movie({fragmentedTrack(row.coding), Box("mvex", {builder::trex(2)})},
                          {fragment(row.listedSizes), Box("mdat", builder::Bytes().zeros(300))}));
    f.reader.initialize();
    Reader::Chunk chunk;
    ASSERT_TRUE(f.reader.nextChunk(chunk));
    EXPECT_EQ(chunk.sampleCount, row.sampleCount);
    EXPECT_EQ(chunk.size, row.size);
    EXPECT_EQ(chunk.bytesPerSample, row.bytesPerSample);
  }
}

// Where samples lie inside a delivered chunk: at once where they have one
// size, else from the sizes 'stsz' or the run's 'trun' lists; unset where
// the reader cannot tell.
TEST(ChunkFacts, SamplesAreFoundInsideTheirChunks) {
  using Bytes = Reader::SampleBytes;
  const auto fragmentWith = [](const std::vector<std::uint32_t>& sizes, std::int32_t dataOffset) {
    builder::FragmentHeader header;
    header.trackId = 2;
    builder::TrackRun run;
    run.dataOffset = dataOffset;
    run.withDurations = true;
    run.withSizes = true;
    for (const std::uint32_t size : sizes) run.samples.push_back({512, size, 0, 0});
    return Box("moof", {builder::mfhd(1), Box("traf", {builder::tfhd(header), builder::trun(run)})});
  };
  const Box emptyVideo = builder::track(2, "vide", NO_NAME,
                                        {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({}),
                                         builder::stsz(0, 0), builder::stsc({}), builder::stco({})});
  const Box commonVideo = builder::track(2, "vide", NO_NAME,
                                         {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{4, 1}}),
                                          builder::stsz(25, 4), builder::stsc({{1, 4}}), builder::stco({4000})});
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t chunk;  // which delivered chunk
    std::uint32_t first;
    std::uint32_t count;
    std::optional<Bytes> expected;
  };
  const Row rows[] = {
      {"listed sizes of a table's second chunk",
       movie({video(2, {10, 20, 30, 40, 50, 60}, {{1, 2}}, {1000, 2000, 3000})}), 1, 1, 1, Bytes{30, 40}},
      {"from its start", movie({video(2, {10, 20, 30, 40, 50, 60}, {{1, 2}}, {1000, 2000, 3000})}), 1, 0, 2,
       Bytes{0, 70}},
      {"none", movie({video(2, {10, 20, 30, 40, 50, 60}, {{1, 2}}, {1000, 2000, 3000})}), 0, 2, 0, Bytes{30, 0}},
      {"past the chunk's samples", movie({video(2, {10, 20, 30, 40, 50, 60}, {{1, 2}}, {1000, 2000, 3000})}), 1, 1, 2,
       std::nullopt},
      {"a common size", movie({commonVideo}), 0, 1, 2, Bytes{25, 50}},
      {"PCM frames", movie({audio(2, 1, {{1, 4}}, {100, 300})}), 1, 1, 2, Bytes{4, 8}},
      {"a table out of offset order", movie({video(2, {10, 20, 30, 40}, {{1, 2}}, {3000, 1000})}), 1, 1, 1,
       std::nullopt},
      {"listed sizes of a fragment run",
       movie({emptyVideo, Box("mvex", {builder::trex(2)})},
             {fragmentWith({10, 20, 30}, 200), Box("mdat", builder::Bytes().zeros(300))}),
       0, 1, 2, Bytes{10, 50}},
      {"a run whose data lies before its 'trun'",
       movie({emptyVideo, Box("mvex", {builder::trex(2)})},
             {Box("free", builder::Bytes().zeros(100)), fragmentWith({10, 20, 30}, -100)}),
       0, 1, 2, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(row.bytes);
    f.reader.initialize();
    Reader::Chunk chunk;
    for (std::size_t k = 0; k <= row.chunk; ++k) ASSERT_TRUE(f.reader.nextChunk(chunk));
    const std::optional<Bytes> found = f.reader.sampleBytes(chunk, row.first, row.count);
    ASSERT_EQ(found.has_value(), row.expected.has_value());
    if (found) {
      EXPECT_EQ(found->from, row.expected->from);
      EXPECT_EQ(found->length, row.expected->length);
    }
    // A chunk the reader does not hold as given has no samples to find.
    Reader::Chunk other = chunk;
    other.offset += 1;
    EXPECT_FALSE(f.reader.sampleBytes(other, 0, 0).has_value());
  }
}

// Under a selection each delivered chunk says which of its bytes the
// selection copies: from the first selected sample, to the last; a whole
// chunk as stored, PCM to its whole sample frames.
TEST(ChunkFacts, SelectedBytesOfEveryDeliveredChunk) {
  using Bytes = Reader::SampleBytes;
  // Nine frames in chunks of three, every one a sync sample.
  const std::vector<std::uint32_t> sizes{10, 11, 12, 13, 14, 15, 16, 17, 18};
  const Box frames =
      builder::track(1, "vide", NO_NAME,
                     {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{9, 1}}),
                      builder::stsz(0, 9, sizes), builder::stsc({{1, 3}}), builder::stco({1000, 2000, 3000})},
                     25);
  // Six frames beside PCM of two frames' time a chunk (3,840 stereo 16-bit
  // sample frames at 48 kHz), as the builder interleaves them.
  builder::MovieSpec layout;
  layout.video.frameSizes = {100, 101, 102, 103, 104, 105};
  builder::AudioTrackSpec pcm;
  pcm.samplesPerChunk = 3840;
  constexpr std::uint64_t FRAME_BYTES = std::uint64_t{1920} * 4;  // a video frame's time of PCM
  layout.audio = {pcm};
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t first;
    std::int64_t count;
    std::vector<std::pair<std::uint32_t, Bytes>> expected;  // per delivered chunk: its track, its selected bytes
  };
  const Row rows[] = {
      {"the last frame of one chunk, all of the next", movie({frames}), 2, 4, {{1, Bytes{21, 12}}, {1, Bytes{0, 42}}}},
      {"inside one chunk", movie({frames}), 4, 1, {{1, Bytes{13, 14}}}},
      {"PCM from the frame the selection starts at",
       builder::buildInterleavedMovie(layout).bytes(),
       1,
       2,
       {{2, Bytes{FRAME_BYTES, FRAME_BYTES}}, {2, Bytes{0, FRAME_BYTES}}, {1, Bytes{0, 101}}, {1, Bytes{0, 102}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(row.bytes);
    f.reader.initialize();
    Reader::Chunk chunk;
    ASSERT_TRUE(f.reader.nextChunk(chunk));
    EXPECT_FALSE(f.reader.selectedBytes(chunk).has_value());  // no selection yet
    ASSERT_EQ(f.reader.selectFrames(row.first, row.count).result, Reader::SelectionResult::Selected);
    std::vector<Reader::Chunk> delivered;
    while (f.reader.nextChunk(chunk)) delivered.push_back(chunk);
    ASSERT_EQ(delivered.size(), row.expected.size());
    // Asked in delivery order, then backwards: the same answers.
    for (const bool backwards : {false, true}) {
      for (std::size_t n = 0; n < delivered.size(); ++n) {
        const std::size_t k = backwards ? delivered.size() - 1 - n : n;
        SCOPED_TRACE(k);
        EXPECT_EQ(delivered[k].trackId, row.expected[k].first);
        const std::optional<Bytes> bytes = f.reader.selectedBytes(delivered[k]);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->from, row.expected[k].second.from);
        EXPECT_EQ(bytes->length, row.expected[k].second.length);
      }
    }
    f.reader.initialize();
    EXPECT_FALSE(f.reader.selectedBytes(delivered.front()).has_value());  // a new initialize ends the selection
  }
}

TEST(MovieFacts, FragmentsTheReaderDoesNotMapAreReported) {
  using Unmapped = Reader::UnmappedFragments;
  const Box moov = Box("moov", {builder::mvhd(600, 0), fragmentedTrack()});
  const Box moovWithExtends = Box("moov", {builder::mvhd(600, 0), fragmentedTrack(), Box("mvex", {builder::trex(2)})});
  const Box mdat("mdat", builder::Bytes().zeros(300));
  struct Row {
    const char* name;
    std::vector<Box> top;
    Unmapped expected;
  };
  const Row rows[] = {
      {"no fragments", {builder::ftyp(), moov, mdat}, Unmapped::None},
      {"fragments the movie announces", {builder::ftyp(), moovWithExtends, fragment(), mdat}, Unmapped::None},
      {"a fragment before the movie", {builder::ftyp(), fragment(), mdat, moovWithExtends}, Unmapped::BeforeMovie},
      {"fragments without 'mvex'", {builder::ftyp(), moov, mdat, fragment()}, Unmapped::WithoutMovieExtends},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(builder::file(row.top));
    f.reader.initialize();
    EXPECT_EQ(f.reader.unmappedFragments(), row.expected);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
