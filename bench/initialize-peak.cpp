// The heap that initialize() needs at its peak and keeps afterwards, and
// its time, on movie files:
//
//   quilm-initialize-peak [--runs N] FILE...
//
// The figures include the reader's passing buffers and tables, not only
// what it keeps. Times are the median of N initializes, each with a fresh
// reader and data source.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace {

// Every allocation of the program passes through the global operator new
// below: the reader's maps, the library's containers, and the host's raw
// memory and memory blocks, which take theirs from operator new too.
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

void* countedAllocate(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t now = inUse += static_cast<std::int64_t>(size);
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + 16;
}

void countedFree(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - 16;
  inUse -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* pointer) noexcept { countedFree(pointer); }
void operator delete[](void* pointer) noexcept { countedFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { countedFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedFree(pointer); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { countedFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { countedFree(pointer); }

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The size of the file's first top-level 'moov' box.
std::uint64_t movieBoxBytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::uint64_t at = 0;
  for (;;) {
    unsigned char header[16];
    file.seekg(static_cast<std::streamoff>(at));
    if (!file.read(reinterpret_cast<char*>(header), 8)) return 0;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | header[i];
    if (size == 1) {
      if (!file.read(reinterpret_cast<char*>(header + 8), 8)) return 0;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
    }
    if (std::memcmp(header + 4, "moov", 4) == 0) return size;
    if (size == 0) return 0;
    at += size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--runs") {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::printf("%-34s %9s %9s %11s %11s %8s %8s %10s\n", "movie", "chunks", "moov_MB", "peak_MB", "kept_MB", "peak/moov",
              "B/chunk", "init_ms");
  for (int a = first; a < argc; ++a) {
    const char* path = argv[a];
    std::vector<double> times;
    std::int64_t peakBytes = 0;
    std::int64_t keptBytes = 0;
    std::uint64_t chunks = 0;
    for (int r = 0; r < runs; ++r) {
      Quilm::SDK::DataIO::FileDataSource source(path);
      const std::int64_t before = inUse.load();
      peak = before;
      const auto start = std::chrono::steady_clock::now();
      {
        MP4Reader reader(source, false);
        reader.initialize();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        peakBytes = peak.load() - before;
        keptBytes = inUse.load() - before;
        if (r == 0) {
          MP4Reader::Chunk chunk;
          while (reader.nextChunk(chunk)) ++chunks;
        }
      }
    }
    std::sort(times.begin(), times.end());
    const double moov = static_cast<double>(movieBoxBytes(path));
    const char* name = std::strrchr(path, '/');
    std::printf("%-34s %9llu %9.2f %11.2f %11.2f %8.2f %8.2f %10.2f\n", name != nullptr ? name + 1 : path,
                static_cast<unsigned long long>(chunks), moov / 1e6, static_cast<double>(peakBytes) / 1e6,
                static_cast<double>(keptBytes) / 1e6, moov > 0 ? static_cast<double>(peakBytes) / moov : 0.0,
                chunks != 0 ? static_cast<double>(keptBytes) / static_cast<double>(chunks) : 0.0,
                times[times.size() / 2]);
  }
  return 0;
}
