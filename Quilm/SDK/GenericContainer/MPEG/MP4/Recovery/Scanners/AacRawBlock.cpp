/*
 * Finds where an AAC LC raw data block ends by walking its bits, since the block states no length
 * of its own; no audio is reconstructed. aacLowComplexityFacts turns a track's configuration into
 * the facts that measureAacRawBlock needs, and that function runs one BlockWalk over the bytes.
 * The walk parses each channel in bitstream order: window layout, codebook sections, scale
 * factors, optional tools, then spectral codewords, each step using what the earlier ones stored.
 * Two signals come out of it: a false return for content that no valid block has, and the reader's
 * failed state for bytes that ran out. The second must be looked at first, because a walk that ran
 * out may return either value.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AacRawBlock.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/BitReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AacCodebooks.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

// The position in this array is the samplingIndex that the band lookups below switch on, so the
// order is fixed: 48000 is index 3, 44100 is index 4.
constexpr std::uint32_t SAMPLING_RATES[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                              24000, 22050, 16000, 12000, 11025, 8000};

// Where each scale factor band of a window starts, by sampling rate; the
// last entry is the window's length.
constexpr std::uint16_t LONG_BANDS_96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                           56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                           240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
constexpr std::uint16_t LONG_BANDS_64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                           48,  52,  56,  64,  72,  80,  88,  100, 112, 124, 140, 156,
                                           172, 192, 216, 240, 268, 304, 344, 384, 424, 464, 504, 544,
                                           584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
// Ends with one wide band, 928 to 1024, which makes 49 bands; the 32 kHz table splits that range
// in three and has 51, the largest count here.
constexpr std::uint16_t LONG_BANDS_48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                           64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                           240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                           640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr std::uint16_t LONG_BANDS_32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                           64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                           240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                           640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
constexpr std::uint16_t LONG_BANDS_24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                           52,  60,  68,  76,  84,  92,  100, 108, 116, 124, 136, 148,
                                           160, 172, 188, 204, 220, 240, 260, 284, 308, 336, 364, 396,
                                           432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
constexpr std::uint16_t LONG_BANDS_16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                           136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                           396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
constexpr std::uint16_t LONG_BANDS_8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                          172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                          448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
// Short windows have 128 lines, an eighth of a long one. In the long and short tables alike every
// offset is a multiple of 4, so a band always divides evenly into quadruples or pairs.
constexpr std::uint16_t SHORT_BANDS_96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
constexpr std::uint16_t SHORT_BANDS_48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
constexpr std::uint16_t SHORT_BANDS_24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
constexpr std::uint16_t SHORT_BANDS_16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
constexpr std::uint16_t SHORT_BANDS_8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// A view of one of the static tables above; it owns nothing.
struct Bands {
  const std::uint16_t* offsets;
  unsigned count;  // bands; offsets holds count + 1 entries
};

// Takes the array by reference so that its size is deduced: the 13 entries of SHORT_BANDS_96 give
// 12 bands.
template <std::size_t N>
constexpr Bands bandsOf(const std::uint16_t (&offsets)[N]) {
  return {offsets, static_cast<unsigned>(N - 1)};
}

// Neighbouring rates share a table. The default serves index 11 alone, as measureAacRawBlock turns
// away anything higher.
Bands longBands(unsigned samplingIndex) {
  switch (samplingIndex) {
    case 0:
    case 1:
      return bandsOf(LONG_BANDS_96);
    case 2:
      return bandsOf(LONG_BANDS_64);
    case 3:
    case 4:
      return bandsOf(LONG_BANDS_48);
    case 5:
      return bandsOf(LONG_BANDS_32);
    case 6:
    case 7:
      return bandsOf(LONG_BANDS_24);
    case 8:
    case 9:
    case 10:
      return bandsOf(LONG_BANDS_16);
    default:
      return bandsOf(LONG_BANDS_8);
  }
}

// The rates are grouped differently from longBands: 64000 (index 2) joins the 96 kHz table here,
// and 32000 (index 5) joins the 48 kHz one.
Bands shortBands(unsigned samplingIndex) {
  if (samplingIndex <= 2) return bandsOf(SHORT_BANDS_96);
  if (samplingIndex <= 5) return bandsOf(SHORT_BANDS_48);
  if (samplingIndex <= 7) return bandsOf(SHORT_BANDS_24);
  if (samplingIndex <= 10) return bandsOf(SHORT_BANDS_16);
  return bandsOf(SHORT_BANDS_8);
}

// A codebook arranged for decoding: a table indexed by the next FAST_BITS
// bits answers the short codewords, which are nearly all of them; the
// longer ones are looked up among the words sorted by length, then code.
class Decoder {
 public:
  static constexpr unsigned FAST_BITS = 10;

  // A short codeword fills every slot that begins with it, whatever bits follow: the 3-bit code
  // 101 takes slots 640 to 767, which are 5 << 7 and the 127 after it.
  explicit Decoder(AacCodebook book) : fast_(std::size_t(1) << FAST_BITS) {
    for (std::size_t value = 0; value < book.count; ++value) {
      const std::uint32_t word = book.words[value];
      const unsigned length = aacWordLength(word);
      entries_.emplace_back(word, static_cast<std::uint16_t>(value));
      longest_ = std::max(longest_, length);
      // Slots under a longer codeword keep length 0, which sends decode to the sorted list.
      if (length > FAST_BITS) continue;
      const std::size_t first = std::size_t(aacWordCode(word)) << (FAST_BITS - length);
      for (std::size_t k = 0; k < (std::size_t(1) << (FAST_BITS - length)); ++k) {
        fast_[first + k] = Fast{static_cast<std::uint16_t>(value), static_cast<std::uint8_t>(length)};
      }
    }
    // The length sits above the code in a word, so plain pair order is length first, then code, as
    // the binary search in decode expects.
    std::sort(entries_.begin(), entries_.end());
  }

  // The value of the codeword at the reader's position; -1 when the bytes
  // end inside it (the codes are complete: any bits decode).
  template <typename Reader>
  int decode(Reader& reader) const {
    // The peek may take in bits of the next codeword. Just the matched length is consumed, and
    // failure is checked after that, so a codeword cut off by the end of the bytes is not reported
    // as found.
    const Fast& fast = fast_[reader.peek(FAST_BITS)];
    if (fast.length != 0) {
      reader.skip(fast.length);
      return reader.failed() ? -1 : fast.value;
    }
    // No codeword of 10 bits or fewer matches, so these bits are consumed for good and the code
    // then grows one bit at a time, up to the longest length in the book.
    std::uint32_t code = reader.bits(FAST_BITS);
    for (unsigned length = FAST_BITS + 1; length <= longest_; ++length) {
      code = code << 1 | reader.bits(1);
      if (reader.failed()) return -1;
      const std::uint32_t word = length << 20 | code;
      // Value 0 is the smallest possible second member, so the search cannot step past an entry
      // with an equal word.
      const auto found = std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(word, std::uint16_t(0)));
      if (found != entries_.end() && found->first == word) return found->second;
    }
    return -1;
  }

 private:
  struct Fast {
    std::uint16_t value = 0;
    std::uint8_t length = 0;  // 0: a longer codeword starts with these bits
  };
  std::vector<Fast> fast_;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> entries_;
  unsigned longest_ = 0;
};

struct Decoders {
  Decoder scaleFactor{aacScaleFactorCodebook()};
  // Codebook n sits at index n - 1, since codebook 0 has no codewords.
  std::array<Decoder, 11> spectral{
      Decoder(aacSpectralCodebook(1)),  Decoder(aacSpectralCodebook(2)), Decoder(aacSpectralCodebook(3)),
      Decoder(aacSpectralCodebook(4)),  Decoder(aacSpectralCodebook(5)), Decoder(aacSpectralCodebook(6)),
      Decoder(aacSpectralCodebook(7)),  Decoder(aacSpectralCodebook(8)), Decoder(aacSpectralCodebook(9)),
      Decoder(aacSpectralCodebook(10)), Decoder(aacSpectralCodebook(11))};
};

// The tables are built on the first call and then shared, read-only, by all walks; the language
// runs this initialization once even when several threads arrive together.
const Decoders& decoders() {
  static const Decoders built;
  return built;
}

// The values are the 3-bit identifiers of the bitstream and are compared with the bits as read, so
// they cannot be renumbered.
enum Element : unsigned { SCE = 0, CPE = 1, CCE = 2, LFE = 3, DSE = 4, PCE = 5, FIL = 6, END = 7 };
// Books 1 to 11 code spectral lines. From NOISE_BOOK up a band has scale factor data but no
// spectral codewords, which is why the code below compares with < and >=.
enum Codebook : unsigned { ZERO_BOOK = 0, ESCAPE_BOOK = 11, RESERVED_BOOK = 12, NOISE_BOOK = 13 };
constexpr unsigned EIGHT_SHORT_SEQUENCE = 2;
constexpr unsigned MAX_WINDOWS = 8;
// Room for any band index: the long tables stop at 51 bands, and icsInfo refuses a maxSfb above
// the table's count.
constexpr unsigned MAX_BANDS = 64;

// The elements carrying audio that each channel configuration holds, in order.
struct Layout {
  unsigned count;
  Element elements[5];
};
// Indexed by channel configuration. Configuration 6 is SCE, CPE, CPE, LFE, or 1 + 2 + 2 + 1
// channels; entry 0 is a placeholder that measureAacRawBlock never lets the walk reach.
constexpr Layout LAYOUTS[8] = {{0, {}},
                               {1, {SCE}},
                               {1, {CPE}},
                               {2, {SCE, CPE}},
                               {3, {SCE, CPE, SCE}},
                               {3, {SCE, CPE, CPE}},
                               {4, {SCE, CPE, CPE, LFE}},
                               {5, {SCE, CPE, CPE, CPE, LFE}}};

// The window layout of one channel, or of both channels of a pair with a common window. The group
// lengths add up to 8 for short windows and to 1 for a long one.
struct IcsInfo {
  bool eightShort = false;
  unsigned maxSfb = 0;
  unsigned groups = 0;
  unsigned groupLength[MAX_WINDOWS] = {};
  Bands bands{nullptr, 0};
};

// The walk of one block. Every step returns false on a finding that no
// valid block holds; running out of bytes is told by the reader.
class BlockWalk {
 public:
  BlockWalk(const unsigned char* bytes, std::size_t count, const AacStreamFacts& facts)
      : reader_(bytes, count), facts_(facts) {}

  BitReader& reader() { return reader_; }

  // True means either a complete block or bytes that ran out; the caller tells them apart by the
  // reader's failed state.
  bool walk() {
    const Layout& layout = LAYOUTS[facts_.channelConfiguration];
    unsigned next = 0;
    for (;;) {
      const unsigned id = reader_.bits(3);
      // Checked before the identifier is used, as a read past the end yields no real element.
      if (reader_.failed()) return true;
      if (id == END) break;
      bool valid = false;
      switch (id) {
        case SCE:
        case LFE:
        case CPE:
          // The bound on next comes first, so an extra audio element is refused without reading
          // beyond the layout. The order must match as well: a stereo configuration accepts one
          // CPE and refuses an SCE.
          valid = next < layout.count && layout.elements[next] == id && channelElement(id == CPE);
          ++next;
          break;
        case DSE:
          valid = dataStream();
          break;
        case FIL:
          valid = fill();
          break;
        default:  // coupling channels and program configurations are not written by LC encoders in raw blocks
          return false;
      }
      if (!valid) return false;
      if (reader_.failed()) return true;
    }
    // An END that comes before all the expected audio elements marks bytes that only resemble a
    // block.
    if (next != layout.count) return false;
    // Byte alignment: the bits up to the next byte are zero.
    while (reader_.position() % 8 != 0) {
      if (reader_.flag()) return false;
    }
    return true;
  }

 private:
  bool channelElement(bool pair) {
    reader_.skip(4);  // element_instance_tag
    if (!pair) {
      IcsInfo info;
      return channelStream(false, info);
    }
    const bool commonWindow = reader_.flag();
    IcsInfo info;
    if (commonWindow) {
      if (!icsInfo(info)) return false;
      const unsigned msMask = reader_.bits(2);
      if (msMask == 3) return false;
      // Value 1 sends one flag per group and band, so 3 groups of 12 bands take 36 bits. Values 0
      // and 2 mean none or all and send no flags.
      if (msMask == 1) reader_.skip(std::uint64_t(info.groups) * info.maxSfb);
    }
    // Copied before the first stream runs: the second channel starts from the shared layout, or
    // from a blank one that its own icsInfo fills.
    IcsInfo second = info;
    return channelStream(commonWindow, info) && channelStream(commonWindow, second);
  }

  bool icsInfo(IcsInfo& info) {
    if (reader_.flag()) return false;  // ics_reserved_bit
    const unsigned sequence = reader_.bits(2);
    reader_.skip(1);  // window_shape
    info.eightShort = sequence == EIGHT_SHORT_SEQUENCE;
    if (info.eightShort) {
      info.maxSfb = reader_.bits(4);
      const unsigned grouping = reader_.bits(7);
      info.groups = 1;
      info.groupLength[0] = 1;
      for (unsigned w = 1; w < MAX_WINDOWS; ++w) {
        // The top bit belongs to window 1; a set bit joins the window to the group before it.
        // Grouping 1100000 gives group lengths 3, 1, 1, 1, 1, 1.
        if (grouping >> (7 - w) & 1u) {
          ++info.groupLength[info.groups - 1];
        } else {
          info.groupLength[info.groups++] = 1;
        }
      }
      info.bands = shortBands(facts_.samplingIndex);
    } else {
      info.maxSfb = reader_.bits(6);
      info.groups = 1;
      info.groupLength[0] = 1;
      info.bands = longBands(facts_.samplingIndex);
      if (reader_.flag()) return false;  // prediction has no place in LC
    }
    // Later steps index the band offsets and the books by band with no check of their own, so they
    // depend on this limit.
    return info.maxSfb <= info.bands.count;
  }

  // Reads one channel in the order of the bitstream. The sections must come before the scale
  // factors and the spectrum, as both are laid out by the books they assign.
  bool channelStream(bool commonWindow, IcsInfo& info) {
    const unsigned globalGain = reader_.bits(8);
    if (!commonWindow && !icsInfo(info)) return false;
    unsigned books[MAX_WINDOWS][MAX_BANDS] = {};
    if (!sections(info, books) || !scaleFactors(info, books, globalGain)) return false;
    if (reader_.flag() && !pulses(info)) return false;
    if (reader_.flag() && !temporalNoiseShaping(info)) return false;
    if (reader_.flag()) return false;  // gain control has no place in LC
    return spectralData(info, books);
  }

  bool sections(const IcsInfo& info, unsigned (&books)[MAX_WINDOWS][MAX_BANDS]) {
    const unsigned lengthBits = info.eightShort ? 3 : 5;
    // An increment with all bits set means that another follows: a long window's section of 40
    // bands is sent as 31 then 9, and one of exactly 31 as 31 then 0.
    const unsigned escape = (1u << lengthBits) - 1;
    for (unsigned g = 0; g < info.groups; ++g) {
      unsigned band = 0;
      while (band < info.maxSfb) {
        const unsigned book = reader_.bits(4);
        if (book == RESERVED_BOOK) return false;
        unsigned length = 0;
        for (;;) {
          const unsigned increment = reader_.bits(lengthBits);
          // Returns true because running out is no finding; the remaining books stay ZERO_BOOK and
          // the reader carries the failure.
          if (reader_.failed()) return true;
          length += increment;
          if (increment != escape) break;
          if (length > info.maxSfb) return false;
        }
        // A section of no bands would not advance the loop, and one past maxSfb would write
        // outside the group's bands.
        if (length == 0 || band + length > info.maxSfb) return false;
        for (unsigned b = band; b < band + length; ++b) books[g][b] = book;
        band += length;
      }
    }
    return true;
  }

  bool scaleFactors(const IcsInfo& info, const unsigned (&books)[MAX_WINDOWS][MAX_BANDS], unsigned globalGain) {
    const Decoder& decoder = decoders().scaleFactor;
    // The running value carries on across bands and groups. With a global gain of 120, a decoded
    // 57 is a difference of -3 and gives 117.
    int scale = static_cast<int>(globalGain);
    bool firstNoise = true;
    for (unsigned g = 0; g < info.groups; ++g) {
      for (unsigned band = 0; band < info.maxSfb; ++band) {
        const unsigned book = books[g][band];
        if (book == ZERO_BOOK) continue;
        // Happens once per channel, not per group; later noise bands send a Huffman-coded
        // difference.
        if (book == NOISE_BOOK && firstNoise) {
          reader_.skip(9);  // the first noise energy, sent as it is
          firstNoise = false;
          continue;
        }
        const int difference = decoder.decode(reader_);
        if (difference < 0) return true;  // only the end of the bytes stops a complete code
        // Noise and intensity bands consume a codeword too, but theirs are not scale factors, so
        // they neither move this value nor face its range check.
        if (book < NOISE_BOOK) {
          scale += difference - 60;
          if (scale < 0 || scale > 255) return false;
        }
      }
    }
    return true;
  }

  // Pulses exist for long windows only. The 2-bit count is stored less one, and each pulse takes 9
  // bits, so a stored 2 means 3 pulses and 27 bits.
  bool pulses(const IcsInfo& info) {
    if (info.eightShort) return false;
    const unsigned count = reader_.bits(2) + 1;
    if (reader_.bits(6) >= info.bands.count) return false;  // pulse_start_sfb
    reader_.skip(std::uint64_t(count) * 9);                 // offsets and amplitudes
    return true;
  }

  // Goes by window rather than by group: eight short windows each send their own filter count,
  // with narrower fields than a long window.
  bool temporalNoiseShaping(const IcsInfo& info) {
    const unsigned windows = info.eightShort ? MAX_WINDOWS : 1;
    for (unsigned w = 0; w < windows; ++w) {
      const unsigned filters = reader_.bits(info.eightShort ? 1 : 2);
      if (filters == 0) continue;
      const unsigned resolution = reader_.bits(1);
      for (unsigned f = 0; f < filters; ++f) {
        reader_.skip(info.eightShort ? 4 : 6);  // length
        const unsigned order = reader_.bits(info.eightShort ? 3 : 5);
        // Bites for long windows only, where 5 bits could state an order up to 31; the 3 bits of a
        // short window cannot exceed 7.
        if (order > (info.eightShort ? 7u : 12u)) return false;
        if (order == 0) continue;
        reader_.skip(1);  // direction
        const unsigned compress = reader_.bits(1);
        // Coefficients have 3 or 4 bits by resolution, and one less when compressed: order 12 with
        // both bits set skips 12 * 3 = 36 bits.
        reader_.skip(std::uint64_t(order) * (resolution + 3 - compress));
      }
    }
    return true;
  }

  bool spectralData(const IcsInfo& info, const unsigned (&books)[MAX_WINDOWS][MAX_BANDS]) {
    for (unsigned g = 0; g < info.groups; ++g) {
      for (unsigned band = 0; band < info.maxSfb; ++band) {
        const unsigned book = books[g][band];
        if (book == ZERO_BOOK || book >= NOISE_BOOK) continue;
        // A group codes the band for all its windows together. At 48 kHz, short band 12 (96 to
        // 112) in a group of 3 windows has 48 lines: 12 quadruples or 24 pairs.
        const unsigned lines = (info.bands.offsets[band + 1] - info.bands.offsets[band]) * info.groupLength[g];
        const unsigned perWord = book < 5 ? 4 : 2;
        const Decoder& decoder = decoders().spectral[book - 1];
        for (unsigned word = 0; word < lines / perWord; ++word) {
          if (!spectralWord(decoder, book)) return false;
          // Ends the loop as soon as the bytes do, since spectralWord answers true in that case.
          if (reader_.failed()) return true;
        }
      }
    }
    return true;
  }

  // One codeword of a spectral codebook, its sign bits and escapes.
  bool spectralWord(const Decoder& decoder, unsigned book) {
    const int index = decoder.decode(reader_);
    if (index < 0) return true;
    unsigned values[4] = {};
    unsigned count = 0;
    switch (book) {
      case 1:
      case 2:  // signed quadruples: the code holds the signs
        return true;
      case 3:
      case 4:
        // The index is a four-digit number in base 3. Index 47 gives 1, 2, 0, 2, so three sign
        // bits follow.
        values[0] = index / 27;
        values[1] = index / 9 % 3;
        values[2] = index / 3 % 3;
        values[3] = index % 3;
        count = 4;
        break;
      case 5:
      case 6:  // signed pairs
        return true;
      default: {
        // The base is one more than the largest value of the book: 7, 12 or 16. In book 11, index
        // 50 gives 2 and 16, which means two sign bits and then one escape.
        const unsigned base = book <= 8 ? 8 : book <= 10 ? 13 : 17;
        values[0] = index / base;
        values[1] = index % base;
        count = 2;
      }
    }
    // The signs of the whole tuple come before any escape, so the two loops cannot be merged.
    for (unsigned i = 0; i < count; ++i) {
      if (values[i] != 0) reader_.skip(1);  // sign
    }
    if (book != ESCAPE_BOOK) return true;
    for (unsigned i = 0; i < 2; ++i) {
      // In this book 16 announces a larger value: a run of ones, a zero, then as many bits as
      // there were ones plus 4. The prefix 110 is followed by 6 bits.
      if (values[i] != 16) continue;
      unsigned ones = 0;
      while (reader_.flag()) {
        if (++ones > 8) return false;  // an escape never exceeds 13 bits
      }
      reader_.skip(ones + 4);
    }
    return true;
  }

  bool dataStream() {
    reader_.skip(4);  // element_instance_tag
    const bool align = reader_.flag();
    unsigned count = reader_.bits(8);
    if (count == 255) count += reader_.bits(8);
    // Positions count from the start of the block. At bit 13 this skips 3 bits; the outer
    // remainder makes it 0 when already aligned.
    if (align) reader_.skip((8 - reader_.position() % 8) % 8);
    reader_.skip(std::uint64_t(count) * 8);
    return true;
  }

  bool fill() {
    unsigned count = reader_.bits(4);
    // 15 announces a second count byte, less one: a following 10 makes 24 bytes, and a following 0
    // makes 14, as unsigned arithmetic wraps back. The payload is skipped unread.
    if (count == 15) count += reader_.bits(8) - 1;
    reader_.skip(std::uint64_t(count) * 8);
    return true;
  }

  BitReader reader_;
  // Held by reference, so the facts must outlive the walk.
  const AacStreamFacts& facts_;
};

}  // namespace

// Accepts object type 2 (LC) with a rate found exactly in SAMPLING_RATES and a configuration of 1
// to 7. Configuration 0 leaves the channel layout to be described elsewhere, so the walk would
// have no element order to check. 48000 Hz stereo gives index 3 and configuration 2.
std::optional<AacStreamFacts> aacLowComplexityFacts(const Mpeg4Audio& audio) {
  if (audio.audioObjectType != std::uint8_t(2) || !audio.sampleRate || !audio.channelConfiguration) return std::nullopt;
  const std::uint8_t configuration = *audio.channelConfiguration;
  if (configuration < 1 || configuration > 7) return std::nullopt;
  const auto rate = std::find(std::begin(SAMPLING_RATES), std::end(SAMPLING_RATES), *audio.sampleRate);
  if (rate == std::end(SAMPLING_RATES)) return std::nullopt;
  return AacStreamFacts{static_cast<std::uint8_t>(rate - std::begin(SAMPLING_RATES)), configuration};
}

// The configuration number equals the channel count except for 7, which has 8 channels.
unsigned aacChannelCount(const AacStreamFacts& facts) {
  return facts.channelConfiguration == 7 ? 8u : facts.channelConfiguration;
}

// Stereo gives 1536 bytes. measureAacRawBlock never looks further than this.
std::size_t aacLargestBlock(const AacStreamFacts& facts) { return std::size_t{768} * aacChannelCount(facts); }

AacBlock measureAacRawBlock(const unsigned char* bytes, std::size_t count, const AacStreamFacts& facts) {
  // The walk indexes LAYOUTS and picks the band tables by these values without checking them
  // again.
  if (facts.channelConfiguration < 1 || facts.channelConfiguration > 7 || facts.samplingIndex > 11) return {};
  const std::size_t largest = aacLargestBlock(facts);
  // The cap keeps random data from asking for ever more bytes. For stereo, a walk that runs out of
  // 500 bytes is Cut, while one that runs out of 1536 is refused.
  const std::size_t seen = std::min(count, largest);
  BlockWalk walk(bytes, seen, facts);
  const bool valid = walk.walk();
  // Bytes that end inside the walk tell nothing of what follows, whatever
  // the zeros read past them seemed to say.
  if (walk.reader().failed()) {
    // The walk needs more bytes: a cut block, unless it already had all
    // that a block may hold.
    if (seen == largest) return {};
    return {AacBlock::Verdict::Cut, 0};
  }
  if (!valid) return {};
  // The walk stops on a byte boundary, so the division is exact. The length may be well below
  // count; bytes after it are not part of this block.
  return {AacBlock::Verdict::Whole, static_cast<std::size_t>(walk.reader().position() / 8)};
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
