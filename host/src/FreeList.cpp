#include <cstddef>
#include <cstdint>

#include "Quilm/SDK/Platform/Platform.h"

// Per-thread free lists for the small objects that every field read makes (a
// slice and a memory block of a few bytes) and every delivered chunk makes (a
// value). The lists are private to this library: callers reach them through
// small_alloc, and the lists know their clients only by the sizes asked for.

// Address-sanitized builds hand every object straight to the allocator, so
// that a use after release is reported instead of hidden by reuse. Only this
// file decides, so every unit sees the same inline code.
#if defined(__SANITIZE_ADDRESS__)
#define QUILM_FREE_LISTS_ENABLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILM_FREE_LISTS_ENABLED 0
#endif
#endif
#ifndef QUILM_FREE_LISTS_ENABLED
#define QUILM_FREE_LISTS_ENABLED 1
#endif

namespace Quilm {
namespace SDK {
namespace Platform {

namespace {

constexpr std::size_t GRANULE = 16;
constexpr std::size_t CLASSES = small_alloc::LARGEST_KEPT / GRANULE;

// Sizes 1 .. LARGEST_KEPT map to classes 0 .. CLASSES-1 of whole granules,
// so an object is always kept in and taken from the list of its class. A
// size of 0 wraps to the largest value and so is never kept.
constexpr bool keptSize(std::size_t size) { return size - 1 < small_alloc::LARGEST_KEPT; }
constexpr std::size_t classOf(std::size_t size) { return (size - 1) / GRANULE; }
constexpr std::size_t classBytes(std::size_t index) { return (index + 1) * GRANULE; }

// Plain data, zero-initialized, so that it lives in thread-local storage
// without a constructor of its own.
struct ThreadLists {
  void* head[CLASSES];
  // How many more objects a list may keep: 0 until this thread's cleanup is
  // arranged, and again once it has run, so one test decides a release.
  std::uint32_t room[CLASSES];
  bool cleanupArranged;
  bool closed;  // this thread's cleanup has run: objects go to the allocator
};

// Initial-exec: the host library is loaded with the program, and a
// general-dynamic access would cost a call per use, several per field read.
__thread ThreadLists lists __attribute__((tls_model("initial-exec")));

void emptyAll() noexcept {
  for (std::size_t index = 0; index < CLASSES; ++index) {
    while (lists.head[index] != nullptr) {
      void* object = lists.head[index];
      lists.head[index] = *static_cast<void**>(object);
      malloc_alloc::deallocate(object, classBytes(index));
    }
    lists.room[index] = 0;
  }
  lists.closed = true;
}

// Destroyed when its thread ends: gives every kept object back. Objects
// released later on that thread (by other thread-local destructors) go
// straight to the allocator.
struct ThreadCleanup {
  ~ThreadCleanup() { emptyAll(); }
};

void keep(std::size_t index, void* object) noexcept {
  *static_cast<void**>(object) = lists.head[index];
  lists.head[index] = object;
  --lists.room[index];
}

// The first release on a thread arranges for its lists to be emptied when
// the thread ends, and only then opens them; a full or closed list, or a
// size that is not kept, hands the object to the allocator.
__attribute__((noinline)) void releaseSlowly(void* object, std::size_t size) noexcept {
  if (!keptSize(size)) {
    malloc_alloc::deallocate(object, size);
    return;
  }
  const std::size_t index = classOf(size);
  if (QUILM_FREE_LISTS_ENABLED && !lists.cleanupArranged && !lists.closed) {
    static thread_local ThreadCleanup cleanup;
    (void)cleanup;
    lists.cleanupArranged = true;
    // Nothing is kept before this point, so every list has its full room.
    for (std::uint32_t& room : lists.room) room = small_alloc::MAX_KEPT_PER_SIZE;
    keep(index, object);
    return;
  }
  malloc_alloc::deallocate(object, classBytes(index));
}

}  // namespace

void* small_alloc::allocate(std::size_t size) {
  if (!keptSize(size)) return malloc_alloc::allocate(size);
  const std::size_t index = classOf(size);
  void* object = lists.head[index];
  if (object == nullptr) return malloc_alloc::allocate(classBytes(index));
  lists.head[index] = *static_cast<void**>(object);
  ++lists.room[index];
  return object;
}

void small_alloc::deallocate(void* pointer, std::size_t size) noexcept {
  if (keptSize(size) && pointer != nullptr) {
    const std::size_t index = classOf(size);
    if (lists.room[index] != 0) {
      keep(index, pointer);
      return;
    }
  }
  if (pointer != nullptr) releaseSlowly(pointer, size);
}

std::size_t small_alloc::keptOnThisThread(std::size_t size) noexcept {
  if (!keptSize(size) || !lists.cleanupArranged || lists.closed) return 0;
  return MAX_KEPT_PER_SIZE - lists.room[classOf(size)];
}

bool small_alloc::reuses() noexcept { return QUILM_FREE_LISTS_ENABLED; }

}  // namespace Platform
}  // namespace SDK
}  // namespace Quilm
