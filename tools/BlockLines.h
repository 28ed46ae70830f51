#pragma once

// The line of each delivered block, as --blocks prints it and as --json
// lists it in "editBlocks", written straight into the output buffer. A
// line is the text before its offset, the offset's digits and the text
// after them; the texts around the offset are kept per track and made
// again only when what they show changes. Every copy is of a fixed size,
// longer than what it carries, so that it compiles to a few moves: a
// writer needs MOST bytes of room for a line, copies included.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Digits.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace quilm {
namespace tool {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The texts around a block's offset, for each track: the head (made from
// the track ID and the sample count) and the tail (from the size). Along a
// track the sample count seldom changes and the size of uncompressed audio
// never does, so most lines copy both. A track's texts sit in a slot its
// ID's low bits choose; a track whose slot another one took has its head
// made again: a movie has a few tracks, and two whose IDs share their low
// bits rarely alternate.
class TrackTexts {
 public:
  // The bytes copied of a head and of a tail, which hold up to that many.
  static constexpr std::size_t HEAD_COPIED = 64;
  static constexpr std::size_t TAIL_COPIED = 32;
  // Each writes its text to `out` (up to the bytes copied of it) and
  // returns its length.
  using MakeHead = std::size_t (*)(char* out, std::uint32_t trackId, std::uint32_t sampleCount);
  using MakeTail = std::size_t (*)(char* out, std::uint64_t size);

  struct Slot {
    std::uint64_t key = 0;  // the track ID with bit 32 set; 0 while empty
    std::uint32_t sampleCount = 0;
    std::size_t headLength = 0;
    // Room past the bytes copied: a head may be copied from a few bytes in.
    char head[HEAD_COPIED + 16] = {};
    bool tailKept = false;
    std::uint64_t keptSize = 0;  // the size `tail` shows, once kept
    std::uint64_t lastSize = 0;  // the size of the track's last chunk
    std::size_t tailLength = 0;
    char tail[TAIL_COPIED] = {};
  };

  TrackTexts(MakeHead makeHead, MakeTail makeTail) : makeHead_(makeHead), makeTail_(makeTail) {}

  // The texts of the chunk's track, with the head as it is for this chunk.
  Slot& of(const MP4Reader::Chunk& chunk) {
    Slot& slot = slots_[chunk.trackId % SLOTS];
    const std::uint64_t key = chunk.trackId | (std::uint64_t{1} << 32);
    // A tail shows the size alone: a kept one stays right for another track.
    if (slot.key != key || slot.sampleCount != chunk.sampleCount) {
      slot.key = key;
      makeHead(slot, chunk);
    }
    return slot;
  }

  // Writes the tail of a chunk of the slot's track at `at` and returns
  // where it ends. A size that differs from the kept one is made where it
  // goes, and kept once it comes twice in a row: the sizes of compressed
  // video, which change every chunk, are made once each.
  char* tail(Slot& slot, char* at, std::uint64_t size) {
    if (slot.tailKept && slot.keptSize == size) {
      std::memcpy(at, slot.tail, TAIL_COPIED);
      return at + slot.tailLength;
    }
    const std::size_t length = makeTail_(at, size);
    if (size == slot.lastSize) {
      slot.tailLength = makeTail_(slot.tail, size);
      slot.keptSize = size;
      slot.tailKept = true;
    }
    slot.lastSize = size;
    return at + length;
  }

 private:
  static constexpr std::size_t SLOTS = 16;

  void makeHead(Slot& slot, const MP4Reader::Chunk& chunk) {
    slot.sampleCount = chunk.sampleCount;
    slot.headLength = makeHead_(slot.head, chunk.trackId, chunk.sampleCount);
  }

  MakeHead makeHead_;
  MakeTail makeTail_;
  std::array<Slot, SLOTS> slots_{};
};

// Block offsets, which rise through the file: all but their last eight
// digits change once per 10^8 bytes, so the text before those eight is kept
// and only they are made for each offset. An offset fills at least `width`
// characters, spaces first, with at least `lead` spaces before it.
class OffsetDigits {
 public:
  OffsetDigits(unsigned width, unsigned lead) : width_(width), lead_(lead) {}

  // Writes the offset at `at` and returns where it ends.
  char* write(char* at, std::uint64_t offset) {
    if (offset < EIGHT_DIGITS) return padded(at, offset, width_);
    const std::uint64_t high = offset / EIGHT_DIGITS;
    if (high != high_) keep(high);
    std::memcpy(at, kept_, sizeof kept_);
    at += keptLength_;
    digits::eight(at, static_cast<std::uint32_t>(offset - high * EIGHT_DIGITS));
    return at + 8;
  }

 private:
  static constexpr std::uint64_t EIGHT_DIGITS = 100000000;

  // The value after its spaces, in `width` characters or more.
  char* padded(char* at, std::uint64_t value, unsigned width) const {
    std::memset(at, ' ', 16);
    const unsigned used = decimalDigits(value) + lead_;
    char* const end = at + (used > width ? used : width);
    digitsBefore(end, value);
    return end;
  }
  // The spaces and the digits before the last eight, for offsets of `high`
  // times 10^8 and more.
  void keep(std::uint64_t high) {
    high_ = high;
    keptLength_ = static_cast<unsigned>(padded(kept_, high, width_ > 8 ? width_ - 8 : 0) - kept_);
  }

  unsigned width_;
  unsigned lead_;
  std::uint64_t high_ = 0;  // 0: none kept (offsets below 10^8 keep none)
  unsigned keptLength_ = 0;
  char kept_[16] = {};  // up to one space and twelve digits
};

// One entry of "editBlocks":
// {"trackId": 1, "sampleCount": 1920, "offset": 36, "size": 7680}, with ", "
// before every entry but the first.
class JsonBlockLines {
 public:
  static constexpr std::size_t MOST = 128;

  JsonBlockLines() : texts_(makeHead, makeTail) {}

  // Writes the entry at `at` and returns where it ends.
  char* write(char* at, bool first, const MP4Reader::Chunk& chunk) {
    TrackTexts::Slot& texts = texts_.of(chunk);
    const std::size_t skip = first ? SEPARATOR_LENGTH : 0;
    std::memcpy(at, texts.head + skip, TrackTexts::HEAD_COPIED);
    at = offsets_.write(at + (texts.headLength - skip), chunk.offset);
    return texts_.tail(texts, at, chunk.size);
  }

 private:
  static constexpr std::size_t SEPARATOR_LENGTH = 2;  // ", "

  // ', {"trackId": ID, "sampleCount": COUNT, "offset": '
  static std::size_t makeHead(char* out, std::uint32_t trackId, std::uint32_t sampleCount) {
    static constexpr char TRACK[] = ", {\"trackId\": ";
    static constexpr char SAMPLES[] = ", \"sampleCount\": ";
    static constexpr char OFFSET[] = ", \"offset\": ";
    char* at = out;
    std::memcpy(at, TRACK, sizeof TRACK - 1);
    at = decimal(at + (sizeof TRACK - 1), trackId);
    std::memcpy(at, SAMPLES, sizeof SAMPLES - 1);
    at = decimal(at + (sizeof SAMPLES - 1), sampleCount);
    std::memcpy(at, OFFSET, sizeof OFFSET - 1);
    return static_cast<std::size_t>(at - out) + (sizeof OFFSET - 1);
  }
  // ', "size": SIZE}'
  static std::size_t makeTail(char* out, std::uint64_t size) {
    static constexpr char SIZE[] = ", \"size\": ";
    std::memcpy(out, SIZE, sizeof SIZE - 1);
    char* const end = decimal(out + (sizeof SIZE - 1), size);
    *end = '}';
    return static_cast<std::size_t>(end - out) + 1;
  }

  TrackTexts texts_;
  OffsetDigits offsets_{0, 0};
};

// The index of each line of --blocks, left-aligned in 6 characters. Blocks
// come one after another, so the index is kept as text and raised by one,
// carrying from digit to digit; an index that is not the next one is made
// anew.
class BlockIndexColumn {
 public:
  // Writes the column at `at` and returns where it ends.
  char* write(char* at, std::uint64_t index) {
    if (index != next_ || length_ == 0) {
      start(index);
    } else {
      step();
    }
    next_ = index + 1;
    // Up to eight digits (any index below 10^8) in one word's copy.
    if (length_ <= 8) {
      std::memcpy(at, &words_[0], 8);
    } else {
      for (std::size_t word = 0; word < words_.size(); ++word) std::memcpy(at + 8 * word, &words_[word], 8);
    }
    return at + (length_ > WIDTH ? length_ : WIDTH);
  }

 private:
  static constexpr unsigned WIDTH = 6;
  // The bytes of the text: up to 20 digits, and spaces to whole words.
  static constexpr std::size_t COPIED = 24;

  // The text is held in whole words, changed and copied a word at a time:
  // a read of bytes just stored waits for them to reach the cache unless
  // one store wrote them all, and the copy of each line would.
  static constexpr unsigned shiftOf(unsigned character) {
    const unsigned inWord = character % 8;
    return 8 * (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? inWord : 7 - inWord);
  }
  unsigned characterAt(unsigned at) const { return (words_[at / 8] >> shiftOf(at)) & 0xFF; }
  // Adds `change` to the character at `at`, which neither overflows nor
  // falls below zero.
  void add(unsigned at, std::int64_t change) { words_[at / 8] += static_cast<std::uint64_t>(change) << shiftOf(at); }

  void start(std::uint64_t index) {
    char text[COPIED];
    std::memset(text, ' ', sizeof text);
    length_ = static_cast<unsigned>(decimal(text, index) - text);
    std::memcpy(words_.data(), text, sizeof text);
  }
  // One more: the nines at the end become zeros and the digit before them
  // rises; when every digit was a nine, the number gains a leading one.
  void step() {
    for (unsigned at = length_; at-- > 0;) {
      if (characterAt(at) != '9') {
        add(at, 1);
        return;
      }
      add(at, '0' - '9');
    }
    add(0, '1' - '0');
    add(length_++, '0' - ' ');
  }

  std::array<std::uint64_t, COPIED / 8> words_{};  // the digits, then spaces
  unsigned length_ = 0;
  std::uint64_t next_ = 0;
};

// One line of --blocks: the block's index left-aligned in 6 characters,
// then the track ID, sample count, offset and size right-aligned in columns
// of 8, 11, 16 and 12, each with at least one space before its value.
class TextBlockLines {
 public:
  static constexpr std::size_t MOST = 128;

  TextBlockLines() : texts_(makeHead, makeTail) {}

  // Writes the line, with its newline, at `at` and returns where it ends.
  char* write(char* at, std::uint64_t index, const MP4Reader::Chunk& chunk) {
    at = index_.write(at, index);
    TrackTexts::Slot& texts = texts_.of(chunk);
    std::memcpy(at, texts.head, TrackTexts::HEAD_COPIED);
    at = offsets_.write(at + texts.headLength, chunk.offset);
    return texts_.tail(texts, at, chunk.size);
  }

 private:
  static constexpr unsigned OFFSET_WIDTH = 16;

  // A column of up to 16 characters: the value after as many spaces as
  // fill `width`, or after one when it needs more.
  static char* column(char* at, std::uint64_t value, unsigned width) {
    std::memset(at, ' ', 16);
    const unsigned used = decimalDigits(value) + 1;
    char* const end = at + (used > width ? used : width);
    digitsBefore(end, value);
    return end;
  }
  // The track ID's and the sample count's columns.
  static std::size_t makeHead(char* out, std::uint32_t trackId, std::uint32_t sampleCount) {
    return static_cast<std::size_t>(column(column(out, trackId, 8), sampleCount, 11) - out);
  }
  // The size's column and the newline.
  static std::size_t makeTail(char* out, std::uint64_t size) {
    char* const end = column(out, size, 12);
    *end = '\n';
    return static_cast<std::size_t>(end - out) + 1;
  }

  BlockIndexColumn index_;
  TrackTexts texts_;
  // A column of 16, with at least one space before the value.
  OffsetDigits offsets_{OFFSET_WIDTH, 1};
};

}  // namespace tool
}  // namespace quilm
