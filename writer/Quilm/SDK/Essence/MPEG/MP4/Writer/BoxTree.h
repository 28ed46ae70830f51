#pragma once

// The writer's model of a movie's boxes: a tree of containers over leaves
// that keep their bodies as bytes, so that every box the writer does not
// rebuild is written back exactly as it was read.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quilm::SDK::Essence::MPEG::Writer {

using ByteVector = std::vector<std::uint8_t>;

// Big-endian fields, as every box states them. The reads and the in-place
// writes refuse a field past the body's end with MovieWriteError.
std::uint32_t read32(const ByteVector& bytes, std::size_t at);
std::uint64_t read64(const ByteVector& bytes, std::size_t at);
void overwrite32(ByteVector& bytes, std::size_t at, std::uint32_t value);
void overwrite64(ByteVector& bytes, std::size_t at, std::uint64_t value);
void append32(ByteVector& bytes, std::uint32_t value);
void append64(ByteVector& bytes, std::uint64_t value);

struct Box {
  std::uint32_t type = 0;
  ByteVector body;            // a leaf's bytes after its header
  std::vector<Box> children;  // a container's boxes, in order
  bool container = false;

  static Box leaf(std::uint32_t type, ByteVector body);
  // The first child of `type`; null when there is none.
  Box* child(std::uint32_t type);
  const Box* child(std::uint32_t type) const;
  // The box with its header: 8 bytes, or 16 when the size passes 32 bits.
  ByteVector bytes() const;
  void appendTo(ByteVector& out) const;
};

// The boxes of bytes [begin, end): 'moov', 'trak', 'edts', 'mdia', 'minf'
// and 'stbl' as containers, every other box as a leaf.
std::vector<Box> parseBoxes(const ByteVector& bytes, std::size_t begin, std::size_t end);

}  // namespace Quilm::SDK::Essence::MPEG::Writer
