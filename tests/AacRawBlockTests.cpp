// The walk of AAC raw data blocks against real encoder output: ffmpeg's
// AAC encoder writes ADTS, whose headers give every frame's length, so the
// walk must find exactly each frame's length without them, and refuse
// frames cut short or altered, another channel configuration, PCM and
// zeros.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AacRawBlock.h"

namespace quilm {
namespace testing {
namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::detail::AacBlock;
using Quilm::SDK::GenericContainer::MPEG::MP4::detail::AacStreamFacts;
using Quilm::SDK::GenericContainer::MPEG::MP4::detail::measureAacRawBlock;
using Verdict = AacBlock::Verdict;

struct Encoding {
  const char* name;
  unsigned rate;
  unsigned channels;
  const char* bitRate;
  std::uint8_t samplingIndex;
  std::uint8_t configuration;
};

const Encoding ENCODINGS[] = {
    {"mono-48k-64k", 48000, 1, "64k", 3, 1},       {"mono-44k-32k", 44100, 1, "32k", 4, 1},
    {"stereo-48k-128k", 48000, 2, "128k", 3, 2},   {"stereo-44k-96k", 44100, 2, "96k", 4, 2},
    {"stereo-48k-320k", 48000, 2, "320k", 3, 2},   {"surround-48k-384k", 48000, 6, "384k", 3, 6},
    {"surround-44k-192k", 44100, 6, "192k", 4, 6}, {"mono-22k-24k", 22050, 1, "24k", 7, 1},
};

// One frame of an ADTS stream: where its raw block starts in the stream of
// blocks without headers, and its length.
struct Frame {
  std::size_t offset;
  std::size_t size;
};

struct Blocks {
  std::vector<unsigned char> bytes;  // every raw block, headers stripped
  std::vector<Frame> frames;
};

Blocks stripAdts(const std::vector<unsigned char>& adts) {
  Blocks blocks;
  std::size_t at = 0;
  while (at + 7 <= adts.size()) {
    EXPECT_EQ(adts[at], 0xFF);
    EXPECT_EQ(adts[at + 1] & 0xF0, 0xF0);
    const std::size_t header = (adts[at + 1] & 1) != 0 ? 7 : 9;
    const std::size_t length = std::size_t(adts[at + 3] & 3) << 11 | std::size_t(adts[at + 4]) << 3 | adts[at + 5] >> 5;
    EXPECT_EQ(adts[at + 6] & 3, 0) << "one raw block per frame";
    if (length <= header || at + length > adts.size()) break;
    blocks.frames.push_back({blocks.bytes.size(), length - header});
    const auto from = adts.begin() + static_cast<std::ptrdiff_t>(at);
    blocks.bytes.insert(blocks.bytes.end(), from + static_cast<std::ptrdiff_t>(header),
                        from + static_cast<std::ptrdiff_t>(length));
    at += length;
  }
  EXPECT_EQ(at, adts.size());
  return blocks;
}

// Encodes two seconds of tones with noise bursts (so that short windows,
// loud bands and quiet ones all occur), deterministically, as ADTS.
Blocks encode(const Encoding& encoding) {
  // Each test runs in a process of its own, several at once: each encodes
  // to a file of its own.
  const std::string path =
      std::string(AAC_FIXTURE_DIR) + "/" + encoding.name + "-" + std::to_string(::getpid()) + ".aac";
  std::string channels;
  for (unsigned c = 0; c < encoding.channels; ++c) {
    if (c != 0) channels += "|";
    channels += "0.4*sin(2*PI*" + std::to_string(220 * (c + 1)) + "*t)+0.5*(random(" + std::to_string(c) +
                ")-0.5)*gt(mod(t\\,0.4)\\,0.33)";
  }
  const std::string command = std::string(FFMPEG_PROGRAM) +
                              " -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc='" + channels +
                              "':s=" + std::to_string(encoding.rate) + ":d=2\" -c:a aac -b:a " + encoding.bitRate +
                              " -fflags +bitexact -flags +bitexact -threads 1 -f adts \"" + path + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return stripAdts(adts);
}

class AacRawBlock : public ::testing::TestWithParam<Encoding> {
 protected:
  void SetUp() override {
    if (std::string(FFMPEG_PROGRAM).empty()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  AacStreamFacts facts() const { return {GetParam().samplingIndex, GetParam().configuration}; }
};

TEST_P(AacRawBlock, FindsEveryFramesLengthAndRefusesItCutOrAltered) {
  const Blocks blocks = encode(GetParam());
  ASSERT_GT(blocks.frames.size(), 40u);  // two seconds of 1,024-sample frames
  const AacStreamFacts facts = this->facts();
  for (std::size_t i = 0; i < blocks.frames.size(); ++i) {
    const Frame& frame = blocks.frames[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    const unsigned char* start = blocks.bytes.data() + frame.offset;
    // With the following blocks behind it, and alone.
    const AacBlock followed = measureAacRawBlock(start, blocks.bytes.size() - frame.offset, facts);
    EXPECT_EQ(followed.verdict, Verdict::Whole);
    EXPECT_EQ(followed.size, frame.size);
    const AacBlock alone = measureAacRawBlock(start, frame.size, facts);
    EXPECT_EQ(alone.verdict, Verdict::Whole);
    EXPECT_EQ(alone.size, frame.size);
    // Cut short by one byte, or by half.
    EXPECT_EQ(measureAacRawBlock(start, frame.size - 1, facts).verdict, Verdict::Cut);
    EXPECT_EQ(measureAacRawBlock(start, frame.size / 2, facts).verdict, Verdict::Cut);
    // Its first element made a coupling channel or a program configuration.
    for (const unsigned element : {2u, 5u}) {
      std::vector<unsigned char> altered(start, start + frame.size);
      altered[0] = static_cast<unsigned char>((altered[0] & 0x1F) | element << 5);
      EXPECT_EQ(measureAacRawBlock(altered.data(), altered.size(), facts).verdict, Verdict::Invalid);
    }
  }
}

TEST_P(AacRawBlock, RefusesAnotherChannelConfiguration) {
  const Blocks blocks = encode(GetParam());
  AacStreamFacts other = facts();
  other.channelConfiguration = other.channelConfiguration == 1 ? 2 : 1;
  for (const Frame& frame : blocks.frames) {
    EXPECT_EQ(measureAacRawBlock(blocks.bytes.data() + frame.offset, frame.size, other).verdict, Verdict::Invalid);
  }
}

INSTANTIATE_TEST_SUITE_P(FfmpegEncodings, AacRawBlock, ::testing::ValuesIn(ENCODINGS),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// Bytes that are no AAC: zeros, PCM of a tone, and a JPEG's start, at every
// offset of their first kilobyte, under every configuration.
TEST(AacRawBlockRefusals, ZerosPcmAndPicturesAreNoBlocks) {
  std::vector<unsigned char> zeros(4096, 0);
  std::vector<unsigned char> pcm;
  for (int i = 0; i < 4096; ++i) {
    const int value = static_cast<int>(8000 * ((i * 37 % 200) - 100) / 100);
    pcm.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
    pcm.push_back(static_cast<unsigned char>(value & 0xFF));
  }
  std::vector<unsigned char> picture = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  picture.resize(4096, 0x55);
  struct Case {
    const char* name;
    const std::vector<unsigned char>& bytes;
  };
  for (const Case& c : {Case{"zeros", zeros}, Case{"pcm", pcm}, Case{"jpeg", picture}}) {
    for (std::uint8_t configuration = 1; configuration <= 7; ++configuration) {
      for (const std::uint8_t samplingIndex : {std::uint8_t(3), std::uint8_t(4)}) {
        for (std::size_t offset = 0; offset < 1024; ++offset) {
          const AacBlock block =
              measureAacRawBlock(c.bytes.data() + offset, c.bytes.size() - offset, {samplingIndex, configuration});
          EXPECT_NE(block.verdict, Verdict::Whole)
              << c.name << " at " << offset << ", configuration " << int(configuration);
        }
      }
    }
  }
}

TEST(AacRawBlockRefusals, FactsOutsideLowComplexityAreRefused) {
  const unsigned char end[] = {0xE0};  // an END element alone
  EXPECT_EQ(measureAacRawBlock(end, 1, {3, 0}).verdict, Verdict::Invalid);
  EXPECT_EQ(measureAacRawBlock(end, 1, {3, 8}).verdict, Verdict::Invalid);
  EXPECT_EQ(measureAacRawBlock(end, 1, {12, 1}).verdict, Verdict::Invalid);
  // A block without the configuration's channels is none.
  EXPECT_EQ(measureAacRawBlock(end, 1, {3, 1}).verdict, Verdict::Invalid);
  EXPECT_EQ(measureAacRawBlock(end, 0, {3, 1}).verdict, Verdict::Cut);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
