// The planning of --cut on builder-made movies: which samples each segment
// copies, which edits show them, how PCM is split at frame boundaries; the
// movie planned from it read back; and the refusals of RANGES and of files.

#include <string>
#include <vector>

#include "Cut.h"
#include "CutRanges.h"
#include "Options.h"
#include "ReplacingFile.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;
using tool::CutPlan;
using tool::CutRequest;
namespace writer = Quilm::SDK::Essence::MPEG::Writer;

// 12 frames at 25 per second (100 bytes each, a sync sample every 6th),
// then 480 PCM frames at 1000 per second (4 bytes each) in chunks of 30:
// 40 PCM frames a video frame, and chunks that end inside frames.
constexpr std::uint32_t FRAMES = 12;
constexpr std::uint32_t FRAME_BYTES = 100;
constexpr std::uint32_t PCM_FRAMES = 480;
constexpr std::uint32_t PCM_CHUNK = 30;

// The 8 bytes are the header of the mdat box, which follows ftyp directly. Sample offsets are
// therefore known before the moov box is built.
std::uint32_t mediaStart() { return static_cast<std::uint32_t>(builder::ftyp().size() + 8); }
// PCM lies right behind the 1200 bytes of video. An argument of PCM_FRAMES gives the first byte
// past the PCM, which is where the timecode sample sits.
std::uint64_t pcmOffset(std::uint64_t frame) { return mediaStart() + FRAMES * FRAME_BYTES + frame * 4; }

// A timecode track of one sample after the PCM: frame 90000 at 25 per
// second, 01:00:00:00, for the 12 frames.
constexpr std::uint32_t START_TIMECODE = 90000;
// The single sample lasts all 12 frames, and its chunk offset must match the place where gopMovie
// appends START_TIMECODE to the media.
Box timecodeTrack() {
  return builder::track(
      3, "tmcd", std::string(1, '\0'),
      {builder::stsd({builder::timecodeEntry(0, 25, 1, 25)}), builder::stts({{1, FRAMES}}), builder::stsz(4, 1),
       builder::stsc({{1, 1}}), builder::stco({static_cast<std::uint32_t>(pcmOffset(PCM_FRAMES))})},
      25);
}

// Builds ftyp, mdat and moov in that order, so the size of moov never shifts the chunk offsets.
// The four timecode bytes are in mdat even when no track refers to them, and the video bytes stay
// there without the video track, so the flags change the tracks listed and not the media layout.
std::vector<std::uint8_t> gopMovie(bool withVideo = true, bool withTimecode = false) {
  std::vector<std::uint32_t> videoOffsets;
  for (std::uint32_t i = 0; i < FRAMES; ++i) videoOffsets.push_back(mediaStart() + i * FRAME_BYTES);
  std::vector<std::uint32_t> pcmOffsets;
  for (std::uint32_t at = 0; at < PCM_FRAMES; at += PCM_CHUNK)
    pcmOffsets.push_back(static_cast<std::uint32_t>(pcmOffset(at)));
  // One sample per chunk, so each frame has its own offset. The sync table counts from 1: its
  // entries 1 and 7 are frames 0 and 6.
  const Box video = builder::track(
      1, "vide", std::string(1, '\0'),
      {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{FRAMES, 1}}), builder::stss({1, 7}),
       builder::stsz(FRAME_BYTES, FRAMES), builder::stsc({{1, 1}}), builder::stco(videoOffsets)},
      25);
  builder::SoundEntry sound;
  sound.rate = 1000;
  // The size table gives 1 per PCM frame, while the media holds 4 bytes for each. The tests expect
  // a common size of 4, so a plan that copied the table's size would fail them.
  const Box audio =
      builder::track(2, "soun", std::string(1, '\0'),
                     {builder::stsd({builder::soundEntry(sound)}), builder::stts({{PCM_FRAMES, 1}}),
                      builder::stsz(1, PCM_FRAMES), builder::stsc({{1, PCM_CHUNK}}), builder::stco(pcmOffsets)},
                     1000);
  std::vector<Box> moov{builder::mvhd(600, 0)};
  if (withVideo) moov.push_back(video);
  moov.push_back(audio);
  if (withTimecode) moov.push_back(timecodeTrack());
  return builder::file({builder::ftyp(),
                        Box("mdat", Bytes().zeros(FRAMES * FRAME_BYTES + PCM_FRAMES * 4).u32(START_TIMECODE)),
                        Box("moov", moov)});
}

// Initializes the reader first, because the plan needs the track map that this returns. Track
// selection and madeBytesAt keep their defaults here; tests that set them build their own request.
CutPlan planOf(ReaderFixture& f, const std::string& ranges, bool keyframe = false) {
  const Reader::TrackMap tracks = f.reader.initialize();
  CutRequest request;
  request.ranges = tool::parseCutRanges(ranges);
  request.keyframe = keyframe;
  return tool::planCut(f.reader, tracks, request);
}

// The reference points into the plan, so the plan must be a named object that outlives it. A
// missing track throws, which fails the test instead of reading a track that is not there.
const writer::WrittenTrack& trackOf(const CutPlan& plan, std::uint32_t trackId) {
  for (const writer::WrittenTrack& track : plan.tracks) {
    if (track.trackId == trackId) return track;
  }
  throw std::runtime_error("no such track");
}

using Edits = std::vector<std::pair<std::uint64_t, std::int64_t>>;
// Reduces each edit to its duration and media time, in list order, so that a whole edit list
// compares in one expectation.
Edits editsOf(const writer::WrittenTrack& track) {
  Edits edits;
  for (const writer::WrittenEdit& edit : track.edits.value()) edits.emplace_back(edit.duration, edit.mediaTime);
  return edits;
}

using Chunks = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
Chunks chunksOf(const writer::WrittenTrack& track) {
  Chunks chunks;
  for (const writer::WrittenChunk& chunk : track.chunks) chunks.emplace_back(chunk.offset, chunk.samples);
  return chunks;
}

// The PCM chunks of frames [first, end) as the source splits them.
Chunks pcmChunks(std::uint64_t first, std::uint64_t end) {
  Chunks chunks;
  // The step is at the end of the body: each pass runs to the next multiple of PCM_CHUNK or to the
  // end, whichever comes first. Frames 320 to 400 give chunks of 10, 30, 30 and 10 frames, ending
  // at 330, 360, 390 and 400.
  for (std::uint64_t at = first; at < end;) {
    const std::uint64_t chunkEnd = std::min<std::uint64_t>(end, (at / PCM_CHUNK + 1) * PCM_CHUNK);
    chunks.emplace_back(pcmOffset(at), static_cast<std::uint32_t>(chunkEnd - at));
    at = chunkEnd;
  }
  return chunks;
}

// Joins the chunks in segment order without sorting or merging, as the plan must list them: a
// later segment may point back to earlier source offsets, or to the same ones again.
Chunks concat(Chunks a, const Chunks& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each segment copies the video from its sync sample, one edit shows
// exactly its frames, and PCM takes the frames that start inside its span,
// chunks split at frame boundaries.
TEST(CutPlan, CopiesFromTheSyncSampleShowsTheSegmentAndSplitsPcmAtFrames) {
  // The vectors with one entry per segment must have equal lengths, since the loop below indexes
  // them together. Hidden counts the samples copied ahead of the first one shown.
  struct Row {
    const char* ranges;
    bool keyframe;
    std::vector<std::uint64_t> videoSizes;  // samples copied per segment
    std::vector<std::uint64_t> hidden;
    Edits videoEdits;
    Chunks pcm;
    std::vector<std::uint64_t> firstFrames;  // of each segment, after keyframe
  };
  // For 8..9 the copy starts at sync frame 6, so 4 samples are copied, 2 are hidden, and the edit
  // shows 2 from media time 2. In 3..4,2..2 the first segment copies 5 samples, so the second
  // one's edit starts at 5 + 2 = 7. With keyframe the segment itself moves back to frame 6 and
  // nothing is hidden. Seconds select the frames that start inside them: 0.3s to 0.42s holds
  // frames 8 (0.32s) to 10 (0.40s).
  const Row rows[] = {
      {"0..11", false, {12}, {0}, {{12, 0}}, pcmChunks(0, 480), {0}},
      {"8..9", false, {4}, {2}, {{2, 2}}, pcmChunks(320, 400), {8}},
      {"6..6", false, {1}, {0}, {{1, 0}}, pcmChunks(240, 280), {6}},
      {"3..4,2..2", false, {5, 3}, {3, 2}, {{2, 3}, {1, 7}}, concat(pcmChunks(120, 200), pcmChunks(80, 120)), {3, 2}},
      {"1..1,1..1", false, {2, 2}, {1, 1}, {{1, 1}, {1, 3}}, concat(pcmChunks(40, 80), pcmChunks(40, 80)), {1, 1}},
      {"8..9", true, {4}, {0}, {{4, 0}}, pcmChunks(240, 400), {6}},
      {"0.3s..0.42s", false, {5}, {2}, {{3, 2}}, pcmChunks(320, 440), {8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ranges) + (row.keyframe ? " keyframe" : ""));
    ReaderFixture f(gopMovie());
    const CutPlan plan = planOf(f, row.ranges, row.keyframe);
    EXPECT_EQ(plan.videoTrack, 1u);
    // This is the video's time scale and not the 600 of the source's movie header, so edit
    // durations count whole video frames.
    EXPECT_EQ(plan.movieTimeScale, 25u);
    // An assertion, because a surplus segment would index past the row's vectors.
    ASSERT_EQ(plan.segments.size(), row.videoSizes.size());
    std::uint64_t videoSamples = 0;
    for (std::size_t s = 0; s < plan.segments.size(); ++s) {
      const tool::CutSegment& segment = plan.segments[s];
      EXPECT_EQ(segment.first, row.firstFrames[s]);
      // The order matters to the indices below: video comes first, then PCM.
      ASSERT_EQ(segment.tracks.size(), 2u);
      EXPECT_EQ(segment.tracks[0].copied, row.videoSizes[s]);
      EXPECT_EQ(segment.tracks[0].hidden, row.hidden[s]);
      EXPECT_EQ(segment.tracks[0].presented, segment.last - segment.first + 1);
      EXPECT_EQ(segment.tracks[1].presented, 40 * (segment.last - segment.first + 1));
      EXPECT_EQ(segment.tracks[1].hidden, 0u);
      // 40 PCM frames a video frame: PCM starts and ends with the segment.
      EXPECT_DOUBLE_EQ(segment.tracks[1].t0, segment.t0);
      EXPECT_DOUBLE_EQ(segment.tracks[1].t1, segment.t1);
      EXPECT_DOUBLE_EQ(segment.t0, segment.first / 25.0);
      EXPECT_DOUBLE_EQ(segment.t1, (segment.last + 1) / 25.0);
      videoSamples += row.videoSizes[s];
    }
    const writer::WrittenTrack& video = trackOf(plan, 1);
    EXPECT_EQ(editsOf(video), row.videoEdits);
    EXPECT_EQ(video.commonSize, FRAME_BYTES);
    std::uint64_t copied = 0;
    // Durations are runs of a sample count and a duration, so the counts alone add up to the
    // samples copied.
    for (const auto& [count, duration] : video.durations) copied += count;
    EXPECT_EQ(copied, videoSamples);
    const writer::WrittenTrack& pcm = trackOf(plan, 2);
    EXPECT_EQ(chunksOf(pcm), row.pcm);
    EXPECT_EQ(pcm.commonSize, 4u);
    // PCM can be cut at the exact frame and hides nothing, so its edit list is present but empty.
    // The test that reads a written movie back finds no edit list on this track.
    EXPECT_TRUE(pcm.edits.value().empty());
  }
}

// Only the sync samples a segment copies are listed, renumbered in the
// new track.
TEST(CutPlan, RenumbersTheSyncSamplesCopied) {
  ReaderFixture f(gopMovie());
  const CutPlan plan = planOf(f, "7..7,2..3");
  // The first segment copies frames 6 and 7 as samples 1 and 2, the second copies frames 0 to 3 as
  // samples 3 to 6. The sync frames 6 and 0 thus become samples 1 and 3.
  EXPECT_EQ(trackOf(plan, 1).syncSamples, (std::vector<std::uint64_t>{1, 3}));
}

// The movie planned from a cut plays its segments' frames, and its PCM the
// frames of each segment back to back.
TEST(CutPlan, TheWrittenMovieReadsBackWithItsSegments) {
  const std::vector<std::uint8_t> source = gopMovie();
  ReaderFixture f(source);
  const CutPlan plan = planOf(f, "8..9,1..1");
  writer::MovieOptions options;
  // The edit durations in the plan are counted in this scale, so the movie has to be written with
  // it or its segments would change length.
  options.timeScale = plan.movieTimeScale;
  options.onlyTracksGiven = true;
  const writer::MemorySource bytes(source);
  writer::MemorySink sink;
  // The plan's chunks are offsets into the source, so planning and writing must both be given the
  // same bytes that the cut was planned on.
  writer::writePlan(writer::planMovie(bytes, plan.tracks, writer::MoviePlacement::MovieFirst, options), bytes, sink);
  ReaderFixture cut(sink.bytes());
  cut.reader.initialize();
  const auto details = cut.reader.trackDetails();
  EXPECT_EQ(details.at(1).movieTimeScale, 25u);
  // The media holds every copied sample, 4 for 8..9 and 2 for 1..1, while the track lasts only the
  // 2 + 1 frames shown. The second edit starts at media time 5: past the first segment's 4 samples
  // and one hidden frame.
  EXPECT_EQ(details.at(1).mediaDuration, 6u);
  EXPECT_EQ(details.at(1).trackDuration, 3u);
  ASSERT_TRUE(details.at(1).editList);
  const std::vector<Reader::Edit>& edits = details.at(1).editList->edits;
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].segmentDuration, 2u);
  EXPECT_EQ(edits[0].mediaTime, 2);
  EXPECT_EQ(edits[1].segmentDuration, 1u);
  EXPECT_EQ(edits[1].mediaTime, 5);
  // Three video frames of 40 PCM frames each.
  EXPECT_EQ(details.at(2).mediaDuration, 120u);
  EXPECT_FALSE(details.at(2).editList);
}

// A timecode track gets one new sample per segment, the source's timecode
// at its first frame, placed after the source; ranges may be timecodes.
TEST(CutPlan, WritesATimecodeSamplePerSegmentAndCutsByTimecode) {
  const std::vector<std::uint8_t> source = gopMovie(true, true);
  ReaderFixture f(source);
  const Reader::TrackMap tracks = f.reader.initialize();
  CutRequest request;
  // The track starts at 01:00:00:00, frame 90000, so 01:00:00:08 is 90008 and means frame 8 of the
  // video. The second range shows that one list may mix timecodes and frame numbers.
  request.ranges = tool::parseCutRanges("01:00:00:08..01:00:00:09,2..4");
  // The new timecode samples are in no source chunk. Giving their bytes a position right after the
  // source lets chunks refer to them by offset like any other sample.
  request.madeBytesAt = source.size();
  const CutPlan plan = tool::planCut(f.reader, tracks, request);
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0].first, 8u);
  EXPECT_EQ(plan.segments[0].last, 9u);
  // Each value is a 32-bit big-endian frame number, four bytes per segment, in segment order.
  const std::vector<std::uint8_t> made{0, 1, 0x5f, 0x98, 0, 1, 0x5f, 0x92};  // 90008 and 90002
  EXPECT_EQ(plan.madeBytes, made);
  EXPECT_EQ(plan.madeBytesAt, source.size());
  const writer::WrittenTrack& timecode = trackOf(plan, 3);
  EXPECT_EQ(chunksOf(timecode), (Chunks{{source.size(), 1}, {source.size() + 4, 1}}));
  EXPECT_EQ(timecode.commonSize, 4u);
  EXPECT_EQ(timecode.durations, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {1, 3}}));
  // Each new sample lasts as long as its segment, 2 and then 3 frames, so the second edit starts
  // at media time 2 with nothing hidden before it.
  EXPECT_EQ(editsOf(timecode), (Edits{{2, 0}, {3, 2}}));
  EXPECT_EQ(plan.segments[0].tracks.at(2).kind, tool::CutTrackKind::Timecode);
  EXPECT_EQ(plan.segments[0].tracks.at(2).copied, 1u);
}

// The message quotes the whole segment, even when only one of its ends is malformed, and an empty
// segment between two commas is quoted as ''.
std::string notARange(const std::string& segment) {
  return "--cut: '" + segment +
         "' is not a range FIRST..LAST of frames (100..249), seconds (12.5s..20s) or timecodes "
         "(01:00:10:00..01:00:20:00)";
}

// A refusal of RANGES: the usage error's text.
TEST(CutPlan, RefusesMalformedRanges) {
  struct Row {
    const char* ranges;
    std::string message;
  };
  // Both ends must be of one kind, including the separator before a timecode's frames. Equal ends
  // differ by kind: 2s..2.0s is empty because seconds end before the second value, while a frame
  // range such as 6..6 includes its last frame and holds one.
  const Row rows[] = {
      {"", "--cut needs RANGES"},
      {"5", notARange("5")},
      {"1..2,,3..4", notARange("")},
      {"1..2s", notARange("1..2s")},
      {"-1..2", notARange("-1..2")},
      {"a..b", notARange("a..b")},
      {"9..3", "--cut: the range '9..3' ends before it starts"},
      {"01:00:00:00..2", notARange("01:00:00:00..2")},
      {"01:00:00:00..01:00:00;05", notARange("01:00:00:00..01:00:00;05")},
      {"01:60:00:00..01:61:00:00", notARange("01:60:00:00..01:61:00:00")},
      {"1:00:00..1:00:01", notARange("1:00:00..1:00:01")},
      {"01:00:00:05..01:00:00:04", "--cut: the range '01:00:00:05..01:00:00:04' ends before it starts"},
      {"2s..1.5s", "--cut: the range '2s..1.5s' ends before it starts"},
      {"2s..2.0s", "--cut: the range '2s..2.0s' is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ranges);
    try {
      tool::parseCutRanges(row.ranges);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test through the framework.
      ADD_FAILURE() << "accepted";
    } catch (const quilm::tool::UsageError& e) {
      EXPECT_EQ(e.message, row.message);
    }
  }
}

// A refusal of the file: its text and status.
TEST(CutPlan, RefusesRangesPastTheEndUnknownTracksAndFilesWithoutVideo) {
  // Without a value, tracks leaves the choice of tracks open. Status 2 goes with a request that
  // does not fit the file, status 1 with a file that cannot be cut at all.
  struct Row {
    const char* ranges;
    std::optional<std::set<std::uint32_t>> tracks;
    bool withVideo;
    const char* message;
    int status;
  };
  // The last frame ends at 12 / 25 = 0.48s, so a range from 0.5s holds none. The second row has a
  // valid first range, so it passes only if later ranges are checked too.
  const Row rows[] = {
      {"5..12", {}, true, "--cut: the range '5..12' passes the last frame, 11", 2},
      {"0..1,12..12", {}, true, "--cut: the range '12..12' passes the last frame, 11", 2},
      {"0.5s..0.9s", {}, true, "--cut: the range '0.5s..0.9s' holds no frame", 2},
      {"0..1", std::set<std::uint32_t>{2, 7}, true, "--tracks: the file has no track 7", 2},
      {"0..1", {}, false, "--cut: the file has no video frames to cut", 1},
      {"00:00:00:00..00:00:00:01",
       {},
       true,
       "--cut: the range '00:00:00:00..00:00:00:01' is in timecode, and the file has none",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ranges);
    ReaderFixture f(gopMovie(row.withVideo));
    const Reader::TrackMap tracks = f.reader.initialize();
    CutRequest request;
    request.ranges = tool::parseCutRanges(row.ranges);
    request.tracks = row.tracks;
    try {
      tool::planCut(f.reader, tracks, request);
      ADD_FAILURE() << "accepted";
    } catch (const quilm::tool::ToolError& e) {
      EXPECT_EQ(e.message, row.message);
      EXPECT_EQ(e.status, row.status);
    }
  }
}

// A track whose chunks the table lists out of offset order has no sample
// cursor: the cut says so rather than guess its samples.
TEST(CutPlan, RefusesATrackItCannotWalk) {
  const auto media = static_cast<std::uint32_t>(builder::ftyp().size() + 8);
  // Chunks of two samples take 10 + 20 = 30 and 30 + 40 = 70 bytes. Placed at 70 and at 0 they
  // fill the 100 bytes without overlap, so their order is the only thing out of line.
  const Box video = builder::track(
      1, "vide", std::string(1, '\0'),
      {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{4, 1}}),
       builder::stsz(0, 4, {10, 20, 30, 40}), builder::stsc({{1, 2}}), builder::stco({media + 70, media})},
      25);
  ReaderFixture f(
      builder::file({builder::ftyp(), Box("mdat", Bytes().zeros(100)), Box("moov", {builder::mvhd(600, 0), video})}));
  const Reader::TrackMap tracks = f.reader.initialize();
  CutRequest request;
  // Both frames lie in the first chunk, yet the track is refused as a whole.
  request.ranges = tool::parseCutRanges("0..1");
  try {
    tool::planCut(f.reader, tracks, request);
    ADD_FAILURE() << "accepted";
  } catch (const quilm::tool::ToolError& e) {
    EXPECT_EQ(e.message, "--cut: the samples of track 1 cannot be walked in order");
    EXPECT_EQ(e.status, 1);
  }
}

// Timecodes the file's timecode track cannot count.
TEST(CutPlan, RefusesTimecodesTheTrackDoesNotCount) {
  struct Row {
    const char* ranges;
    const char* message;
  };
  // At 25 a second the frames field runs from 0 to 24, so 25 is refused as a name before it could
  // mean a position. 01:00:01:00 is a valid name, but it is frame 25 of a 12-frame movie, and the
  // range is then reported as holding no frame.
  const Row rows[] = {
      {"00:59:59:00..01:00:00:01", "--cut: the range '00:59:59:00..01:00:00:01' starts before the file's timecode"},
      {"01:00:00;01..01:00:00;02",
       "--cut: the range '01:00:00;01..01:00:00;02' is drop-frame, and the file's timecode is not (':' before the "
       "frames)"},
      {"01:00:00:25..01:00:00:26",
       "--cut: the range '01:00:00:25..01:00:00:26' names a frame past the timecode's 25 a second"},
      {"01:00:01:00..01:00:01:01", "--cut: the range '01:00:01:00..01:00:01:01' holds no frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ranges);
    ReaderFixture f(gopMovie(true, true));
    const Reader::TrackMap tracks = f.reader.initialize();
    CutRequest request;
    request.ranges = tool::parseCutRanges(row.ranges);
    try {
      tool::planCut(f.reader, tracks, request);
      ADD_FAILURE() << "accepted";
    } catch (const quilm::tool::ToolError& e) {
      EXPECT_EQ(e.message, row.message);
      EXPECT_EQ(e.status, 2);
    }
  }
}

// --tracks keeps the tracks it names, and no other.
TEST(CutPlan, KeepsOnlyTheTracksNamed) {
  ReaderFixture f(gopMovie());
  const Reader::TrackMap tracks = f.reader.initialize();
  CutRequest request;
  request.ranges = tool::parseCutRanges("2..3");
  // The video is left out of the result but still measures the cut: frames 2..3 select PCM frames
  // 80 to 160, 40 for each video frame.
  request.tracks = std::set<std::uint32_t>{2};
  const CutPlan plan = tool::planCut(f.reader, tracks, request);
  ASSERT_EQ(plan.tracks.size(), 1u);
  EXPECT_EQ(plan.tracks[0].trackId, 2u);
  EXPECT_EQ(chunksOf(plan.tracks[0]), pcmChunks(80, 160));
}

}  // namespace
}  // namespace testing
}  // namespace quilm
