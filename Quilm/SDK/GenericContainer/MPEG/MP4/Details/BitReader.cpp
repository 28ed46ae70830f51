#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/BitReader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

std::uint64_t BitReader::payloadWindow(unsigned count) const {
  // Bits of the byte that holds the next one: no emulation prevention byte between.
  if (bit_ + count <= 8 && byte_ < size_) return std::uint64_t(bytes_[byte_]) << 56 << bit_;
  std::uint64_t window = 0;
  unsigned filled = 0;
  unsigned zeros = zeros_;
  for (std::size_t at = byte_; filled < bit_ + count && at < size_; ++at) {
    if (at != byte_ && zeros >= 2 && bytes_[at] == 3) {
      zeros = 0;
      continue;
    }
    window = window << 8 | bytes_[at];
    zeros = bytes_[at] == 0 ? zeros + 1 : 0;
    filled += 8;
  }
  if (filled == 0) return 0;
  return window << (64 - filled) << bit_;
}

void BitReader::skipInPayload(std::uint64_t count) {
  while (count > 0) {
    if (byte_ >= size_) {
      failed_ = true;
      return;
    }
    const unsigned left = 8 - bit_;
    if (count < left) {
      bit_ += static_cast<unsigned>(count);
      position_ += count;
      return;
    }
    count -= left;
    position_ += left;
    zeros_ = bytes_[byte_] == 0 ? zeros_ + 1 : 0;
    ++byte_;
    bit_ = 0;
    if (zeros_ >= 2 && byte_ < size_ && bytes_[byte_] == 3) {
      ++byte_;
      zeros_ = 0;
    }
  }
}

std::uint32_t BitReader::ue() {
  // Leading zeros, a one, and as many bits again. 32 zeros or more (or the
  // end before a one) would not fit: the zeros are passed over, and fail.
  // Most codes are short: a byte's worth is looked at first.
  std::uint32_t window = peek(8) << 24;
  if (window == 0) window = peek(32);
  if (window == 0) {
    skip(32);
    failed_ = true;
    return 0;
  }
  unsigned zeros = 0;
  for (; (window & 0x80000000u) == 0; window <<= 1) ++zeros;
  skip(zeros + 1);
  return static_cast<std::uint32_t>((std::uint64_t(1) << zeros) - 1 + bits(zeros));
}

std::int32_t BitReader::se() {
  const std::uint32_t code = ue();
  const std::int64_t magnitude = (std::int64_t(code) + 1) / 2;
  return static_cast<std::int32_t>(code % 2 == 1 ? magnitude : -magnitude);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
