// The heap that initialize() needs at its peak and keeps afterwards, and
// its time, on movie files:
//
//   quilm-initialize-peak [--runs N] FILE...
//
// Every allocation of the process passes through the counting functions
// below (they stand in for the C library's), so the figures include the
// reader's passing buffers and tables, not only what it keeps. Times are
// the median of N initializes, each with a fresh reader and data source.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

void counted(void* pointer) {
  if (pointer == nullptr) return;
  const std::int64_t now = inUse += static_cast<std::int64_t>(malloc_usable_size(pointer));
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
void uncounted(void* pointer) {
  if (pointer != nullptr) inUse -= static_cast<std::int64_t>(malloc_usable_size(pointer));
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  void* pointer = __libc_malloc(size);
  counted(pointer);
  return pointer;
}
void* calloc(std::size_t count, std::size_t size) {
  void* pointer = __libc_calloc(count, size);
  counted(pointer);
  return pointer;
}
void* realloc(void* pointer, std::size_t size) {
  uncounted(pointer);
  void* moved = __libc_realloc(pointer, size);
  counted(moved != nullptr ? moved : (size == 0 ? nullptr : pointer));
  return moved;
}
void free(void* pointer) {
  uncounted(pointer);
  __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  counted(pointer);
  return pointer;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
}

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
