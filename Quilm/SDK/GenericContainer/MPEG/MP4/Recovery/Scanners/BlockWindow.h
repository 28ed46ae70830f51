#pragma once

// Internal to the reader module: a window on a source's bytes that the
// recovery walk and the codec scanners read a few bytes at a time through.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The bytes of a source from a start to an end, read in large blocks: the
// walk asks for a few bytes at a time, nearly always ahead of the last.
class BlockWindow {
 public:
  BlockWindow(DataIO::RandomAccessDataSource& source, std::uint64_t end, std::size_t blockSize = 4u << 20)
      : source_(source), end_(end), blockSize_(blockSize) {}

  // The bytes [offset, offset + count), count at most the data left there;
  // valid until the next call.
  const unsigned char* at(std::uint64_t offset, std::size_t count);
  std::uint64_t end() const { return end_; }
  std::uint64_t available(std::uint64_t offset) const { return offset < end_ ? end_ - offset : 0; }

 private:
  DataIO::RandomAccessDataSource& source_;
  std::uint64_t end_;
  std::size_t blockSize_;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0;  // of the buffer's bytes
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
