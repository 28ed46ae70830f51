// The fold of one track's tables into chunks and frames, on plain tables:
// each row's expected chunks are expanded naively from its runs, sizes and
// offsets, one chunk at a time, with no bytes involved.

#include <cstdint>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkFold.h"
#include "TableRefusals.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
namespace detail = Quilm::SDK::GenericContainer::MPEG::MP4::detail;
using RunInfo = Quilm::SDK::Essence::MPEG::MP4SampleToChunckBox::SampleToChunckInfo;
template <typename T>
using Array = Quilm::SDK::Templates::GrowableArray<T>;

struct FoldedChunk {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t samples;
  bool operator==(const FoldedChunk& o) const { return offset == o.offset && size == o.size && samples == o.samples; }
};
std::ostream& operator<<(std::ostream& out, const FoldedChunk& c) {
  return out << "{at " << c.offset << ", " << c.size << " bytes, " << c.samples << " samples}";
}
struct Frame {
  std::uint64_t offset;
  std::uint32_t index;
  bool operator==(const Frame& o) const { return offset == o.offset && index == o.index; }
};
// A frame's chunk as the fold numbers it must be the chunk at that offset.
struct FrameChunk {
  std::uint64_t chunk;
  std::uint64_t offset;
};
std::ostream& operator<<(std::ostream& out, const Frame& f) { return out << "{" << f.offset << "#" << f.index << "}"; }

class RecordingSink : public detail::ChunkSink {
 public:
  void beginChunks(std::size_t count) override {
    ++begun;
    announced = count;
  }
  void frame(std::uint64_t chunk, std::uint64_t offset, std::uint32_t index) override {
    frames.push_back({offset, index});
    frameChunks.push_back({chunk, offset});
  }
  void chunk(std::uint64_t offset, std::uint64_t size, std::uint32_t samples) override {
    chunks.push_back({offset, size, samples});
  }
  int begun = 0;
  std::size_t announced = 0;
  std::vector<FoldedChunk> chunks;
  std::vector<Frame> frames;
  std::vector<FrameChunk> frameChunks;
};

struct Tables {
  std::vector<RunInfo> runs;
  std::uint32_t commonSize;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint64_t> offsets;
  std::uint64_t factor = 1;
  bool frames = false;
  std::uint64_t frameBudget = 1 << 20;
};

template <typename T>
Array<T> arrayOf(const std::vector<T>& values) {
  Array<T> array;
  for (const T& v : values) array.push_back(v);
  return array;
}

RecordingSink fold(const Tables& t) {
  const Array<std::uint32_t> sizes = arrayOf(t.sizes);
  const Array<std::uint64_t> offsets = arrayOf(t.offsets);
  detail::HeldEntries<std::uint32_t> sizeEntries(sizes);
  detail::HeldEntries<std::uint64_t> offsetEntries(offsets);
  const detail::SampleTables tables{t.runs,   t.commonSize, sizeEntries,  offsetEntries,
                                    t.factor, t.frames,     t.frameBudget};
  RecordingSink sink;
  detail::foldChunks(tables, sink);
  return sink;
}

// Chunk c (from 1) has the samples of the last run that starts at or
// before it; sizes are taken in order, one per sample.
void expandNaively(const Tables& t, std::vector<FoldedChunk>& chunks, std::vector<Frame>& frames) {
  std::size_t nextSize = 0;
  for (std::size_t c = 1; c <= t.offsets.size(); ++c) {
    std::uint32_t samples = 0;
    for (const RunInfo& run : t.runs) {
      if (run.firstChunck <= c) samples = run.samplesPerChunck;
    }
    std::uint64_t bytes = 0;
    for (std::uint32_t k = 0; k < samples; ++k) {
      bytes += t.commonSize != 0 ? t.commonSize : t.sizes.at(nextSize++);
      if (t.frames) frames.push_back({t.offsets[c - 1], k});
    }
    chunks.push_back({t.offsets[c - 1], bytes * t.factor, samples});
  }
}

TEST(ChunkFold, MatchesANaiveExpansionOfTheTables) {
  struct Row {
    const char* name;
    Tables tables;
  };
  const Row rows[] = {
      {"one run, common size", {{{1, 1024, 1}}, 1, {}, {1000, 9000, 17000}, 4}},
      {"common-size frames", {{{1, 2, 1}, {2, 3, 1}}, 4096, {}, {10, 20, 30}, 1, true}},
      {"per-sample sizes, runs of two then one", {{{1, 2, 1}, {3, 1, 1}}, 0, {100, 200, 300, 400, 500}, {50, 60, 70}}},
      {"per-sample sizes of frames", {{{1, 2, 1}, {3, 1, 1}}, 0, {100, 200, 300, 400, 500}, {50, 60, 70}, 1, true}},
      {"three runs",
       {{{1, 3, 1}, {2, 1, 1}, {4, 2, 1}}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 20, 30, 40, 50}, 1, true}},
      {"a run of no samples", {{{1, 0, 1}}, 0, {}, {10, 20}}},
      {"no samples beside samples", {{{1, 2, 1}, {2, 0, 1}, {3, 1, 1}}, 0, {7, 8, 9}, {10, 20, 30}}},
      {"offsets out of order stay in table order", {{{1, 1, 1}}, 0, {5, 6, 7}, {300, 100, 200}}},
      {"repeated offsets are all folded", {{{1, 1, 1}}, 4, {}, {64, 64, 64}}},
      {"sizes beyond 32 bits", {{{1, 4, 1}}, 0xFFFFFFFFu, {}, {8}}},
      {"classic PCM: units times bytes per frame", {{{1, 1920, 1}, {2, 960, 1}}, 1, {}, {0, 1ull << 40}, 6}},
      {"no chunks, one run", {{{1, 4, 1}}, 1, {}, {}}},
      {"no chunks, no runs", {{}, 1, {}, {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FoldedChunk> chunks;
    std::vector<Frame> frames;
    expandNaively(row.tables, chunks, frames);
    const RecordingSink sink = fold(row.tables);
    EXPECT_EQ(sink.chunks, chunks);
    EXPECT_EQ(sink.frames, frames);
    for (const FrameChunk& f : sink.frameChunks) {
      ASSERT_LT(f.chunk, sink.chunks.size());
      EXPECT_EQ(sink.chunks[f.chunk].offset, f.offset);
    }
    if (!row.tables.runs.empty()) {
      EXPECT_EQ(sink.begun, 1);
      EXPECT_EQ(sink.announced, row.tables.offsets.size());
    }
  }
}

TEST(ChunkFold, RefusesTablesThatDisagree) {
  for (const TableRefusal& row : tableRefusals()) {
    SCOPED_TRACE(row.name);
    Tables tables{{}, row.commonSize, row.sizes, {row.offsets.begin(), row.offsets.end()}};
    for (const builder::Run& run : row.runs) tables.runs.push_back({run.firstChunk, run.samplesPerChunk, 1});
    const auto f = [&] { fold(tables); };
    if (row.assertion) {
      expectFailure<Exceptions::Assertion>(f, {row.text, 1, FOLD_SOURCE});
    } else {
      expectFailure<Exceptions::InvalidFormat>(f, {row.text, 8, FOLD_SOURCE});
    }
  }
}

// Runs that repeat their first chunk keep the second's count for good:
// frames are counted as they are given, whatever the runs say, and held to
// the budget the caller gives.
TEST(ChunkFold, RefusesCommonSizeFramesBeyondTheBudget) {
  const Tables tables{{{1, 2, 1}, {1, 4000000, 1}, {1, 1, 1}}, 8, {}, {10, 20}, 1, true, 1000};
  expectFailure<Exceptions::InvalidFormat>(
      [&] { fold(tables); },
      {"unbackedFrames <= tables.frameBudget: SampleSizeBox claims more frames than the file holds bytes.", 8,
       FOLD_SOURCE});
}

}  // namespace
}  // namespace testing
}  // namespace quilm
