// initialize() plus a full nextEditBlock() walk over long interleaved movies,
// through a memory-like source and through the file data source.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "SparseMovie.h"

namespace {

using quilm::builder::BuiltMovie;
using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

struct Movie {
  BuiltMovie built;
  std::string path;
};

const Movie& movieOf(std::int64_t minutes, bool offsets64) {
  static std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Movie>> cache;
  auto& slot = cache[{minutes, offsets64}];
  if (!slot) {
    slot = std::make_unique<Movie>();
    slot->built = quilm::builder::buildInterleavedMovie(quilm::bench::longMovieSpec(minutes, offsets64));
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
std::uint64_t readAll(Quilm::SDK::DataIO::RandomAccessDataSource& source, std::size_t& peakHeld) {
  const std::size_t before = heapInUse();
  MP4Reader reader(source, true);
  reader.initialize();
  peakHeld = heapInUse() - before;
  MP4Reader::EditBlock block;
  std::uint64_t chunks = 0;
  for (;;) {
    reader.nextEditBlock(block);
    if (!block.value) break;
    ++chunks;
  }
  return chunks;
}

void report(benchmark::State& state, std::uint64_t chunks, std::size_t held) {
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["time_per_chunk"] = benchmark::Counter(
      static_cast<double>(chunks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["reader_bytes_per_chunk"] = static_cast<double>(held) / static_cast<double>(chunks);
  state.counters["reader_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
}

void MemorySource(benchmark::State& state) {
  const Movie& movie = movieOf(state.range(0), state.range(1) != 0);
  std::uint64_t chunks = 0;
  std::size_t held = 0;
  for (auto _ : state) {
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

// Arguments: minutes of movie, 64-bit chunk offsets.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"minutes", "co64"});
  b->Args({1, 0})->Args({1, 1})->Args({60, 0})->Args({60, 1})->Args({600, 1});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(MemorySource)->Apply(sizes);
BENCHMARK(FileSource)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The sparse files go with the run.
  for (const std::int64_t minutes : {1, 60, 600}) {
    for (const char* form : {"-stco", "-co64"}) {
      ::unlink(
          ("/tmp/quilm-bench-" + std::to_string(minutes) + form + "-" + std::to_string(::getpid()) + ".mov").c_str());
    }
  }
  return 0;
}
