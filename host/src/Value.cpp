/*
 * Copies parts of a value out of its data source on request, cutting each one to the value's
 * length and moving the source if needed.
 */
#include "Quilm/SDK/KLV/Value.h"

#include <algorithm>

#include "Quilm/SDK/DataIO/DataSource.h"

namespace Quilm {
namespace SDK {
namespace KLV {

Value::~Value() = default;

std::uint64_t Value::absoluteOffset() const { return offset_; }

std::uint64_t Value::read(std::uint64_t at, void* destination, std::uint64_t count) const {
  if (at >= length_) return 0;
  count = std::min(count, length_ - at);
  const std::uint64_t position = offset_ + at;
  if (position < offset_) return 0;  // a value that claims to run past 2^64
  // A source that cannot seek still serves reads that continue exactly where it stands.
  if (source_.absoluteOffset() != position) {
    auto* seekable = dynamic_cast<DataIO::RandomAccessDataSource*>(&source_);
    if (seekable == nullptr) return 0;
    seekable->seek(position);
  }
  return source_.read(destination, count);
}

}  // namespace KLV
}  // namespace SDK
}  // namespace Quilm
