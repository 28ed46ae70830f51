// The sample cursor over 'moov' tables: every field of every sample as the
// tables give it, seeks in every direction, sizes read a slice at a time.

#include <numeric>

#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using Sample = Reader::Sample;

const std::string NO_NAME(1, '\0');

std::vector<std::uint8_t> movie(std::vector<Box> tracks) {
  std::vector<Box> children{builder::mvhd(600, 0)};
  for (Box& t : tracks) children.push_back(std::move(t));
  return builder::file({builder::ftyp(), Box("moov", std::move(children))});
}

// What a test states of a sample; the cursor's record has more.
struct Expected {
  std::uint64_t chunk;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t decodeTime;
  std::uint32_t duration;
  std::int32_t compositionOffset;
  bool sync;
};

void expectSample(const Sample& s, const Expected& e) {
  EXPECT_EQ(s.chunk, e.chunk);
  EXPECT_TRUE(s.located);
  EXPECT_EQ(s.offset, e.offset);
  EXPECT_EQ(s.size, e.size);
  EXPECT_EQ(s.decodeTime, e.decodeTime);
  EXPECT_EQ(s.duration, e.duration);
  EXPECT_EQ(s.compositionOffset, e.compositionOffset);
  EXPECT_EQ(s.presentationTime(), std::int64_t(e.decodeTime) + e.compositionOffset);
  EXPECT_EQ(s.sync, e.sync);
}

std::vector<Sample> allSamples(Reader::SampleCursor& cursor) {
  std::vector<Sample> samples;
  Sample s;
  while (cursor.next(s)) samples.push_back(s);
  return samples;
}

// Seven video samples in chunks of 2, 3 and 2, two durations, composition
// offsets (one negative), sync samples 1 and 5.
Box videoWithEveryTable() {
  return builder::track(1, "vide", NO_NAME,
                        {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{4, 100}, {3, 50}}),
                         builder::ctts({{1, 200}, {2, -100}, {4, 0}}, 1), builder::stss({1, 5}),
                         builder::stsz(0, 7, {10, 11, 12, 13, 14, 15, 16}), builder::stsc({{1, 2}, {2, 3}, {3, 2}}),
                         builder::stco({1000, 2000, 3000})},
                        600);
}

const Expected VIDEO_SAMPLES[] = {
    {0, 1000, 10, 0, 100, 200, true},  {0, 1010, 11, 100, 100, -100, false}, {1, 2000, 12, 200, 100, -100, false},
    {1, 2012, 13, 300, 100, 0, false}, {1, 2025, 14, 400, 50, 0, true},      {2, 3000, 15, 450, 50, 0, false},
    {2, 3015, 16, 500, 50, 0, false},
};

TEST(SampleCursor, GivesEverySampleOfTheTablesInDecodeOrder) {
  ReaderFixture f(movie({videoWithEveryTable()}));
  f.reader.initialize();
  auto cursor = f.reader.sampleCursor(1);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->sampleCount(), 7u);
  EXPECT_EQ(cursor->timeScale(), 600u);
  const std::vector<Sample> samples = allSamples(*cursor);
  ASSERT_EQ(samples.size(), std::size(VIDEO_SAMPLES));
  for (std::size_t k = 0; k < samples.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(samples[k].number, k);
    expectSample(samples[k], VIDEO_SAMPLES[k]);
  }
  EXPECT_EQ(samples[3].indexInChunk, 1u);
  EXPECT_EQ(samples[3].chunkSamples, 3u);
  EXPECT_EQ(samples[3].chunkOffset, 2000u);
}

TEST(SampleCursor, SeeksForwardBackwardAndPastTheEnd) {
  ReaderFixture f(movie({videoWithEveryTable()}));
  f.reader.initialize();
  auto cursor = f.reader.sampleCursor(1);
  ASSERT_TRUE(cursor.has_value());
  Sample s;
  // Into the middle of a chunk, to a chunk's start, back, and to where it stands.
  for (const std::uint64_t target : {3u, 5u, 1u, 1u, 6u, 0u}) {
    SCOPED_TRACE(target);
    cursor->seek(target);
    ASSERT_TRUE(cursor->next(s));
    EXPECT_EQ(s.number, target);
    expectSample(s, VIDEO_SAMPLES[target]);
  }
  cursor->seek(7);
  s.number = 99;
  EXPECT_FALSE(cursor->next(s));
  EXPECT_EQ(s.number, 99u);  // unchanged
  cursor->seek(2);
  ASSERT_TRUE(cursor->next(s));
  EXPECT_EQ(s.number, 2u);
}

TEST(SampleCursor, PcmSamplesShareTheirChunksBytesEvenly) {
  builder::SoundEntry entry;
  entry.coding = "twos";
  entry.channels = 2;
  entry.bits = 16;
  const Box audio = builder::track(2, "soun", NO_NAME,
                                   {builder::stsd({builder::soundEntry(entry)}), builder::stts({{30, 1}}),
                                    builder::stsz(1, 30), builder::stsc({{1, 10}}), builder::stco({500, 900, 1300})},
                                   48000);
  ReaderFixture f(movie({audio}));
  f.reader.initialize();
  auto cursor = f.reader.sampleCursor(2);
  ASSERT_TRUE(cursor.has_value());
  cursor->seek(13);
  Sample s;
  ASSERT_TRUE(cursor->next(s));
  expectSample(s, {1, 900 + 3 * 4, 4, 13, 1, 0, true});
  EXPECT_EQ(s.chunkSamples, 10u);
}

// Listed sizes are read a slice of entries at a time: samples on both sides
// of a slice's end come out right, in order and after a seek.
TEST(SampleCursor, ListedSizesAcrossSlicesOfTheTable) {
  constexpr std::uint32_t SAMPLES = 9000;
  std::vector<std::uint32_t> sizes(SAMPLES);
  for (std::uint32_t k = 0; k < SAMPLES; ++k) sizes[k] = k % 7 + 1;
  const std::vector<std::uint32_t> offsets{100000, 200000, 300000};  // 3000 samples each
  const Box video =
      builder::track(1, "vide", NO_NAME,
                     {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{SAMPLES, 1}}),
                      builder::stsz(0, SAMPLES, sizes), builder::stsc({{1, 3000}}), builder::stco(offsets)},
                     600);
  ReaderFixture f(movie({video}));
  f.reader.initialize();
  auto cursor = f.reader.sampleCursor(1);
  ASSERT_TRUE(cursor.has_value());
  const std::vector<Sample> samples = allSamples(*cursor);
  ASSERT_EQ(samples.size(), SAMPLES);
  for (const std::uint32_t k : {0u, 4095u, 4096u, 4097u, 5999u, 6000u, 8999u}) {
    SCOPED_TRACE(k);
    const std::uint32_t first = k / 3000 * 3000;
    const std::uint64_t before = std::accumulate(sizes.begin() + first, sizes.begin() + k, std::uint64_t(0));
    EXPECT_EQ(samples[k].offset, offsets[k / 3000] + before);
    EXPECT_EQ(samples[k].size, sizes[k]);
    EXPECT_EQ(samples[k].decodeTime, k);
  }
  cursor->seek(4100);
  Sample s;
  ASSERT_TRUE(cursor->next(s));
  EXPECT_EQ(s.offset, samples[4100].offset);
  EXPECT_EQ(s.size, samples[4100].size);
}

TEST(SampleCursor, NoCursorForATrackTheMapDoesNotHoldInSampleOrder) {
  ReaderFixture f(movie({videoWithEveryTable()}));
  EXPECT_FALSE(f.reader.sampleCursor(1).has_value());  // before initialize
  f.reader.initialize();
  EXPECT_FALSE(f.reader.sampleCursor(2).has_value());
  EXPECT_TRUE(f.reader.sampleCursor(1).has_value());
  // Chunks listed out of offset order are sorted by the map, which then no
  // longer knows their samples' order: no cursor rather than a wrong one.
  const Box shuffled =
      builder::track(1, "vide", NO_NAME,
                     {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{4, 1}}),
                      builder::stsz(0, 4, {10, 20, 30, 40}), builder::stsc({{1, 2}}), builder::stco({3000, 1000})},
                     600);
  ReaderFixture out(movie({shuffled}));
  out.reader.initialize();
  EXPECT_FALSE(out.reader.sampleCursor(1).has_value());
}

}  // namespace
}  // namespace testing
}  // namespace quilm
