#pragma once

#include <cstddef>
#include <cstdint>

#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/Platform/Export.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// One counted reference to a memory block, released when the holder goes.
// A block is required: a null one is refused before anything uses it.
class BlockReference {
 public:
  explicit BlockReference(Memory::MemoryBlock* block) : data_(block) {
    // clang-format off
    QUILM_ASSERT("Quilm/SDK/DataIO/Slice", data_ != 0);  // NOLINT(modernize-use-nullptr): the text is fixed
    // clang-format on
  }
  ~BlockReference() { data_->release(); }
  BlockReference(const BlockReference&) = delete;
  BlockReference& operator=(const BlockReference&) = delete;

  Memory::MemoryBlock* get() const { return data_; }

 private:
  Memory::MemoryBlock* data_;
};

// A view of bytes inside a memory block, holding its own reference on it.
class QUILM_SDK_API Slice {
 public:
  Slice(const BlockReference& block, std::uint64_t offset, std::uint64_t size);
  ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint64_t offset() const { return offset_; }
  const std::uint8_t* data() const { return bytes_; }

  static void* operator new(std::size_t size);
  static void operator delete(void* pointer, std::size_t size) noexcept;

 private:
  Memory::MemoryBlock* data_;
  std::uint64_t offset_;
  std::uint64_t size_;
  const std::uint8_t* bytes_;
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
