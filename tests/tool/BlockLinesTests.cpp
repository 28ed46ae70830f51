// The tool's block lines, written in place with kept texts and carried
// indices, against the same lines formatted plainly with printf: digit
// counts at every power of ten, the widest values, track IDs of one to ten
// digits, texts that change along a track, tracks that share a slot, and
// output that crosses the buffer's size.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "BlockLines.h"
#include "Output.h"

namespace quilm {
namespace testing {
namespace {

using tool::MP4Reader;

std::string printed(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  const int length = std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return std::string(text, static_cast<std::size_t>(length));
}

// 0, 1, and each power of ten with its neighbours, up to the largest value.
std::vector<std::uint64_t> digitBoundaries(std::uint64_t largest) {
  std::vector<std::uint64_t> values = {0, 1, 2, largest - 1, largest};
  for (std::uint64_t power = 10;; power *= 10) {
    for (const std::uint64_t value : {power - 1, power, power + 1}) {
      if (value <= largest) values.push_back(value);
    }
    if (power > largest / 10) break;
  }
  return values;
}

const std::vector<std::uint64_t> OFFSETS = digitBoundaries(UINT64_MAX);
const std::vector<std::uint64_t> COUNTS = digitBoundaries(UINT32_MAX);
// One to ten digits, and IDs that share their low bits (1, 17, 33).
const std::vector<std::uint32_t> TRACK_IDS = {1, 17, 9, 10, 33, 12345, 99999999, 1000000000, UINT32_MAX, 0};

// Chunks whose every field takes each boundary value, on tracks that
// alternate, with runs where the sample count or size repeats along a
// track.
std::vector<MP4Reader::Chunk> chunkTable() {
  std::vector<MP4Reader::Chunk> chunks;
  const std::size_t rows = OFFSETS.size() * 3;
  for (std::size_t i = 0; i < rows; ++i) {
    MP4Reader::Chunk chunk;
    chunk.trackId = TRACK_IDS[i % TRACK_IDS.size()];
    chunk.sampleCount = static_cast<std::uint32_t>(COUNTS[(i / 4) % COUNTS.size()]);
    chunk.offset = OFFSETS[i % OFFSETS.size()];
    chunk.size = i % 5 == 0 ? 7680 : OFFSETS[(i * 7) % OFFSETS.size()];
    chunks.push_back(chunk);
  }
  // The widest line, twice: its tail made, then kept.
  MP4Reader::Chunk widest;
  widest.trackId = UINT32_MAX;
  widest.sampleCount = UINT32_MAX;
  widest.offset = UINT64_MAX;
  widest.size = UINT64_MAX;
  chunks.insert(chunks.end(), 3, widest);
  return chunks;
}

std::string plainJson(bool first, const MP4Reader::Chunk& c) {
  return printed("%s{\"trackId\": %" PRIu32 ", \"sampleCount\": %" PRIu32 ", \"offset\": %" PRIu64
                 ", \"size\": %" PRIu64 "}",
                 first ? "" : ", ", c.trackId, c.sampleCount, c.offset, c.size);
}

std::string plainText(std::uint64_t index, const MP4Reader::Chunk& c) {
  return printed("%-6" PRIu64 " %7" PRIu32 " %10" PRIu32 " %15" PRIu64 " %11" PRIu64 "\n", index, c.trackId,
                 c.sampleCount, c.offset, c.size);
}

template <typename Lines, typename Index>
std::string writtenLine(Lines& lines, Index index, const MP4Reader::Chunk& chunk) {
  // Filled with a mark, so that a byte past the line's end never counts;
  // exactly the room a writer asks for, so that the sanitizer build sees a
  // write past it.
  std::vector<char> room(Lines::MOST, '#');
  char* const begin = room.data();
  return std::string(begin, lines.write(begin, index, chunk));
}

TEST(BlockLines, DigitsOfEveryLengthAsPrintfGivesThem) {
  for (const std::uint64_t value : OFFSETS) {
    const std::string expected = printed("%" PRIu64, value);
    EXPECT_EQ(tool::decimalDigits(value), expected.size()) << value;
    char text[32];
    EXPECT_EQ(std::string(text, tool::decimal(text, value)), expected);
    char* const end = text + sizeof text;
    EXPECT_EQ(std::string(tool::digitsBefore(end, value), end), expected);
  }
}

TEST(BlockLines, JsonEntriesAsPrintfGivesThem) {
  tool::JsonBlockLines lines;
  const std::vector<MP4Reader::Chunk> chunks = chunkTable();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The first entry of a list, and again later: no ", " before it.
    const bool first = i == 0 || i == 7;
    EXPECT_EQ(writtenLine(lines, first, chunks[i]), plainJson(first, chunks[i])) << i;
  }
}

TEST(BlockLines, TextLinesAsPrintfGivesThem) {
  const std::vector<MP4Reader::Chunk> chunks = chunkTable();
  // Runs of indices that carry into a new digit (the sixth fills the
  // column, the seventh widens it), and indices that jump back and forth.
  const std::vector<std::pair<std::uint64_t, std::size_t>> runs = {
      {0, 130}, {99990, 20}, {999995, 10}, {5, 3}, {UINT64_MAX - 2, 3}, {9999999999999999990ULL, 15}};
  std::size_t row = 0;
  for (const auto& [start, length] : runs) {
    tool::TextBlockLines lines;
    for (std::uint64_t index = start; index - start < length; ++index) {
      const MP4Reader::Chunk& chunk = chunks[row++ % chunks.size()];
      EXPECT_EQ(writtenLine(lines, index, chunk), plainText(index, chunk)) << index;
    }
  }
  // One writer over indices that do not follow one another, on the widest
  // chunk.
  tool::TextBlockLines lines;
  for (const std::uint64_t index : {std::uint64_t{7}, std::uint64_t{8}, std::uint64_t{3}, std::uint64_t{999999},
                                    std::uint64_t{1000000}, std::uint64_t{0}, UINT64_MAX}) {
    EXPECT_EQ(writtenLine(lines, index, chunks.back()), plainText(index, chunks.back())) << index;
  }
}

// The lines of many blocks through the tool's output buffer, which writes
// them out in large pieces, against the plain lines one after another.
TEST(BlockLines, ManyLinesThroughTheOutputAsPrintfGivesThem) {
  const std::vector<MP4Reader::Chunk> chunks = chunkTable();
  constexpr std::uint64_t BLOCKS = 20000;
  for (const bool json : {false, true}) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string expected;
    {
      tool::ReportBuffer staging;
      tool::Output out(file, staging);
      tool::JsonBlockLines jsonLines;
      tool::TextBlockLines textLines;
      for (std::uint64_t index = 0; index < BLOCKS; ++index) {
        const MP4Reader::Chunk& chunk = chunks[index % chunks.size()];
        if (json) {
          out.wrote(jsonLines.write(out.room(tool::JsonBlockLines::MOST), index == 0, chunk));
          expected += plainJson(index == 0, chunk);
        } else {
          out.wrote(textLines.write(out.room(tool::TextBlockLines::MOST), index, chunk));
          expected += plainText(index, chunk);
        }
      }
      ASSERT_TRUE(out.flush());
    }
    ASSERT_GT(expected.size(), 4 * tool::Output::CAPACITY);
    std::rewind(file);
    std::string written(expected.size() + 1, '\0');
    written.resize(std::fread(&written[0], 1, written.size(), file));
    std::fclose(file);
    EXPECT_TRUE(written == expected) << (json ? "json" : "text");
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
