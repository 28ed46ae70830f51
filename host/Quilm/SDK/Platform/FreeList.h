#pragma once

// Per-thread free lists for the small objects that every field read makes (a
// slice and a memory block of a few bytes) and every delivered chunk makes (a
// value). Taking and giving back are inline and cost a few pointer moves, so
// a field read makes no call into the allocator. The lists live in this
// library's thread-local storage; a thread's lists are emptied when it ends.

#include <cstddef>
#include <cstdint>

#include "Quilm/SDK/Platform/Export.h"
#include "Quilm/SDK/Platform/Platform.h"

// Address-sanitized builds hand every object straight to the allocator, so
// that a use after release is reported instead of hidden by reuse.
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

// Plain data, so that it can live in thread-local storage without a
// constructor or destructor of its own.
struct FreeList {
  void* head;
  // How many more objects the list may keep: 0 until this thread's cleanup
  // is arranged, and again once it has run, so one test decides a give.
  std::uint32_t room;
  std::uint32_t objectSize;
  bool cleanupArranged;
  bool closed;  // this thread's cleanup has run: objects go to the allocator
};

namespace FreeLists {
// Initial-exec: a general-dynamic access would cost a call per use, which is
// once per field read here.
QUILM_SDK_API extern __thread FreeList slices __attribute__((tls_model("initial-exec")));
QUILM_SDK_API extern __thread FreeList smallBlocks __attribute__((tls_model("initial-exec")));
QUILM_SDK_API extern __thread FreeList values __attribute__((tls_model("initial-exec")));

// A list keeps at most this many objects; more go back to the allocator.
constexpr std::uint32_t MAX_KEPT = 256;

// The slow half of give(): arranges the thread's cleanup the first time, and
// hands the object to the allocator when the list is full or closed.
QUILM_SDK_API void giveSlowly(FreeList& list, void* object) noexcept;

inline void* take(FreeList& list) {
  if (QUILM_FREE_LISTS_ENABLED && list.head != nullptr) {
    void* object = list.head;
    list.head = *static_cast<void**>(object);
    ++list.room;
    return object;
  }
  return malloc_alloc::allocate(list.objectSize);
}

inline void give(FreeList& list, void* object) noexcept {
  if (QUILM_FREE_LISTS_ENABLED && list.room != 0) {
    *static_cast<void**>(object) = list.head;
    list.head = object;
    --list.room;
    return;
  }
  giveSlowly(list, object);
}

// For class allocation operators: an object of the list's size comes from
// the list, any other size (a derived class) from the allocator.
inline void* allocate(FreeList& list, std::size_t size) {
  return size == list.objectSize ? take(list) : malloc_alloc::allocate(size);
}
inline void deallocate(FreeList& list, void* object, std::size_t size) noexcept {
  if (size == list.objectSize) {
    give(list, object);
  } else {
    malloc_alloc::deallocate(object, size);
  }
}
}  // namespace FreeLists

}  // namespace Platform
}  // namespace SDK
}  // namespace Quilm
