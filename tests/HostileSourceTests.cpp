// Sources that deliver fewer bytes than they promised, and files that change
// between two initialize calls: every faulty read is NotEnoughData with its
// exact text, and nothing hangs.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "CutSource.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "SampleMovie.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace Exceptions = Quilm::SDK::Exceptions;

using ShrunkSource = support::CutSource;

// The shipped sample's shape with its 'moov' first, so that every cut below
// lies inside the structure.
builder::BuiltMovie sampleWithMovieFirst() {
  builder::MovieSpec layout = builder::sampleMovieSpec();
  layout.movieFirst = true;
  return builder::buildInterleavedMovie(layout);
}

struct Outcome {
  std::string thrown;  // "" when initialize succeeded
  std::vector<DeliveredChunk> chunks;
};

Outcome readThrough(Quilm::SDK::DataIO::RandomAccessDataSource& source) {
  Reader reader(source, true);
  Outcome outcome;
  try {
    reader.initialize();
  } catch (const Exceptions::NotEnoughData& e) {
    EXPECT_STREQ(e.what(), NOT_ENOUGH_DATA);
    EXPECT_STREQ(e.file(), SLICE_READER_SOURCE);
    outcome.thrown = "NotEnoughData";
    return outcome;
  } catch (const BaseException& e) {
    outcome.thrown = e.what();
    return outcome;
  }
  outcome.chunks = deliverAll(reader);
  return outcome;
}

// Every cut inside 'moov': the reader either never read the bytes after it
// (and delivers exactly what an honest source gives) or reports the short
// read; never another class, and never a hang.
TEST(ShortReads, EveryCutInsideTheMovieIsNotEnoughData) {
  const builder::BuiltMovie movie = sampleWithMovieFirst();
  const std::vector<std::uint8_t> bytes = movie.bytes();
  Quilm::SDK::DataIO::MemoryDataSource honestSource(bytes);
  const Outcome honest = readThrough(honestSource);
  ASSERT_EQ(honest.thrown, "");
  std::uint64_t shortReads = 0;
  for (std::uint64_t cut = 0; cut < movie.mediaOffset; ++cut) {
    ShrunkSource source(bytes, cut);
    const Outcome outcome = readThrough(source);
    if (outcome.thrown == "NotEnoughData") {
      ++shortReads;
      continue;
    }
    EXPECT_EQ(outcome.thrown, "") << "cut at " << cut;
    EXPECT_EQ(outcome.chunks, honest.chunks) << "cut at " << cut;
  }
  // The structure is read field by field, so nearly every cut is noticed.
  EXPECT_GT(shortReads, movie.mediaOffset * 9 / 10);
}

// The cuts that once hung or were taken for other faults: inside a handler
// name (whose loop waits for a NUL), inside a table, inside a header.
TEST(ShortReads, CutsThatOnceHungAreShortReads) {
  const builder::BuiltMovie movie = sampleWithMovieFirst();
  const std::vector<std::uint8_t> bytes = movie.bytes();
  const auto find = [&](const char* text) {
    const std::string needle(text);
    const auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    return static_cast<std::uint64_t>(it - bytes.begin());
  };
  struct Row {
    const char* name;
    std::uint64_t cut;
  };
  const Row rows[] = {
      {"inside the first handler name", find("VideoHandler") + 3},
      {"inside the sound handler name", find("SoundHandler") + 5},
      {"inside the first sample sizes", find("stsz") + 20},
      {"inside the movie header", find("mvhd") + 10},
      {"inside a box header", find("trak") - 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShrunkSource source(bytes, row.cut);
    EXPECT_EQ(readThrough(source).thrown, "NotEnoughData");
  }
}

// The file under an open source changes between two initialize calls: cut
// inside its 'moov' it gives NotEnoughData; grown, it reads as before.
TEST(ShortReads, AFileTruncatedBetweenInitializeCallsIsNotEnoughData) {
  builder::MovieSpec layout = builder::sampleMovieSpec();
  const builder::BuiltMovie movie = builder::buildInterleavedMovie(layout);  // 'moov' after the media
  const std::vector<std::uint8_t> bytes = movie.bytes();
  const std::uint64_t moovAt = movie.mediaOffset + movie.mediaSize;
  ASSERT_LT(moovAt, bytes.size());
  TemporaryFile file;
  movie.writeFile(file.path(), false);
  Quilm::SDK::DataIO::FileDataSource source(file.path());
  Reader reader(source, true);
  reader.initialize();
  const std::vector<DeliveredChunk> first = deliverAll(reader);

  ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(moovAt + (bytes.size() - moovAt) / 2)), 0);
  expectFailure<Exceptions::NotEnoughData>([&] { reader.initialize(); }, {NOT_ENOUGH_DATA, 30});

  movie.writeFile(file.path(), false);
  std::ofstream(file.path(), std::ios::app | std::ios::binary) << std::string(5000, 'x');
  Reader again(source, true);
  again.initialize();
  EXPECT_EQ(deliverAll(again), first);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
