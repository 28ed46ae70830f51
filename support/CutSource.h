#pragma once

// A data source over bytes in memory that delivers nothing from `cut` on,
// while it still reports the bytes after the cut as available: a file that
// shrank after it was opened, whose size its source had cached. The bytes
// can also be replaced under a reader. For tests and fuzzing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"

namespace quilm {
namespace support {

class CutSource : public Quilm::SDK::DataIO::RandomAccessDataSource {
 public:
  explicit CutSource(std::vector<std::uint8_t> bytes, std::uint64_t cut = std::numeric_limits<std::uint64_t>::max())
      : bytes_(std::move(bytes)), cut_(cut) {}

  void change(std::vector<std::uint8_t> bytes) { bytes_ = std::move(bytes); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  std::uint64_t absoluteOffset() const override { return position_; }
  bool endOfStream() const override { return position_ >= bytes_.size(); }
  std::uint64_t bytesAvailable() const override { return position_ >= bytes_.size() ? 0 : bytes_.size() - position_; }
  void skip(std::uint64_t count) override { position_ += count; }
  void seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t read(void* destination, std::uint64_t count) override {
    const std::uint64_t end = std::min<std::uint64_t>(cut_, bytes_.size());
    const std::uint64_t n = position_ >= end ? 0 : std::min(count, end - position_);
    if (n != 0) std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t cut_;
  std::uint64_t position_ = 0;
};

}  // namespace support
}  // namespace quilm
