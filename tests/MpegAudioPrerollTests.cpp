// What a selection copies of MPEG audio before the frames the video needs:
// the frames its first frame's bit reservoir reaches back into, and one for
// the filter bank, read from the frame's own header and side info.

#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;

const std::string NO_NAME(1, '\0');

// MPEG-1 layer III, 64 kbit/s, 48 kHz, mono, no CRC: 192 bytes a frame, of
// which 171 are main data after the header and 17 bytes of side info.
constexpr std::uint32_t MONO_HEADER = 0xFFFB54C0;
constexpr std::uint32_t FRAME = 192;
constexpr std::uint32_t FRAMES = 40;

// Video at 25 frames a second beside MP3 frames of 1,152 samples at 48 kHz
// (every 24 ms), one chunk each; frame k's main data begins `reaching[k]`
// bytes back. Coded as '.mp3' or as 'mp4a' whose 'esds' names MP3.
std::vector<std::uint8_t> movie(const std::vector<std::uint32_t>& reaching, bool inMp4a) {
  Bytes media;
  for (std::uint32_t k = 0; k < FRAMES; ++k) {
    const std::uint32_t begin = k < reaching.size() ? reaching[k] : 0;
    media.u32(MONO_HEADER).u16(static_cast<std::uint16_t>(begin << 7)).zeros(FRAME - 6);
  }
  media.zeros(std::size_t{FRAMES} * 10);  // the video's samples
  const std::uint32_t audioAt = static_cast<std::uint32_t>(builder::ftyp().size()) + 8;
  const std::uint32_t videoAt = audioAt + FRAMES * FRAME;
  builder::SoundEntry sound;
  sound.coding = inMp4a ? "mp4a" : ".mp3";
  if (inMp4a) sound.extra = builder::boxes({builder::esds(0x6B, {})});
  std::vector<std::uint32_t> audioChunks;
  std::vector<std::uint32_t> videoChunks;
  for (std::uint32_t k = 0; k < FRAMES; ++k) {
    audioChunks.push_back(audioAt + k * FRAME);
    videoChunks.push_back(videoAt + k * 10);
  }
  const Box audio = builder::track(builder::tkhd(2), "soun",
                                   {builder::stsd({builder::soundEntry(sound)}), builder::stts({{FRAMES, 1152}}),
                                    builder::stsz(FRAME, FRAMES), builder::stsc({{1, 1}}), builder::stco(audioChunks)},
                                   builder::mdhd(48000));
  const Box video = builder::track(1, "vide", NO_NAME,
                                   {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{FRAMES, 1}}),
                                    builder::stsz(10, FRAMES), builder::stsc({{1, 1}}), builder::stco(videoChunks)},
                                   25);
  return builder::file({builder::ftyp(), Box("mdat", media), Box("moov", {builder::mvhd(600, 0), video, audio})});
}

TEST(MpegAudioPreroll, TheReservoirAndTheFilterBankSetTheFramesBefore) {
  // Video frame 12 starts at 480 ms, inside MP3 frame 20 (480 to 504 ms).
  constexpr std::uint32_t WANTED = 20;
  struct Row {
    const char* name;
    std::uint32_t reaching;  // of frame 20
    std::uint64_t before;    // frames copied before it
  };
  const Row rows[] = {
      {"no reservoir: the filter bank's frame", 0, 1},
      {"into the frame before", 100, 2},
      {"all of the frame before", 171, 2},
      {"a byte into the one before that", 172, 3},
      {"as far as a reservoir reaches", 511, 4},
  };
  for (const bool inMp4a : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (inMp4a ? ", 'mp4a'" : ", '.mp3'"));
      std::vector<std::uint32_t> reaching(FRAMES, 0);
      reaching[WANTED] = row.reaching;
      ReaderFixture f(movie(reaching, inMp4a));
      f.reader.initialize();
      const auto selection = f.reader.selectFrames(12, 1);
      ASSERT_EQ(selection.tracks.size(), 2u);
      const auto& audio = selection.tracks[1];
      EXPECT_EQ(audio.trackId, 2u);
      EXPECT_EQ(audio.firstSample, WANTED - row.before);
      EXPECT_EQ(audio.sampleCount, row.before + 2);  // frame 12 ends at 520 ms, inside frame 21
    }
  }
}

// The first frames of the track have fewer before them than they reach for.
TEST(MpegAudioPreroll, NoMoreFramesThanTheTrackHoldsBefore) {
  std::vector<std::uint32_t> reaching(FRAMES, 0);
  reaching[1] = 511;
  ReaderFixture f(movie(reaching, false));
  f.reader.initialize();
  const auto selection = f.reader.selectFrames(0, 1);  // 0 to 40 ms: MP3 frames 0 and 1
  ASSERT_EQ(selection.tracks.size(), 2u);
  EXPECT_EQ(selection.tracks[1].firstSample, 0u);
  EXPECT_EQ(selection.tracks[1].sampleCount, 2u);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
