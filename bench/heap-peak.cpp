// One walk of the comparison with libavformat in a process of its own, with
// every heap allocation counted: the allocation functions below stand in for
// the C library's (this program's own definitions come first when symbols
// are bound, for the libraries it loads too) and keep the bytes in use, as
// malloc_usable_size gives them, and their peak. Prints the peak of the walk
// over what was in use before it, then the process's peak resident memory
// (VmHWM, which starts again at exec, where ru_maxrss keeps the figure of
// the process this one was forked from):
//
//   quilm-heap-peak none|blocks|chunks|libavformat FILE
//   -> PEAK_HEAP_BYTES PEAK_RESIDENT_KIB CHUNKS

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "IndexWalks.h"

// The C library's own allocation functions, which those below call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::atomic<std::uint64_t> inUse{0};
std::atomic<std::uint64_t> peak{0};

void* counted(void* pointer) {
  if (pointer == nullptr) return nullptr;
  const std::uint64_t now =
      inUse.fetch_add(malloc_usable_size(pointer), std::memory_order_relaxed) + malloc_usable_size(pointer);
  std::uint64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return pointer;
}

void released(void* pointer) {
  if (pointer != nullptr) inUse.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
}

// The peak resident size of this process since it began (or was exec'd).
long peakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void free(void* pointer) {
  released(pointer);
  __libc_free(pointer);
}
void* realloc(void* pointer, std::size_t size) {
  // The block may move or be freed: count it out first, then count the result in.
  const std::size_t before = pointer != nullptr ? malloc_usable_size(pointer) : 0;
  void* moved = __libc_realloc(pointer, size);
  if (moved == nullptr && size != 0) return nullptr;  // the old block stays as it was
  inUse.fetch_sub(before, std::memory_order_relaxed);
  return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void* valloc(std::size_t size) { return memalign(4096, size); }
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) / 4096 * 4096); }
}

int main(int argc, char** argv) {
  const quilm::bench::Walk* walk = argc == 3 ? quilm::bench::walkNamed(argv[1]) : nullptr;
  if (walk == nullptr && !(argc == 3 && std::strcmp(argv[1], "none") == 0)) {
    std::fprintf(stderr, "usage: quilm-heap-peak none|blocks|chunks|libavformat FILE\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const std::uint64_t before = inUse.load();
  peak.store(before);
  const std::uint64_t chunks = walk != nullptr ? walk->run(argv[2]) : 0;
  const std::uint64_t heap = peak.load() - before;
  std::printf("%" PRIu64 " %ld %" PRIu64 "\n", heap, peakResidentKiB(), chunks);
  return 0;
}
