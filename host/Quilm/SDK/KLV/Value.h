#pragma once

#include <cstddef>
#include <cstdint>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/Platform/Export.h"
#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace KLV {

// A run of bytes of a data source: where it starts and how long it is. The
// value does not copy the bytes; read() fetches them from the source.
class QUILM_SDK_API Value {
 public:
  // The value starts at the source's current offset.
  Value(DataIO::DataSource& source, std::uint64_t length)
      : source_(source), offset_(source.absoluteOffset()), length_(length) {}
  virtual ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  virtual std::uint64_t absoluteOffset() const;
  std::uint64_t length() const { return length_; }

  // Copies up to count bytes of the value, from position `at` inside it, to
  // destination; returns how many were copied. Fewer come back when the value
  // ends or the source holds fewer bytes than the value claims. Needs a
  // random-access source unless the source already stands at the position.
  std::uint64_t read(std::uint64_t at, void* destination, std::uint64_t count) const;

  // A reader makes one value per delivered chunk, so values come from the
  // host's small object memory too.
  static void* operator new(std::size_t size) { return Platform::small_alloc::allocate(size); }
  static void operator delete(void* pointer, std::size_t size) noexcept {
    Platform::small_alloc::deallocate(pointer, size);
  }

 private:
  DataIO::DataSource& source_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace KLV
}  // namespace SDK
}  // namespace Quilm
