#pragma once

// Per-thread free lists for the small objects that every field read makes
// (a slice and a memory block of a few bytes): reusing them turns two
// allocations and two releases per field into a few pointer moves.

#include <cstddef>

#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace Detail {

template <std::size_t ObjectSize>
class SmallObjectPool {
 public:
  static void* take() {
    List& list = state();
    if (list.head == nullptr) return Platform::malloc_alloc::allocate(ObjectSize);
    Node* node = list.head;
    list.head = node->next;
    --list.count;
    return node;
  }

  static void give(void* pointer) noexcept {
    List& list = state();
    if (list.closed || list.count >= MAX_KEPT) {
      Platform::malloc_alloc::deallocate(pointer, ObjectSize);
      return;
    }
    if (!list.closing) {
      // The first object kept on this thread arranges for the list to be
      // emptied when the thread ends.
      static thread_local Closer closer;
      (void)closer;
      list.closing = true;
    }
    Node* node = static_cast<Node*>(pointer);
    node->next = list.head;
    list.head = node;
    ++list.count;
  }

 private:
  static_assert(ObjectSize >= sizeof(void*), "room for the link");
  static constexpr std::size_t MAX_KEPT = 256;

  struct Node {
    Node* next;
  };
  // Trivially destructible, so it stays usable while the thread's other
  // objects are destroyed; the closer below empties it first.
  struct List {
    Node* head;
    std::size_t count;
    bool closing;  // the closer is registered
    bool closed;   // the closer has run
  };
  struct Closer {
    ~Closer() {
      List& list = state();
      while (list.head != nullptr) {
        Node* node = list.head;
        list.head = node->next;
        Platform::malloc_alloc::deallocate(node, ObjectSize);
      }
      list.count = 0;
      list.closed = true;
    }
  };

  // Initial-exec: the library is linked by its hosts, and the general TLS
  // model costs a call per access, which is per field read here.
  static List& state() {
    static thread_local List list __attribute__((tls_model("initial-exec"))){nullptr, 0, false, false};
    return list;
  }
};

}  // namespace Detail
}  // namespace SDK
}  // namespace Quilm
