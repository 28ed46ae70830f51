// Movie fragments: when they are read, where each run's data lies, which
// defaults its samples take, what a recording cut short still gives, and
// the fragments that are refused.

#include <functional>
#include <limits>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
using builder::Box;
using builder::Bytes;
using builder::FragmentHeader;
using builder::RunSample;
using builder::TrackRun;
using Quilm::SDK::Essence::MPEG::MP4BOX_MOVIE_FRAGMENT;

// Built from a count and a character, because a string made from the literal "\0" would stop at
// the zero byte and be empty. This one has length 1.
const std::string NO_NAME(1, '\0');

// Tracks as an "empty moov" writer leaves them: descriptions, no samples.
Box emptyVideoTrack(std::uint32_t id = 1, std::uint32_t timeScale = 12800) {
  // The sample tables are present but have no entries, so whatever the reader delivers for this
  // track comes from the fragments.
  return builder::track(id, "vide", NO_NAME,
                        {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({}), builder::stsz(0, 0),
                         builder::stsc({}), builder::stco({})},
                        timeScale);
}
Box emptyAudioTrack(std::uint32_t id = 2) {
  builder::SoundEntry entry;
  // The coding is the only field changed; the tests below rely on the entry's other defaults
  // describing 16-bit stereo, and so on four bytes per frame.
  entry.coding = "sowt";
  return builder::track(id, "soun", NO_NAME,
                        {builder::stsd({builder::soundEntry(entry)}), builder::stts({}), builder::stsz(0, 0),
                         builder::stsc({}), builder::stco({})},
                        48000);
}

// ftyp, moov(mvhd, tracks, mvex?), then the boxes after it; `at` gives
// where each of those starts.
struct Layout {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> at;
};
// The children are taken by value because 'mvhd' is put in front of them and the list is then
// moved into 'moov'; the caller's list stays as it was.
Layout lay(std::vector<Box> moovChildren, const std::vector<Box>& after) {
  moovChildren.insert(moovChildren.begin(), builder::mvhd(600, 0));
  std::vector<Box> top{builder::ftyp(), Box("moov", std::move(moovChildren))};
  Layout layout;
  // The running offset starts behind 'ftyp' and 'moov' and is recorded before each box's size is
  // added, so at[i] is the first byte of after[i]. A run's expected file offset is computed from
  // it.
  std::uint64_t offset = top[0].size() + top[1].size();
  for (const Box& box : after) {
    layout.at.push_back(offset);
    offset += box.size();
    top.push_back(box);
  }
  layout.bytes = builder::file(top);
  return layout;
}
Box mvex(std::vector<Box> trex) { return Box("mvex", std::move(trex)); }
Box moof(std::uint32_t sequence, std::vector<Box> trafs) {
  // 'mfhd' is always put first, so a test that wants a fragment without it has to build the 'moof'
  // box directly.
  trafs.insert(trafs.begin(), builder::mfhd(sequence));
  return Box("moof", std::move(trafs));
}
Box traf(const FragmentHeader& header, std::vector<Box> runs) {
  // As with 'moof', the header goes in front. The runs keep the order given, which matters because
  // a run without a data offset depends on the one before it.
  runs.insert(runs.begin(), builder::tfhd(header));
  return Box("traf", std::move(runs));
}
FragmentHeader header(std::uint32_t trackId) {
  FragmentHeader h;
  h.trackId = trackId;
  return h;
}
// Leaving the data offset out is not the same as passing 0: an empty optional makes the run
// continue after earlier data, while 0 counts from the base.
TrackRun sized(const std::vector<std::uint32_t>& sizes, std::optional<std::int32_t> dataOffset = std::nullopt) {
  TrackRun run;
  run.withSizes = true;
  run.dataOffset = dataOffset;
  // Only the size is meaningful here. The durations stay 0, and tests that need them switch
  // withDurations on and fill them in.
  for (const std::uint32_t s : sizes) run.samples.push_back(RunSample{0, s, 0, 0});
  return run;
}
Box mdat(std::size_t bytes) { return Box("mdat", Bytes().zeros(bytes)); }

std::vector<DeliveredChunk> readAll(const std::vector<std::uint8_t>& bytes) {
  ReaderFixture f(bytes);
  f.reader.initialize();
  return deliverAll(f.reader);
}

TEST(Fragments, AreReadOnlyWhenTheMovieSaysTheyMayFollow) {
  // Two video samples of 10 and 20 bytes in one run become a single chunk of 2 samples and 30
  // bytes, 100 bytes after the start of the 'moof'.
  const std::vector<Box> after{moof(1, {traf(header(1), {builder::trun(sized({10, 20}, 100))})}), mdat(200)};
  const Layout with = lay({emptyVideoTrack(), mvex({builder::trex(1)})}, after);
  EXPECT_EQ(readAll(with.bytes), (std::vector<DeliveredChunk>{{1, 2, with.at[0] + 100, 30}}));
  // The same fragments without 'mvex': the reader must deliver nothing and must not complain about
  // them either.
  const Layout without = lay({emptyVideoTrack()}, after);
  EXPECT_TRUE(readAll(without.bytes).empty());
}

// Where a run's data starts (ISO/IEC 14496-12, 8.8.7 and 8.8.8), one row
// per rule; `at` is where the first 'moof' starts. Track 2 is 16-bit
// stereo PCM, counted in frames of 4 bytes.
TEST(Fragments, RunsLieWhereTheBaseOffsetRulesPutThem) {
  struct Row {
    const char* name;
    std::vector<Box> trafs;
    // The expectation is a function because the position of the 'moof' is known only after the
    // whole file has been laid out.
    std::function<std::vector<DeliveredChunk>(std::uint64_t moofAt)> expected;
  };
  FragmentHeader explicitBase = header(1);
  explicitBase.baseDataOffset = 5000;
  FragmentHeader moofBase = header(2);
  moofBase.defaultBaseIsMoof = true;
  const Row rows[] = {
      {"the header's own base",
       {traf(explicitBase, {builder::trun(sized({7}, 16))})},
       [](std::uint64_t) {
         // 5000 + 16 = 5016; the position of the 'moof' plays no part when the header names its
         // own base.
         return std::vector<DeliveredChunk>{{1, 1, 5016, 7}};
       }},
      {"the first track fragment counts from the moof",
       {traf(header(1), {builder::trun(sized({7}, 300))})},
       [](std::uint64_t m) {
         return std::vector<DeliveredChunk>{{1, 1, m + 300, 7}};
       }},
      {"a later track fragment counts from the end of the one before",
       {traf(header(1), {builder::trun(sized({7, 3}, 300))}), traf(header(2), {builder::trun(sized({40}, 2))})},
       [](std::uint64_t m) {
         // The first track's data ends at m + 300 + 7 + 3 = m + 310, and the second run's offset
         // of 2 counts from there. Its 40 bytes make 10 PCM frames of 4 bytes.
         return std::vector<DeliveredChunk>{{1, 2, m + 300, 10}, {2, 10, m + 312, 40}};
       }},
      {"unless it says its base is the moof",
       {traf(header(1), {builder::trun(sized({7, 3}, 300))}), traf(moofBase, {builder::trun(sized({40}, 400))})},
       [](std::uint64_t m) {
         // The same two track fragments as above, but the flag makes the 400 count from the 'moof'
         // again, whatever data the first one described.
         return std::vector<DeliveredChunk>{{1, 2, m + 300, 10}, {2, 10, m + 400, 40}};
       }},
      {"a run without a data offset follows the run before",
       {traf(header(1), {builder::trun(sized({5}, 300)), builder::trun(sized({6, 6}))})},
       [](std::uint64_t m) {
         // The second run starts where the first one's 5 bytes end, at 300 + 5. Two samples of 6
         // bytes make its 12.
         return std::vector<DeliveredChunk>{{1, 1, m + 300, 5}, {1, 2, m + 305, 12}};
       }},
      {"the first run without a data offset starts at the base",
       {traf(explicitBase, {builder::trun(sized({9}))})},
       [](std::uint64_t) {
         return std::vector<DeliveredChunk>{{1, 1, 5000, 9}};
       }},
      {"a negative data offset counts back from the base",
       {traf(explicitBase, {builder::trun(sized({9}, -1000))})},
       [](std::uint64_t) {
         return std::vector<DeliveredChunk>{{1, 1, 4000, 9}};
       }},
      {"a track fragment without runs passes its base on",
       {traf(explicitBase, {}), traf(header(2), {builder::trun(sized({4}, 0))})},
       [](std::uint64_t) {
         // With no run there is no data end to count from, so the next track fragment inherits the
         // explicit 5000. Its 4 bytes are one stereo frame.
         return std::vector<DeliveredChunk>{{2, 1, 5000, 4}};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = lay({emptyVideoTrack(1), emptyAudioTrack(2), mvex({builder::trex(1), builder::trex(2)})},
                              {moof(1, row.trafs), mdat(600)});
    EXPECT_EQ(readAll(layout.bytes), row.expected(layout.at[0]));
  }
}

// A sample's size is its own, else the track fragment's default, else the
// track's; PCM whose samples are single audio frames counts whole frames.
TEST(Fragments, SamplesTakeTheirDefaultsInOrder) {
  struct Row {
    const char* name;
    FragmentHeader header;
    TrackRun run;
    std::uint32_t trexSize;
    std::uint64_t size;
  };
  FragmentHeader withDefault = header(2);
  withDefault.defaultSize = 8;
  TrackRun three;
  three.dataOffset = 100;
  // The samples are counted but their sizes are not written, because withSizes stays off; the size
  // must come from a default.
  three.samples.resize(3);
  TrackRun ownSizes = sized({5, 6, 7}, 100);
  TrackRun frames;  // 480 stereo 16-bit frames, one sample each
  frames.dataOffset = 100;
  // Only the count is set and no sample list is built, so the run carries no per-sample fields at
  // all.
  frames.sampleCount = 480;
  // The sizes follow from the rule: 5 + 6 + 7 = 18, 3 x 8 = 24 and 3 x 9 = 27. In the last row the
  // default size of 1 stands for one whole frame, so 480 frames give 480 x 4 = 1920 bytes and not
  // 480.
  const Row rows[] = {
      {"own sizes win over both defaults", withDefault, ownSizes, 9, 18},
      {"the fragment's default over the track's", withDefault, three, 9, 24},
      {"the track's default last", header(2), three, 9, 27},
      {"no size anywhere is nothing", header(2), three, 0, 0},
      {"single PCM frames count their bytes", header(2), frames, 1, 1920},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = lay({emptyAudioTrack(2), mvex({builder::trex(2, 0, row.trexSize)})},
                              {moof(1, {traf(row.header, {builder::trun(row.run)})}), mdat(2000)});
    const auto chunks = readAll(layout.bytes);
    // One chunk is expected in every row, so a run whose samples have no size still appears, with
    // size 0.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size, row.size);
    EXPECT_EQ(chunks[0].offset, layout.at[0] + 100);
  }
}

// The frames of the fragments follow those of 'moov', and an "empty moov"
// takes its frame duration from them: the most common duration of the
// first samples, since writers stretch the first one over audio priming.
TEST(Fragments, VideoSamplesAreFramesAndTimeTheMovie) {
  TrackRun first = sized({10, 10, 10}, 400);
  first.withDurations = true;
  // The first duration differs on purpose. The value 512 occurs twice among the three, and 12800 /
  // 512 = 25 gives the edit rate checked below; 786 would give another rate.
  first.samples[0].duration = 786;
  first.samples[1].duration = 512;
  first.samples[2].duration = 512;
  TrackRun second = sized({10, 10}, 500);
  second.withDurations = true;
  second.samples[0].duration = 512;
  second.samples[1].duration = 512;
  TrackRun audio = sized({100}, 300);
  FragmentHeader video = header(1);
  // Both headers count from the 'moof', so the order of the track fragments, which differs between
  // the two movie fragments, has no influence on the offsets.
  video.defaultBaseIsMoof = true;
  FragmentHeader sound = header(2);
  sound.defaultBaseIsMoof = true;
  // Audio stored before video in each fragment, as setBounds expects.
  const Layout layout =
      lay({emptyVideoTrack(1, 12800), emptyAudioTrack(2), mvex({builder::trex(1), builder::trex(2)})},
          {moof(1, {traf(video, {builder::trun(first)}), traf(sound, {builder::trun(audio)})}),
           moof(2, {traf(sound, {builder::trun(audio)}), traf(video, {builder::trun(second)})}), mdat(1000)});
  ReaderFixture f(layout.bytes);
  f.reader.initialize();
  EXPECT_EQ(f.reader.duration(), 5u);  // the audio samples are no frames
  EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{25, 1}));
  // Frames 3 and 4 are the second fragment's run, numbered on in file order.
  EXPECT_EQ(f.reader.setBounds(4, 1), 1u);
  // Only frame 4 was asked for, yet its run is delivered whole with frames 3 and 4. The audio run
  // stored before it comes first, 100 bytes making 25 frames of 4 bytes.
  EXPECT_EQ(deliverAll(f.reader),
            (std::vector<DeliveredChunk>{{2, 25, layout.at[1] + 300, 100}, {1, 2, layout.at[1] + 500, 20}}));
}

// The pace of a fragmented track is that of its fragments' samples: their
// durations, their sample flags and their composition offsets.
TEST(Fragments, GiveTheTrackItsPace) {
  constexpr std::uint32_t NON_SYNC = 0x10000;
  TrackRun run = sized({10, 10, 10, 10, 10, 10}, 200);
  run.withDurations = run.withFlags = run.withCompositionOffsets = true;
  const std::uint32_t offsets[] = {512, 1536, 0, 512, 1536, 0};  // I P B, I P B
  for (std::size_t i = 0; i < run.samples.size(); ++i) {
    run.samples[i].duration = i == 5 ? 256 : 512;  // a shorter last frame
    run.samples[i].flags = i % 3 == 0 ? 0 : NON_SYNC;
    run.samples[i].compositionOffset = offsets[i];
  }
  TrackRun audio = sized({100, 100, 100}, 300);
  audio.withDurations = true;
  for (RunSample& sample : audio.samples) sample.duration = 1024;
  FragmentHeader video = header(1);
  video.defaultBaseIsMoof = true;
  FragmentHeader sound = header(2);
  sound.defaultBaseIsMoof = true;
  const Layout layout =
      lay({emptyVideoTrack(1, 12800), emptyAudioTrack(2), mvex({builder::trex(1), builder::trex(2)})},
          {moof(1, {traf(video, {builder::trun(run)}), traf(sound, {builder::trun(audio)})}), mdat(700)});
  ReaderFixture f(layout.bytes);
  f.reader.initialize();
  const auto details = f.reader.trackDetails();
  const Reader::TrackDetails& track = details.at(1);
  ASSERT_TRUE(track.frameDurations);
  EXPECT_TRUE(track.frameDurations->constant);
  EXPECT_EQ(track.frameDurations->shortest, 512u);
  EXPECT_EQ(track.frameDurations->samples, 6u);
  EXPECT_EQ(track.frameDurations->ticks, 5u * 512 + 256);
  ASSERT_TRUE(track.gop);
  EXPECT_EQ(track.gop->syncSamples, 2u);
  EXPECT_EQ(track.gop->shortestSyncInterval, 3u);
  EXPECT_EQ(track.gop->longestSyncInterval, 3u);
  EXPECT_TRUE(track.gop->compositionOffsets);
  EXPECT_EQ(track.gop->reorderDepth, 1u);
  // PCM is timed in sample frames, whatever its runs' entries say: it has no packets.
  EXPECT_FALSE(details.at(2).packetDurations);
}

TEST(Fragments, DefaultDurationsTimeTheMovieToo) {
  FragmentHeader withDuration = header(1);
  // The track fragment's default outranks the track's: 1001 gives 30000/1001, whereas the 3000
  // from 'trex' would have given 10/1.
  withDuration.defaultDuration = 1001;
  const Layout layout = lay({emptyVideoTrack(1, 30000), mvex({builder::trex(1, 3000)})},
                            {moof(1, {traf(withDuration, {builder::trun(sized({1, 2}, 100))})}), mdat(10)});
  ReaderFixture f(layout.bytes);
  f.reader.initialize();
  EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{30000, 1001}));
  EXPECT_EQ(f.reader.duration(), 2u);
}

// A recording that stopped mid-write: every 'moof' the file holds whole is
// read, whatever follows it; a box the file does not hold ends the walk.
TEST(Fragments, ARecordingCutShortGivesTheWholeFragmentsBeforeTheCut) {
  const std::vector<Box> after{moof(1, {traf(header(1), {builder::trun(sized({10}, 200))})}), mdat(100),
                               moof(2, {traf(header(1), {builder::trun(sized({20}, 200))})}), mdat(100)};
  const Layout layout = lay({emptyVideoTrack(), mvex({builder::trex(1)})}, after);
  // The offsets count from each run's own 'moof', at[0] and at[2]. The rows below expect the first
  // one or both of these chunks.
  const std::vector<DeliveredChunk> both{{1, 1, layout.at[0] + 200, 10}, {1, 1, layout.at[2] + 200, 20}};
  EXPECT_EQ(readAll(layout.bytes), both);
  struct Row {
    const char* name;
    std::uint64_t cut;
    std::size_t chunks;
  };
  // Only the 'moof' boxes have to be whole. A cut inside the media data, or right after a 'moof',
  // still delivers the chunk, even though its bytes are then partly or wholly absent.
  const Row rows[] = {
      {"inside the second moof's header", layout.at[2] + 4, 1}, {"inside the second moof", layout.at[2] + 30, 1},
      {"inside the second media data", layout.at[3] + 50, 2},   {"inside the first media data", layout.at[1] + 50, 1},
      {"right after the first moof", layout.at[1], 1},
  };
  // Two neighbouring box starts give the full size of the second 'moof', from which the number of
  // missing bytes is worked out.
  const std::uint64_t secondMoofSize = layout.at[3] - layout.at[2];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> cut(layout.bytes.begin(), layout.bytes.begin() + static_cast<std::ptrdiff_t>(row.cut));
    ReaderFixture f(cut);
    f.reader.initialize();
    EXPECT_EQ(deliverAll(f.reader), std::vector<DeliveredChunk>(both.begin(), both.begin() + row.chunks));
    // A 'moof' cut inside is reported, with the bytes it lacks.
    const bool insideMoof = row.cut > layout.at[2] + 8 && row.cut < layout.at[3];
    // A box's size and type take 8 bytes. A cut 4 bytes into the 'moof' leaves neither readable in
    // full, so nothing is reported; a cut 30 bytes in reports the type and the box's size less 30.
    EXPECT_EQ(f.reader.truncation().boxType, insideMoof ? MP4BOX_MOVIE_FRAGMENT : 0u);
    EXPECT_EQ(f.reader.truncation().missingBytes, insideMoof ? layout.at[2] + secondMoofSize - row.cut : 0u);
  }
  // A box of size 0 runs to the end of the file: nothing follows it.
  std::vector<Box> endless = after;
  // This is the first media box. Once it runs to the end of the file, the second 'moof' counts as
  // its content, so only the first chunk remains.
  endless[1].declaredSize(0);
  EXPECT_EQ(readAll(lay({emptyVideoTrack(), mvex({builder::trex(1)})}, endless).bytes),
            std::vector<DeliveredChunk>(both.begin(), both.begin() + 1));
}

// Audio runs cost nothing per sample, so a run of single PCM frames is
// delivered whole even when the file ends right after its 'moof'.
TEST(Fragments, KnownLimitAnAudioRunMayClaimMoreThanACutFileHolds) {
  TrackRun second;
  second.dataOffset = 100;
  second.sampleCount = 48000;
  // No media box follows the fragment, so none of the claimed 48,000 x 4 = 192,000 bytes exist,
  // and the chunk is expected all the same.
  const Layout layout =
      lay({emptyAudioTrack(2), mvex({builder::trex(2, 0, 1)})}, {moof(1, {traf(header(2), {builder::trun(second)})})});
  EXPECT_EQ(readAll(layout.bytes), (std::vector<DeliveredChunk>{{2, 48000, layout.at[0] + 100, 192000}}));
}

TEST(Fragments, ASecondInitializeHoldsNothingMore) {
  const Layout layout = lay({emptyVideoTrack(), mvex({builder::trex(1)})},
                            {moof(1, {traf(header(1), {builder::trun(sized({10}, 100))})}), mdat(50)});
  ReaderFixture f(layout.bytes);
  f.reader.initialize();
  // The second call has to start over and not append: a map that kept its old entries would
  // deliver this chunk twice.
  f.reader.initialize();
  EXPECT_EQ(deliverAll(f.reader), (std::vector<DeliveredChunk>{{1, 1, layout.at[0] + 100, 10}}));
}

TEST(Fragments, BadFragmentsAreRefused) {
  struct Row {
    const char* name;
    Box moof;
    std::string text;
  };
  TrackRun lyingCount = sized({1, 2});
  lyingCount.sampleCount = 3;
  TrackRun hugeCount;  // no per-sample fields: its frames are held to the file's bytes
  hugeCount.sampleCount = 0xFFFFFFFF;
  FragmentHeader nearTheEnd = header(1);
  nearTheEnd.baseDataOffset = std::numeric_limits<std::uint64_t>::max() - 10;
  FragmentHeader low = header(1);
  low.baseDataOffset = 10;
  const Row rows[] = {
      {"a track fragment without a header", moof(1, {Box("traf", {builder::trun(sized({1}))})}),
       "Unable to read file since mandatory box 'tfhd' was not found."},
      {"a track fragment with no box at all", moof(1, {Box("traf", Bytes())}),
       "Unable to read file since mandatory box 'tfhd' was not found."},
      {"a header for a track the movie does not hold", moof(1, {traf(header(9), {})}),
       "track != movie.tracks.end (): TrackFragmentHeaderBox refers to a track that the movie does not hold."},
      {"a sample count the run cannot hold", moof(1, {traf(header(1), {builder::trun(lyingCount)})}),
       "sampleCount <= left / entryBytes: TrackRunBox holds fewer samples than its sample count."},
      {"video frames beyond the file's bytes", moof(1, {traf(header(1), {builder::trun(hugeCount)})}),
       "frameCount <= fileSize: TrackRunBox claims more frames than the file holds bytes."},
      {"a run whose end passes 2^64", moof(1, {traf(nearTheEnd, {builder::trun(sized({5, 6}))})}),
       "sizeFits && size <= ALL_ONES - start: TrackRunBox data lies outside the 64-bit range."},
      {"a run before the start of the file", moof(1, {traf(low, {builder::trun(sized({5}, -11))})}),
       "!below && !above: TrackRunBox data lies outside the 64-bit range."},
      {"a movie fragment without its header", Box("moof", {traf(header(1), {builder::trun(sized({1}, 100))})}),
       "Unable to read file since mandatory box 'mfhd' was not found."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = lay({emptyVideoTrack(), mvex({builder::trex(1)})}, {row.moof, mdat(300)});
    ReaderFixture f(layout.bytes);
    expectFailure<Exceptions::InvalidFormat>([&] { f.reader.initialize(); }, {row.text, 8});
  }
}

// Each new box is held to its declared end like every other.
TEST(Fragments, FragmentBoxesEndWhereTheyDeclare) {
  struct Row {
    Box box;
    std::string text;
  };
  const auto padded = [](Box box) {
    box.declaredSize(box.size() + 4);
    return box;
  };
  const Row rows[] = {
      {padded(builder::trex(1)), "TrackExtendsBox does not match expected size."},
      {padded(builder::mfhd(1)), "MovieFragmentHeaderBox does not match expected size."},
      {padded(builder::tfhd(header(1))), "TrackFragmentHeaderBox does not match expected size."},
      {padded(builder::tfdt(0)), "TrackFragmentDecodeTimeBox does not match expected size."},
      {padded(builder::trun(sized({1}, 100))), "TrackRunBox does not match expected size."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const bool inMvex = row.text.rfind("TrackExtends", 0) == 0;
    std::vector<Box> moovChildren{emptyVideoTrack()};
    std::vector<Box> after;
    if (inMvex) {
      moovChildren.push_back(Box("mvex", {row.box, Box("free", Bytes().zeros(4))}));
    } else {
      moovChildren.push_back(mvex({builder::trex(1)}));
      const bool inMoof = row.text.rfind("MovieFragmentHeader", 0) == 0;
      std::vector<Box> trafChildren{builder::tfhd(header(1))};
      if (!inMoof && row.text.rfind("TrackFragmentHeader", 0) == 0) trafChildren.clear();
      if (!inMoof) trafChildren.push_back(row.box);
      trafChildren.push_back(Box("free", Bytes().zeros(4)));
      std::vector<Box> moofChildren{inMoof ? row.box : builder::mfhd(1)};
      if (inMoof) moofChildren.push_back(Box("free", Bytes().zeros(4)));
      moofChildren.push_back(Box("traf", trafChildren));
      after.push_back(Box("moof", moofChildren));
    }
    const Layout layout = lay(moovChildren, after);
    ReaderFixture f(layout.bytes);
    expectFailure<Exceptions::InvalidFormat>([&] { f.reader.initialize(); },
                                             {"reader.absoluteOffset () == this -> nextBox (): " + row.text, 8});
  }
}

// Seconds: the movie's from 'mvhd', else 'mehd', else its longest track; a
// track's from 'mdhd', else its samples' summed durations (its fragments').
TEST(Fragments, DurationsInSeconds) {
  TrackRun first = sized({10, 10, 10}, 400);
  first.withDurations = true;
  // Three samples of 512 ticks here and two of 1024 in the next run: the uneven durations mean
  // that a sum over the first fragment alone, or a count times one duration, gives a wrong total.
  for (RunSample& sample : first.samples) sample.duration = 512;
  TrackRun second = sized({10, 10}, 500);
  second.withDurations = true;
  for (RunSample& sample : second.samples) sample.duration = 1024;
  FragmentHeader video = header(1);
  video.defaultBaseIsMoof = true;
  const std::vector<Box> fragments = {moof(1, {traf(video, {builder::trun(first)})}),
                                      moof(2, {traf(video, {builder::trun(second)})}), mdat(1000)};
  // 3 x 512 + 2 x 1024 ticks at 12800 per second.
  constexpr double FRAGMENT_SECONDS = 3584.0 / 12800;
  // 24000 ticks at 48000 per second make this track 0.5 seconds long. The figure comes from its
  // 'mdhd', as the track has no samples.
  const Box audioWithDuration =
      builder::track(builder::tkhd(2), "soun",
                     {builder::stsd({builder::soundEntry(builder::SoundEntry())}), builder::stts({}),
                      builder::stsz(0, 0), builder::stsc({}), builder::stco({})},
                     builder::mdhd(48000, 24000));
  // The durations use the movie's time scale of 600: 1800 is 3.0 seconds and 900 is 1.5. Version 1
  // takes a 64-bit field and version 0 a 32-bit one.
  const Box mehd1 = builder::fullBox("mehd", 1, 0, Bytes().u64(1800));
  const Box mehd0 = builder::fullBox("mehd", 0, 0, Bytes().u32(900));
  // Declared as version 1 but holding only four bytes. Such a box is passed over, not refused, and
  // the duration falls through to the next source.
  const Box mehdWrongSize = builder::fullBox("mehd", 1, 0, Bytes().u32(900));
  struct Row {
    const char* name;
    std::uint64_t movieDuration;
    std::vector<Box> moovBoxes;  // after 'mvhd'
    // An empty optional means that the duration is unknown, which is kept apart from a duration of
    // zero.
    std::optional<double> movieSeconds;
    std::optional<double> videoSeconds;
  };
  // The first row's 1200 / 600 = 2.0 wins although a 'mehd' says 3.0. Where the longest track
  // decides, the audio's 0.5 beats the video's 3584 / 12800 = 0.28, and without audio the 0.28
  // remains.
  const std::vector<Row> rows = {
      {"mvhd gives it",
       1200,
       {emptyVideoTrack(1, 12800), audioWithDuration, mvex({builder::trex(1), mehd1})},
       2.0,
       FRAGMENT_SECONDS},
      {"mvhd unknown: mehd version 1",
       0xFFFFFFFF,
       {emptyVideoTrack(1, 12800), mvex({mehd1, builder::trex(1)})},
       3.0,
       FRAGMENT_SECONDS},
      {"mvhd 0: mehd version 0",
       0,
       {emptyVideoTrack(1, 12800), mvex({mehd0, builder::trex(1)})},
       1.5,
       FRAGMENT_SECONDS},
      {"malformed mehd: the longest track",
       0,
       {emptyVideoTrack(1, 12800), audioWithDuration, mvex({mehdWrongSize, builder::trex(1)})},
       0.5,
       FRAGMENT_SECONDS},
      {"no mehd: the longest track",
       0,
       {emptyVideoTrack(1, 12800), mvex({builder::trex(1)})},
       FRAGMENT_SECONDS,
       FRAGMENT_SECONDS},
      {"no mvex: its fragments are not mapped", 0, {emptyVideoTrack(1, 12800)}, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The movie is put together here because lay() always writes a movie duration of 0, and this
    // table has to vary it.
    std::vector<Box> moov{builder::mvhd(600, row.movieDuration)};
    moov.insert(moov.end(), row.moovBoxes.begin(), row.moovBoxes.end());
    std::vector<Box> top{builder::ftyp(), Box("moov", moov)};
    top.insert(top.end(), fragments.begin(), fragments.end());
    ReaderFixture f(builder::file(top));
    f.reader.initialize();
    EXPECT_EQ(f.reader.durationSeconds(), row.movieSeconds);
    const auto details = f.reader.trackDetails();
    EXPECT_EQ(details.at(1).durationSeconds, row.videoSeconds);
    // Only some rows have the audio track, so it is looked up after a count; at() would throw for
    // the others.
    if (details.count(2) != 0) {
      EXPECT_EQ(details.at(2).durationSeconds, 0.5);
    }
  }
}

// A writer that puts the first samples in 'moov' writes 'mdhd' and 'mvhd'
// before the fragments: their durations time the 'moov' samples only. The
// track and the movie last as long as all their samples, fragments' too.
TEST(Fragments, HeadersWrittenBeforeTheFragmentsTimeOnlyTheMoovSamples) {
  const std::uint64_t moovChunk = builder::ftyp().size() + 8;
  const Box video = builder::track(
      builder::tkhd(1), "vide",
      {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{3, 512}}), builder::stsz(10, 3),
       builder::stsc({{1, 3}}), builder::stco({static_cast<std::uint32_t>(moovChunk)})},
      builder::mdhd(12800, 1536));
  TrackRun run = sized({10, 10}, 400);
  run.withDurations = true;
  for (RunSample& sample : run.samples) sample.duration = 1024;
  FragmentHeader fragmentHeader = header(1);
  fragmentHeader.defaultBaseIsMoof = true;
  // 'mvhd' says 0.12 s at 600 ticks a second, 'mdhd' 1,536 ticks at 12,800.
  const Box moov("moov", {builder::mvhd(600, 72), video, mvex({builder::trex(1)})});
  ReaderFixture f(builder::file(
      {builder::ftyp(), mdat(30), moov, moof(1, {traf(fragmentHeader, {builder::trun(run)})}), mdat(1000)}));
  f.reader.initialize();
  // 3 x 512 + 2 x 1,024 ticks.
  EXPECT_EQ(f.reader.trackDetails().at(1).durationSeconds, 3584.0 / 12800);
  EXPECT_EQ(f.reader.durationSeconds(), 3584.0 / 12800);
  EXPECT_EQ(f.reader.trackDetails().at(1).mediaDuration, 1536u);  // as 'mdhd' says
}

// -------- PCM in fragments counts sample frames --------

// 16-bit stereo PCM: frames of 4 bytes.
constexpr std::uint64_t FRAME = 4;

// Each pair is a duration and a size. Giving both lets a test make them disagree about the number
// of frames, so that it shows which one the reader counts by.
TrackRun entries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& durationsAndSizes) {
  TrackRun run;
  run.dataOffset = 200;
  run.withDurations = true;
  run.withSizes = true;
  for (const auto& [duration, size] : durationsAndSizes) run.samples.push_back(RunSample{duration, size, 0, 0});
  return run;
}

// A run counts its bytes over the frame's; its frames have one size unless
// the run holds part of a frame, which the track's details then count.
TEST(PcmFragments, RunsCountTheirSampleFrames) {
  using Partial = Reader::PartialFrameRuns;
  struct Row {
    const char* name;
    TrackRun run;
    std::uint32_t trexSize;
    std::uint32_t frames;
    std::uint64_t size;
    // Zero here means that no single size fits all frames of the run, which happens exactly in the
    // rows marked partial.
    std::uint64_t bytesPerSample;
    bool partial;
  };
  TrackRun defaults;  // 3 entries of the track's default size
  defaults.dataOffset = 200;
  defaults.samples.resize(3);
  TrackRun classic;  // entries of one frame each, in units of frames
  classic.dataOffset = 200;
  classic.sampleCount = 480;
  // Frames come from the bytes: 9216 / 4 = 2304, and 2 + 6 = 8 bytes make 2 frames though neither
  // entry is a whole one. For 4096 + 10 = 4106 the result is 1026 with 2 bytes over, not the 1027
  // that the durations add up to. Three bytes make no frame at all.
  const Row rows[] = {
      {"packets of 1,024 frames, the last short", entries({{1024, 4096}, {1024, 4096}, {256, 1024}}), 0, 2304, 9216,
       FRAME, false},
      {"packets of the default size", defaults, 4096, 3072, 12288, FRAME, false},
      {"frames in units of one frame", classic, 1, 480, 1920, FRAME, false},
      {"entries that split frames, whole frames together", entries({{1, 2}, {1, 6}}), 0, 2, 8, FRAME, false},
      {"a run that ends inside a frame", entries({{1024, 4096}, {3, 10}}), 0, 1026, 4106, 0, true},
      {"a run shorter than a frame", entries({{1, 3}}), 0, 0, 3, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = lay({emptyAudioTrack(2), mvex({builder::trex(2, 0, row.trexSize)})},
                              {moof(1, {traf(header(2), {builder::trun(row.run)})}), mdat(20000)});
    ReaderFixture f(layout.bytes);
    f.reader.initialize();
    Reader::Chunk chunk;
    // This stops the test if no chunk comes, because the checks below read its fields.
    ASSERT_TRUE(f.reader.nextChunk(chunk));
    EXPECT_EQ(chunk.sampleCount, row.frames);
    EXPECT_EQ(chunk.size, row.size);
    EXPECT_EQ(chunk.bytesPerSample, row.bytesPerSample);
    const std::optional<Partial> partial = f.reader.trackDetails().at(2).partialFrameRuns;
    ASSERT_EQ(partial.has_value(), row.partial);
    if (partial) {
      EXPECT_EQ(partial->count, 1u);
      // The partial run is identified by where its data starts in the file, not by its 'moof' or
      // its index.
      EXPECT_EQ(partial->firstOffset, layout.at[0] + 200);
    }
  }
}

// Runs not whole frames are counted over the whole track, the first named.
TEST(PcmFragments, EveryRunNotWholeFramesIsCounted) {
  const Layout layout = lay({emptyAudioTrack(2), mvex({builder::trex(2)})},
                            {moof(1, {traf(header(2), {builder::trun(entries({{4, 16}}))})}), mdat(300),
                             moof(2, {traf(header(2), {builder::trun(entries({{4, 15}}))})}), mdat(300),
                             moof(3, {traf(header(2), {builder::trun(entries({{4, 17}}))})}), mdat(300)});
  ReaderFixture f(layout.bytes);
  f.reader.initialize();
  // The runs hold 16, 15 and 17 bytes. The first divides by 4 and is not counted; the other two
  // leave 3 bytes and 1 byte over, so the count is 2 and the second run is the one named.
  const auto partial = f.reader.trackDetails().at(2).partialFrameRuns;
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->count, 2u);
  EXPECT_EQ(partial->firstOffset, layout.at[2] + 200);
  // The sample count is rounded down, but the size keeps the odd bytes: 15 bytes are delivered as
  // 3 frames and 17 as 4, so no data is dropped from the chunks.
  EXPECT_EQ(deliverAll(f.reader),
            (std::vector<DeliveredChunk>{
                {2, 4, layout.at[0] + 200, 16}, {2, 3, layout.at[2] + 200, 15}, {2, 4, layout.at[4] + 200, 17}}));
}

// A track with samples in 'moov' and in fragments counts frames in both:
// 'moov' counts one frame per unit of its table, the fragments their bytes.
TEST(PcmFragments, SamplesInMoovAndInFragmentsCountOneUnit) {
  builder::SoundEntry entry;
  entry.coding = "sowt";
  // 'moov' holds 1,920 frames in one chunk, at the 'mdat' after 'ftyp'.
  const std::uint64_t moovChunk = builder::ftyp().size() + 8;
  // The table has 1,920 units of size 1, all in one chunk. Size 1 again stands for a whole frame,
  // so the chunk covers 1920 x 4 = 7680 bytes.
  const Box audio =
      builder::track(2, "soun", NO_NAME,
                     {builder::stsd({builder::soundEntry(entry)}), builder::stts({{1920, 1}}), builder::stsz(1, 1920),
                      builder::stsc({{1, 1920}}), builder::stco({static_cast<std::uint32_t>(moovChunk)})},
                     48000);
  const Box moov("moov", {builder::mvhd(600, 0), audio, mvex({builder::trex(2)})});
  // The fragment's decode time of 1920 continues where the samples in 'moov' end. Its two entries
  // hold 4096 + 3584 = 7680 bytes, again 1,920 frames.
  const Box fragment =
      moof(1, {traf(header(2), {builder::tfdt(1920), builder::trun(entries({{1024, 4096}, {896, 3584}}))})});
  // The media data goes before 'moov', so the chunk offset stored inside 'moov' does not depend on
  // the size of 'moov' itself.
  const std::vector<std::uint8_t> bytes =
      builder::file({builder::ftyp(), mdat(1920 * FRAME), moov, fragment, mdat(8000)});
  // The first chunk's start plus its 7680 bytes is the end of the 'mdat'; adding the size of
  // 'moov' gives the start of the fragment.
  const std::uint64_t moofAt = moovChunk + 1920 * FRAME + moov.size();
  ReaderFixture f(bytes);
  f.reader.initialize();
  EXPECT_EQ(deliverAll(f.reader),
            (std::vector<DeliveredChunk>{{2, 1920, moovChunk, 7680}, {2, 1920, moofAt + 200, 7680}}));
  // Both parts are summed in the track's time scale: 1920 + 1024 + 896 = 3840 ticks, and 3840 /
  // 48000 = 0.08 seconds.
  EXPECT_EQ(f.reader.trackDetails().at(2).durationSeconds, 0.08);
}

// The sample cursor reads fragment runs as it reads tables: sizes from each
// 'trun', decode times from 'tfdt', sync states from the sample flags, and
// composition offsets. A run whose 'trun' follows its data is not placed.
TEST(Fragments, TheSampleCursorReadsEachRunsOwnEntries) {
  constexpr std::uint32_t NON_SYNC = 0x00010000;
  TrackRun first = sized({10, 20, 30}, 300);
  first.withDurations = first.withFlags = first.withCompositionOffsets = true;
  first.samples[0] = {512, 10, 0, 1024};
  first.samples[1] = {512, 20, NON_SYNC, 0};
  first.samples[2] = {512, 30, NON_SYNC, 512};
  FragmentHeader video = header(1);
  video.defaultBaseIsMoof = true;
  const Box firstMoof = moof(1, {traf(video, {builder::tfdt(1000), builder::trun(first)})});
  // The second fragment's data lies in the 'mdat' before it.
  const std::int32_t back = -static_cast<std::int32_t>(600 + 8 - 400);
  const Box secondMoof = moof(2, {traf(video, {builder::tfdt(5000), builder::trun(sized({7, 8}, back))})});
  const Layout layout =
      lay({emptyVideoTrack(1, 12800), mvex({builder::trex(1)})}, {firstMoof, mdat(600), secondMoof, mdat(100)});
  ReaderFixture f(layout.bytes);
  f.reader.initialize();
  auto cursor = f.reader.sampleCursor(1);
  ASSERT_TRUE(cursor.has_value());
  std::vector<Reader::Sample> samples;
  Reader::Sample s;
  while (cursor->next(s)) samples.push_back(s);
  ASSERT_EQ(samples.size(), 5u);
  const std::uint64_t data = layout.at[0] + 300;
  struct Row {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t decodeTime;
    std::int32_t compositionOffset;
    bool sync;
  };
  const Row rows[] = {{data, 10, 1000, 1024, true}, {data + 10, 20, 1512, 0, false}, {data + 30, 30, 2024, 512, false}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(samples[k].located);
    EXPECT_EQ(samples[k].chunk, 0u);
    EXPECT_EQ(samples[k].offset, rows[k].offset);
    EXPECT_EQ(samples[k].size, rows[k].size);
    EXPECT_EQ(samples[k].decodeTime, rows[k].decodeTime);
    EXPECT_EQ(samples[k].duration, 512u);
    EXPECT_EQ(samples[k].compositionOffset, rows[k].compositionOffset);
    EXPECT_EQ(samples[k].sync, rows[k].sync);
  }
  const std::uint64_t secondData = layout.at[2] + back;
  for (std::size_t k = 3; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(samples[k].located);
    EXPECT_EQ(samples[k].chunk, 1u);
    EXPECT_EQ(samples[k].chunkOffset, secondData);
    EXPECT_EQ(samples[k].offset, secondData);
    EXPECT_EQ(samples[k].size, 0u);
    EXPECT_EQ(samples[k].decodeTime, 5000u);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
