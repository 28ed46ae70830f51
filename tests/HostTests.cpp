// The stand-in for the host SDK library: exceptions, text conversion, the
// small object memory, memory blocks shared across threads, the data
// sources and values.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/KLV/Value.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace DataIO = Quilm::SDK::DataIO;
namespace Exceptions = Quilm::SDK::Exceptions;

TEST(Exceptions, EachClassHasItsCodeAndIsABaseException) {
  struct Row {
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
    try {
      row.raise();
      ADD_FAILURE() << "no throw";
    } catch (const Exceptions::BaseException& e) {
      EXPECT_EQ(e.errorCode(), row.code);
    }
  }
}

TEST(Exceptions, WideTextsReachWhatAsUtf8) {
  const Exceptions::NotImplemented e(L"caf\u00e9 \u65e5", "f", 1);
  EXPECT_STREQ(e.what(), "caf\xc3\xa9 \xe6\x97\xa5");
}

TEST(Platform, NarrowToWideDecodesUtf8AndKeepsOtherBytes) {
  using Quilm::SDK::Platform::stringToWstring;
  EXPECT_EQ(stringToWstring("SoundHandler"), L"SoundHandler");
  EXPECT_EQ(stringToWstring("\x0c"
                            "ab"),
            L"\x0c"
            L"ab");
  EXPECT_EQ(stringToWstring("caf\xc3\xa9"), L"caf\u00e9");
  // A lone byte of a Latin text is kept as its own code point.
  EXPECT_EQ(stringToWstring("caf\xe9!"), L"caf\u00e9!");
  EXPECT_EQ(stringToWstring(""), L"");
}

// A thread keeps released slices for reuse, up to its limit, and hands them
// out again before asking the allocator.
TEST(Slice, AThreadKeepsReleasedSlicesUpToALimit) {
  using Quilm::SDK::Platform::small_alloc;
  if (!small_alloc::reuses()) GTEST_SKIP() << "reuse is off in sanitized builds";
  auto& factory = DataIO::Memory::MemoryBlockFactory::instance();
  const auto makeSlices = [&](std::size_t n) {
    std::vector<std::unique_ptr<DataIO::Slice>> slices;
    for (std::size_t i = 0; i < n; ++i) {
      const DataIO::BlockReference block(factory.create(4));
      slices.emplace_back(new DataIO::Slice(block, 0, 4));
    }
    return slices;
  };
  constexpr std::size_t LIMIT = small_alloc::MAX_KEPT_PER_SIZE;
  std::thread fresh([&] {
    const auto kept = [] { return small_alloc::keptOnThisThread(sizeof(DataIO::Slice)); };
    EXPECT_EQ(kept(), 0u);  // nothing kept before the first release
    makeSlices(1);
    EXPECT_EQ(kept(), 1u);
    makeSlices(LIMIT + 40);  // the one kept is reused, 40 go back to the allocator
    EXPECT_EQ(kept(), LIMIT);
    {
      const auto held = makeSlices(LIMIT);
      EXPECT_EQ(kept(), 0u);  // every kept one handed out again
    }
    EXPECT_EQ(kept(), LIMIT);
  });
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
    void* larger = small_alloc::allocate(40);
    EXPECT_NE(larger, small);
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
    const DataIO::BlockReference block(factory.create(i % 3 == 0 ? 64 : 4));
    made.emplace_back(new DataIO::Slice(block, 0, 4));
    DataIO::Memory::MemoryBlock* both = factory.create(8);
    both->addReference();
    shared.push_back(both);
  }
  std::thread other([&] {
    made.clear();
    for (DataIO::Memory::MemoryBlock* block : shared) block->release();
  });
  for (DataIO::Memory::MemoryBlock* block : shared) block->release();
  other.join();
  // This thread's lists still work after the other thread's ended.
  const DataIO::BlockReference block(factory.create(4));
  const std::unique_ptr<DataIO::Slice> after(new DataIO::Slice(block, 0, 4));
  EXPECT_EQ(after->size(), 4u);
}

TEST(MemoryDataSource, ReadsSeeksAndStopsAtTheEnd) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{1, 2, 3, 4});
  std::uint8_t out[8] = {};
  EXPECT_EQ(source.bytesAvailable(), 4u);
  EXPECT_EQ(source.read(out, 3), 3u);
  EXPECT_EQ(source.read(out, 3), 1u);
  EXPECT_EQ(out[0], 4);
  EXPECT_TRUE(source.endOfStream());
  source.seek(100);
  EXPECT_EQ(source.absoluteOffset(), 100u);
  EXPECT_EQ(source.bytesAvailable(), 0u);
  EXPECT_EQ(source.read(out, 1), 0u);
}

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
  DataIO::MemoryDataSource memory(bytes);
  EXPECT_EQ(fileSource.size(), bytes.size());
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> a(200000), b(200000);
  for (int step = 0; step < 2000; ++step) {
    const std::uint64_t at = random() % (bytes.size() + 100);
    const std::uint64_t count = step % 50 == 0 ? random() % 200000 : random() % 40;
    fileSource.seek(at);
    memory.seek(at);
    ASSERT_EQ(fileSource.read(a.data(), count), memory.read(b.data(), count)) << "at " << at;
    ASSERT_TRUE(
        std::equal(a.begin(), a.begin() + static_cast<long>(std::min<std::uint64_t>(count, 200000)), b.begin()));
    ASSERT_EQ(fileSource.absoluteOffset(), memory.absoluteOffset());
    ASSERT_EQ(fileSource.endOfStream(), memory.endOfStream());
  }
}

TEST(FileDataSource, ReadsBeyondFourGibibytes) {
  TemporaryFile file;
  const std::uint64_t far = (5ull << 30) + 3;
  {
    std::FILE* out = std::fopen(file.path().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fseeko(out, static_cast<off_t>(far), SEEK_SET), 0);
    std::fputs("QUILM", out);
    std::fclose(out);
  }
  DataIO::FileDataSource source(file.path());
  EXPECT_EQ(source.size(), far + 5);
  source.seek(far);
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

// A FIFO without a writer would block the open for good, and FIFOs and
// character devices have no size: each is refused at once, by name.
TEST(FileDataSource, RefusesWhatIsNotARegularFile) {
  char directory[] = "/tmp/quilm-nodes-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string fifo = std::string(directory) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    try {
      DataIO::FileDataSource source(path);
      ADD_FAILURE() << "opened";
    } catch (const Exceptions::IOError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read '" + path + "': not a regular file");
      EXPECT_STREQ(e.file(), "Quilm/SDK/DataIO/FileDataSource");
    }
  }
  std::remove(fifo.c_str());
  rmdir(directory);
}

TEST(KLVValue, ReadsTheBytesItCoversFromWhereverTheSourceStands) {
  DataIO::MemoryDataSource source(std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
  source.seek(2);
  const Quilm::SDK::KLV::Value value(source, 4);
  EXPECT_EQ(value.absoluteOffset(), 2u);
  source.seek(7);
  std::uint8_t out[8] = {};
  EXPECT_EQ(value.read(0, out, 8), 4u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 5);
  EXPECT_EQ(value.read(3, out, 8), 1u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(value.read(4, out, 8), 0u);
  // A value that claims more than the source holds comes back short.
  source.seek(6);
  const Quilm::SDK::KLV::Value tooLong(source, 10);
  EXPECT_EQ(tooLong.read(0, out, 10), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
