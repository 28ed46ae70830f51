// Resource bounds on hostile files: the reader's memory stays within a fixed
// multiple of the input plus a constant, and its reads grow linearly with the
// input, whatever the box, count or table shape. Work is counted, not timed.

#include <cstdlib>
#include <limits>
#include <new>

#include "CountedHeap.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "TestSupport.h"

// Every allocation of this test program is counted (CountedHeap.cpp), so
// the reader's maps, tables and strings are, and so is the host's raw memory
// (malloc_alloc), which takes its memory from the global operator new.
using quilm::heap::liveBytes;
using quilm::heap::peakBytes;
using quilm::heap::restartPeak;

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;

// A memory source that counts the calls the reader makes of it.
class CountingSource : public Quilm::SDK::DataIO::MemoryDataSource {
 public:
  explicit CountingSource(std::vector<std::uint8_t> bytes) : MemoryDataSource(std::move(bytes)) {}
  std::uint64_t read(void* destination, std::uint64_t count) override {
    ++calls;
    return MemoryDataSource::read(destination, count);
  }
  void seek(std::uint64_t offset) override {
    ++calls;
    MemoryDataSource::seek(offset);
  }
  void skip(std::uint64_t count) override {
    ++calls;
    MemoryDataSource::skip(count);
  }
  std::uint64_t calls = 0;
};

struct Cost {
  std::size_t peakBytes;
  std::uint64_t sourceCalls;
  std::size_t inputBytes;
};

// Runs the whole API over the bytes and reports the peak memory the reader
// took beyond the input itself, and how often it called the source.
Cost costOf(std::vector<std::uint8_t> bytes, bool withBounds = true) {
  const std::size_t size = bytes.size();
  CountingSource source(std::move(bytes));
  const std::size_t base = liveBytes();
  restartPeak();
  try {
    Reader reader(source, false);
    reader.initialize();
    if (withBounds) reader.setBounds(0, -1);
    Reader::EditBlock block;
    for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block)) {
    }
  } catch (const Quilm::SDK::Exceptions::BaseException&) {
  }
  return {peakBytes() - base, source.calls, size};
}

std::vector<std::uint8_t> movieWith(std::vector<Box> moovChildren, std::vector<Box> before = {}) {
  std::vector<Box> top{builder::ftyp()};
  for (Box& b : before) top.push_back(std::move(b));
  std::vector<Box> children{builder::mvhd(600, 0)};
  for (Box& c : moovChildren) children.push_back(std::move(c));
  top.push_back(Box("moov", std::move(children)));
  return builder::file(top);
}

// A full box whose count claims 2^32 - 1 entries with two behind it.
Box hugeCount(const char* type, std::size_t entryBytes) {
  Bytes f;
  f.u32(0xFFFFFFFF).zeros(2 * entryBytes);
  return builder::fullBox(type, 0, 0, f);
}

Box soundTrack(std::uint32_t id, std::vector<Box> tables) {
  return builder::track(id, "soun", std::string(1, '\0'), std::move(tables));
}

std::vector<std::uint32_t> sequence(std::size_t n, std::uint32_t step) {
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i * step + 64);
  return v;
}

struct Shape {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

std::vector<Shape> hostileShapes() {
  std::vector<Shape> shapes;
  const auto entry = builder::stsd({builder::soundEntry({})});
  for (const auto& table :
       {std::make_pair("stts", 8), std::make_pair("stsc", 12), std::make_pair("stco", 4), std::make_pair("co64", 8)}) {
    shapes.push_back({"count 2^32-1 with two entries behind it",
                      movieWith({soundTrack(2, {entry, hugeCount(table.first, table.second)})})});
  }
  {
    Bytes f;
    f.u32(0).u32(0xFFFFFFFF).zeros(8);
    shapes.push_back({"sample sizes claiming 2^32-1 entries",
                      movieWith({soundTrack(2, {entry, builder::fullBox("stsz", 0, 0, f)})})});
  }
  {
    Bytes f;
    f.u32(0xFFFFFFFF);
    builder::soundEntry({}).writeTo(f);
    shapes.push_back({"sample descriptions claiming 2^32-1 entries",
                      movieWith({soundTrack(2, {builder::fullBox("stsd", 0, 0, f)})})});
  }
  {
    std::vector<Box> tiny(200000, Box("free", Bytes()));
    shapes.push_back({"200000 empty boxes before the movie", movieWith({}, tiny)});
    shapes.push_back({"200000 empty boxes inside the movie", movieWith(tiny)});
    std::vector<Box> tables{entry, builder::stsz(1, 0), builder::stsc({{1, 1}}), builder::stco({64})};
    tables.insert(tables.end(), tiny.begin(), tiny.end());
    shapes.push_back({"200000 empty boxes inside a sample table", movieWith({soundTrack(2, tables)})});
  }
  {
    // Boxes that declare less than their own header: each moves the search on
    // by a byte or a few, or sends it far past the end.
    Bytes steps;
    for (int i = 0; i < 100000; ++i) steps.u32(1).code("free").u64(1);
    std::vector<std::uint8_t> bytes = builder::file({builder::ftyp()});
    bytes.insert(bytes.end(), steps.data.begin(), steps.data.end());
    shapes.push_back({"boxes smaller than their header at the top level", bytes});
  }
  {
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i < 100000; ++i) offsets.push_back(std::numeric_limits<std::uint64_t>::max() - i * 3);
    shapes.push_back({"chunk offsets near 2^64",
                      movieWith({soundTrack(2, {entry, builder::stsz(0xFFFFFFFF, 0), builder::stsc({{1, 0xFFFFFFFF}}),
                                                builder::co64(offsets)})})});
  }
  {
    Box wrapping("free", Bytes().zeros(8));
    wrapping.largeSize().declaredSize(std::numeric_limits<std::uint64_t>::max() - 20);
    shapes.push_back({"a 64-bit size that wraps", movieWith({wrapping})});
  }
  {
    shapes.push_back({"a run of 2^32-1 samples per chunk with few sizes",
                      movieWith({builder::track(1, "vide", std::string(1, '\0'),
                                                {builder::stsd({builder::videoEntry("avc1", 8, 8)}),
                                                 builder::stts({{1, 1}}), builder::stsz(0, 3, {1, 2, 3}),
                                                 builder::stsc({{1, 0xFFFFFFFF}}), builder::stco({64, 128})})})});
  }
  {
    // A chunk per four bytes of input: the densest chunk map a file can ask for.
    shapes.push_back(
        {"300000 chunks of one sample", movieWith({soundTrack(2, {entry, builder::stsz(7, 0), builder::stsc({{1, 1}}),
                                                                  builder::stco(sequence(300000, 7))})})});
  }
  {
    // A frame per four bytes of input, from several tracks.
    std::vector<Box> tracks;
    for (std::uint32_t t = 0; t < 3; ++t) {
      const std::vector<std::uint32_t> sizes(200000, 5);
      tracks.push_back(
          builder::track(t + 1, "vide", std::string(1, '\0'),
                         {builder::stsd({builder::videoEntry("avc1", 8, 8)}), builder::stts({{200000, 1}}),
                          builder::stsz(0, 200000, sizes), builder::stsc({{1, 200000}}), builder::stco({64 + t})}));
    }
    shapes.push_back({"a frame map fed by three tracks", movieWith(tracks)});
  }
  {
    // The same tables again and again inside one sample table: they append.
    std::vector<Box> tables{entry};
    for (int i = 0; i < 50; ++i) {
      tables.push_back(builder::stsc({{1, 1}}));
      tables.push_back(builder::stco(sequence(2000, 3)));
      tables.push_back(builder::stsz(1, 0));
    }
    shapes.push_back({"duplicated tables", movieWith({soundTrack(2, tables)})});
  }
  {
    // Fragments after an empty video track: tens of thousands of tiny
    // 'moof' boxes, and runs claiming 2^32-1 samples with no fields behind.
    const Box video = builder::track(1, "vide", std::string(1, '\0'),
                                     {builder::stsd({builder::videoEntry("avc1", 8, 8)}), builder::stts({}),
                                      builder::stsz(0, 0), builder::stsc({}), builder::stco({})});
    builder::FragmentHeader header;
    header.trackId = 1;
    builder::TrackRun huge;
    huge.sampleCount = 0xFFFFFFFF;
    builder::TrackRun one;
    one.withSizes = true;
    one.samples = {{0, 4, 0, 0}};
    std::vector<Box> top{builder::ftyp(),
                         Box("moov", {builder::mvhd(600, 0), video, Box("mvex", {builder::trex(1, 1, 0)})})};
    for (int i = 0; i < 20000; ++i) {
      top.push_back(Box("moof", {builder::mfhd(1), Box("traf", {builder::tfhd(header), builder::trun(one)})}));
    }
    shapes.push_back({"20000 fragments of one frame", builder::file(top)});
    top.push_back(Box("moof", {builder::mfhd(1), Box("traf", {builder::tfhd(header), builder::trun(huge)})}));
    shapes.push_back({"a fragment run claiming 2^32-1 frames", builder::file(top)});
  }
  return shapes;
}

// Measured over these shapes the worst is about 10 times the input: tables
// loaded again and again (their entries append), then the densest chunk and
// frame maps (a 20-byte stored chunk, or a 12-byte frame, per 4 bytes of
// input, plus the tables while they are read). The bound leaves room for
// allocator growth.
constexpr double MEMORY_MULTIPLE = 16;
constexpr std::size_t MEMORY_CONSTANT = 1 << 20;
// Each byte of input costs at most a few source calls (a header read for
// every byte of a one-byte box).
constexpr double CALLS_PER_BYTE = 4;

TEST(ResourceBounds, MemoryStaysWithinAMultipleOfTheInput) {
  for (Shape& shape : hostileShapes()) {
    const Cost cost = costOf(shape.bytes);
    // The measured figures, for the test report (--gtest_output=xml).
    ::testing::Test::RecordProperty(std::string("memory per input byte: ") + shape.name,
                                    std::to_string(double(cost.peakBytes) / double(cost.inputBytes)));
    ::testing::Test::RecordProperty(std::string("calls per input byte: ") + shape.name,
                                    std::to_string(double(cost.sourceCalls) / double(cost.inputBytes)));
    EXPECT_LE(cost.peakBytes, MEMORY_MULTIPLE * cost.inputBytes + MEMORY_CONSTANT)
        << shape.name << ": " << cost.peakBytes << " bytes for " << cost.inputBytes << " of input";
  }
}

TEST(ResourceBounds, SourceCallsGrowLinearlyWithTheInput) {
  for (Shape& shape : hostileShapes()) {
    const Cost cost = costOf(shape.bytes);
    EXPECT_LE(cost.sourceCalls, CALLS_PER_BYTE * cost.inputBytes + 1000)
        << shape.name << ": " << cost.sourceCalls << " calls for " << cost.inputBytes << " bytes";
  }
}

TEST(ResourceBounds, DoublingAShapeAtMostDoublesItsCost) {
  // Linear, not merely bounded: the same shape at twice the size costs
  // about twice as much.
  auto chunks = [](std::size_t n) {
    return movieWith({soundTrack(2, {builder::stsd({builder::soundEntry({})}), builder::stsz(7, 0),
                                     builder::stsc({{1, 1}, {2, 2}}), builder::stco(sequence(n, 7))})});
  };
  const Cost small = costOf(chunks(50000));
  const Cost large = costOf(chunks(100000));
  EXPECT_LE(large.sourceCalls, 2.2 * small.sourceCalls);
  EXPECT_LE(large.peakBytes, 2.2 * small.peakBytes);
}

// The chunk offsets and sample sizes are folded from the file a slice at
// a time: initialize's peak stays near the map it keeps (4 bytes an offset,
// 4 a listed size), below what holding the whole 'co64' and 'stsz' tables
// beside it would take (8 more bytes a chunk and 4 more a sample).
TEST(ResourceBounds, InitializeNeverHoldsAWholeOffsetOrSizeTable) {
  constexpr std::size_t CHUNKS = 200000;
  std::vector<std::uint64_t> offsets(CHUNKS);
  std::vector<std::uint32_t> sizes(CHUNKS);
  for (std::size_t c = 0; c < CHUNKS; ++c) {
    offsets[c] = 0x100000000ull + c * 4096;
    sizes[c] = static_cast<std::uint32_t>(1000 + c % 777);
  }
  const auto bytes =
      movieWith({builder::track(1, "vide", std::string(1, '\0'),
                                {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{CHUNKS, 1}}),
                                 builder::stsz(0, CHUNKS, sizes), builder::stsc({{1, 1}}), builder::co64(offsets)})});
  Quilm::SDK::DataIO::MemoryDataSource source(bytes);
  const std::size_t base = liveBytes();
  restartPeak();
  std::size_t kept = 0;
  {
    Reader reader(source, false);
    reader.initialize();
    kept = liveBytes() - base;
  }
  const std::size_t peak = peakBytes() - base;
  EXPECT_GE(kept, CHUNKS * 8);  // the map itself: an offset and a size a chunk
  EXPECT_LE(peak, kept + (256u << 10)) << peak << " bytes at the peak, " << kept << " kept";
  EXPECT_LT(peak, CHUNKS * 12);  // the whole tables alone would take this
}

// The list of top-level boxes keeps the first TOP_LEVEL_BOXES_KEPT, 8 bytes
// each, and only counts the others: more tiny boxes past those cost it
// nothing more.
TEST(ResourceBounds, TheTopLevelListStopsGrowingAtItsCap) {
  constexpr std::size_t KEPT = Reader::TOP_LEVEL_BOXES_KEPT;
  struct Outcome {
    std::size_t peakBytes;
    std::size_t listed;
    std::uint64_t leftOut;
  };
  const auto afterTinyBoxes = [](std::size_t count) {
    std::vector<std::uint8_t> bytes = movieWith({});
    Bytes tiny;
    for (std::size_t i = 0; i < count; ++i) tiny.u32(8).code("free");
    bytes.insert(bytes.end(), tiny.data.begin(), tiny.data.end());
    Quilm::SDK::DataIO::MemoryDataSource source(std::move(bytes));
    const std::size_t base = liveBytes();
    restartPeak();
    Reader reader(source, false);
    reader.initialize();
    return Outcome{peakBytes() - base, reader.topLevelBoxes().size(), reader.topLevelBoxesLeftOut()};
  };
  const Outcome some = afterTinyBoxes(KEPT + KEPT / 8);
  const Outcome more = afterTinyBoxes(KEPT + KEPT / 4);
  // 'ftyp' and 'moov' come first.
  EXPECT_EQ(some.listed, KEPT);
  EXPECT_EQ(some.leftOut, KEPT / 8 + 2);
  EXPECT_EQ(more.listed, KEPT);
  EXPECT_EQ(more.leftOut, KEPT / 4 + 2);
  EXPECT_LE(more.peakBytes, some.peakBytes + (64u << 10))
      << more.peakBytes << " bytes, " << some.peakBytes << " before";
  EXPECT_LE(some.peakBytes, KEPT * 8 + (1u << 20)) << some.peakBytes << " bytes";
}

TEST(ResourceBounds, TheCountingAllocatorSeesTheReader) {
  // Guards the measurement itself: a movie of many chunks must show memory.
  const Cost cost = costOf(movieWith({soundTrack(2, {builder::stsd({builder::soundEntry({})}), builder::stsz(7, 0),
                                                     builder::stsc({{1, 1}}), builder::stco(sequence(10000, 7))})}));
  EXPECT_GT(cost.peakBytes, 10000u * 4);  // at least a stored offset per chunk
}

// The host's raw memory is counted too: the reader's own state and the
// large blocks of the host come from malloc_alloc.
TEST(ResourceBounds, TheCountingAllocatorSeesTheHostsRawMemory) {
  const std::size_t before = liveBytes();
  void* raw = Quilm::SDK::Platform::malloc_alloc::allocate(5000);
  EXPECT_GE(liveBytes(), before + 5000);
  Quilm::SDK::Platform::malloc_alloc::deallocate(raw, 5000);
  EXPECT_EQ(liveBytes(), before);

  auto* block = Quilm::SDK::DataIO::Memory::MemoryBlockFactory::instance().create(3000);
  EXPECT_GE(liveBytes(), before + 3000);
  block->release();

  Quilm::SDK::DataIO::MemoryDataSource source(std::vector<std::uint8_t>{});
  auto* reader = new Reader(source, false);  // the reader and its state, both from malloc_alloc
  EXPECT_GT(liveBytes(), before);
  delete reader;
  EXPECT_EQ(liveBytes(), before);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
