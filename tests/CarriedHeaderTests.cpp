// The host-header code the module carries (big-endian reads, slices,
// shared pointers, rational edit rates, growable arrays), the adapter
// between data source and slice reader, and the reader's initial state.

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/SliceDataSourceAdapter.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/GrowableArray.h"
#include "Quilm/SDK/Templates/Rational.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace DataIO = Quilm::SDK::DataIO;
namespace Exceptions = Quilm::SDK::Exceptions;
namespace Templates = Quilm::SDK::Templates;
using builder::Box;
using Adapter = Quilm::SDK::GenericContainer::MPEG::MP4::detail::SliceDataSourceAdapter;

// A sanitizer build that lost its sanitizer would pass every test and prove
// nothing; this one fails then. It exists only in the sanitizer build, so a
// plain build lists no skipped test.
#if defined(QUILM_SANITIZED_BUILD)
TEST(Build, TheSanitizerBuildHasItsSanitizer) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool addressSanitizer = true;
#else
  constexpr bool addressSanitizer = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
  constexpr bool addressSanitizer = true;
#else
  constexpr bool addressSanitizer = false;
#endif
  EXPECT_TRUE(addressSanitizer);
}
#endif

TEST(Exceptions, ComposedTextsHaveTheirThreeShapes) {
  // Check with message, wide: expression, ": ", message, as one wide text.
  try {
    Templates::enforcementFailed<Exceptions::InvalidFormat>(
        "initialBox.type == MP4BOX_FILE_TYPE", L"Expected 'ftyp' box at the beginning of the file.", "some/File", 12);
    FAIL();
  } catch (const Exceptions::InvalidFormat& e) {
    EXPECT_STREQ(e.message(),
                 L"initialBox.type == MP4BOX_FILE_TYPE: Expected 'ftyp' box at the beginning of the file.");
    EXPECT_TRUE(e.wideText());
    EXPECT_EQ(e.errorCode(), 8);
    EXPECT_STREQ(e.file(), "some/File");
    EXPECT_EQ(e.line(), 12);
  }
  // Check with message, narrow.
  try {
    Templates::enforcementFailed<Exceptions::NotEnoughData>("x == y", "short", "f", 3);
    FAIL();
  } catch (const Exceptions::NotEnoughData& e) {
    EXPECT_STREQ(e.what(), "x == y: short");
    EXPECT_FALSE(e.wideText());
  }
  // Expression only, from the check macro: the text is the literal given,
  // whatever the condition's code looks like, and the cause travels with it.
  struct Position {
    int absoluteOffset() const { return 1; }
    int nextBox() const { return 2; }
  } reader;
  const Position* self = &reader;
  try {
    QUILM_CHECK("a/b", 7, reader.absoluteOffset() == self->nextBox(), "reader.absoluteOffset () == self -> nextBox ()");
    FAIL();
  } catch (const Exceptions::Assertion& e) {
    EXPECT_STREQ(e.what(), "reader.absoluteOffset () == self -> nextBox ()");
    EXPECT_FALSE(e.wideText());
    EXPECT_EQ(e.errorCode(), 1);
    EXPECT_EQ(e.cause(), 7);
  }
  // Message only: no expression and no ": ".
  const Exceptions::InvalidFormat messageOnly(L"Unable to retrieve mandatory 'moov' box", "f", 1);
  EXPECT_STREQ(messageOnly.what(), "Unable to retrieve mandatory 'moov' box");
}

TEST(BigEndian, ReadsEachWidthMostSignificantByteFirst) {
  SliceStack s({0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF});
  unsigned int u32 = 0;
  unsigned short u16 = 0;
  unsigned char u8 = 0;
  unsigned long long u64 = 0;
  short s16 = 0;
  s.reader.readBigEndian(u32);
  EXPECT_EQ(u32, 256u);
  s.reader.readBigEndian(u16);
  EXPECT_EQ(u16, 258u);
  s.reader.readBigEndian(u8);
  EXPECT_EQ(u8, 255u);
  s.reader.readBigEndian(u64);
  EXPECT_EQ(u64, 1ull << 32);
  s.reader.readBigEndian(s16);
  EXPECT_EQ(s16, -1);
  EXPECT_EQ(s.reader.absoluteOffset(), 17u);
  EXPECT_TRUE(s.reader.endOfStream());
}

TEST(BigEndian, ThirtyTwoThenSixtyFourBitsMoveTwelveBytes) {
  SliceStack s(std::vector<std::uint8_t>(20, 0xAB));
  std::uint32_t a = 0;
  std::uint64_t b = 0;
  s.reader.readBigEndian(a);
  s.reader.readBigEndian(b);
  EXPECT_EQ(s.reader.absoluteOffset(), 12u);
  EXPECT_EQ(b, 0xABABABABABABABABull);
}

TEST(BigEndian, AShortReadThrowsAndLeavesTheDestination) {
  SliceStack s({1, 2, 3});
  std::uint32_t value = 77;
  expectFailure<Exceptions::NotEnoughData>([&] { s.reader.readBigEndian(value); }, {NOT_ENOUGH_DATA, 30});
  EXPECT_EQ(value, 77u);
}

TEST(SliceDataSourceAdapter, ReadsWhatIsLeftAndNothingAtTheEnd) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{9, 8, 7, 6, 5});
  Adapter adapter(source);
  EXPECT_EQ(adapter.read(0)->size(), 0u);
  source.seek(2);
  EXPECT_EQ(adapter.absoluteOffset(), 2u);
  const auto tail = adapter.read(4);
  ASSERT_EQ(tail->size(), 3u);
  EXPECT_EQ(tail->data()[0], 7);
  EXPECT_EQ(tail->data()[2], 5);
  EXPECT_EQ(source.absoluteOffset(), 5u);
  EXPECT_TRUE(adapter.endOfStream());
  EXPECT_EQ(adapter.read(4)->size(), 0u);
  adapter.skip(10);
  EXPECT_EQ(source.absoluteOffset(), 15u);
}

TEST(Slice, RefusesANullBlock) {
  expectFailure<Exceptions::Assertion>([] { DataIO::BlockReference block(nullptr); }, {"data_ != 0", 1});
}

// The slice of a fresh block takes the factory's reference over; a block
// that someone else also holds gets a reference of the slice's own.
TEST(Slice, HoldsItsOwnReferenceWhetherOrNotTheBlockIsShared) {
  auto& factory = DataIO::Memory::MemoryBlockFactory::instance();
  for (const std::uint64_t size : {std::uint64_t{4}, std::uint64_t{4096}}) {
    SCOPED_TRACE(size);
    std::unique_ptr<DataIO::Slice> fresh;
    {
      const DataIO::BlockReference block(factory.create(size));
      block.get()->data()[size - 1] = 42;
      fresh.reset(new DataIO::Slice(block, size - 1, 1));
      EXPECT_TRUE(block.get()->soleReference());  // one count, now the slice's
    }
    EXPECT_EQ(fresh->data()[0], 42);  // the block outlives its first holder

    DataIO::Memory::MemoryBlock* shared = factory.create(size);
    shared->addReference();  // a second holder
    {
      const DataIO::BlockReference block(shared);
      const DataIO::Slice first(block, 0, size);
      const DataIO::Slice second(block, 0, size);
      EXPECT_FALSE(shared->soleReference());
    }
    EXPECT_TRUE(shared->soleReference());  // the slices gave theirs back, the holder's is left
    shared->release();
  }
}
TEST(SharedPtr, LastOwnerDeletesTheObject) {
  struct Counted {
    explicit Counted(int& deaths) : deaths_(deaths) {}
    ~Counted() { ++deaths_; }
    int& deaths_;
  };
  int deaths = 0;
  {
    Templates::SharedPtr<Counted, Templates::LockedCounter> first(new Counted(deaths));
    Templates::SharedPtr<Counted, Templates::LockedCounter> second(first);
    EXPECT_EQ(second.useCount(), 2);
    first.release();
    EXPECT_EQ(second.useCount(), 1);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(Rational, NormalizeBringsFractionsIntoLowestTermsWithTheSignOnTop) {
  struct Row {
    int num, den, wantNum, wantDen;
  };
  const int minimum = std::numeric_limits<int>::min();
  const Row rows[] = {
      {0, 5, 0, 1},         {0, -7, 0, 1},    {30000, 1001, 30000, 1001},
      {25000, 1000, 25, 1}, {600, 20, 30, 1}, {6, -4, -3, 2},
      {-6, 4, -3, 2},       {-6, -4, 3, 2},   {minimum, 1, minimum, 1},
  };
  for (const Row& row : rows) {
    Templates::Rational<int> r;
    r.num = row.num;
    r.den = row.den;
    r.normalize();
    EXPECT_EQ(r.num, row.wantNum) << row.num << "/" << row.den;
    EXPECT_EQ(r.den, row.wantDen) << row.num << "/" << row.den;
  }
}

TEST(Rational, AZeroDenominatorIsRefusedAndLeavesTheFraction) {
  Templates::Rational<int> r;
  r.num = 5;
  r.den = 0;
  expectFailure<Exceptions::Assertion>([&] { r.normalize(); }, {"den != zero", 1});
  EXPECT_EQ(r.num, 5);
  EXPECT_EQ(r.den, 0);
}

// Elements across the first few block boundaries (16, 48, 112, ...) and far
// beyond: indexing, iteration and copies all see what was appended, in order.
TEST(GrowableArray, HoldsWhatWasAppendedAcrossItsBlocks) {
  struct Frame {
    std::uint64_t offset;
    std::uint32_t index;
  };
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{48},
                                  std::size_t{49}, std::size_t{100000}}) {
    SCOPED_TRACE(count);
    Templates::GrowableArray<Frame> frames;
    std::vector<std::uint64_t> want;
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 2 == 0) {
        Frame& frame = frames.emplace_back();
        EXPECT_EQ(frame.offset, 0u);  // value-initialized before it is filled
        frame.offset = i * 7;
        frame.index = static_cast<std::uint32_t>(i);
      } else {
        frames.push_back(Frame{i * 7, static_cast<std::uint32_t>(i)});
      }
      want.push_back(i * 7);
    }
    ASSERT_EQ(frames.size(), count);
    EXPECT_EQ(frames.empty(), count == 0);
    std::vector<std::uint64_t> walked;
    for (const Frame& frame : frames) walked.push_back(frame.offset);
    EXPECT_EQ(walked, want);
    for (std::size_t i = 0; i < count; i += 1 + i / 3) {
      EXPECT_EQ(frames[i].offset, want[i]);
      EXPECT_EQ(frames[i].index, i);
    }
    if (count != 0) {
      EXPECT_EQ(frames.back().offset, want.back());
    }

    const Templates::GrowableArray<Frame> copy = frames;
    Templates::GrowableArray<Frame> moved = std::move(frames);
    frames = copy;  // the moved-from array takes new contents
    const std::vector<const Templates::GrowableArray<Frame>*> arrays{&copy, &moved, &frames};
    for (const auto* array : arrays) {
      ASSERT_EQ(array->size(), count);
      if (count != 0) {
        EXPECT_EQ((*array)[count - 1].offset, want.back());
      }
    }
  }
}

TEST(Rational, GreatestCommonDividerWorksOnMagnitudes) {
  using Quilm::SDK::Utils::greatestCommonDivider;
  EXPECT_EQ(greatestCommonDivider(0, 12), 12);
  EXPECT_EQ(greatestCommonDivider(-12, 0), 12);
  EXPECT_EQ(greatestCommonDivider(-12, 18), 6);
  EXPECT_EQ(greatestCommonDivider(7, 13), 1);
}

// Runs the body with the time zone set to UTC and restores it afterwards.
class UtcTimeZone {
 public:
  UtcTimeZone() {
    const char* old = getenv("TZ");
    if (old != nullptr) saved_ = old, hadOne_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcTimeZone() {
    if (hadOne_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOne_ = false;
};

TEST(ReaderFrame, StartsEmpty) {
  const UtcTimeZone utc;
  ReaderFixture f({});
  EXPECT_EQ(f.reader.duration(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_STREQ(f.reader.packageName(), L"");
  EXPECT_EQ(f.reader.editRate().num, 0);
  EXPECT_EQ(f.reader.editRate().den, 1);
  const Quilm::SDK::Types::Timestamp date = f.reader.originalCreationDate();
  EXPECT_EQ(date, Quilm::SDK::Types::Timestamp(1904, 1, 1, 0, 0, 0, 0));
  Reader::EditBlock block;
  f.reader.nextEditBlock(block);
  EXPECT_FALSE(block.value);
  EXPECT_EQ(block.trackId, 0u);
  EXPECT_EQ(f.reader.setBounds(0, -1), std::numeric_limits<std::uint64_t>::max());
}

// A reader's storage comes from the host: each new or new[] of readers is
// one host allocation more than constructing them in place makes, each
// delete one release more; placement new takes none.
TEST(ReaderFrame, AllocatesThroughTheClassOperators) {
  using Host = Quilm::SDK::Platform::malloc_alloc;
  struct Counts {
    std::uint64_t allocations;
    std::uint64_t releases;
  };
  const auto madeBy = [](const std::function<void()>& work) {
    const Counts before{Host::allocationsOnThisThread(), Host::releasesOnThisThread()};
    work();
    return Counts{Host::allocationsOnThisThread() - before.allocations, Host::releasesOnThisThread() - before.releases};
  };
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{});
  alignas(Reader) unsigned char place[2][sizeof(Reader)];
  const Counts inPlace = madeBy([&] {
    Reader* first = new (place[0]) Reader(source, false);
    Reader* second = new (place[1]) Reader(source, true);
    EXPECT_EQ(static_cast<void*>(first), place[0]);
    EXPECT_EQ(static_cast<void*>(second), place[1]);
    first->~Reader();
    second->~Reader();
  });
  const Counts single = madeBy([&] {
    delete new Reader(source, false);
    delete new Reader(source, true);
  });
  EXPECT_EQ(single.allocations, inPlace.allocations + 2);
  EXPECT_EQ(single.releases, inPlace.releases + 2);
  const Counts array = madeBy([&] {
    Reader* readers = new Reader[2]{{source, false}, {source, true}};
    EXPECT_STREQ(readers[1].packageName(), L"");
    delete[] readers;
  });
  EXPECT_EQ(array.allocations, inPlace.allocations + 1);
  EXPECT_EQ(array.releases, inPlace.releases + 1);
}

TEST(ReaderFrame, CreationDatesFollowTheCalendarOf1904) {
  const UtcTimeZone utc;
  struct Row {
    std::uint64_t seconds;
    Quilm::SDK::Types::Timestamp want;
  };
  const Row rows[] = {
      {0, {1904, 1, 1, 0, 0, 0, 0}},
      {31536000, {1904, 12, 31, 0, 0, 0, 0}},  // 1904 is a leap year
      {3000000000, {1999, 1, 24, 5, 20, 0, 0}},
      {3792009600, {2024, 2, 29, 0, 0, 0, 0}},
      {3792096000, {2024, 3, 1, 0, 0, 0, 0}},
      // No calendar holds these: an all-zero timestamp.
      {std::numeric_limits<std::uint64_t>::max(), {}},
      {std::uint64_t(1) << 62, {}},
  };
  for (const Row& row : rows) {
    ReaderFixture f(builder::file({Box("moov", {builder::mvhd(600, 0, row.seconds, 1)})}));
    f.reader.initialize();
    EXPECT_EQ(f.reader.originalCreationDate(), row.want) << row.seconds;
    EXPECT_EQ(f.reader.creationTime(), row.seconds);
  }
}

TEST(ReaderFrame, CreationDatesUseTheLocalTimeZone) {
  const UtcTimeZone utc;
  setenv("TZ", "XST5", 1);  // five hours west of UTC, no zone database needed
  tzset();
  ReaderFixture f(builder::file({Box("moov", {builder::mvhd(600, 0, 0)})}));
  f.reader.initialize();
  const auto date = f.reader.originalCreationDate();
  EXPECT_EQ(date.year, 1903);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.day, 31);
}

// The offset is the local time zone's at the creation time.
TEST(ReaderFrame, CreationDatesComeWithTheirUtcOffset) {
  const UtcTimeZone utc;
  setenv("TZ", "XST5", 1);  // five hours west of UTC, no zone database needed
  tzset();
  ReaderFixture set(builder::file({Box("moov", {builder::mvhd(600, 0, 3000000000u)})}));
  set.reader.initialize();
  EXPECT_EQ(set.reader.creationDateUtcOffset(), std::optional<std::int32_t>(-5 * 3600));
  ReaderFixture unset(builder::file({Box("moov", {builder::mvhd(600, 0)})}));
  unset.reader.initialize();
  EXPECT_EQ(unset.reader.creationDateUtcOffset(), std::nullopt);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
