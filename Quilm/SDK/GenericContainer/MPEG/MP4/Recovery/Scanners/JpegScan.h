#pragma once

// Internal to the reader module: where a JPEG image that starts at the
// first byte ends, found from its marker segments and, inside each scan,
// from the markers that its entropy-coded data cannot hold.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct JpegImage {
  enum class Verdict {
    Whole,    // from SOI up to and with EOI: `size` bytes
    Cut,      // a valid start that the bytes end inside of
    Invalid,  // not a JPEG image
  };
  Verdict verdict = Verdict::Invalid;
  std::uint64_t size = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> frameSize;  // width, height of the first SOF
};

inline bool isStartOfFrame(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

inline JpegImage scanJpegImage(const unsigned char* bytes, std::size_t count) {
  JpegImage image;
  if (count < 4) {
    const bool maybe = (count < 1 || bytes[0] == 0xFF) && (count < 2 || bytes[1] == 0xD8);
    image.verdict = maybe ? JpegImage::Verdict::Cut : JpegImage::Verdict::Invalid;
    return image;
  }
  if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return image;
  std::size_t at = 2;
  const auto cut = [&image]() {
    image.verdict = JpegImage::Verdict::Cut;
    return image;
  };
  for (;;) {
    if (at + 2 > count) return cut();
    if (bytes[at] != 0xFF) return image;  // a marker was due
    const unsigned char marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD9) {
      image.verdict = JpegImage::Verdict::Whole;
      image.size = at + 2;
      return image;
    }
    if (marker == 0xD8 || marker == 0x00) return image;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // standalone markers
      at += 2;
      continue;
    }
    if (at + 4 > count) return cut();
    const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2) return image;
    if (isStartOfFrame(marker) && !image.frameSize) {
      if (at + 9 > count) return cut();
      if (length < 7) return image;
      const std::uint16_t height = static_cast<std::uint16_t>(bytes[at + 5] << 8 | bytes[at + 6]);
      const std::uint16_t width = static_cast<std::uint16_t>(bytes[at + 7] << 8 | bytes[at + 8]);
      image.frameSize = std::make_pair(width, height);
    }
    at += 2 + length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: up to the first 0xFF that neither stuffs a zero
    // nor is a restart marker.
    for (;;) {
      if (at >= count) return cut();
      const void* found = std::memchr(bytes + at, 0xFF, count - at);
      if (found == nullptr) return cut();
      at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
      if (at + 1 >= count) return cut();
      const unsigned char next = bytes[at + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
        continue;
      }
      break;  // a marker: the segment walk goes on from here
    }
  }
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
