// The heap that initialize() needs at its peak and keeps afterwards, and
// its time, on movie files:
//
//   quilm-initialize-peak [--runs N] FILE...
//
// The figures include the reader's passing buffers and tables, not only
// what it keeps. Times are the median of N initializes, each with a fresh
// reader and data source.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CountedHeap.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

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
      const auto before = static_cast<std::int64_t>(quilm::heap::liveBytes());
      quilm::heap::restartPeak();
      const auto start = std::chrono::steady_clock::now();
      {
        MP4Reader reader(source, false);
        reader.initialize();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        peakBytes = static_cast<std::int64_t>(quilm::heap::peakBytes()) - before;
        keptBytes = static_cast<std::int64_t>(quilm::heap::liveBytes()) - before;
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
