// Host stand-in, exceptions, big-endian reads, edit-rate arithmetic and the
// reader's initial state.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/SliceDataSourceAdapter.h"
#include "Quilm/SDK/KLV/Value.h"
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
// nothing; this one fails then.
TEST(Build, TheSanitizerBuildHasItsSanitizer) {
#if defined(QUILM_SANITIZED_BUILD)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Compilers that offer __has_feature are asked through it. The __SANITIZE_ADDRESS__ branch below
  // serves those that announce the sanitizer with a macro instead.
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
#else
  GTEST_SKIP() << "not a sanitizer build";
#endif
}

TEST(Exceptions, EachClassHasItsCodeAndIsABaseException) {
  struct Row {
    // Each row throws from its own lambda, so the table can hold different exception types behind
    // one signature.
    std::function<void()> raise;
    int code;
  };
  const Row rows[] = {
      {[] { throw Exceptions::Assertion("a", "f", 1); }, 1},
      {[] { throw Exceptions::InvalidFormat(L"b", "f", 2); }, 8},
      {[] { throw Exceptions::NotEnoughData("c", "f", 3); }, 30},
      {[] { throw Exceptions::NotImplemented(L"d", "f", 4); }, 37},
  };
  for (const Row& row : rows) {
    // Catching the base class by const reference proves the inheritance and keeps the thrown
    // object whole; a type outside that hierarchy would escape and fail the test.
    try {
      row.raise();
      // ADD_FAILURE does not return from the test, so one row that fails to throw still lets the
      // remaining rows run.
      ADD_FAILURE() << "no throw";
    } catch (const Exceptions::BaseException& e) {
      EXPECT_EQ(e.errorCode(), row.code);
    }
  }
}

TEST(Exceptions, ComposedTextsHaveTheirThreeShapes) {
  // Check with message, wide: expression, ": ", message, as one wide text.
  try {
    Templates::enforcementFailed<Exceptions::InvalidFormat>(
        "initialBox.type == MP4BOX_FILE_TYPE", L"Expected 'ftyp' box at the beginning of the file.", "some/File", 12);
    // FAIL returns from the whole test, so if this call does not throw, the narrow and macro cases
    // below are not reached.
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
    // A narrow message keeps the whole text narrow, and wideText() tells the two forms apart. The
    // joining is the same as above: "x == y" and "short" become "x == y: short".
    Templates::enforcementFailed<Exceptions::NotEnoughData>("x == y", "short", "f", 3);
    FAIL();
  } catch (const Exceptions::NotEnoughData& e) {
    EXPECT_STREQ(e.what(), "x == y: short");
    EXPECT_FALSE(e.wideText());
  }
  // Expression only, from the check macro: the text keeps the spacing as written.
  struct Position {
    // The two offsets are fixed at 1 and 2, so the comparison in the macro below cannot hold and
    // the failure path is certain to run.
    int absoluteOffset() const { return 1; }
    int nextBox() const { return 2; }
  } reader;
  const Position* self = &reader;
  try {
    // The odd spacing is part of the test. The expected text repeats it character by character, so
    // a formatter that tidies this line breaks the comparison below.
    QUILM_ASSERT("a/b", reader.absoluteOffset () == self -> nextBox ());
    FAIL();
  } catch (const Exceptions::Assertion& e) {
    EXPECT_STREQ(e.what(), "reader.absoluteOffset () == self -> nextBox ()");
    EXPECT_FALSE(e.wideText());
    EXPECT_EQ(e.errorCode(), 1);
  }
  // Message only: no expression and no ": ".
  const Exceptions::InvalidFormat messageOnly(L"Unable to retrieve mandatory 'moov' box", "f", 1);
  EXPECT_STREQ(messageOnly.what(), "Unable to retrieve mandatory 'moov' box");
}

TEST(Exceptions, WideTextsReachWhatAsUtf8) {
  // U+00E9 takes two bytes in UTF-8 (C3 A9) and U+65E5 takes three (E6 97 A5), so one short text
  // covers both lengths.
  const Exceptions::NotImplemented e(L"caf\u00e9 \u65e5", "f", 1);
  EXPECT_STREQ(e.what(), "caf\xc3\xa9 \xe6\x97\xa5");
}

TEST(Platform, NarrowToWideDecodesUtf8AndKeepsOtherBytes) {
  using Quilm::SDK::Platform::stringToWstring;
  EXPECT_EQ(stringToWstring("SoundHandler"), L"SoundHandler");
  // The literal is split because a hex escape swallows every hex digit after it: written in one
  // piece, "\x0cab" would be a single escape instead of a control byte followed by two letters.
  EXPECT_EQ(stringToWstring("\x0c"
                            "ab"),
            L"\x0c"
            L"ab");
  // C3 A9 is the UTF-8 form of U+00E9. The lone E9 in the next check would open a three-byte
  // sequence, which '!' cannot continue, so it falls back to the byte's own value.
  EXPECT_EQ(stringToWstring("caf\xc3\xa9"), L"caf\u00e9");
  // A lone byte of a Latin text is kept as its own code point.
  EXPECT_EQ(stringToWstring("caf\xe9!"), L"caf\u00e9!");
  EXPECT_EQ(stringToWstring(""), L"");
}

TEST(BigEndian, ReadsEachWidthMostSignificantByteFirst) {
  // The bytes are laid out for the reads below: 00 00 01 00 is 256, 01 02 is 258, FF is 255, the
  // next eight are 2^32 and FF FF is -1. The widths 4 + 2 + 1 + 8 + 2 add up to the 17 bytes
  // checked at the end.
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
  // Twenty bytes leave room for a wrong width to succeed: a first read that took 8 bytes would not
  // throw, but would leave the offset at 16 instead of 12.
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
  // 77 is a marker that the three source bytes could not produce. Finding it afterwards shows that
  // the failed four-byte read stored no partial value.
  std::uint32_t value = 77;
  expectFailure<Exceptions::NotEnoughData>([&] { s.reader.readBigEndian(value); },
                                           {NOT_ENOUGH_DATA, 30, SLICE_READER_SOURCE});
  EXPECT_EQ(value, 77u);
}

TEST(SliceDataSourceAdapter, ReadsWhatIsLeftAndNothingAtTheEnd) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{9, 8, 7, 6, 5});
  Adapter adapter(source);
  EXPECT_EQ(adapter.read(0)->size(), 0u);
  // The adapter follows the source's position: moving the source moves the adapter, and reading
  // through the adapter moves the source in turn.
  source.seek(2);
  EXPECT_EQ(adapter.absoluteOffset(), 2u);
  // Four bytes are asked for at offset 2 of 5, so the slice is cut to the remaining three, 7, 6
  // and 5. A short read here is a smaller slice, not an exception.
  const auto tail = adapter.read(4);
  ASSERT_EQ(tail->size(), 3u);
  EXPECT_EQ(tail->data()[0], 7);
  EXPECT_EQ(tail->data()[2], 5);
  EXPECT_EQ(source.absoluteOffset(), 5u);
  EXPECT_TRUE(adapter.endOfStream());
  EXPECT_EQ(adapter.read(4)->size(), 0u);
  // Skipping is not limited to the data: from offset 5, ten more bytes put the source at 15,
  // beyond its end, without a throw.
  adapter.skip(10);
  EXPECT_EQ(source.absoluteOffset(), 15u);
}

TEST(Slice, RefusesANullBlock) {
  expectFailure<Exceptions::Assertion>([] { DataIO::BlockReference block(nullptr); },
                                       {"data_ != 0", 1, "Quilm/SDK/DataIO/Slice"});
}

// The slice of a fresh block takes the factory's reference over; a block
// that someone else also holds gets a reference of the slice's own.
TEST(Slice, HoldsItsOwnReferenceWhetherOrNotTheBlockIsShared) {
  auto& factory = DataIO::Memory::MemoryBlockFactory::instance();
  for (const std::uint64_t size : {std::uint64_t{4}, std::uint64_t{4096}}) {
    SCOPED_TRACE(size);
    // Declared outside the inner scope so that the slice lives on after the block reference is
    // destroyed; the read of 42 below depends on it.
    std::unique_ptr<DataIO::Slice> fresh;
    {
      const DataIO::BlockReference block(factory.create(size));
      block.get()->data()[size - 1] = 42;
      // A one-byte slice at the block's last position, so its data()[0] is the 42 just written
      // through the block.
      fresh.reset(new DataIO::Slice(block, size - 1, 1));
      EXPECT_TRUE(block.get()->soleReference());  // one count, now the slice's
    }
    EXPECT_EQ(fresh->data()[0], 42);  // the block outlives its first holder

    DataIO::Memory::MemoryBlock* shared = factory.create(size);
    // The factory's reference goes to the BlockReference below; this extra one belongs to the
    // test. It keeps the raw pointer usable after the inner scope, until the release() that ends
    // the loop body.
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

// A thread keeps released slices for reuse, up to its limit, and hands them
// out again before asking the allocator.
TEST(Slice, AThreadKeepsReleasedSlicesUpToALimit) {
  using Quilm::SDK::Platform::small_alloc;
  if (!small_alloc::reuses()) GTEST_SKIP() << "reuse is off in sanitized builds";
  auto& factory = DataIO::Memory::MemoryBlockFactory::instance();
  // Each slice gets a block of its own. The caller decides how long they live: an ignored result
  // is destroyed at the end of that statement, which releases all n slices at once.
  const auto makeSlices = [&](std::size_t n) {
    std::vector<std::unique_ptr<DataIO::Slice>> slices;
    for (std::size_t i = 0; i < n; ++i) {
      const DataIO::BlockReference block(factory.create(4));
      slices.emplace_back(new DataIO::Slice(block, 0, 4));
    }
    return slices;
  };
  constexpr std::size_t LIMIT = small_alloc::MAX_KEPT_PER_SIZE;
  // The kept lists belong to a thread, so a new thread starts from zero, whatever earlier tests
  // released on this one.
  std::thread fresh([&] {
    const auto kept = [] { return small_alloc::keptOnThisThread(sizeof(DataIO::Slice)); };
    EXPECT_EQ(kept(), 0u);  // nothing kept before the first release
    makeSlices(1);
    EXPECT_EQ(kept(), 1u);
    makeSlices(LIMIT + 40);  // the one kept is reused, 40 go back to the allocator
    EXPECT_EQ(kept(), LIMIT);
    {
      // Holding the result keeps all LIMIT slices alive during the check. They return to the
      // thread's list when this scope closes, which the count after it confirms.
      const auto held = makeSlices(LIMIT);
      EXPECT_EQ(kept(), 0u);  // every kept one handed out again
    }
    EXPECT_EQ(kept(), LIMIT);
  });
  // A std::thread that is still joinable when destroyed ends the program, and the lambda refers to
  // locals of this test, so the join has to come before the return.
  fresh.join();
}

// Sizes are kept apart by class: an object released under one size is
// never handed out for a larger one, and sizes beyond the largest kept go
// to the allocator.
TEST(SmallAlloc, KeepsEachSizeClassApart) {
  using Quilm::SDK::Platform::small_alloc;
  if (!small_alloc::reuses()) GTEST_SKIP() << "reuse is off in sanitized builds";
  std::thread fresh([] {
    void* small = small_alloc::allocate(8);
    small_alloc::deallocate(small, 8);
    EXPECT_EQ(small_alloc::keptOnThisThread(16), 1u);  // 8 and 16 share a class
    EXPECT_EQ(small_alloc::keptOnThisThread(17), 0u);
    // The 8-byte object is waiting in its list at this point. Receiving it for 40 bytes would let
    // the caller write past its end, hence the comparison of the pointers.
    void* larger = small_alloc::allocate(40);
    EXPECT_NE(larger, small);
    // The object was released as 8 bytes and is asked for as 16, the same class, so the same
    // address returns. It is then released once more under 16.
    EXPECT_EQ(small_alloc::allocate(16), small);  // the kept one comes back
    small_alloc::deallocate(small, 16);
    small_alloc::deallocate(larger, 40);
    void* big = small_alloc::allocate(small_alloc::LARGEST_KEPT + 1);
    small_alloc::deallocate(big, small_alloc::LARGEST_KEPT + 1);
    EXPECT_EQ(small_alloc::keptOnThisThread(small_alloc::LARGEST_KEPT + 1), 0u);
  });
  fresh.join();
}

// Slices and blocks are made on one thread and released on another, or on
// two at once; a count that lost an update shows as a leak or a double
// release under the sanitizers.
TEST(Slice, SlicesAndBlocksMayBeReleasedOnOtherThreads) {
  auto& factory = DataIO::Memory::MemoryBlockFactory::instance();
  std::vector<std::unique_ptr<DataIO::Slice>> made;
  std::vector<DataIO::Memory::MemoryBlock*> shared;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    // The blocks come in two sizes, but each slice covers only the first four bytes, which both
    // sizes hold.
    const DataIO::BlockReference block(factory.create(i % 3 == 0 ? 64 : 4));
    made.emplace_back(new DataIO::Slice(block, 0, 4));
    DataIO::Memory::MemoryBlock* both = factory.create(8);
    // Each of these blocks carries two references, one for each thread to release. Whichever
    // release comes second gives the block back.
    both->addReference();
    shared.push_back(both);
  }
  // The vector of slices is touched by the other thread alone until the join, and both threads
  // merely walk the vector of shared blocks, so the reference counts are what they contend for.
  std::thread other([&] {
    made.clear();
    for (DataIO::Memory::MemoryBlock* block : shared) block->release();
  });
  for (DataIO::Memory::MemoryBlock* block : shared) block->release();
  // The join must come before the vectors go out of scope, because the other thread holds
  // references to them.
  other.join();
  // This thread's lists still work after the other thread's ended.
  const DataIO::BlockReference block(factory.create(4));
  const std::unique_ptr<DataIO::Slice> after(new DataIO::Slice(block, 0, 4));
  EXPECT_EQ(after->size(), 4u);
}

TEST(SharedPtr, LastOwnerDeletesTheObject) {
  struct Counted {
    // The counter is held by reference and lives outside the object, so it can still be read after
    // the object is gone.
    explicit Counted(int& deaths) : deaths_(deaths) {}
    ~Counted() { ++deaths_; }
    int& deaths_;
  };
  int deaths = 0;
  {
    Templates::SharedPtr<Counted, Templates::LockedCounter> first(new Counted(deaths));
    Templates::SharedPtr<Counted, Templates::LockedCounter> second(first);
    EXPECT_EQ(second.useCount(), 2);
    // Here release() gives up this pointer's share; it does not hand the object out. The count
    // falls from 2 to 1 and the object stays alive for the second pointer.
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
  // The smallest int has no positive counterpart in int, so reducing it by way of a plain negation
  // would overflow. Over 1 it has to come back unchanged.
  const int minimum = std::numeric_limits<int>::min();
  const Row rows[] = {
      {0, 5, 0, 1},         {0, -7, 0, 1},    {30000, 1001, 30000, 1001},
      {25000, 1000, 25, 1}, {600, 20, 30, 1}, {6, -4, -3, 2},
      {-6, 4, -3, 2},       {-6, -4, 3, 2},   {minimum, 1, minimum, 1},
  };
  // For example, 25000/1000 divides by 1000 to 25/1, while 6/-4 divides by 2 and moves its sign up
  // to give -3/2. A zero numerator settles on 0/1 whatever the denominator was.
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
  expectFailure<Exceptions::Assertion>([&] { r.normalize(); }, {"den != zero", 1, "Quilm/SDK/Templates/Rational"});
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
      // Even positions are filled in place through emplace_back and odd ones are copied in by
      // push_back, so both ways of appending meet the block boundaries.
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
    // The step grows with the index (0, 1, 2, 3, 5, 7, 10, 14 and so on), so even 100,000 elements
    // need few indexed checks. The walk above has already compared every offset.
    for (std::size_t i = 0; i < count; i += 1 + i / 3) {
      EXPECT_EQ(frames[i].offset, want[i]);
      EXPECT_EQ(frames[i].index, i);
    }
    if (count != 0) {
      EXPECT_EQ(frames.back().offset, want.back());
    }

    // The copy is taken before the move, so it holds the contents independently and can refill the
    // moved-from array.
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

TEST(MemoryDataSource, ReadsSeeksAndStopsAtTheEnd) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{1, 2, 3, 4});
  std::uint8_t out[8] = {};
  EXPECT_EQ(source.bytesAvailable(), 4u);
  EXPECT_EQ(source.read(out, 3), 3u);
  // Only one byte is left, so the count is 1 and out[0] changes to 4. The rest of the buffer still
  // holds bytes of the first read.
  EXPECT_EQ(source.read(out, 3), 1u);
  EXPECT_EQ(out[0], 4);
  EXPECT_TRUE(source.endOfStream());
  // Seeking past the end is accepted. The bytes available must then be 0; a plain unsigned 4 - 100
  // would wrap to a huge number.
  source.seek(100);
  EXPECT_EQ(source.absoluteOffset(), 100u);
  EXPECT_EQ(source.bytesAvailable(), 0u);
  EXPECT_EQ(source.read(out, 1), 0u);
}

class TemporaryFile {
 public:
  TemporaryFile() {
    // mkstemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/quilm-test-XXXXXX";
    const int fd = mkstemp(name);
    // Only the name is needed, since the tests open the file themselves. It already exists, which
    // reserves the name until the destructor removes it.
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FileDataSource, AnyMixOfSeeksAndReadsGivesTheFilesBytes) {
  std::vector<std::uint8_t> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = builder::mediaByte(i);
  TemporaryFile file;
  {
    std::FILE* out = std::fopen(file.path().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  DataIO::FileDataSource fileSource(file.path());
  // The memory source serves as the model: after identical seeks and reads, the file source has to
  // agree with it in count, bytes, position and end of stream.
  DataIO::MemoryDataSource memory(bytes);
  EXPECT_EQ(fileSource.size(), bytes.size());
  // The fixed seed gives the same sequence of steps on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> a(200000), b(200000);
  for (int step = 0; step < 2000; ++step) {
    // Positions reach up to 99 bytes past the end, so starts beyond the data are covered too.
    const std::uint64_t at = random() % (bytes.size() + 100);
    // Every fiftieth step may ask for up to 199,999 bytes, just within the buffers. The others ask
    // for at most 39, so many small reads lie between the large ones.
    const std::uint64_t count = step % 50 == 0 ? random() % 200000 : random() % 40;
    fileSource.seek(at);
    memory.seek(at);
    ASSERT_EQ(fileSource.read(a.data(), count), memory.read(b.data(), count)) << "at " << at;
    // The comparison covers the bytes asked for, not only those delivered. Both buffers have the
    // same history, so a source that writes beyond the count it returns shows up here.
    ASSERT_TRUE(
        std::equal(a.begin(), a.begin() + static_cast<long>(std::min<std::uint64_t>(count, 200000)), b.begin()));
    ASSERT_EQ(fileSource.absoluteOffset(), memory.absoluteOffset());
    ASSERT_EQ(fileSource.endOfStream(), memory.endOfStream());
  }
}

TEST(FileDataSource, ReadsBeyondFourGibibytes) {
  TemporaryFile file;
  // An offset cut to 32 bits would turn 5 GiB + 3 into 1 GiB + 3, so the wrong place would be
  // read.
  const std::uint64_t far = (5ull << 30) + 3;
  {
    std::FILE* out = std::fopen(file.path().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Seeking past the end before writing leaves a gap that reads as zeros, so the test writes
    // only five bytes itself.
    ASSERT_EQ(fseeko(out, static_cast<off_t>(far), SEEK_SET), 0);
    std::fputs("QUILM", out);
    std::fclose(out);
  }
  DataIO::FileDataSource source(file.path());
  EXPECT_EQ(source.size(), far + 5);
  source.seek(far);
  // The zeroed sixth byte ends the string, because the read supplies the five letters without a
  // terminator.
  char text[6] = {};
  EXPECT_EQ(source.read(text, 10), 5u);
  EXPECT_STREQ(text, "QUILM");
  EXPECT_EQ(source.absoluteOffset(), far + 5);
}

TEST(FileDataSource, AMissingFileIsAClearError) {
  try {
    DataIO::FileDataSource source("/nonexistent/quilm/movie.mov");
    FAIL();
  } catch (const Exceptions::IOError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/quilm/movie.mov"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
}

TEST(KLVValue, ReadsTheBytesItCoversFromWhereverTheSourceStands) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
  source.seek(2);
  // The value covers four bytes from where the source stands now, offsets 2 to 5. The seek to 7
  // afterwards must not shift what it reads.
  const Quilm::SDK::KLV::Value value(source, 4);
  EXPECT_EQ(value.absoluteOffset(), 2u);
  source.seek(7);
  std::uint8_t out[8] = {};
  EXPECT_EQ(value.read(0, out, 8), 4u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 5);
  // Offsets count within the value: 3 is its last byte, so only one of the eight requested bytes
  // comes back.
  EXPECT_EQ(value.read(3, out, 8), 1u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(value.read(4, out, 8), 0u);
  // A value that claims more than the source holds comes back short.
  source.seek(6);
  const Quilm::SDK::KLV::Value tooLong(source, 10);
  EXPECT_EQ(tooLong.read(0, out, 10), 2u);
}

// Runs the body with the time zone set to UTC and restores it afterwards.
class UtcTimeZone {
 public:
  UtcTimeZone() {
    const char* old = getenv("TZ");
    // The old value is copied before setenv runs, because that call may invalidate the pointer
    // from getenv.
    if (old != nullptr) saved_ = old, hadOne_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcTimeZone() {
    if (hadOne_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      // A variable that was not set is removed again, since an empty TZ does not mean the same as
      // none.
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
  // The largest 64-bit number stands for a duration that is not known; setBounds returns the same
  // value at the end of this test.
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

TEST(ReaderFrame, AllocatesThroughTheClassOperators) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{});
  Reader* readers = new Reader[2]{{source, false}, {source, true}};
  EXPECT_STREQ(readers[1].packageName(), L"");
  delete[] readers;
  // The buffer has the alignment and size of Reader, as placement new requires. The object's
  // destructor is called by hand, because no delete may be used on this memory.
  alignas(Reader) unsigned char place[sizeof(Reader)];
  Reader* placed = new (place) Reader(source, false);
  placed->~Reader();
}

TEST(ReaderFrame, CreationDatesFollowTheCalendarOf1904) {
  const UtcTimeZone utc;
  struct Row {
    std::uint64_t seconds;
    Quilm::SDK::Types::Timestamp want;
  };
  // The second row is 365 days of 86,400 seconds, which in a leap year reaches only December 31.
  // The two dates of 2024 lie exactly one day apart and show that February 29 is counted.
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
  }
}

TEST(ReaderFrame, CreationDatesUseTheLocalTimeZone) {
  // Here the guard serves to restore the zone at the end of the test; the zone it sets is replaced
  // on the next line.
  const UtcTimeZone utc;
  setenv("TZ", "XST5", 1);  // five hours west of UTC, no zone database needed
  tzset();
  ReaderFixture f(builder::file({Box("moov", {builder::mvhd(600, 0, 0)})}));
  f.reader.initialize();
  const auto date = f.reader.originalCreationDate();
  // Second 0 is midnight UTC on January 1, 1904. Five hours earlier it is still the evening of
  // December 31, 1903, so year, month and day all change.
  EXPECT_EQ(date.year, 1903);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.day, 31);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
