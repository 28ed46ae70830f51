#pragma once

#include <cstdint>
#include <memory>

#include "Quilm/SDK/DataIO/Slice.h"
#include "Quilm/SDK/Platform/Export.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// A source that hands out its bytes as slices.
class QUILM_SDK_API SliceSource {
 public:
  virtual ~SliceSource();
  // A solely owned slice of the next count bytes (fewer at the end of data).
  virtual std::unique_ptr<Slice> read(std::uint64_t count) = 0;
  virtual std::uint64_t absoluteOffset() const = 0;
  virtual bool endOfStream() const = 0;
  virtual void skip(std::uint64_t count) = 0;
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
