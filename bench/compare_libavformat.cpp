// Side by side with libavformat on the same file: the time of
// avformat_open_input (which parses the whole 'moov' and builds its sample
// index) plus a walk of every stream's index entries, against our
// initialize() plus a full nextEditBlock() walk, and plus a full nextChunk()
// walk (places only, no value made). They alternate in one run; peak memory
// is measured for each in a child process of its own.
//
//   quilm-compare-libavformat [--runs N] FILE...

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
using Clock = std::chrono::steady_clock;

// Index entries of every stream: what libavformat knows of each sample.
std::uint64_t libavformatWalk(const char* path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "libavformat cannot open %s\n", path);
    std::exit(1);
  }
  std::uint64_t entries = 0;
  std::uint64_t checksum = 0;
  for (unsigned s = 0; s < context->nb_streams; ++s) {
    AVStream* stream = context->streams[s];
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      checksum += static_cast<std::uint64_t>(entry->pos) + static_cast<std::uint64_t>(entry->size);
      ++entries;
    }
  }
  avformat_close_input(&context);
  return entries + (checksum & 1);
}

std::uint64_t readerWalk(const char* path) {
  Quilm::SDK::DataIO::FileDataSource source(path);
  MP4Reader reader(source, false);
  reader.initialize();
  MP4Reader::EditBlock block;
  std::uint64_t chunks = 0;
  for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block)) ++chunks;
  return chunks;
}

std::uint64_t chunkWalk(const char* path) {
  Quilm::SDK::DataIO::FileDataSource source(path);
  MP4Reader reader(source, false);
  reader.initialize();
  MP4Reader::Chunk chunk;
  std::uint64_t chunks = 0;
  while (reader.nextChunk(chunk)) ++chunks;
  return chunks;
}

double seconds(std::uint64_t (*walk)(const char*), const char* path, std::uint64_t& items) {
  const auto start = Clock::now();
  items = walk(path);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory, in KiB, of a fresh process (this program run
// again) that does one walk, or nothing for the baseline.
long peakKiB(const char* mode, const char* path) {
  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", "quilm-compare-libavformat", "--child", mode, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s walk of %s failed\n", mode, path);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    av_log_set_level(AV_LOG_ERROR);
    if (std::strcmp(argv[2], "ours") == 0) readerWalk(argv[3]);
    if (std::strcmp(argv[2], "libavformat") == 0) libavformatWalk(argv[3]);
    return 0;
  }
  int runs = 5;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: quilm-compare-libavformat [--runs N] FILE...\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  // Memory first, while this process is still small: a child begins life
  // with its parent's resident size, which would otherwise count.
  struct Peak {
    double ours, theirs;
  };
  std::vector<Peak> peaks;
  for (const char* path : files) {
    const long baseline = peakKiB("none", path);
    peaks.push_back({static_cast<double>(peakKiB("ours", path) - baseline) / 1024.0,
                     static_cast<double>(peakKiB("libavformat", path) - baseline) / 1024.0});
  }
  std::printf("%-28s %10s %12s %12s %7s %12s %7s %12s %12s %7s\n", "file", "chunks", "ours ms", "lavf ms", "ratio",
              "nextChunk ms", "ratio", "ours MiB", "lavf MiB", "ratio");
  for (std::size_t f = 0; f < files.size(); ++f) {
    const char* path = files[f];
    std::vector<double> ours, places, theirs;
    std::uint64_t chunks = 0, placed = 0, entries = 0;
    for (int r = 0; r < runs; ++r) {  // alternating, so all see the same machine
      ours.push_back(seconds(readerWalk, path, chunks));
      places.push_back(seconds(chunkWalk, path, placed));
      theirs.push_back(seconds(libavformatWalk, path, entries));
    }
    const char* name = std::strrchr(path, '/') != nullptr ? std::strrchr(path, '/') + 1 : path;
    std::printf("%-28s %10llu %12.1f %12.1f %7.2f %12.1f %7.2f %12.1f %12.1f %7.2f\n", name,
                static_cast<unsigned long long>(chunks), median(ours) * 1e3, median(theirs) * 1e3,
                median(ours) / median(theirs), median(places) * 1e3, median(places) / median(theirs), peaks[f].ours,
                peaks[f].theirs, peaks[f].ours / peaks[f].theirs);
    (void)entries;
    (void)placed;
  }
  return 0;
}
