// QuickTime sound descriptions of version 1 and 2: their extra fields, the
// audio parameters they give the track record, and the chunk sizes of
// classic files that use them.

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using namespace Quilm::SDK::Essence::MPEG;
using builder::Box;
using builder::SoundEntry;

// The version and the extra bytes are passed separately and nothing here matches them up, so a
// test can pair version 1 with too few bytes. Fields not set here keep the defaults of SoundEntry.
SoundEntry entryOf(const char* coding, std::uint16_t version, std::uint16_t channels, std::uint16_t bits,
                   std::uint32_t rate, const builder::Bytes& extra) {
  SoundEntry e;
  e.coding = coding;
  e.version = version;
  e.channels = channels;
  e.bits = bits;
  e.rate = rate;
  e.extra = extra;
  return e;
}

// Loads one audio entry that is the only box in its stream, starting at offset 0. The handler type
// is set before load, and the closing check requires the reader to stop exactly at the end of the
// box, including when the extra fields are too short to be used.
MP4SampleEntry loadAudioEntry(const SoundEntry& entry) {
  SliceStack s(builder::file({builder::soundEntry(entry)}));
  MP4SampleEntry loaded;
  loaded.handlerType = MP4HANDLER_REFERENCE_AUDIO;
  loaded.load(s.reader);
  EXPECT_EQ(s.reader.absoluteOffset(), builder::soundEntry(entry).size());
  return loaded;
}

TEST(SoundDescription, ReadsTheFieldsOfEachVersion) {
  const MP4SampleEntry v0 = loadAudioEntry(entryOf("twos", 0, 2, 16, 48000, {}));
  EXPECT_EQ(v0.audio.version, 0u);
  EXPECT_FALSE(v0.audio.hasVersion1Fields);
  EXPECT_FALSE(v0.audio.hasVersion2Fields);

  const MP4SampleEntry v1 = loadAudioEntry(entryOf("in32", 1, 1, 16, 48000, builder::soundVersion1(1, 4, 4, 2)));
  EXPECT_EQ(v1.audio.version, 1u);
  // ASSERT rather than EXPECT: without the version 1 fields the comparisons below would mean
  // nothing, so the test ends here.
  ASSERT_TRUE(v1.audio.hasVersion1Fields);
  EXPECT_EQ(v1.audio.version1.samplesPerPacket, 1u);
  EXPECT_EQ(v1.audio.version1.bytesPerPacket, 4u);
  EXPECT_EQ(v1.audio.version1.bytesPerFrame, 4u);
  EXPECT_EQ(v1.audio.version1.bytesPerSample, 2u);
  EXPECT_EQ(v1.audio.bitsPerSample, 16u);  // the version 0 field stays as read

  // The version 0 fields (3 channels, 16 bits, rate 1) deliberately differ from the version 2 ones
  // (2 channels, 24 bits, 96000), so a mix-up between the two sets shows.
  const MP4SampleEntry v2 =
      loadAudioEntry(entryOf("lpcm", 2, 3, 16, 1, builder::soundVersion2(96000.0, 2, 24, 0xC, 6, 1)));
  ASSERT_TRUE(v2.audio.hasVersion2Fields);
  EXPECT_EQ(v2.audio.channelCount, 3u);
  EXPECT_EQ(v2.audio.version2.structSize, 72u);
  EXPECT_EQ(v2.audio.version2.sampleRate, 96000.0);
  EXPECT_EQ(v2.audio.version2.channelCount, 2u);
  EXPECT_EQ(v2.audio.version2.constant, 0x7F000000u);
  EXPECT_EQ(v2.audio.version2.bitsPerChannel, 24u);
  EXPECT_EQ(v2.audio.version2.formatFlags, 0xCu);
  EXPECT_EQ(v2.audio.version2.bytesPerPacket, 6u);
  EXPECT_EQ(v2.audio.version2.framesPerPacket, 1u);
}

// Version 1 adds four 32-bit fields, 16 bytes, and gets 8 here; version 2 adds 36 bytes and gets
// 20. Loading must not fail: the flag stays false, and the version 0 values remain in use.
TEST(SoundDescription, EntriesTooShortForTheirVersionAreReadAsVersionZero) {
  builder::Bytes eight;
  eight.zeros(8);
  const MP4SampleEntry v1 = loadAudioEntry(entryOf("twos", 1, 2, 16, 48000, eight));
  EXPECT_FALSE(v1.audio.hasVersion1Fields);
  builder::Bytes twenty;
  twenty.zeros(20);
  const MP4SampleEntry v2 = loadAudioEntry(entryOf("lpcm", 2, 3, 16, 1, twenty));
  EXPECT_FALSE(v2.audio.hasVersion2Fields);
  EXPECT_EQ(v2.audio.channelCount, 3u);
}

// The entry is the input; the numbers after it are what the track record must hold, which can
// differ from the entry's own version 0 fields.
struct RecordCase {
  const char* name;
  SoundEntry entry;
  std::uint16_t channels, bits;
  std::uint32_t rate;
  std::uint16_t version;
};

TEST(SoundDescription, GivesTheTrackRecordTheRealParameters) {
  // For uncompressed version 1 codings the bits come from the bytes per packet, which count one
  // channel: stereo fl32 has 4, giving 32 bits, while its 8 bytes per frame would give 64. With 0
  // bytes per packet, or for ima4 with 64 samples in 34 bytes, the stored 16 stays. Version 2
  // rates lose their fraction, 44100.9 becoming 44100. A negative rate, or 70000 channels and 2^20
  // bits, which exceed 16 bits, leave the version 0 values in place.
  const RecordCase cases[] = {
      {"classic twos", entryOf("twos", 0, 2, 16, 48000, {}), 2, 16, 48000, 0},
      {"version 1 in32", entryOf("in32", 1, 1, 16, 48000, builder::soundVersion1(1, 4, 4, 2)), 1, 32, 48000, 1},
      {"version 1 fl32", entryOf("fl32", 1, 2, 16, 44100, builder::soundVersion1(1, 4, 8, 2)), 2, 32, 44100, 1},
      {"version 1 fl64", entryOf("fl64", 1, 2, 16, 44100, builder::soundVersion1(1, 8, 16, 2)), 2, 64, 44100, 1},
      {"version 1 in24 stays 24", entryOf("in24", 1, 2, 16, 48000, builder::soundVersion1(1, 3, 6, 2)), 2, 24, 48000,
       1},
      {"version 1 without bytes per packet", entryOf("in32", 1, 2, 16, 48000, builder::soundVersion1(1, 0, 0, 0)), 2,
       16, 48000, 1},
      {"version 1 compressed keeps its bits", entryOf("ima4", 1, 2, 16, 48000, builder::soundVersion1(64, 34, 68, 2)),
       2, 16, 48000, 1},
      {"version 2 lpcm", entryOf("lpcm", 2, 3, 16, 1, builder::soundVersion2(96000.0, 2, 24, 0xC, 6, 1)), 2, 24, 96000,
       2},
      {"version 2 rate with a fraction", entryOf("lpcm", 2, 3, 16, 1, builder::soundVersion2(44100.9, 6, 32, 0, 24, 1)),
       6, 32, 44100, 2},
      {"version 2 values out of range stay",
       entryOf("lpcm", 2, 3, 16, 1, builder::soundVersion2(-5.0, 70000, 1u << 20, 0, 6, 1)), 3, 16, 1, 2},
  };
  for (const RecordCase& c : cases) {
    // The chunk offset table is empty, since only the record matters here; a single run with no
    // chunks still has to initialize.
    const Box track = builder::track(2, "soun", std::string(1, '\0'),
                                     {builder::stsd({builder::soundEntry(c.entry)}), builder::stsz(1, 0),
                                      builder::stsc({{1, 1}}), builder::stco({})});
    ReaderFixture f(builder::file({builder::ftyp(), Box("moov", {builder::mvhd(600, 0), track})}));
    // Looked up by track id: the movie's only track has id 2.
    const auto record = f.reader.initialize().at(2);
    EXPECT_EQ(record.channelCount, c.channels) << c.name;
    EXPECT_EQ(record.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(record.sampleRate, c.rate) << c.name;
    EXPECT_EQ(record.soundDescriptionVersion, c.version) << c.name;
  }
}

TEST(SoundDescription, ClassicSizedChunksOfNewerCodingsTileTheMediaData) {
  struct Row {
    const char* name;
    SoundEntry entry;
    // Bytes of one sample across all channels: stereo in32 takes 2 * 4 = 8, where the version 0
    // field of 16 bits would give 4.
    std::uint32_t bytesPerFrame;
  };
  const Row rows[] = {
      {"in32 version 1", entryOf("in32", 1, 2, 16, 48000, builder::soundVersion1(1, 4, 8, 2)), 8},
      {"fl32 version 1", entryOf("fl32", 1, 1, 16, 48000, builder::soundVersion1(1, 4, 4, 2)), 4},
      {"lpcm version 2", entryOf("lpcm", 2, 3, 16, 1, builder::soundVersion2(96000.0, 2, 24, 0xC, 6, 1)), 6},
      {"fl64 version 0", entryOf("fl64", 0, 2, 64, 48000, {}), 16},
      {"raw version 0", entryOf("raw ", 0, 1, 8, 8000, {}), 1},
  };
  for (const Row& row : rows) {
    builder::MovieSpec layout;
    layout.video.frameSizes = {100, 200, 300};
    builder::AudioTrackSpec audio;
    audio.entry = row.entry;
    // At 8 bytes a frame such a chunk spans 3840 bytes, so a wrong frame size shows up in the
    // delivered sizes.
    audio.samplesPerChunk = 480;
    audio.bytesPerFrame = row.bytesPerFrame;
    layout.audio = {audio};
    const builder::BuiltMovie built = builder::buildInterleavedMovie(layout);
    ReaderFixture f(built.bytes());
    f.reader.initialize();
    // The expected chunks come from the builder's own layout, not from the reader. The comparison
    // covers order as well as track, sample count, offset and size, so a missing or additional
    // chunk fails too.
    std::vector<DeliveredChunk> expected;
    for (const auto& c : built.chunks) expected.push_back({c.trackId, c.samples, c.offset, c.size});
    EXPECT_EQ(deliverAll(f.reader), expected) << row.name;
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
