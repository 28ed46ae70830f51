#include "Quilm/SDK/KLV/Value.h"

#include <algorithm>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "SmallObjectPool.h"

namespace Quilm {
namespace SDK {
namespace KLV {

Value::Value(DataIO::DataSource& source, std::uint64_t length)
    : source_(source), offset_(source.absoluteOffset()), length_(length) {}

Value::~Value() = default;

std::uint64_t Value::absoluteOffset() const { return offset_; }
std::uint64_t Value::length() const { return length_; }

std::uint64_t Value::read(std::uint64_t at, void* destination, std::uint64_t count) const {
  if (at >= length_) return 0;
  count = std::min(count, length_ - at);
  const std::uint64_t position = offset_ + at;
  if (position < offset_) return 0;  // a value that claims to run past 2^64
  if (source_.absoluteOffset() != position) {
    auto* seekable = dynamic_cast<DataIO::RandomAccessDataSource*>(&source_);
    if (seekable == nullptr) return 0;
    seekable->seek(position);
  }
  return source_.read(destination, count);
}

// A reader makes one value per delivered chunk, so values are pooled too.
using ValuePool = Detail::SmallObjectPool<sizeof(Value)>;

void* Value::operator new(std::size_t size) {
  return size == sizeof(Value) ? ValuePool::take() : Platform::malloc_alloc::allocate(size);
}
void Value::operator delete(void* pointer, std::size_t size) noexcept {
  if (size == sizeof(Value)) {
    ValuePool::give(pointer);
  } else {
    Platform::malloc_alloc::deallocate(pointer, size);
  }
}

}  // namespace KLV
}  // namespace SDK
}  // namespace Quilm
