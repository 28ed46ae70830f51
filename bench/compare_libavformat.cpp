// Side by side with libavformat on the same file: the time of
// avformat_open_input (which parses the whole 'moov' and builds its sample
// index) plus a walk of every stream's index entries, against our
// initialize() plus every chunk, as nextEditBlock() values and as
// nextChunk() places. The three walks alternate in one run (medians);
// memory is measured for each in a process of its own (quilm-heap-peak,
// beside this program): the peak of the heap in use during the walk,
// counted at every allocation, and the peak resident memory over that of a
// process that walks nothing. The reader's heap is also given per chunk and
// over the bytes of the index it reads ('moov', and every 'moof' of a
// fragmented movie).
//
//   quilm-compare-libavformat [--runs N] FILE...
//
// Pin it to one core (taskset -c N) for steady figures; the children
// inherit the pinning.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IndexWalks.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const quilm::bench::Walk& walk, const char* path, std::uint64_t& items) {
  const auto start = Clock::now();
  items = walk.run(path);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What quilm-heap-peak measured of one walk.
struct Memory {
  double heapBytes = 0;
  double residentKiB = 0;
};

std::string heapPeakProgram() {
  std::vector<char> self(4096);
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string path = n > 0 ? std::string(self.data(), static_cast<std::size_t>(n)) : std::string("./x");
  return path.substr(0, path.rfind('/') + 1) + "quilm-heap-peak";
}

Memory measureMemory(const std::string& program, const char* mode, const char* path) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execl(program.c_str(), "quilm-heap-peak", mode, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  char line[128] = {};
  const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  unsigned long long heap = 0, resident = 0, chunks = 0;
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line, "%llu %llu %llu", &heap, &resident, &chunks) != 3) {
    std::fprintf(stderr, "%s %s %s failed\n", program.c_str(), mode, path);
    std::exit(1);
  }
  return {static_cast<double>(heap), static_cast<double>(resident)};
}

// What this machine charges for memory a process takes new: the time of
// one write to each 4 KiB page of a fresh mapping, per page (median of
// several mappings). Both sides pay it for every page their walk takes
// from the system, so it moves the ratios: libavformat's heap is some
// eight times the reader's. Under a hypervisor that shadows page tables
// it can be many times what it is on bare metal, and it changes with the
// host's load: ratios are only comparable at a like cost.
double freshPageMicroseconds() {
  constexpr std::size_t PAGE = 4096;
  constexpr std::size_t BYTES = std::size_t{16} << 20;
  std::vector<double> times;
  for (int r = 0; r < 7; ++r) {
    void* mapped = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 0;
    auto* bytes = static_cast<volatile char*>(mapped);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < BYTES; at += PAGE) bytes[at] = 1;
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / (BYTES / PAGE));
    munmap(mapped, BYTES);
  }
  return median(times);
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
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
  const std::string program = heapPeakProgram();
  const auto& blocks = quilm::bench::WALKS[0];
  const auto& chunks = quilm::bench::WALKS[1];
  const auto& lavf = quilm::bench::WALKS[2];

  std::printf("A 4 KiB page written for the first time costs %.2f us here.\n\n", freshPageMicroseconds());
  std::printf(
      "| movie | chunks | 'moov' (+ 'moof') bytes | `nextEditBlock` ms | `nextChunk` ms | libavformat ms | "
      "`nextEditBlock` / libavformat | `nextChunk` / libavformat | reader heap peak | libavformat heap peak "
      "| reader / libavformat heap | reader bytes per chunk | reader heap / 'moov' (+ 'moof') bytes | "
      "reader / libavformat resident |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const char* path : files) {
    const Memory none = measureMemory(program, "none", path);
    const Memory ours = measureMemory(program, blocks.name, path);
    const Memory theirs = measureMemory(program, lavf.name, path);
    std::vector<double> blockTimes, chunkTimes, lavfTimes;
    std::uint64_t blockCount = 0, chunkCount = 0, entries = 0;
    // Alternating, so that all three see the same machine, and each run
    // starting with the next walk: a walk made just after libavformat's
    // finds the heap handed back to the system and the caches full of its
    // pages, and that place is shared out evenly.
    for (int r = 0; r < runs; ++r) {
      for (int w = 0; w < 3; ++w) {
        switch ((r + w) % 3) {
          case 0:
            blockTimes.push_back(seconds(blocks, path, blockCount));
            break;
          case 1:
            chunkTimes.push_back(seconds(chunks, path, chunkCount));
            break;
          default:
            lavfTimes.push_back(seconds(lavf, path, entries));
        }
      }
    }
    if (blockCount != chunkCount) {
      std::fprintf(stderr, "%s: %" PRIu64 " blocks but %" PRIu64 " chunks\n", path, blockCount, chunkCount);
      return 1;
    }
    const double moov = static_cast<double>(quilm::bench::topLevelBoxBytes(path, {"moov", "moof"}));
    const double b = median(blockTimes), c = median(chunkTimes), l = median(lavfTimes);
    const double MiB = 1024.0 * 1024.0;
    const double oursResident = ours.residentKiB - none.residentKiB;
    const double theirsResident = theirs.residentKiB - none.residentKiB;
    std::printf("| %s | %" PRIu64
                " | %.2f MB | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f MiB | %.1f MiB | %.2f | %.1f | "
                "%.2f | %.2f (%.1f / %.1f MiB) |\n",
                baseName(path), blockCount, moov / 1e6, b * 1e3, c * 1e3, l * 1e3, b / l, c / l, ours.heapBytes / MiB,
                theirs.heapBytes / MiB, ours.heapBytes / theirs.heapBytes,
                ours.heapBytes / static_cast<double>(blockCount), moov > 0 ? ours.heapBytes / moov : 0.0,
                oursResident / theirsResident, oursResident / 1024, theirsResident / 1024);
  }
  return 0;
}
