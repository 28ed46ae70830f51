// The movie writer: a reference's 'moov' rebuilt for given chunks, read back
// by the reader; and the 'mdat' header that closes the media data.

#include <algorithm>
#include <cstring>
#include <string>

#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;
using Quilm::SDK::Essence::MPEG::Writer::MediaHeader;
using Quilm::SDK::Essence::MPEG::Writer::MovieWriteError;
using Quilm::SDK::Essence::MPEG::Writer::WrittenTrack;
namespace writer = Quilm::SDK::Essence::MPEG::Writer;

const std::string NAME("Handler\0", 8);

// A reference with the boxes a recorder writes: edit lists (one with a
// media time), sync and composition tables, sample dependencies.
std::vector<std::uint8_t> referenceMovie() {
  // The durations 9999, 999 and 99999 and the old chunk offsets fit none of the tracks the tests
  // write, so a value left over from the reference would show up in the checks.
  const Box video = builder::track(builder::tkhd(1, 0, 9999), "vide",
                                   {builder::stsd({builder::videoEntry("apcn", 64, 48)}), builder::stts({{50, 1}}),
                                    builder::stss({1, 5}), Box("ctts", Bytes().u32(0).u32(1).u32(50).u32(0)),
                                    builder::stsz(0, 2, {7, 8}), builder::stsc({{1, 1}}), builder::stco({5000, 6000})},
                                   builder::mdhd(25, 999), {builder::edts({{9999, 0}})});
  // The 'sdtp' lists one entry per sample, so it cannot stay valid once the samples are replaced.
  // The edit's media time of 5 is kept by the rebuild, while its length is worked out anew.
  const Box audio =
      builder::track(builder::tkhd(2, 1, 9999), "soun",
                     {builder::stsd({builder::soundEntry({})}), builder::stts({{99, 1}}), builder::stsz(1, 99),
                      builder::stsc({{1, 99}}), builder::stco({7000}), Box("sdtp", Bytes().u32(0).u8(0))},
                     builder::mdhd(48000, 99999, 1), {builder::edts({{9999, 5}}, 1)});
  Bytes out;
  Box("moov", {builder::mvhd(600, 99999), video, audio}).writeTo(out);
  return out.data;
}

// The two tracks interleave: video at 100 to 150, audio at 150 to 190, video at 300 to 360, audio
// at 360 to 440, video at 500 to 570. The video lists a size per sample with a common size of 0;
// the audio lists none and gives 4 bytes for all. The duration runs must cover as many samples as
// the chunks hold, 3 and 30.
std::vector<WrittenTrack> writtenTracks() {
  WrittenTrack video{1, {{100, 1}, {300, 1}, {500, 1}}, {50, 60, 70}, 0, {{3, 1}}, {}, {}, std::nullopt};
  WrittenTrack audio{2, {{150, 10}, {360, 20}}, {}, 4, {{30, 1}}, {}, {}, std::nullopt};
  return {video, audio};
}

// The rebuilt 'moov' after 600 bytes of media data.
std::vector<std::uint8_t> fileWith(const std::vector<std::uint8_t>& movie) {
  std::vector<std::uint8_t> bytes = builder::file({builder::ftyp()});
  // The zeros stand in for media. The last chunk of writtenTracks() ends at 570, before the 'moov'
  // that is added next.
  const std::vector<std::uint8_t> header = builder::file({Box("mdat", Bytes().zeros(600 - 28))});
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), movie.begin(), movie.end());
  return bytes;
}

// Looks for the four letters anywhere, without parsing boxes, so a false result means that no box
// of the type exists at any depth.
bool holdsBox(const std::vector<std::uint8_t>& bytes, const char* type) {
  return std::search(bytes.begin(), bytes.end(), type, type + 4) != bytes.end();
}

TEST(MovieWriter, RebuildsTheTablesAndDurationsOfTheReference) {
  const std::vector<std::uint8_t> movie = writer::rebuildMovieBox(referenceMovie(), writtenTracks());
  // The tracks given list no sync samples and no composition offsets, so the reference's tables
  // for them must go and not be kept for samples they do not describe.
  for (const char* dropped : {"stss", "ctts", "sdtp"}) EXPECT_FALSE(holdsBox(movie, dropped)) << dropped;
  ReaderFixture f(fileWith(movie));
  f.reader.initialize();
  std::vector<DeliveredChunk> chunks;
  Reader::Chunk chunk;
  while (f.reader.nextChunk(chunk)) chunks.push_back({chunk.trackId, chunk.sampleCount, chunk.offset, chunk.size});
  // The reader delivers the chunks of both tracks by file offset. Audio sizes come from the common
  // size: 10 x 4 = 40 and 20 x 4 = 80.
  const std::vector<DeliveredChunk> expected{
      {1, 1, 100, 50}, {2, 10, 150, 40}, {1, 1, 300, 60}, {2, 20, 360, 80}, {1, 1, 500, 70}};
  EXPECT_EQ(chunks, expected);
  const auto details = f.reader.trackDetails();
  // 3 frames at 25 per second are 72 of the movie's 600; 30 audio frames
  // from media time 5 are 25 of 48000, rounded up to 1.
  EXPECT_EQ(details.at(1).mediaDuration, 3u);
  EXPECT_EQ(details.at(1).trackDuration, 72u);
  EXPECT_EQ(details.at(1).editList->edits.at(0).segmentDuration, 72u);
  // Without an 'stss' every sample counts as a sync sample.
  EXPECT_EQ(details.at(1).hasNonSyncSamples, false);
  EXPECT_EQ(details.at(2).mediaDuration, 30u);
  EXPECT_EQ(details.at(2).trackDuration, 1u);
  EXPECT_EQ(details.at(2).editList->edits.at(0).segmentDuration, 1u);
  EXPECT_EQ(details.at(2).editList->edits.at(0).mediaTime, 5);
  // The movie lasts as long as its longest track, 72 ticks of video against 1 of audio.
  EXPECT_EQ(f.reader.durationSeconds(), 72.0 / 600);
  EXPECT_EQ(f.reader.duration(), 3u);
}

// The body of the first box of `type` in `bytes` (after its size and type).
std::vector<std::uint8_t> bodyOf(const std::vector<std::uint8_t>& bytes, const char* type) {
  const auto at = std::search(bytes.begin(), bytes.end(), type, type + 4);
  // Without four bytes before the match there is no size to read; that and a missing box both give
  // an empty body.
  if (at - bytes.begin() < 4 || at == bytes.end()) return {};
  const auto start = at - 4;
  const std::uint32_t size = std::uint32_t(start[0]) << 24 | std::uint32_t(start[1]) << 16 |
                             std::uint32_t(start[2]) << 8 | std::uint32_t(start[3]);
  return std::vector<std::uint8_t>(at + 4, start + size);
}

// Writes each word as four bytes, highest first, as MP4 stores its numbers: 972 becomes 00 00 03
// CC.
std::vector<std::uint8_t> wordsOf(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (24 - 8 * i)));
  }
  return out;
}

// Sync samples and composition offsets become 'stss' and 'ctts' (version 1
// when an offset is negative), and the edit lasts to the end of the sample
// that presents last, which reordering may put after the decode end.
TEST(MovieWriter, WritesSyncSamplesAndCompositionOffsets) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::int64_t>> offsets;
    std::vector<std::uint8_t> ctts;
    std::uint64_t segment;  // of the video's edit, in the movie's 600 per second: 24 a frame
  };
  // The 'ctts' words are version and flags, the number of runs, then count and offset of each. In
  // the first row frames decoded at 0, 1 and 2 present at 2, 1 and 3, so the last ends at 4 and
  // the edit takes 4 x 24 = 96. In the second no frame presents past the decode end of 3, and 3 x
  // 24 = 72. There -1 is stored as 0xFFFFFFFF, which needs version 1 to be read as signed.
  const Row rows[] = {
      {"offsets from 0", {{1, 2}, {1, 0}, {1, 1}}, wordsOf({0, 3, 1, 2, 1, 0, 1, 1}), 96},
      {"a negative offset", {{2, 0}, {1, -1}}, wordsOf({0x01000000, 2, 2, 0, 1, 0xFFFFFFFF}), 72},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<WrittenTrack> tracks = writtenTracks();
    // Sync samples are numbered from 1, so the second frame is the one that is not sync. The
    // 'stss' then holds version and flags, a count of 2, and the numbers 1 and 3.
    tracks[0].syncSamples = {1, 3};
    tracks[0].compositionOffsets = row.offsets;
    const std::vector<std::uint8_t> movie = writer::rebuildMovieBox(referenceMovie(), tracks);
    EXPECT_EQ(bodyOf(movie, "stss"), wordsOf({0, 2, 1, 3}));
    EXPECT_EQ(bodyOf(movie, "ctts"), row.ctts);
    ReaderFixture f(fileWith(movie));
    f.reader.initialize();
    const auto details = f.reader.trackDetails();
    EXPECT_EQ(details.at(1).hasNonSyncSamples, true);
    // Reordering does not lengthen the media: its duration is the sum of the decode durations,
    // whatever the edit covers.
    EXPECT_EQ(details.at(1).mediaDuration, 3u);
    EXPECT_EQ(details.at(1).editList->edits.at(0).segmentDuration, row.segment);
    EXPECT_EQ(details.at(1).trackDuration, row.segment);
  }
}

// Stated edit lists replace the template's (none at all when empty), in a
// movie time scale of the caller's; tracks not given can be left out.
TEST(MovieWriter, WritesStatedEditListsInAGivenTimeScale) {
  std::vector<WrittenTrack> tracks = writtenTracks();
  // Each edit is a length in movie ticks and a start in media time. At 25 ticks a second a tick is
  // one frame, so the lengths 2 and 1 add up to the track duration of 3.
  tracks[0].edits = std::vector<writer::WrittenEdit>{{2, 1}, {1, 0}};
  writer::MovieOptions options;
  options.timeScale = 25;
  const std::vector<std::uint8_t> withAudio = writer::rebuildMovieBox(referenceMovie(), tracks, options);
  {
    ReaderFixture f(fileWith(withAudio));
    f.reader.initialize();
    const auto details = f.reader.trackDetails();
    EXPECT_EQ(details.at(1).movieTimeScale, 25u);
    ASSERT_TRUE(details.at(1).editList);
    ASSERT_EQ(details.at(1).editList->edits.size(), 2u);
    EXPECT_EQ(details.at(1).editList->edits[0].segmentDuration, 2u);
    EXPECT_EQ(details.at(1).editList->edits[0].mediaTime, 1);
    EXPECT_EQ(details.at(1).editList->edits[1].segmentDuration, 1u);
    EXPECT_EQ(details.at(1).editList->edits[1].mediaTime, 0);
    EXPECT_EQ(details.at(1).trackDuration, 3u);
    // The audio keeps its template list, its last edit made to cover its
    // 30 frames from media time 5 in the new scale: 25 of 48000, rounded up.
    EXPECT_EQ(details.at(2).trackDuration, 1u);
  }
  // An empty list asks for no edits at all. That differs from std::nullopt, which keeps the
  // template's list.
  tracks[0].edits = std::vector<writer::WrittenEdit>{};
  // Without this the template's audio would stay in the movie as a track with no samples.
  options.onlyTracksGiven = true;
  const std::vector<std::uint8_t> videoOnly = writer::rebuildMovieBox(referenceMovie(), {tracks[0]}, options);
  EXPECT_FALSE(holdsBox(videoOnly, "edts"));
  ReaderFixture f(fileWith(videoOnly));
  EXPECT_EQ(f.reader.initialize().size(), 1u);
  const auto details = f.reader.trackDetails();
  EXPECT_FALSE(details.at(1).editList);
  // With no edit list the track lasts as long as its media, 3 frames at one tick each.
  EXPECT_EQ(details.at(1).trackDuration, 3u);
  EXPECT_EQ(f.reader.durationSeconds(), 3.0 / 25);
}

TEST(MovieWriter, ATrackNotGivenKeepsNoSampleAndOffsetsPast4GiBTakeCo64) {
  // 5000000000 does not fit in the 32-bit entries of an 'stco', whose limit is 4294967295. The
  // file read back is far smaller than that: nextChunk reports what the tables say and the media
  // itself is not needed.
  WrittenTrack far{1, {{5000000000ull, 1}}, {}, 9, {{1, 1}}, {}, {}, std::nullopt};
  const std::vector<std::uint8_t> movie = writer::rebuildMovieBox(referenceMovie(), {far});
  EXPECT_TRUE(holdsBox(movie, "co64"));
  ReaderFixture f(fileWith(movie));
  f.reader.initialize();
  std::vector<DeliveredChunk> chunks;
  Reader::Chunk chunk;
  while (f.reader.nextChunk(chunk)) chunks.push_back({chunk.trackId, chunk.sampleCount, chunk.offset, chunk.size});
  EXPECT_EQ(chunks, (std::vector<DeliveredChunk>{{1, 1, 5000000000ull, 9}}));
  // The audio track is still there, but its old duration is gone along with its samples.
  EXPECT_EQ(f.reader.trackDetails().at(2).mediaDuration, 0u);
}

TEST(MovieWriter, RefusesAReferenceItCannotRebuild) {
  const std::vector<std::uint8_t> movie = referenceMovie();
  // The size fields still count the 3 bytes taken off, so the boxes claim more than there is.
  const std::vector<std::uint8_t> cut(movie.begin(), movie.end() - 3);
  const std::vector<std::uint8_t> noHeader = builder::file({Box("moov", {Box("trak", {builder::tkhd(1)})})});
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const Row rows[] = {
      {"cut short", cut, "a box of the reference's 'moov' overruns it"},
      {"no 'mvhd'", noHeader, "the reference's 'moov' has no 'mvhd'"},
      {"two boxes", builder::file({Box("moov", {builder::mvhd(600, 0)}), Box("free", Bytes())}),
       "the reference's 'moov' is not one box"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      // The tracks are the same valid ones as in the other tests, so the refusal can only come
      // from the reference.
      writer::rebuildMovieBox(row.bytes, writtenTracks());
      ADD_FAILURE() << "nothing was thrown";
    } catch (const MovieWriteError& e) {
      EXPECT_STREQ(e.what(), row.text);
    }
  }
}

TEST(MovieWriter, TheMediaHeaderHoldsTheMediaDataSize) {
  const auto bytesOf = wordsOf;
  const std::uint32_t mdat = builder::fourcc("mdat");
  struct Row {
    const char* name;
    // The offset of the first media byte, right after the header; `end` is the offset just past
    // the last one. The size written is `end` less the header's own offset, so it counts the
    // header.
    std::uint64_t payloadOffset;
    std::uint32_t header;
    bool placeholder;
    std::uint64_t end;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // In the first row the header starts at 36 - 8 = 28 and holds 1000 - 28 = 972. In the second the
  // size needs 64 bits, so a 16-byte header starts at 36 - 16 = 20, taking in the 8 bytes before
  // the old one; its size, 5000000000, is split into 1 x 4294967296 + 705032704. In the third the
  // header already takes 16 bytes and keeps that form though 980 would fit in 32 bits.
  const Row rows[] = {
      {"8 bytes in place", 36, 8, true, 1000, 28, bytesOf({972, mdat})},
      {"past 4 GiB over the placeholder", 36, 8, true, 5000000020ull, 20, bytesOf({1, mdat, 1, 705032704})},
      {"a 64-bit header in place", 36, 16, false, 1000, 20, bytesOf({1, mdat, 0, 980})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MediaHeader header = writer::mediaHeaderFor(row.payloadOffset, row.header, row.placeholder, row.end);
    EXPECT_EQ(header.offset, row.offset);
    EXPECT_EQ(header.bytes, row.bytes);
  }
  try {
    // A 16-byte header would have to begin 8 bytes earlier, over bytes that are not free to be
    // replaced, so the call must throw and not return a header.
    writer::mediaHeaderFor(36, 8, false, 5000000000ull);
    ADD_FAILURE() << "nothing was thrown";
  } catch (const MovieWriteError& e) {
    EXPECT_STREQ(e.what(), "the media data passes 4 GiB and its 8-byte 'mdat' header has no placeholder before it");
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
