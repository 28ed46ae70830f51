#pragma once

#include <cstdint>

#include "Quilm/SDK/Platform/Export.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// A stream of bytes with a position. Positions are absolute, 64-bit.
// A position past the end is allowed: nothing can be read there.
class QUILM_SDK_API DataSource {
 public:
  virtual ~DataSource();

  virtual std::uint64_t absoluteOffset() const = 0;
  virtual bool endOfStream() const = 0;
  // Copies up to count bytes from the current position into destination and
  // advances past them; returns how many were copied (fewer only at the end).
  virtual std::uint64_t read(void* destination, std::uint64_t count) = 0;
  virtual void skip(std::uint64_t count) = 0;
  // Bytes that can still be read from the current position.
  virtual std::uint64_t bytesAvailable() const = 0;
};

class QUILM_SDK_API RandomAccessDataSource : public DataSource {
 public:
  ~RandomAccessDataSource() override;
  virtual void seek(std::uint64_t absoluteOffset) = 0;
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
