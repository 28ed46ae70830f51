#pragma once

#include <cstddef>
#include <cstdint>

#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/Platform/Export.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// One counted reference to a memory block, released when the holder goes,
// unless a slice built over the block took the reference over.
// A block is required: a null one is refused before anything uses it.
class BlockReference {
 public:
  explicit BlockReference(Memory::MemoryBlock* block) : data_(block) {
    QUILM_CHECK("Quilm/SDK/DataIO/Slice", 0, data_ != 0, "data_ != 0");  // NOLINT(modernize-use-nullptr): the text is fixed
  }
  ~BlockReference() {
    if (!handedOver_) data_->release();
  }
  BlockReference(const BlockReference&) = delete;
  BlockReference& operator=(const BlockReference&) = delete;

  Memory::MemoryBlock* get() const { return data_; }

 private:
  friend class Slice;
  // A slice takes its own reference on the block. When this holder has the
  // only one, adding the slice's and then dropping this one leaves the count
  // where it was, so the slice takes this one over instead: the slice of a
  // fresh block changes no count at all.
  void shareWithSlice() const noexcept {
    if (!handedOver_ && data_->soleReference()) {
      handedOver_ = true;
    } else {
      data_->addReference();
    }
  }

  Memory::MemoryBlock* data_;
  mutable bool handedOver_ = false;
};

// A view of bytes inside a memory block, holding its own reference on it.
// Every field read makes one, so its storage comes from the host's small
// object memory.
class QUILM_SDK_API Slice {
 public:
  Slice(const BlockReference& block, std::uint64_t offset, std::uint64_t size) noexcept
      : data_(block.get()), offset_(offset), size_(size), bytes_(block.get()->readOnlyData() + offset) {
    block.shareWithSlice();
  }
  ~Slice() { data_->release(); }
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint64_t offset() const { return offset_; }
  const std::uint8_t* data() const { return bytes_; }

  static void* operator new(std::size_t size) { return Platform::small_alloc::allocate(size); }
  static void operator delete(void* pointer, std::size_t size) noexcept {
    Platform::small_alloc::deallocate(pointer, size);
  }

 private:
  Memory::MemoryBlock* data_;
  std::uint64_t offset_;
  std::uint64_t size_;
  const std::uint8_t* bytes_;
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
