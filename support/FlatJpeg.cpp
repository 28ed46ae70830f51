#include "FlatJpeg.h"

#include <array>

namespace quilm {
namespace builder {
namespace {

// One table serves both DC tables' role: code lengths of categories 0..11.
constexpr std::array<std::uint8_t, 16> DC_LENGTH_COUNTS = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t DC_CATEGORIES = 12;
// Every AC run is empty: the only symbol is end-of-block (0x00), one bit '0'.
constexpr std::array<std::uint8_t, 16> AC_LENGTH_COUNTS = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// A DC step of 8 makes a flat block's quantised DC its level-shifted value.
constexpr std::uint8_t DC_STEP = 8;
constexpr std::uint8_t AC_STEP = 16;

struct HuffmanCode {
  std::uint16_t bits = 0;
  std::uint8_t length = 0;
};

// Canonical codes in symbol order, as the decoder rebuilds them from the
// table's length counts.
std::array<HuffmanCode, DC_CATEGORIES> dcCodes() {
  std::array<HuffmanCode, DC_CATEGORIES> codes{};
  std::uint16_t code = 0;
  std::size_t symbol = 0;
  for (std::uint8_t length = 1; length <= 16; ++length) {
    for (std::uint8_t i = 0; i < DC_LENGTH_COUNTS[length - 1]; ++i) codes[symbol++] = {code++, length};
    code = static_cast<std::uint16_t>(code << 1);
  }
  return codes;
}

class EntropyWriter {
 public:
  explicit EntropyWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void put(std::uint32_t bits, unsigned length) {
    for (unsigned i = length; i-- > 0;) putBit((bits >> i) & 1u);
  }
  // Pads the last byte with ones, as the format asks.
  void finish() {
    while (filled_ != 0) putBit(1);
  }

 private:
  void putBit(std::uint32_t bit) {
    pending_ = static_cast<std::uint8_t>((pending_ << 1) | bit);
    if (++filled_ == 8) {
      out_.push_back(pending_);
      if (pending_ == 0xFF) out_.push_back(0x00);  // a data byte 0xFF is stuffed, not a marker
      pending_ = 0;
      filled_ = 0;
    }
  }

  std::vector<std::uint8_t>& out_;
  std::uint8_t pending_ = 0;
  unsigned filled_ = 0;
};

void segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
  const std::size_t length = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> huffmanTable(std::uint8_t classAndId, const std::array<std::uint8_t, 16>& counts,
                                       std::uint8_t symbols) {
  std::vector<std::uint8_t> body{classAndId};
  body.insert(body.end(), counts.begin(), counts.end());
  for (std::uint8_t s = 0; s < symbols; ++s) body.push_back(s);
  return body;
}

}  // namespace

FlatColour flatColourOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Fixed point (16 bits) of the full-range BT.601 matrix, rounded.
  auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const int r = red, g = green, b = blue;
  return {clamp((19595 * r + 38470 * g + 7471 * b + 32768) >> 16),
          clamp(128 + ((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16)),
          clamp(128 + ((32768 * r - 27439 * g - 5329 * b + 32768) >> 16))};
}

std::vector<std::uint8_t> flatJpeg(std::uint16_t width, std::uint16_t height,
                                   const std::function<FlatColour(unsigned mx, unsigned my)>& colourAt) {
  std::vector<std::uint8_t> out{0xFF, 0xD8};

  std::vector<std::uint8_t> quantisation{0x00, DC_STEP};
  quantisation.insert(quantisation.end(), 63, AC_STEP);
  segment(out, 0xDB, quantisation);

  // Luma sampled 2x2, both chroma components 1x1, all on table 0.
  segment(
      out, 0xC0,
      {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
       static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});

  segment(out, 0xC4, huffmanTable(0x00, DC_LENGTH_COUNTS, DC_CATEGORIES));
  segment(out, 0xC4, huffmanTable(0x10, AC_LENGTH_COUNTS, 1));
  segment(out, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});

  static const std::array<HuffmanCode, DC_CATEGORIES> DC = dcCodes();
  EntropyWriter entropy(out);
  std::array<int, 3> previous{0, 0, 0};
  auto block = [&](int component, std::uint8_t value) {
    const int level = int(value) - 128;
    const int difference = level - previous[component];
    previous[component] = level;
    unsigned category = 0;
    for (int magnitude = difference < 0 ? -difference : difference; magnitude != 0; magnitude >>= 1) ++category;
    entropy.put(DC[category].bits, DC[category].length);
    // Negative differences are sent as their ones' complement in category bits.
    const int extra = difference < 0 ? difference + (1 << category) - 1 : difference;
    entropy.put(static_cast<std::uint32_t>(extra), category);
    entropy.put(0, 1);  // end of block: every AC coefficient is zero
  };
  const unsigned columns = (width + 15u) / 16u;
  const unsigned rows = (height + 15u) / 16u;
  for (unsigned my = 0; my < rows; ++my) {
    for (unsigned mx = 0; mx < columns; ++mx) {
      const FlatColour c = colourAt(mx, my);
      for (int i = 0; i < 4; ++i) block(0, c.y);
      block(1, c.cb);
      block(2, c.cr);
    }
  }
  entropy.finish();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace builder
}  // namespace quilm
