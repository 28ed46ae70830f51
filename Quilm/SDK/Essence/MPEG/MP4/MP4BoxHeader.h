#pragma once

// The one decoder of box headers (ISO/IEC 14496-12, 4.2): a 32-bit size and
// the type, and, when that size is 1, a 64-bit size after them. The box
// model reads headers through the slice reader with it; the walks of bytes
// held in memory decode them from a span. Wholly inline and free of the
// host's headers, so that any part of the project may decode a header
// without a decoder of its own. A 'uuid' box's extended type is the first
// 16 bytes of its body here: no walk reads it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Quilm {
namespace SDK {
namespace Essence {
namespace MPEG {

struct MP4BoxHeader {
  static constexpr std::uint32_t LENGTH = 8;         // the 32-bit size and the type
  static constexpr std::uint32_t LARGE_LENGTH = 16;  // and the 64-bit size
  static constexpr std::uint32_t LARGE_SIZE = 1;     // the 32-bit size that announces the 64-bit one

  // As declared: the 64-bit size when the header has one. A 32-bit size of
  // 0 says the box runs to the end of what holds it.
  std::uint64_t size = 0;
  std::uint32_t type = 0;
  std::uint32_t headerSize = LENGTH;  // LENGTH, or LARGE_LENGTH with the 64-bit size

  // The header's length, from its first 8 bytes read as one big-endian value.
  static constexpr std::uint32_t lengthOf(std::uint64_t sizeAndType) {
    return (sizeAndType >> 32) == LARGE_SIZE ? LARGE_LENGTH : LENGTH;
  }
  // The header of those 8 bytes, and of the 64-bit size after them when
  // lengthOf says the header holds one (else `largeSize` is not looked at).
  static constexpr MP4BoxHeader of(std::uint64_t sizeAndType, std::uint64_t largeSize = 0) {
    MP4BoxHeader header;
    header.type = static_cast<std::uint32_t>(sizeAndType);
    header.headerSize = lengthOf(sizeAndType);
    header.size = header.headerSize == LARGE_LENGTH ? largeSize : sizeAndType >> 32;
    return header;
  }
  // The header at the start of `available` bytes; unset when they do not
  // hold all of it.
  static std::optional<MP4BoxHeader> decode(const std::uint8_t* bytes, std::size_t available) {
    if (available < LENGTH) return std::nullopt;
    const std::uint64_t sizeAndType = bigEndian64(bytes);
    if (lengthOf(sizeAndType) > available) return std::nullopt;
    return of(sizeAndType, lengthOf(sizeAndType) == LARGE_LENGTH ? bigEndian64(bytes + LENGTH) : 0);
  }

  // A 32-bit size of 0: the box runs to the end of what holds it (a 64-bit
  // size of 0 says nothing of the kind).
  constexpr bool runsToTheEnd() const { return size == 0 && headerSize == LENGTH; }
  // A box must at least hold its own header; after one that does not, the
  // bytes that follow are not known to be boxes.
  constexpr bool holdsItsHeader() const { return size >= headerSize; }
  // Whether the box's end lies beyond `offset`, where it starts: a size of
  // 0, or one whose end passes 2^64, would keep a walk standing where it is.
  constexpr bool movesOnFrom(std::uint64_t offset) const { return offset + size > offset; }

 private:
  static constexpr std::uint64_t bigEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
  }
};

}  // namespace MPEG
}  // namespace Essence
}  // namespace SDK
}  // namespace Quilm
