/*
 * Replaces the global operator new and delete so that a running total of requested bytes, and its
 * peak, can be read at any time. Each allocation stores its size in front of the block, and the
 * release reads it back, so the deletes that get no size still subtract the right amount.
 */
#include "CountedHeap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in 16 bytes before it, which keeps the
// alignment operator new promises.
void* countedAllocate(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  // The atomic += yields the total including this block, so each thread compares a sum that was
  // really reached.
  const std::size_t now = live += size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this total is stored or a higher one is
  // found.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + 16;
}

void countedFree(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - 16;
  live -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

namespace quilm {
namespace heap {

std::size_t liveBytes() { return live.load(); }
std::size_t peakBytes() { return peak.load(); }
// Blocks still held count towards the new peak, so it starts at the live total and not at zero.
void restartPeak() { peak = live.load(); }

}  // namespace heap
}  // namespace quilm

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* pointer) noexcept { countedFree(pointer); }
void operator delete[](void* pointer) noexcept { countedFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { countedFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedFree(pointer); }
// The library's temporary buffers (stable sorts) ask for memory this way.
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
