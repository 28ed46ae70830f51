#pragma once

#include <cstdint>

#include "Quilm/SDK/Platform/Export.h"

namespace Quilm {
namespace SDK {
namespace DataIO {
namespace Memory {

// A counted block of bytes. It is created with one reference, held by the
// factory's caller; the last release frees it.
class QUILM_SDK_API MemoryBlock {
 public:
  // Inline: they sit on the path of every field read.
  std::uint8_t* data() noexcept { return bytes_; }
  const std::uint8_t* readOnlyData() const noexcept { return bytes_; }
  std::uint64_t size() const noexcept { return size_; }
  void addReference() noexcept;
  void release() noexcept;

 private:
  friend class MemoryBlockFactory;
  MemoryBlock(std::uint64_t size, std::uint8_t* bytes) noexcept;
  ~MemoryBlock() = default;

  int references_;
  std::uint64_t size_;
  std::uint8_t* bytes_;
};

class QUILM_SDK_API MemoryBlockFactory {
 public:
  static MemoryBlockFactory& instance();
  // A block of n bytes with one reference; throws std::bad_alloc when no
  // memory is left.
  MemoryBlock* create(std::uint64_t n);

 private:
  MemoryBlockFactory() = default;
};

}  // namespace Memory
}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
