// The chunk map's cursor against a naive merge of the same runs: every
// chunk with its fields and place, from every position, for few runs and
// many; and delivery over the map with and without a selection, one chunk
// at a time and in blocks, over interleaves that repeat, break and resume.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkDelivery.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/KLV/Value.h"

namespace {

using namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail;
using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

constexpr std::uint64_t GIB4 = std::uint64_t{1} << 32;

struct Chunk {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t sampleCount;
  bool varied;  // its samples differ in size, in a run of uniform samples
};

struct PlannedRun {
  std::uint32_t trackId;
  bool uniformSamples;
  std::vector<Chunk> chunks;  // ascending offsets
};

// What a cursor shows at one position.
struct Shown {
  std::uint64_t offset;
  std::uint32_t trackId;
  std::uint32_t essenceType;
  std::uint64_t size;
  std::uint32_t sampleCount;
  std::uint64_t bytesPerSample;
  std::size_t run;
  std::size_t chunk;
  bool operator==(const Shown& o) const {
    return offset == o.offset && trackId == o.trackId && essenceType == o.essenceType && size == o.size &&
           sampleCount == o.sampleCount && bytesPerSample == o.bytesPerSample && run == o.run && chunk == o.chunk;
  }
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.offset << " track " << s.trackId << " size " << s.size << " samples " << s.sampleCount
             << " each " << s.bytesPerSample << " at " << s.run << "/" << s.chunk << "}";
}

std::uint32_t essenceOf(std::size_t run) { return 0x736f0000u + static_cast<std::uint32_t>(run); }

ChunkIndex indexOf(const std::vector<PlannedRun>& runs) {
  ChunkIndex index;
  for (const PlannedRun& planned : runs) {
    const std::size_t run =
        index.beginRun(planned.trackId, essenceOf(index.runCount()), planned.chunks.size(), planned.uniformSamples);
    for (const Chunk& c : planned.chunks) {
      index.add(c.offset, c.size, c.sampleCount);
      if (c.varied) index.markVaried(run, c.offset);
    }
  }
  index.seal();
  return index;
}

// The merge written out: all chunks by offset, of an offset the earliest
// run's.
std::vector<Shown> naiveMerge(const std::vector<PlannedRun>& runs) {
  std::map<std::uint64_t, Shown> merged;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t c = 0; c < runs[r].chunks.size(); ++c) {
      const Chunk& k = runs[r].chunks[c];
      std::uint64_t each = 0;
      if (runs[r].uniformSamples && !k.varied && k.sampleCount != 0 && k.size % k.sampleCount == 0) {
        each = k.size / k.sampleCount;
      }
      merged.emplace(k.offset, Shown{k.offset, runs[r].trackId, essenceOf(r), k.size, k.sampleCount, each, r, c});
    }
  }
  std::vector<Shown> list;
  list.reserve(merged.size());
  for (const auto& entry : merged) list.push_back(entry.second);
  return list;
}

Shown shown(const ChunkIndex::Cursor& c) {
  const ChunkPlace place = c.place();
  return {c.offset(),      c.trackId(),        c.essenceType(), c.size(),
          c.sampleCount(), c.bytesPerSample(), place.run,       place.chunk};
}

// The same, through the record delivery reads the chunk into.
Shown shownAsRecord(const ChunkIndex::Cursor& c) {
  const EditBlockSample chunk = c.chunk();
  const ChunkPlace place = c.place();
  return {chunk.offset, chunk.trackId,     chunk.essenceType,
          chunk.size,   chunk.sampleCount, c.bytesPerSample(chunk.size, chunk.sampleCount),
          place.run,    place.chunk};
}

// Every position, each read both ways.
std::vector<Shown> walk(ChunkIndex::Cursor c) {
  std::vector<Shown> seen;
  for (; !c.atEnd(); ++c) {
    seen.push_back(shown(c));
    EXPECT_EQ(shownAsRecord(c), seen.back());
  }
  return seen;
}

// Deterministic numbers for the generated runs.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint64_t below(std::uint64_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return (state_ >> 33) % n;
  }

 private:
  std::uint64_t state_;
};

struct Shape {
  const char* name;
  std::size_t runs;
  std::size_t longest;     // chunks of the first run; later ones may end early
  std::uint64_t spread;    // the most an offset rises by: small spreads make offsets meet across runs
  std::uint64_t farEvery;  // every so many chunks an offset leaps 4 GiB or more; 0: never
};

std::vector<PlannedRun> runsOf(const Shape& shape, std::uint64_t seed) {
  Numbers n(seed);
  std::vector<PlannedRun> runs;
  for (std::size_t r = 0; r < shape.runs; ++r) {
    PlannedRun planned{static_cast<std::uint32_t>(r % 5 + 1), r % 2 == 1, {}};
    // Some runs end early, some hold nothing.
    const std::size_t count = r == 0 ? shape.longest : static_cast<std::size_t>(n.below(shape.longest + 1));
    std::uint64_t offset = n.below(shape.spread + 1);
    for (std::size_t c = 0; c < count; ++c) {
      const bool wide = n.below(16) == 0;
      const std::uint32_t samples = static_cast<std::uint32_t>(n.below(4));
      const std::uint64_t size = wide ? GIB4 + 4 * n.below(8) : 4 * (1 + n.below(6));
      planned.chunks.push_back({offset, size, samples, planned.uniformSamples && n.below(5) == 0});
      offset += 1 + n.below(shape.spread);
      if (shape.farEvery != 0 && n.below(shape.farEvery) == 0) offset += GIB4 + n.below(100);
    }
    runs.push_back(planned);
  }
  return runs;
}

const Shape SHAPES[] = {
    {"one run", 1, 50, 7, 0},
    {"two runs", 2, 60, 5, 0},
    {"three runs", 3, 80, 4, 0},
    {"eight runs", 8, 40, 6, 0},
    {"nine runs", 9, 40, 6, 0},
    {"forty runs", 40, 30, 9, 0},
    {"offsets met by many runs", 6, 40, 2, 0},
    {"runs across blocks of the offset column", 3, 2500, 50, 0},
    {"offsets leaping 4 GiB within a block", 3, 1500, 20, 300},
};

TEST(ChunkCursor, WalksAsTheNaiveMergeOfItsRuns) {
  for (const Shape& shape : SHAPES) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const std::vector<PlannedRun> runs = runsOf(shape, seed);
      const ChunkIndex index = indexOf(runs);
      const std::vector<Shown> want = naiveMerge(runs);
      EXPECT_EQ(walk(index.begin()), want) << shape.name << ", seed " << seed;
      EXPECT_EQ(index.empty(), want.empty()) << shape.name;
    }
  }
}

// From every position and every offset of small maps: lowerBound, find,
// before, at (also at a chunk that a chunk of an earlier run shadows), and
// ranges that end at a position.
TEST(ChunkCursor, FindsEveryPositionAsTheNaiveMerge) {
  const Shape small[] = {{"three runs", 3, 12, 3, 0}, {"nine runs", 9, 6, 4, 0}, {"forty runs", 40, 3, 8, 0}};
  for (const Shape& shape : small) {
    const std::vector<PlannedRun> runs = runsOf(shape, 7);
    const ChunkIndex index = indexOf(runs);
    const std::vector<Shown> want = naiveMerge(runs);
    ASSERT_FALSE(want.empty());
    const std::uint64_t last = want.back().offset;
    for (std::uint64_t probe = 0; probe <= last + 1; ++probe) {
      const auto from = std::lower_bound(want.begin(), want.end(), probe,
                                         [](const Shown& s, std::uint64_t o) { return s.offset < o; });
      EXPECT_EQ(walk(index.lowerBound(probe)), std::vector<Shown>(from, want.end())) << shape.name << " " << probe;
      const bool held = from != want.end() && from->offset == probe;
      ASSERT_EQ(!index.find(probe).atEnd(), held) << shape.name << " " << probe;
      if (held) {
        EXPECT_EQ(shown(index.find(probe)), *from) << shape.name;
      }
    }
    auto c = index.begin();
    for (std::size_t k = 0; k <= want.size(); ++k, ++c) {
      const ChunkIndex::Cursor before = index.before(c);
      if (k == 0) {
        EXPECT_TRUE(before.atEnd()) << shape.name;
      } else {
        ASSERT_FALSE(before.atEnd()) << shape.name << " " << k;
        EXPECT_EQ(shown(before), want[k - 1]) << shape.name << " " << k;
      }
      // A range from the start up to this position.
      std::vector<Shown> range;
      for (auto r = index.begin(); r != c; ++r) range.push_back(shown(r));
      EXPECT_EQ(range, std::vector<Shown>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k))) << k;
      if (k == want.size()) {
        EXPECT_TRUE(c.atEnd());
        break;
      }
      EXPECT_EQ(walk(index.at({want[k].run, want[k].chunk})), std::vector<Shown>(want.begin() + k, want.end()));
    }
    // Every stored chunk, shadowed or not, positions at the chunk shown at its offset.
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (std::size_t k = 0; k < runs[r].chunks.size(); ++k) {
        const auto at = index.at({r, k});
        ASSERT_FALSE(at.atEnd());
        EXPECT_EQ(shown(at), shown(index.find(runs[r].chunks[k].offset))) << shape.name << " " << r << "/" << k;
      }
    }
  }
}

// Delivery over a map whose chunks lie in a memory source: in order, every
// chunk or those of each track's selected range, and the same from
// nextEditBlock as from nextChunk.
TEST(ChunkDelivery, DeliversTheMergeWithAndWithoutASelection) {
  const std::vector<PlannedRun> runs = {
      {1, false, {{10, 4, 1, false}, {40, 8, 1, false}, {70, 4, 1, false}, {100, 4, 1, false}}},
      {2, true, {{20, 12, 3, false}, {50, 12, 3, true}, {70, 6, 2, false}, {80, 12, 3, false}}},
      {3, true, {{30, 8, 2, false}, {60, 9, 2, false}, {90, 8, 2, false}}},
      {2, true, {{5, 6, 3, false}, {110, 6, 3, false}}},  // a second run of track 2
  };
  const ChunkIndex index = indexOf(runs);
  const std::vector<Shown> merged = naiveMerge(runs);
  using Selected = ChunkDelivery::SelectedChunks;
  struct Row {
    const char* name;
    std::optional<Selected> selection;
  };
  const Row rows[] = {
      {"no selection", std::nullopt},
      {"one track", Selected{{3, {30, 60}}}},
      {"two tracks, ranges that overlap", Selected{{1, {40, 100}}, {2, {5, 50}}}},
      {"a track of two runs", Selected{{2, {5, 110}}}},
      {"a track with no chunks", Selected{{9, {0, 200}}}},
  };
  std::vector<std::uint8_t> bytes(200);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  Quilm::SDK::DataIO::MemoryDataSource source(bytes);
  for (const Row& row : rows) {
    std::vector<Shown> want;
    std::uint64_t lowest = ~0ull, highest = 0;
    if (row.selection) {
      for (const auto& entry : *row.selection) {
        lowest = std::min(lowest, entry.second.first);
        highest = std::max(highest, entry.second.second);
      }
    }
    for (const Shown& s : merged) {
      if (!row.selection) {
        want.push_back(s);
        continue;
      }
      const auto range = row.selection->find(s.trackId);
      if (range != row.selection->end() && s.offset >= range->second.first && s.offset <= range->second.second) {
        want.push_back(s);
      }
    }
    for (const bool blocks : {false, true}) {
      ChunkDelivery delivery(source, index);
      delivery.afterSeal(true);
      if (row.selection) {
        auto end = index.lowerBound(highest);
        if (!end.atEnd()) ++end;
        delivery.setSelection(*row.selection, index.lowerBound(lowest), end);
      }
      std::vector<Shown> got;
      for (;;) {
        MP4Reader::Chunk chunk;
        if (blocks) {
          MP4Reader::EditBlock block;
          delivery.nextEditBlock(block);
          if (!block.value) {
            EXPECT_EQ(block.trackId, 0u);
            break;
          }
          chunk = {block.trackId, block.sampleCount, block.value->absoluteOffset(), block.value->length(), 0};
        } else if (!delivery.nextChunk(chunk)) {
          break;
        }
        const auto at = index.find(chunk.offset);
        ASSERT_FALSE(at.atEnd()) << chunk.offset;
        got.push_back({chunk.offset, chunk.trackId, at.essenceType(), chunk.size, chunk.sampleCount,
                       blocks ? at.bytesPerSample() : chunk.bytesPerSample, at.place().run, at.place().chunk});
      }
      EXPECT_EQ(got, want) << row.name << (blocks ? ", blocks" : ", chunks");
    }
  }
}

// An interleave as a recorder writes it: turn after turn, each track's
// chunks of the turn one after the other.
struct Interleave {
  const char* name;
  std::vector<std::size_t> perTurn;  // chunks of each track in one turn
  std::size_t turns;
  std::size_t breakEvery;  // every so many turns the first track writes one chunk more; 0: never
  std::size_t endsAfter;   // turns after which the last track writes no more; 0: never
  bool emptyRuns;          // an empty run between every two tracks
  bool splitFirst;         // the first track's later turns in a run of their own, as fragments add them
  bool sharedOffsets;      // a run at the end repeats every seventh chunk of the second track, and has
                           // chunks of its own after the others
  bool farOffsets;         // every so many turns the file leaps 4 GiB
  bool pcm;                // the tracks after the first hold chunks of one shape, a few marked varied
};

std::vector<PlannedRun> runsOf(const Interleave& shape) {
  Numbers n(shape.perTurn.size() * 1000 + shape.turns);
  const std::size_t tracks = shape.perTurn.size();
  std::vector<PlannedRun> byTrack;
  for (std::size_t t = 0; t < tracks; ++t) byTrack.push_back({static_cast<std::uint32_t>(t + 1), t != 0, {}});
  PlannedRun later{1, false, {}};
  std::uint64_t offset = 64;
  for (std::size_t turn = 0; turn < shape.turns; ++turn) {
    if (shape.farOffsets && turn % 97 == 96) offset += GIB4 + n.below(1000);
    for (std::size_t t = 0; t < tracks; ++t) {
      if (shape.endsAfter != 0 && t == tracks - 1 && turn >= shape.endsAfter) continue;
      std::size_t count = shape.perTurn[t];
      if (t == 0 && shape.breakEvery != 0 && turn % shape.breakEvery == shape.breakEvery - 1) ++count;
      for (std::size_t c = 0; c < count; ++c) {
        std::uint32_t samples = t == 0 ? 1 : static_cast<std::uint32_t>(1 + n.below(3));
        std::uint64_t size = t == 0 ? 1 + n.below(40) : 4 * samples + (n.below(9) == 0 ? 1 : 0);
        bool varied = t != 0 && n.below(11) == 0;
        if (shape.pcm && t != 0) samples = 3, size = 12, varied = n.below(300) == 0;
        PlannedRun& run = shape.splitFirst && t == 0 && turn >= shape.turns / 2 ? later : byTrack[t];
        run.chunks.push_back({offset, size, samples, varied});
        offset += size;
        // Room for the chunks of the run that shares offsets.
        if (shape.sharedOffsets && t == 1) offset += 8;
      }
    }
  }
  std::vector<PlannedRun> runs;
  for (std::size_t t = 0; t < tracks; ++t) {
    if (shape.emptyRuns && t != 0) runs.push_back({static_cast<std::uint32_t>(tracks + t), false, {}});
    runs.push_back(byTrack[t]);
  }
  if (shape.splitFirst) runs.push_back(later);
  if (shape.sharedOffsets && tracks > 1) {
    PlannedRun repeats{9, true, {}};
    const std::vector<Chunk>& second = byTrack[1].chunks;
    for (std::size_t c = 0; c < second.size(); ++c) {
      const std::uint64_t at = c % 7 == 0 ? second[c].offset : second[c].offset + second[c].size;
      repeats.chunks.push_back({at, 8, 2, false});
    }
    runs.push_back(repeats);
  }
  return runs;
}

const Interleave INTERLEAVES[] = {
    {"video, audio, audio", {1, 1, 1}, 3000, 0, 0, false, false, false, false, false},
    {"one track", {1}, 2000, 0, 0, false, false, false, false, false},
    {"a turn longer every 50", {1, 1, 1}, 3000, 50, 0, false, false, false, false, false},
    {"a turn longer every 3", {1, 2, 1}, 2000, 3, 0, false, false, false, false, false},
    {"five tracks, uneven turns", {2, 1, 3, 1, 1}, 800, 0, 0, false, false, false, false, false},
    {"a track that ends early", {1, 1, 1}, 3000, 0, 1234, false, false, false, false, false},
    {"empty runs between the tracks", {1, 1, 1}, 1500, 0, 0, true, false, false, false, false},
    {"fragments of the first track in a run of their own", {1, 1}, 2000, 0, 0, false, true, false, false, false},
    {"offsets shared with a later run", {1, 1, 1}, 1500, 0, 0, false, false, true, false, false},
    {"offsets leaping 4 GiB", {1, 1, 1}, 1500, 0, 0, false, false, false, true, false},
    {"a period of 100", {40, 30, 30}, 60, 0, 0, false, false, false, false, false},
    {"a period longer than the pattern holds", {90, 50, 40}, 30, 0, 0, false, false, false, false, false},
    {"seventeen tracks", std::vector<std::size_t>(17, 1), 200, 7, 0, false, false, false, false, false},
    {"PCM of one shape", {1, 1, 1}, 2000, 0, 0, false, false, false, false, true},
};

MP4Reader::Chunk chunkOf(const Shown& s) { return {s.trackId, s.sampleCount, s.offset, s.size, s.bytesPerSample}; }

bool same(const MP4Reader::Chunk& a, const MP4Reader::Chunk& b) {
  return a.trackId == b.trackId && a.sampleCount == b.sampleCount && a.offset == b.offset && a.size == b.size &&
         a.bytesPerSample == b.bytesPerSample;
}

std::string text(const MP4Reader::Chunk& c) {
  return "{" + std::to_string(c.offset) + " track " + std::to_string(c.trackId) + " size " + std::to_string(c.size) +
         " samples " + std::to_string(c.sampleCount) + " each " + std::to_string(c.bytesPerSample) + "}";
}

// How a host takes the chunks: one call at a time, arrays of one capacity,
// or the calls mixed.
enum class Taking { OneByOne, Arrays, Mixed, Blocks };

// Every chunk delivery gives, taken one way; blocks read their fields from
// the value (bytesPerSample 0).
std::vector<MP4Reader::Chunk> deliver(ChunkDelivery& delivery, Taking taking, std::size_t capacity) {
  std::vector<MP4Reader::Chunk> got;
  std::vector<MP4Reader::Chunk> batch(capacity);
  for (std::size_t call = 0;; ++call) {
    const Taking now = taking == Taking::Mixed ? static_cast<Taking>(call % 3) : taking;
    if (now == Taking::Arrays) {
      const std::size_t filled = delivery.nextChunks(batch.data(), batch.size());
      EXPECT_LE(filled, batch.size());
      got.insert(got.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(filled));
      if (filled == 0) break;
    } else if (now == Taking::OneByOne) {
      MP4Reader::Chunk chunk{77, 77, 77, 77, 77};
      if (!delivery.nextChunk(chunk)) {
        // Unchanged once none is left.
        EXPECT_TRUE(same(chunk, {77, 77, 77, 77, 77})) << text(chunk);
        break;
      }
      got.push_back(chunk);
    } else {
      MP4Reader::EditBlock block;
      delivery.nextEditBlock(block);
      if (!block.value) {
        EXPECT_EQ(block.trackId, 0u);
        break;
      }
      got.push_back({block.trackId, block.sampleCount, block.value->absoluteOffset(), block.value->length(),
                     taking == Taking::Blocks ? 0 : std::uint64_t{~0ull}});
    }
  }
  return got;
}

// The chunks of want, bytesPerSample as a walk of blocks gives it (none) or
// as mixed calls give it (not compared for the blocks among them).
void expectDelivered(std::vector<MP4Reader::Chunk> got, const std::vector<Shown>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    MP4Reader::Chunk expected = chunkOf(want[i]);
    if (got[i].bytesPerSample == ~0ull || got[i].bytesPerSample == 0) expected.bytesPerSample = got[i].bytesPerSample;
    ASSERT_TRUE(same(got[i], expected)) << what << ", chunk " << i << ": " << text(got[i]) << ", not "
                                        << text(expected);
  }
}

// The bytes the chunks lie in, for the values of blocks: enough for every
// shape whose offsets do not leap.
const Quilm::SDK::DataIO::MemoryDataSource& bytesOfShapes() {
  static const Quilm::SDK::DataIO::MemoryDataSource source(std::vector<std::uint8_t>(std::size_t{1} << 20));
  return source;
}

// Every interleave, taken every way, in full and over ranges (one that
// starts past its end runs on to the map's end, as the cursor does).
TEST(ChunkDelivery, DeliversTheNaiveMergeOfEveryInterleaveEveryWay) {
  auto& source = const_cast<Quilm::SDK::DataIO::MemoryDataSource&>(bytesOfShapes());
  for (const Interleave& shape : INTERLEAVES) {
    const std::vector<PlannedRun> runs = runsOf(shape);
    const ChunkIndex index = indexOf(runs);
    const std::vector<Shown> merged = naiveMerge(runs);
    ASSERT_GT(merged.size(), 100u) << shape.name;
    const std::uint64_t lastEnd = merged.back().offset + merged.back().size;
    struct Range {
      std::size_t from;  // positions in the merge; `merged.size()`: the end
      std::size_t to;
    };
    const std::size_t all = merged.size();
    const Range ranges[] = {{0, all},           {0, all / 3},   {all / 5, all - 7},
                            {all / 2, all / 2}, {all - 1, all}, {all / 2, all / 4}};
    const std::pair<Taking, std::size_t> takings[] = {{Taking::OneByOne, 1}, {Taking::Arrays, 1},   {Taking::Arrays, 5},
                                                      {Taking::Arrays, 256}, {Taking::Arrays, 999}, {Taking::Mixed, 7},
                                                      {Taking::Blocks, 1}};
    for (const Range& range : ranges) {
      const auto cursorAt = [&](std::size_t k) { return k == all ? index.end() : index.lowerBound(merged[k].offset); };
      const std::size_t last = range.from > range.to ? all : range.to;
      const std::vector<Shown> want(merged.begin() + static_cast<std::ptrdiff_t>(range.from),
                                    merged.begin() + static_cast<std::ptrdiff_t>(std::max(range.from, last)));
      for (const auto& [taking, capacity] : takings) {
        if (taking != Taking::OneByOne && taking != Taking::Arrays && lastEnd > source.bytesAvailable()) continue;
        ChunkDelivery delivery(source, index);
        delivery.afterSeal(true);
        delivery.setRange(cursorAt(range.from), cursorAt(range.to));
        const std::string what = std::string(shape.name) + ", from " + std::to_string(range.from) + " to " +
                                 std::to_string(range.to) + ", taking " + std::to_string(static_cast<int>(taking)) +
                                 " by " + std::to_string(capacity);
        expectDelivered(deliver(delivery, taking, capacity), want, what);
      }
    }
  }
}

// Wherever delivery stands, its position read back (as bounds and the
// mapping of a second table read it) is the next chunk's, and delivery
// goes on from it as before.
TEST(ChunkDelivery, GivesItsPositionBackAnywhereInTheWalk) {
  auto& source = const_cast<Quilm::SDK::DataIO::MemoryDataSource&>(bytesOfShapes());
  for (const Interleave& shape : INTERLEAVES) {
    const std::vector<PlannedRun> runs = runsOf(shape);
    const ChunkIndex index = indexOf(runs);
    const std::vector<Shown> merged = naiveMerge(runs);
    const std::size_t ends[] = {merged.size(), merged.size() / 2};
    for (const std::size_t end : ends) {
      const ChunkIndex::Cursor endAt = end == merged.size() ? index.end() : index.lowerBound(merged[end].offset);
      for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{300}, end - 1, end}) {
        ChunkDelivery delivery(source, index);
        delivery.afterSeal(true);
        delivery.setRange(index.begin(), endAt);
        std::vector<MP4Reader::Chunk> batch(taken + 1);
        // Taken in arrays, then one call that decodes ahead of them.
        std::size_t got = 0;
        for (std::size_t filled;
             got < taken &&
             (filled = delivery.nextChunks(batch.data() + got, std::min<std::size_t>(taken - got, 100))) != 0;) {
          got += filled;
        }
        ASSERT_EQ(got, taken) << shape.name;
        const ChunkIndex::Cursor at = delivery.start();
        const std::string what = std::string(shape.name) + ", after " + std::to_string(taken);
        if (taken == end) {
          EXPECT_TRUE(at == endAt) << what;
        } else {
          ASSERT_FALSE(at.atEnd()) << what;
          EXPECT_EQ(at.offset(), merged[taken].offset) << what;
        }
        delivery.settle();
        const std::vector<Shown> rest(merged.begin() + static_cast<std::ptrdiff_t>(taken),
                                      merged.begin() + static_cast<std::ptrdiff_t>(end));
        expectDelivered(deliver(delivery, Taking::Arrays, 64), rest, what + ", the rest");
      }
    }
  }
}

// A selection over the interleaves delivers each track's selected range,
// however it is taken, and ending it goes on from where it stood with
// every chunk.
TEST(ChunkDelivery, DeliversSelectionsOfEveryInterleaveAndEndsThem) {
  auto& source = const_cast<Quilm::SDK::DataIO::MemoryDataSource&>(bytesOfShapes());
  using Selected = ChunkDelivery::SelectedChunks;
  for (const Interleave& shape : INTERLEAVES) {
    const std::vector<PlannedRun> runs = runsOf(shape);
    const ChunkIndex index = indexOf(runs);
    const std::vector<Shown> merged = naiveMerge(runs);
    const std::size_t all = merged.size();
    // Track 1 over its middle, track 2 from the start to a third.
    const Selected selected{{1, {merged[all / 4].offset, merged[3 * all / 4].offset}},
                            {2, {0, merged[all / 3].offset}}};
    const auto isSelected = [&](const Shown& s) {
      const auto range = selected.find(s.trackId);
      return range != selected.end() && s.offset >= range->second.first && s.offset <= range->second.second;
    };
    std::vector<Shown> want;
    for (const Shown& s : merged) {
      if (isSelected(s)) want.push_back(s);
    }
    ASSERT_FALSE(want.empty()) << shape.name;
    for (const auto& [taking, capacity] :
         {std::pair{Taking::OneByOne, std::size_t{1}}, std::pair{Taking::Arrays, std::size_t{33}},
          std::pair{Taking::Mixed, std::size_t{4}}}) {
      ChunkDelivery delivery(source, index);
      delivery.afterSeal(true);
      // Some chunks taken before the selection: the selection's start replaces their position.
      MP4Reader::Chunk first;
      ASSERT_TRUE(delivery.nextChunk(first));
      delivery.setSelection(selected, index.begin(), index.end());
      expectDelivered(deliver(delivery, taking, capacity), want, std::string(shape.name) + ", selected");
    }
    // Half the selection, then every chunk after the last one delivered.
    ChunkDelivery delivery(source, index);
    delivery.afterSeal(true);
    delivery.setSelection(selected, index.begin(), index.end());
    std::vector<MP4Reader::Chunk> half(want.size() / 2);
    ASSERT_EQ(delivery.nextChunks(half.data(), half.size()), half.size());
    delivery.endSelection();
    const std::uint64_t lastTaken = half.empty() ? 0 : half.back().offset + 1;
    const auto from = std::lower_bound(merged.begin(), merged.end(), lastTaken,
                                       [](const Shown& s, std::uint64_t o) { return s.offset < o; });
    expectDelivered(deliver(delivery, Taking::Arrays, 256), std::vector<Shown>(from, merged.end()),
                    std::string(shape.name) + ", after the selection ended");
  }
}

}  // namespace
