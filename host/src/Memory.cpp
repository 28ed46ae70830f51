#include <new>

#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/DataIO/Slice.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/DataIO/SliceSource.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "SmallObjectPool.h"

namespace Quilm {
namespace SDK {
namespace DataIO {
namespace Memory {

namespace {
// Blocks of up to this many bytes (every field of a box) come from a pool.
constexpr std::uint64_t kPooledBytes = 16;
using BlockPool = Detail::SmallObjectPool<sizeof(MemoryBlock) + kPooledBytes>;
using SlicePool = Detail::SmallObjectPool<sizeof(Slice)>;
}  // namespace

MemoryBlock::MemoryBlock(std::uint64_t size, std::uint8_t* bytes) noexcept
    : references_(1), size_(size), bytes_(bytes) {}

// A caller holds a reference, so a count of 1 means no other thread can hold
// one and the count can change without a locked instruction.
void MemoryBlock::addReference() noexcept {
  if (__atomic_load_n(&references_, __ATOMIC_ACQUIRE) == 1) {
    __atomic_store_n(&references_, 2, __ATOMIC_RELAXED);
  } else {
    Platform::Synchronization::interlockedIncrement(references_);
  }
}

void MemoryBlock::release() noexcept {
  const bool soleOwner = __atomic_load_n(&references_, __ATOMIC_ACQUIRE) == 1;
  if (!soleOwner && Platform::Synchronization::interlockedDecrement(references_) != 0) return;
  const std::uint64_t size = size_;
  this->~MemoryBlock();
  if (size <= kPooledBytes) {
    BlockPool::give(this);
  } else {
    Platform::malloc_alloc::deallocate(this, static_cast<std::size_t>(sizeof(MemoryBlock) + size));
  }
}

MemoryBlockFactory& MemoryBlockFactory::instance() {
  static MemoryBlockFactory factory;
  return factory;
}

// The bytes follow the block's header in the same allocation.
MemoryBlock* MemoryBlockFactory::create(std::uint64_t n) {
  if (n > SIZE_MAX - sizeof(MemoryBlock)) throw std::bad_alloc();
  void* memory = n <= kPooledBytes
                     ? BlockPool::take()
                     : Platform::malloc_alloc::allocate(static_cast<std::size_t>(sizeof(MemoryBlock) + n));
  auto* bytes = static_cast<std::uint8_t*>(memory) + sizeof(MemoryBlock);
  return new (memory) MemoryBlock(n, bytes);
}

}  // namespace Memory

Slice::Slice(const BlockReference& block, std::uint64_t offset, std::uint64_t size)
    : data_(block.get()), offset_(offset), size_(size), bytes_(block.get()->readOnlyData() + offset) {
  data_->addReference();
}

Slice::~Slice() { data_->release(); }

void* Slice::operator new(std::size_t size) {
  return size == sizeof(Slice) ? Memory::SlicePool::take() : Platform::malloc_alloc::allocate(size);
}
void Slice::operator delete(void* pointer, std::size_t size) noexcept {
  if (size == sizeof(Slice)) {
    Memory::SlicePool::give(pointer);
  } else {
    Platform::malloc_alloc::deallocate(pointer, size);
  }
}

SliceSource::~SliceSource() = default;

SliceReader::SliceReader(const Templates::SharedPtr<SliceSource, Templates::LockedCounter>& source) : source_(source) {}

SliceReader::~SliceReader() = default;

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
