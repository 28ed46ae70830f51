#include "Quilm/SDK/Platform/FreeList.h"

#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/DataIO/Slice.h"
#include "Quilm/SDK/KLV/Value.h"

namespace Quilm {
namespace SDK {
namespace Platform {
namespace FreeLists {

__thread FreeList slices __attribute__((tls_model("initial-exec"))) = {nullptr, 0, sizeof(DataIO::Slice), false, false};
__thread FreeList smallBlocks __attribute__((tls_model("initial-exec"))) = {
    nullptr, 0, sizeof(DataIO::Memory::MemoryBlock) + DataIO::Memory::MemoryBlock::SMALL_BYTES, false, false};
__thread FreeList values __attribute__((tls_model("initial-exec"))) = {nullptr, 0, sizeof(KLV::Value), false, false};

namespace {

void empty(FreeList& list) noexcept {
  while (list.head != nullptr) {
    void* object = list.head;
    list.head = *static_cast<void**>(object);
    malloc_alloc::deallocate(object, list.objectSize);
  }
  list.room = 0;
  list.closed = true;
}

// Destroyed when its thread ends: gives every kept object back. Objects
// released later on that thread (by other thread-local destructors) go
// straight to the allocator.
struct ThreadCleanup {
  ~ThreadCleanup() {
    empty(slices);
    empty(smallBlocks);
    empty(values);
  }
};

}  // namespace

void giveSlowly(FreeList& list, void* object) noexcept {
  if (QUILM_FREE_LISTS_ENABLED && !list.cleanupArranged && !list.closed) {
    // The first object kept on this thread arranges for the lists to be
    // emptied when the thread ends.
    static thread_local ThreadCleanup cleanup;
    (void)cleanup;
    for (FreeList* each : {&slices, &smallBlocks, &values}) {
      // Nothing is kept before this point, so every open list has full room.
      each->cleanupArranged = true;
      if (!each->closed) each->room = MAX_KEPT;
    }
  }
  if (QUILM_FREE_LISTS_ENABLED && list.room != 0) {
    *static_cast<void**>(object) = list.head;
    list.head = object;
    --list.room;
    return;
  }
  malloc_alloc::deallocate(object, list.objectSize);
}

}  // namespace FreeLists
}  // namespace Platform
}  // namespace SDK
}  // namespace Quilm
