#pragma once

// Internal to the reader module: the bits of a byte range, most significant
// bit first, as MPEG-4 audio configurations, AAC raw blocks and the payloads
// of H.264 and HEVC NAL units lay out their fields.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Bits past the end read as zeros. A read or skip that runs past the end
// leaves the reader at the end and sets failed(), as does an exp-Golomb code
// too long for 32 bits; reading goes on after either, so a run of reads is
// checked once, after it.
class BitReader {
 public:
  // A NAL unit's payload: the byte 03 after each pair of zero bytes
  // (emulation prevention) is no part of it and is passed over.
  enum class Bytes { Plain, NalPayload };

  BitReader(const unsigned char* bytes, std::size_t size, Bytes kind = Bytes::Plain)
      : bytes_(bytes), size_(size), nalPayload_(kind == Bytes::NalPayload) {}

  // The next `count` bits (at most 32) as a number.
  std::uint32_t bits(unsigned count) {
    const std::uint32_t value = peek(count);
    skip(count);
    return value;
  }
  bool flag() { return bits(1) != 0; }

  // The next `count` bits (at most 32), without moving.
  std::uint32_t peek(unsigned count) const {
    if (count == 0) return 0;
    return static_cast<std::uint32_t>((nalPayload_ ? payloadWindow(count) : plainWindow()) >> (64 - count));
  }

  void skip(std::uint64_t count) {
    if (nalPayload_) {
      skipInPayload(count);
    } else if (size_ * std::uint64_t(8) - position_ < count) {
      position_ = size_ * std::uint64_t(8);
      failed_ = true;
    } else {
      position_ += count;
    }
  }

  // Exp-Golomb codes: unsigned, and signed (1, -1, 2, -2, ... for 1, 2, 3, 4, ...).
  std::uint32_t ue();
  std::int32_t se();

  bool failed() const { return failed_; }
  // Bits read and skipped, emulation prevention bytes not counted.
  std::uint64_t position() const { return position_; }

 private:
  // Plain bytes are read where the position points, eight at once: the AAC
  // walk reads every bit of its blocks. A payload is walked byte by byte,
  // past its emulation prevention bytes.

  // The next 57 bits or more from the top down, zeros past the end.
  std::uint64_t plainWindow() const {
    const std::size_t at = static_cast<std::size_t>(position_ / 8);
    std::uint64_t window = 0;
    if (size_ >= 8 && at <= size_ - 8) {
      std::memcpy(&window, bytes_ + at, 8);
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) window = __builtin_bswap64(window);
    } else {
      for (std::size_t k = 0; k < 8; ++k) window = window << 8 | (at + k < size_ ? bytes_[at + k] : 0u);
    }
    return window << (position_ % 8);
  }
  // The next `count` bits or more from the top down, zeros past the end.
  std::uint64_t payloadWindow(unsigned count) const;
  void skipInPayload(std::uint64_t count);

  const unsigned char* bytes_;
  std::size_t size_;
  bool nalPayload_;
  bool failed_ = false;
  std::uint64_t position_ = 0;
  // Of a NAL payload: the byte that holds the next bit (an emulation
  // prevention byte there already passed over), the bits of it already
  // read, and the zero bytes just before it.
  std::size_t byte_ = 0;
  unsigned bit_ = 0;
  unsigned zeros_ = 0;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
