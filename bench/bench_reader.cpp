// initialize() plus a full nextEditBlock() walk over long interleaved movies,
// through a memory-like source and through the file data source; and the
// same with nextChunk() and nextChunks().

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "FragmentedMovie.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/SliceDataSourceAdapter.h"
#include "SparseMovie.h"

namespace {

using quilm::builder::BuiltMovie;
using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// Times a movie reader over synthetic long movies that are built on first use and kept in
// function-local caches, so building stays outside the timed loops. Most benchmarks fetch a cached
// movie, wrap it in a source and time one of two things: a fresh reader that initializes and walks
// all chunks, or repeated queries on a reader initialized once. Shared helpers turn the counts
// into per-chunk, per-frame or per-sample times. Movies that go through the file source are also
// written under /tmp with the process id in their names, and main() rebuilds those names to delete
// them after the run.
struct Movie {
  BuiltMovie built;
  std::string path;
};

// Builds and writes the movie on the first call for a pair of arguments; later calls return the
// same object. The unique_ptr keeps its address fixed while the map grows, so callers may hold the
// reference. The cache has no lock, so it relies on benchmarks running on one thread.
const Movie& movieOf(std::int64_t minutes, bool offsets64) {
  static std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Movie>> cache;
  auto& slot = cache[{minutes, offsets64}];
  if (!slot) {
    slot = std::make_unique<Movie>();
    slot->built = quilm::builder::buildInterleavedMovie(quilm::bench::longMovieSpec(minutes, offsets64));
    // main() spells this name out again to delete the file: minutes 60 with 64-bit offsets gives
    // "/tmp/quilm-bench-60-co64-" plus the process id and ".mov". Change the two together, and add
    // any new length to main()'s list.
    slot->path = "/tmp/quilm-bench-" + std::to_string(minutes) + (offsets64 ? "-co64" : "-stco") + "-" +
                 std::to_string(::getpid()) + ".mov";
    slot->built.writeFile(slot->path, true);
  }
  return *slot;
}

// Bytes in use, from the heap and from blocks the allocator mapped on their own.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Reads the structure and delivers every chunk; returns the chunk count.
std::uint64_t readAll(Quilm::SDK::DataIO::RandomAccessDataSource& source, std::size_t& peakHeld,
                      std::uint64_t* frames = nullptr) {
  // The difference is taken right after initialize() while the reader is alive, so it shows what
  // the reader still holds then. Memory that initialize() freed again, or that the walk takes
  // later, is not in it.
  const std::size_t before = heapInUse();
  MP4Reader reader(source, true);
  reader.initialize();
  peakHeld = heapInUse() - before;
  if (frames != nullptr) *frames = reader.duration();
  MP4Reader::EditBlock block;
  std::uint64_t chunks = 0;
  for (;;) {
    // The same block is refilled by each call, and an empty value marks the end of the movie, so
    // the test must come before the count.
    reader.nextEditBlock(block);
    if (!block.value) break;
    ++chunks;
  }
  return chunks;
}

void report(benchmark::State& state, std::uint64_t chunks, std::size_t held) {
  state.counters["chunks"] = static_cast<double>(chunks);
  // The rate flag multiplies the count by the iterations and divides by the elapsed time; the
  // invert flag turns that into seconds per chunk. With 1,000 chunks, 10 iterations and 2 seconds,
  // 5,000 chunks a second become 0.0002 seconds each. The count passed in must therefore be that
  // of one iteration, not a running total.
  state.counters["time_per_chunk"] = benchmark::Counter(
      static_cast<double>(chunks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["reader_bytes_per_chunk"] = static_cast<double>(held) / static_cast<double>(chunks);
  state.counters["reader_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
}

void MemorySource(benchmark::State& state) {
  // Fetched before the loop, so that building and writing the movie on first use is not timed.
  const Movie& movie = movieOf(state.range(0), state.range(1) != 0);
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  for (auto _ : state) {
    // A new source for each iteration makes every pass start from the beginning; its construction
    // is part of the time.
    quilm::bench::SparseMovieSource source(movie.built);
    chunks = readAll(source, held);
  }
  report(state, chunks, held);
}

void FileSource(benchmark::State& state) {
  const Movie& movie = movieOf(state.range(0), state.range(1) != 0);
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  for (auto _ : state) {
    Quilm::SDK::DataIO::FileDataSource source(movie.path);
    chunks = readAll(source, held);
  }
  report(state, chunks, held);
}

// initialize() plus every chunk's place, one nextChunk() call a chunk or 256
// a nextChunks() call, through a memory-like source. Arguments: minutes of
// movie, chunks a call.
void MapWalk(benchmark::State& state) {
  const Movie& movie = movieOf(state.range(0), true);
  const auto perCall = static_cast<std::size_t>(state.range(1));
  // Allocated once, ahead of the heap measurement, so the buffer counts neither as reader memory
  // nor as time per iteration.
  std::vector<MP4Reader::Chunk> out(perCall);
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  for (auto _ : state) {
    quilm::bench::SparseMovieSource source(movie.built);
    const std::size_t before = heapInUse();
    MP4Reader reader(source, true);
    reader.initialize();
    held = heapInUse() - before;
    // Both loops below add to the count, so it starts again in each iteration; otherwise report()
    // would get the total of all iterations.
    chunks = 0;
    if (perCall == 1) {
      for (MP4Reader::Chunk chunk; reader.nextChunk(chunk);) ++chunks;
    } else {
      // The return value is the number of places filled, and zero ends the walk. If 600 chunks
      // came in full batches of 256, the calls would return 256, 256, 88 and 0.
      for (std::size_t n; (n = reader.nextChunks(out.data(), out.size())) != 0;) chunks += n;
    }
    benchmark::DoNotOptimize(chunks);
  }
  report(state, chunks, held);
}

// Fragmented movies, through a memory-like source and through the file data
// source. Arguments: minutes of movie, video frames per fragment (25:
// one-second fragments).
struct Fragmented {
  quilm::bench::FragmentedMovie built;
  std::string path;
};

// Caches like movieOf(), but a failed write is remembered as an empty path and not tried again.
// The built movie stays usable, so the memory benchmarks still run while the file benchmark skips
// itself.
const Fragmented* fragmentedOf(std::int64_t minutes, std::int64_t framesPerFragment) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<Fragmented>> cache;
  auto& slot = cache[{minutes, framesPerFragment}];
  if (!slot) {
    slot = std::make_unique<Fragmented>();
    slot->built = quilm::bench::buildFragmentedMovie(static_cast<std::uint64_t>(minutes),
                                                     static_cast<std::uint32_t>(framesPerFragment));
    slot->path = "/tmp/quilm-bench-fragmented-" + std::to_string(minutes) + "-" + std::to_string(framesPerFragment) +
                 "-" + std::to_string(::getpid()) + ".mov";
    if (!quilm::bench::writeFragmentedMovie(slot->built, slot->path)) slot->path.clear();
  }
  return slot.get();
}

// Reports time per frame by the same inverted rate as report(), so the frame count must also be
// that of one iteration.
void reportFrames(benchmark::State& state, std::uint64_t frames) {
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["time_per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FragmentedMemorySource(benchmark::State& state) {
  const Fragmented* movie = fragmentedOf(state.range(0), state.range(1));
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    quilm::bench::FragmentedMovieSource source(movie->built);
    chunks = readAll(source, held, &frames);
  }
  report(state, chunks, held);
  reportFrames(state, frames);
}

void FragmentedFileSource(benchmark::State& state) {
  const Fragmented* movie = fragmentedOf(state.range(0), state.range(1));
  // The skip has to return before the timed loop, since there is no file to open.
  if (movie->path.empty()) {
    state.SkipWithError("cannot write the fragmented movie");
    return;
  }
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    Quilm::SDK::DataIO::FileDataSource source(movie->path);
    chunks = readAll(source, held, &frames);
  }
  report(state, chunks, held);
  reportFrames(state, frames);
}

void fragmentSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"minutes", "frames_per_fragment"});
  // At 25 frames a second, 60 minutes are 90,000 video frames: 3,600 fragments at 25 frames each,
  // or 90,000 at one each. The last pair reaches 900,000 fragments.
  b->Args({60, 25})->Args({600, 25})->Args({60, 1})->Args({600, 1});
  b->Unit(benchmark::kMillisecond);
}

// Arguments: minutes of movie, 64-bit chunk offsets.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"minutes", "co64"});
  b->Args({1, 0})->Args({1, 1})->Args({60, 0})->Args({60, 1})->Args({600, 1});
  b->Unit(benchmark::kMillisecond);
}

// One range in the middle (a rewrapper's cut) and every frame, per iteration.
void timeSelections(benchmark::State& state, MP4Reader& reader, std::uint64_t frames) {
  std::uint64_t selected = 0;
  for (auto _ : state) {
    // With 90,000 frames this selects 250 from frame 45,000 on. The next call takes all frames
    // from 0, with -1 as the count for no limit. Both are timed together, so time_per_frame is the
    // cost of the pair spread over the whole movie.
    selected = reader.selectFrames(frames / 2, 250).frameCount;
    selected += reader.selectFrames(0, -1).frameCount;
    benchmark::DoNotOptimize(selected);
  }
  reportFrames(state, frames);
}

// selectFrames over a movie read once. Arguments: minutes, 64-bit offsets.
void Selection(benchmark::State& state) {
  const Movie& movie = movieOf(state.range(0), state.range(1) != 0);
  quilm::bench::SparseMovieSource source(movie.built);
  MP4Reader reader(source, true);
  // Done once outside the timed loop, so only the selections are measured.
  reader.initialize();
  const std::uint64_t frames = reader.duration();
  timeSelections(state, reader, frames);
}

// initialize() and selectFrames over movies whose B-frames reorder their
// frames: the presentation order is sorted once, a selection walks only the
// frames it selects. Argument: minutes.
const BuiltMovie& bframeMovieOf(std::int64_t minutes) {
  static std::map<std::int64_t, std::unique_ptr<BuiltMovie>> cache;
  auto& slot = cache[minutes];
  if (!slot) {
    slot = std::make_unique<BuiltMovie>(
        quilm::builder::buildInterleavedMovie(quilm::bench::longBframeMovieSpec(static_cast<std::uint64_t>(minutes))));
  }
  return *slot;
}

void BframeInitialize(benchmark::State& state) {
  const BuiltMovie& movie = bframeMovieOf(state.range(0));
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    quilm::bench::SparseMovieSource source(movie);
    // readAll() also walks every edit block, so the time covers the full delivery of chunks as
    // well as initialize().
    chunks = readAll(source, held, &frames);
  }
  report(state, chunks, held);
  reportFrames(state, frames);
}

void BframeSelection(benchmark::State& state) {
  const BuiltMovie& movie = bframeMovieOf(state.range(0));
  quilm::bench::SparseMovieSource source(movie);
  MP4Reader reader(source, true);
  reader.initialize();
  // The selections are placed by playedFrames() here, where Selection uses duration().
  const std::uint64_t frames = reader.playedFrames();
  timeSelections(state, reader, frames);
}

// Every sample of every track through the sample cursor, after one
// initialize: listed video sizes read a slice at a time, PCM a frame at a
// time (the cursor's per-sample worst case).
std::uint64_t walkSamples(MP4Reader& reader) {
  std::uint64_t samples = 0;
  MP4Reader::Sample sample;
  for (const auto& track : reader.trackDetails()) {
    // A fresh cursor per track and call lets the walk be repeated on one reader. A track that
    // yields no cursor adds nothing to the count.
    std::optional<MP4Reader::SampleCursor> cursor = reader.sampleCursor(track.first);
    if (!cursor) continue;
    while (cursor->next(sample)) ++samples;
    benchmark::DoNotOptimize(sample);
  }
  return samples;
}

// Reads the movie once, then times walks over all its samples.
void timeSampleWalks(benchmark::State& state, Quilm::SDK::DataIO::RandomAccessDataSource& source) {
  MP4Reader reader(source, true);
  reader.initialize();
  std::uint64_t samples = 0;
  // Assigned, not added, so the counters below see the samples of a single walk.
  for (auto _ : state) samples = walkSamples(reader);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["time_per_sample"] = benchmark::Counter(
      static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SampleWalk(benchmark::State& state) {
  // The 32-bit form shares its cache entry with MemorySource and FileSource, so the movie is built
  // once whichever of them runs first.
  quilm::bench::SparseMovieSource source(movieOf(state.range(0), false).built);
  timeSampleWalks(state, source);
}

void BframeSampleWalk(benchmark::State& state) {
  quilm::bench::SparseMovieSource source(bframeMovieOf(state.range(0)));
  timeSampleWalks(state, source);
}

void FragmentedSampleWalk(benchmark::State& state) {
  quilm::bench::FragmentedMovieSource source(fragmentedOf(state.range(0), state.range(1))->built);
  timeSampleWalks(state, source);
}

void minutesOnly(benchmark::internal::Benchmark* b) {
  b->ArgNames({"minutes"});
  b->Args({1})->Args({60})->Args({600});
  b->Unit(benchmark::kMillisecond);
}

// One 4-byte field read, the unit of every table: the slice reader over the
// adapter over a data source, as the reader reads. Most of a long movie's
// time is this, once per table entry.
template <typename Source>
void FieldRead(benchmark::State& state) {
  // 1,048,576 fields of 4 bytes make a buffer of 4 MiB.
  constexpr std::size_t FIELDS = 1 << 20;
  const std::vector<std::uint8_t> bytes(FIELDS * 4, 0x5A);
  std::string path;
  std::unique_ptr<Quilm::SDK::DataIO::RandomAccessDataSource> source;
  // The two sources are constructed from different arguments, a path or the bytes themselves, so
  // the branch must be chosen at compile time: the discarded one is not instantiated.
  if constexpr (std::is_same<Source, Quilm::SDK::DataIO::FileDataSource>::value) {
    path = "/tmp/quilm-bench-fields-" + std::to_string(::getpid());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      state.SkipWithError("cannot write the field file");
      return;
    }
    // Closing flushes the buffered bytes, so it must come before the source opens the path.
    std::fclose(out);
    source = std::make_unique<Source>(path);
  } else {
    source = std::make_unique<Source>(bytes);
  }
  using Adapter = Quilm::SDK::GenericContainer::MPEG::MP4::detail::SliceDataSourceAdapter;
  // The adapter is built over *source, which is declared earlier and so is destroyed after both
  // the adapter and the reader.
  const Quilm::SDK::Templates::SharedPtr<Quilm::SDK::DataIO::SliceSource, Quilm::SDK::Templates::LockedCounter> adapter(
      new Adapter(*source));
  Quilm::SDK::DataIO::SliceReader reader(adapter);
  std::uint32_t sum = 0;
  for (auto _ : state) {
    // Rewinds the underlying source, so that each iteration reads the same fields from the start.
    source->seek(0);
    for (std::size_t i = 0; i < FIELDS; ++i) {
      std::uint32_t field = 0;
      reader.readBigEndian(field);
      // The sum only keeps the reads from being optimized away; it runs on over all iterations
      // and, being unsigned, wraps without harm.
      sum += field;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["time_per_field"] = benchmark::Counter(
      static_cast<double>(FIELDS), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The path is set only for the file source; with the memory source there is nothing to remove.
  if (!path.empty()) ::unlink(path.c_str());
}

BENCHMARK_TEMPLATE(FieldRead, Quilm::SDK::DataIO::MemoryDataSource)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(FieldRead, Quilm::SDK::DataIO::FileDataSource)->Unit(benchmark::kMillisecond);
BENCHMARK(MemorySource)->Apply(sizes);
BENCHMARK(FileSource)->Apply(sizes);
BENCHMARK(FragmentedMemorySource)->Apply(fragmentSizes);
BENCHMARK(FragmentedFileSource)->Apply(fragmentSizes);
// A per_call of 1 takes the nextChunk() branch and 256 the nextChunks() one, over the same cached
// movie.
BENCHMARK(MapWalk)
    ->ArgNames({"minutes", "per_call"})
    ->Args({60, 1})
    ->Args({60, 256})
    ->Args({600, 1})
    ->Args({600, 256})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Selection)->Apply(sizes);
BENCHMARK(BframeInitialize)->Apply(minutesOnly);
BENCHMARK(BframeSelection)->Apply(minutesOnly);
// Every PCM frame is a sample: an hour holds 345 million.
void walkMinutes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"minutes"});
  // The 600 minutes of minutesOnly() are left out here, as they would mean ten times the samples
  // of the hour.
  b->Args({1})->Args({60});
  b->Unit(benchmark::kMillisecond);
}
void walkFragments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"minutes", "frames_per_fragment"});
  b->Args({60, 25})->Args({60, 1});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(SampleWalk)->Apply(walkMinutes);
BENCHMARK(BframeSampleWalk)->Apply(walkMinutes);
BENCHMARK(FragmentedSampleWalk)->Apply(walkFragments);

}  // namespace

// Deletion waits until all benchmarks have run, because later ones reopen the cached files.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The sparse files go with the run.
  for (const char* form : {"60-25", "600-25", "60-1", "600-1"}) {
    ::unlink(("/tmp/quilm-bench-fragmented-" + std::string(form) + "-" + std::to_string(::getpid()) + ".mov").c_str());
  }
  // The loops also name a 600-minute "-stco" file that no benchmark creates, and a filtered run
  // may create fewer still; unlink() then just fails, and its result is ignored.
  for (const std::int64_t minutes : {1, 60, 600}) {
    for (const char* form : {"-stco", "-co64"}) {
      ::unlink(
          ("/tmp/quilm-bench-" + std::to_string(minutes) + form + "-" + std::to_string(::getpid()) + ".mov").c_str());
    }
  }
  return 0;
}
