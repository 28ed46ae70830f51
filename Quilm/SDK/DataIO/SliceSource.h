#pragma once

#include <cstdint>
#include <memory>

#include "Quilm/SDK/DataIO/Slice.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// A source that hands out its bytes as slices. Wholly inline, like the
// slice reader over it: neither needs the host library.
class SliceSource {
 public:
  virtual ~SliceSource() = default;
  // A solely owned slice of the next count bytes (fewer at the end of data).
  virtual std::unique_ptr<Slice> read(std::uint64_t count) = 0;
  virtual std::uint64_t absoluteOffset() const = 0;
  virtual bool endOfStream() const = 0;
  virtual void skip(std::uint64_t count) = 0;
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
