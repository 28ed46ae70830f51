#pragma once

#include <cstdint>
#include <new>

#include "Quilm/SDK/Platform/Export.h"
#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace DataIO {
namespace Memory {

// A counted block of bytes. It is created with one reference, held by the
// factory's caller; the last release frees it. Everything on the path of a
// field read is inline.
class QUILM_SDK_API MemoryBlock {
 public:
  // Blocks of up to this many bytes (every field of a box) take one piece of
  // the host's small object memory, header and bytes together.
  static constexpr std::uint64_t SMALL_BYTES = 16;

  std::uint8_t* data() noexcept { return bytes_; }
  const std::uint8_t* readOnlyData() const noexcept { return bytes_; }
  std::uint64_t size() const noexcept { return size_; }

  // The caller holds a reference, so a count of 1 means that no other thread
  // can hold one, and the count can change without a locked instruction.
  bool soleReference() const noexcept { return __atomic_load_n(&references_, __ATOMIC_ACQUIRE) == 1; }
  void addReference() noexcept {
    if (soleReference()) {
      __atomic_store_n(&references_, 2, __ATOMIC_RELAXED);
    } else {
      Platform::Synchronization::interlockedIncrement(references_);
    }
  }
  void release() noexcept {
    if (!soleReference() && Platform::Synchronization::interlockedDecrement(references_) != 0) return;
    free();
  }

 private:
  friend class MemoryBlockFactory;
  MemoryBlock(std::uint64_t size, std::uint8_t* bytes) noexcept : references_(1), size_(size), bytes_(bytes) {}
  ~MemoryBlock() = default;

  void free() noexcept {
    if (size_ <= SMALL_BYTES) {
      this->~MemoryBlock();
      Platform::small_alloc::deallocate(this, smallAllocation());
    } else {
      freeLarge();
    }
  }
  void freeLarge() noexcept;

  // A small block's header and bytes in one allocation.
  static constexpr std::size_t smallAllocation() noexcept { return sizeof(MemoryBlock) + SMALL_BYTES; }

  int references_;
  std::uint64_t size_;
  std::uint8_t* bytes_;
};

class QUILM_SDK_API MemoryBlockFactory {
 public:
  static MemoryBlockFactory& instance() noexcept {
    static MemoryBlockFactory factory;  // stateless, so constant-initialized
    return factory;
  }
  // A block of n bytes with one reference; throws std::bad_alloc when no
  // memory is left. The bytes follow the block's header in one allocation.
  MemoryBlock* create(std::uint64_t n) {
    if (n > MemoryBlock::SMALL_BYTES) return createLarge(n);
    void* memory = Platform::small_alloc::allocate(MemoryBlock::smallAllocation());
    return new (memory) MemoryBlock(n, static_cast<std::uint8_t*>(memory) + sizeof(MemoryBlock));
  }

 private:
  constexpr MemoryBlockFactory() = default;
  MemoryBlock* createLarge(std::uint64_t n);
};

}  // namespace Memory
}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
