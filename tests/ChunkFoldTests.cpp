// The fold of one track's tables into chunks and frames, on plain tables:
// each row's expected chunks are expanded naively from its runs, sizes and
// offsets, one chunk at a time. The fold reads the sizes and offsets from
// tables held in memory and from their bytes in a file, in slices whose
// boundaries the tables cross.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkFold.h"
#include "TableRefusals.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
namespace detail = Quilm::SDK::GenericContainer::MPEG::MP4::detail;
using RunInfo = Quilm::SDK::Essence::MPEG::ChunkRun;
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

// How the fold is fed the sizes and offsets: from tables held in memory,
// or from their big-endian bytes in a file ('stco' or 'co64', optionally
// split over two boxes each), `slice` entries at a time.
struct Feed {
  const char* name;
  bool file;
  std::uint32_t offsetWidth;  // 4 or 8, for a file
  std::size_t slice;
  bool twoBoxes;
};
const Feed FEEDS[] = {
    {"held, whole slices", false, 0, detail::ENTRIES_PER_SLICE, false},
    {"held, slices of 2", false, 0, 2, false},
    {"'stco', whole slices", true, 4, detail::ENTRIES_PER_SLICE, false},
    {"'co64', whole slices", true, 8, detail::ENTRIES_PER_SLICE, false},
    {"'stco', slices of 3, two boxes", true, 4, 3, true},
    {"'co64', slices of 1, two boxes", true, 8, 1, true},
};

bool fits(const Tables& t, const Feed& feed) {
  if (!feed.file || feed.offsetWidth == 8) return true;
  return std::all_of(t.offsets.begin(), t.offsets.end(), [](std::uint64_t o) { return o <= 0xFFFFFFFFu; });
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::uint32_t width) {
  for (std::uint32_t i = width; i-- > 0;) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Lays `values` out in `bytes` as one stretch, or two (the second after a
// gap, as a second box's entries lie), and says where.
template <typename T>
std::vector<detail::EntryStretch> layOut(std::vector<std::uint8_t>& bytes, const std::vector<T>& values,
                                         std::uint32_t width, bool twoBoxes) {
  const std::size_t split = twoBoxes ? values.size() / 2 : values.size();
  std::vector<detail::EntryStretch> stretches;
  std::size_t from = 0;
  for (const std::size_t to : {split, values.size()}) {
    bytes.resize(bytes.size() + 13, 0xEE);  // a gap of bytes that are no entries
    stretches.push_back({bytes.size(), to - from, width});
    for (std::size_t v = from; v < to; ++v) putBigEndian(bytes, values[v], width);
    from = to;
  }
  return stretches;
}

RecordingSink fold(const Tables& t, const Feed& feed = FEEDS[0]) {
  RecordingSink sink;
  const auto run = [&](detail::EntrySource<std::uint32_t>& sizes, detail::EntrySource<std::uint64_t>& offsets) {
    const detail::SampleTables tables{t.runs, t.commonSize, sizes, offsets, t.factor, t.frames, t.frameBudget};
    detail::foldChunks(tables, sink);
  };
  if (!feed.file) {
    const Array<std::uint32_t> sizes = arrayOf(t.sizes);
    const Array<std::uint64_t> offsets = arrayOf(t.offsets);
    detail::HeldEntries<std::uint32_t> sizeEntries(sizes, feed.slice);
    detail::HeldEntries<std::uint64_t> offsetEntries(offsets, feed.slice);
    run(sizeEntries, offsetEntries);
    return sink;
  }
  std::vector<std::uint8_t> bytes;
  const auto sizeStretches = layOut(bytes, t.sizes, 4, feed.twoBoxes);
  const auto offsetStretches = layOut(bytes, t.offsets, feed.offsetWidth, feed.twoBoxes);
  SliceStack stack(bytes);
  detail::FileEntries<std::uint32_t> sizeEntries(stack.source, stack.reader, sizeStretches, feed.slice);
  detail::FileEntries<std::uint64_t> offsetEntries(stack.source, stack.reader, offsetStretches, feed.slice);
  run(sizeEntries, offsetEntries);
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

void expectNaiveExpansion(const Tables& tables, const Feed& feed) {
  std::vector<FoldedChunk> chunks;
  std::vector<Frame> frames;
  expandNaively(tables, chunks, frames);
  const RecordingSink sink = fold(tables, feed);
  EXPECT_EQ(sink.chunks, chunks);
  EXPECT_EQ(sink.frames, frames);
  for (const FrameChunk& f : sink.frameChunks) {
    ASSERT_LT(f.chunk, sink.chunks.size());
    EXPECT_EQ(sink.chunks[f.chunk].offset, f.offset);
  }
  if (!tables.runs.empty()) {
    EXPECT_EQ(sink.begun, 1);
    EXPECT_EQ(sink.announced, tables.offsets.size());
  }
}

TEST(ChunkFold, MatchesANaiveExpansionOfTheTables) {
  struct Row {
    const char* name;
    Tables tables;
  };
  const Row rows[] = {
      {"one run, common size", {{{1, 1024}}, 1, {}, {1000, 9000, 17000}, 4}},
      {"common-size frames", {{{1, 2}, {2, 3}}, 4096, {}, {10, 20, 30}, 1, true}},
      {"per-sample sizes, runs of two then one", {{{1, 2}, {3, 1}}, 0, {100, 200, 300, 400, 500}, {50, 60, 70}}},
      {"per-sample sizes of frames", {{{1, 2}, {3, 1}}, 0, {100, 200, 300, 400, 500}, {50, 60, 70}, 1, true}},
      {"three runs", {{{1, 3}, {2, 1}, {4, 2}}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 20, 30, 40, 50}, 1, true}},
      {"a run of no samples", {{{1, 0}}, 0, {}, {10, 20}}},
      {"no samples beside samples", {{{1, 2}, {2, 0}, {3, 1}}, 0, {7, 8, 9}, {10, 20, 30}}},
      {"offsets out of order stay in table order", {{{1, 1}}, 0, {5, 6, 7}, {300, 100, 200}}},
      {"repeated offsets are all folded", {{{1, 1}}, 4, {}, {64, 64, 64}}},
      {"sizes beyond 32 bits", {{{1, 4}}, 0xFFFFFFFFu, {}, {8}}},
      {"classic PCM: units times bytes per frame", {{{1, 1920}, {2, 960}}, 1, {}, {0, 1ull << 40}, 6}},
      {"no chunks, one run", {{{1, 4}}, 1, {}, {}}},
      {"no chunks, no runs", {{}, 1, {}, {}}},
  };
  for (const Row& row : rows) {
    for (const Feed& feed : FEEDS) {
      if (!fits(row.tables, feed)) continue;
      SCOPED_TRACE(std::string(row.name) + ", " + feed.name);
      expectNaiveExpansion(row.tables, feed);
    }
  }
}

// Tables of a slice's length and around it, and of several slices, with
// sample-to-chunk runs that switch inside and across slices: the fold reads
// each slice of offsets and sizes once, whatever the boundaries.
TEST(ChunkFold, MatchesANaiveExpansionAcrossSliceBoundaries) {
  const std::size_t slice = detail::ENTRIES_PER_SLICE;
  const std::size_t lengths[] = {1, slice - 1, slice, slice + 1, 3 * slice + 17};
  for (const std::size_t chunks : lengths) {
    Tables listed{{{1, 2}}, 0, {}, {}, 1, true};
    if (chunks > 3) listed.runs.push_back({static_cast<std::uint32_t>(chunks / 2), 3});
    if (chunks > 5) listed.runs.push_back({static_cast<std::uint32_t>(chunks - 2), 1});
    for (std::size_t c = 1; c <= chunks; ++c) {
      listed.offsets.push_back(1000 + 7919 * c + (c % 5 == 0 ? 0x100000000ull : 0));
      std::uint32_t samples = 0;
      for (const RunInfo& run : listed.runs) {
        if (run.firstChunck <= c) samples = run.samplesPerChunck;
      }
      for (std::uint32_t k = 0; k < samples; ++k) listed.sizes.push_back(static_cast<std::uint32_t>(100 + c + k));
    }
    Tables common = listed;
    common.commonSize = 2048;
    common.sizes.clear();
    common.frames = false;
    Tables narrow = listed;
    for (std::uint64_t& offset : narrow.offsets) offset &= 0xFFFFFFFFu;
    const Feed feeds[] = {{"held", false, 0, slice, false},
                          {"'stco'", true, 4, slice, false},
                          {"'co64'", true, 8, slice, false},
                          {"'co64', two boxes", true, 8, slice, true}};
    for (const Feed& feed : feeds) {
      for (const Tables* tables : {&listed, &common, &narrow}) {
        if (!fits(*tables, feed)) continue;
        SCOPED_TRACE(std::to_string(chunks) + " chunks, " + feed.name + (tables->commonSize != 0 ? ", common" : ""));
        expectNaiveExpansion(*tables, feed);
      }
    }
  }
}

TEST(ChunkFold, RefusesTablesThatDisagree) {
  for (const TableRefusal& row : tableRefusals()) {
    for (const Feed& feed : FEEDS) {
      SCOPED_TRACE(std::string(row.name) + ", " + feed.name);
      Tables tables{{}, row.commonSize, row.sizes, {row.offsets.begin(), row.offsets.end()}};
      for (const builder::Run& run : row.runs) tables.runs.push_back({run.firstChunk, run.samplesPerChunk});
      const auto f = [&] { fold(tables, feed); };
      if (row.assertion) {
        expectFailure<Exceptions::Assertion>(f, {row.text, 1});
      } else {
        expectFailure<Exceptions::InvalidFormat>(f, {row.text, 8});
      }
    }
  }
}

// Runs that repeat their first chunk keep the second's count for good:
// frames are counted as they are given, whatever the runs say, and held to
// the budget the caller gives.
TEST(ChunkFold, RefusesCommonSizeFramesBeyondTheBudget) {
  const Tables tables{{{1, 2}, {1, 4000000}, {1, 1}}, 8, {}, {10, 20}, 1, true, 1000};
  for (const Feed& feed : FEEDS) {
    SCOPED_TRACE(feed.name);
    expectFailure<Exceptions::InvalidFormat>(
        [&] { fold(tables, feed); },
        {"unbackedFrames <= tables.frameBudget: SampleSizeBox claims more frames than the file holds bytes.", 8});
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
