/*
 * Places a block's header and its bytes in one allocation, so both are obtained and released
 * together.
 */
#include <cstdint>
#include <new>

#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace DataIO {
namespace Memory {

void MemoryBlock::freeLarge() noexcept {
  // Saved first, because size_ must not be read once the destructor has run.
  const std::uint64_t size = size_;
  this->~MemoryBlock();
  Platform::malloc_alloc::deallocate(this, static_cast<std::size_t>(sizeof(MemoryBlock) + size));
}

MemoryBlock* MemoryBlockFactory::createLarge(std::uint64_t n) {
  // Without this check the sum could wrap to a tiny allocation.
  if (n > SIZE_MAX - sizeof(MemoryBlock)) throw std::bad_alloc();
  void* memory = Platform::malloc_alloc::allocate(static_cast<std::size_t>(sizeof(MemoryBlock) + n));
  return new (memory) MemoryBlock(n, static_cast<std::uint8_t*>(memory) + sizeof(MemoryBlock));
}

}  // namespace Memory
}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
