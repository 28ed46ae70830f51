#pragma once

#include <cstdint>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// A data source over bytes the host already holds. The bytes are copied in
// (or moved in), so the source never depends on the caller's buffer.
class QUILM_SDK_API MemoryDataSource : public RandomAccessDataSource {
 public:
  explicit MemoryDataSource(std::vector<std::uint8_t> bytes);
  MemoryDataSource(const void* bytes, std::uint64_t size);
  ~MemoryDataSource() override;

  std::uint64_t absoluteOffset() const override;
  bool endOfStream() const override;
  std::uint64_t read(void* destination, std::uint64_t count) override;
  void skip(std::uint64_t count) override;
  std::uint64_t bytesAvailable() const override;
  void seek(std::uint64_t absoluteOffset) override;

  std::uint64_t size() const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
