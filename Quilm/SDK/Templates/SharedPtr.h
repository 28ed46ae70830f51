#pragma once

#include <new>

#include "Quilm/SDK/Platform/Platform.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm {
namespace SDK {
namespace Templates {

// A reference count in host memory; only its decrement is required to be
// atomic, increments happen while the owner already holds a reference.
class LockedCounter {
 public:
  int operator()() const { return count_; }
  void increment() { Platform::Synchronization::interlockedIncrement(count_); }
  int decrement() { return Platform::Synchronization::interlockedDecrement(count_); }

 private:
  int count_ = 1;
};

// Shared owner of a heap object. The count starts at 1; the last release
// deletes the object and frees the count.
template <typename T, typename Counter>
class SharedPtr {
 public:
  SharedPtr() = default;
  explicit SharedPtr(T* object) : p_(object) {
    if (p_ == nullptr) return;
    try {
      pn_ = new (Platform::malloc_alloc::allocate(sizeof(Counter))) Counter();
    } catch (...) {
      delete p_;
      throw;
    }
  }
  SharedPtr(const SharedPtr& other) : p_(other.p_), pn_(other.pn_) {
    if (pn_ != nullptr) pn_->increment();
  }
  SharedPtr& operator=(const SharedPtr& other) {
    if (this != &other) {
      SharedPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  // A destructor must not throw, so it drops a reference only when one is held.
  ~SharedPtr() {
    if (pn_ != nullptr && (*pn_)() > 0) dropReference();
  }

  // Drops this owner's reference; the pointer is empty afterwards. A count
  // that is not above zero means the object was already released.
  void release() {
    if (pn_ == nullptr) return;
    QUILM_CHECK("Quilm/SDK/Templates/SharedPtr", 0, (*pn_)() > 0, "(*pn_) () > 0");
    dropReference();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  int useCount() const { return pn_ == nullptr ? 0 : (*pn_)(); }

 private:
  // The analyzer cannot see the host's atomic count, so it takes every
  // decrement as possibly the last one; only the owner that brings the
  // count to zero deletes.
  void dropReference() {
    if (pn_->decrement() == 0) {
      delete p_;  // NOLINT(clang-analyzer-cplusplus.NewDelete)
      pn_->~Counter();
      Platform::malloc_alloc::deallocate(pn_, sizeof(Counter));
    }
    p_ = nullptr;
    pn_ = nullptr;
  }

  void swap(SharedPtr& other) {
    T* p = p_;
    Counter* pn = pn_;
    p_ = other.p_;
    pn_ = other.pn_;
    other.p_ = p;
    other.pn_ = pn;
  }

  T* p_ = nullptr;
  Counter* pn_ = nullptr;
};

}  // namespace Templates
}  // namespace SDK
}  // namespace Quilm
